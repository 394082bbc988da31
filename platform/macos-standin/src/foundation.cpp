// Foundation: the root class NSObject, NSString, NSURL, NSData, NSDictionary,
// NSError, and UniformTypeIdentifiers' UTType with UTTypePNG.
#include "internal.hpp"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace macos_standin::detail {
namespace {

// ---- Constants --------------------------------------------------------------

objc_object description_key{nullptr, {1}, true, nullptr};
// Has no class or text until register_foundation fills it in and links it to png_type.
objc_object png_identifier{nullptr, {1}, true, nullptr};
objc_object png_type{nullptr, {1}, true, nullptr};

// Takes the sequence length from the lead byte, then rebuilds the code point to check its range.
// The bytes C3 A9 give 0x03, then 0x03 << 6 | 0x29 = 0xE9, which is valid. Empty text is valid
// too.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07u, min = 0x10000;
    } else {
      // Reached by a continuation byte with no lead before it (0x80 to 0xBF) and by 0xF8 and
      // above.
      return false;
    }
    // n - i still counts the lead byte, so this refuses a sequence cut short by the end of the
    // text and keeps text[i + k] in bounds.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3Fu);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. The last test rejects
    // surrogates, such as ED A0 80, which decodes to 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// ---- NSObject -----------------------------------------------------------------

id object_alloc(id self, SEL) { return allocate(static_cast<Class>(self)); }

id object_new(id self, SEL) {
  id object = allocate(static_cast<Class>(self));
  // Sent as a message rather than called directly, so that a class with its own init gets it run.
  return message<id>(object, sel_registerName("init"));
}

id object_init(id self, SEL) { return self; }
id object_retain(id self, SEL) { return objc_retain(self); }
void object_release(id self, SEL) { objc_release(self); }
id object_autorelease(id self, SEL) { return objc_autorelease(self); }
// A snapshot; another thread may change the count before the caller looks at it.
NSUInteger object_retain_count(id self, SEL) { return static_cast<NSUInteger>(self->refs.load()); }
BOOL object_is_kind_of(id self, SEL, Class cls) { return is_kind_of(self, cls) ? YES : NO; }
BOOL object_responds_to(id self, SEL, SEL sel) { return class_respondsToSelector(object_getClass(self), sel); }

// ---- NSString -----------------------------------------------------------------

id string_init(id self, SEL, const void* bytes, NSUInteger length, NSStringEncoding encoding) {
  // Tested before should_fail, so a nil receiver does not use up a step of the fault plan.
  if (self == nullptr) return nullptr;
  // An injected failure comes before the argument checks, so it wins even over the fatal error for
  // NULL bytes.
  if (should_fail(Fault::NSStringInit)) return fail_init(self);
  if (length > 0 && bytes == nullptr) fatal("-[NSString initWithBytes:length:encoding:] given NULL bytes");
  const std::string_view text{static_cast<const char*>(bytes), length};
  // Encodings other than UTF-8 fail the init even if the bytes are plain ASCII. The payload is
  // attached after this point, so a refused string never holds partial text.
  if (encoding != NSUTF8StringEncoding || !valid_utf8(text)) return fail_init(self);
  auto payload = std::make_unique<StringPayload>();
  payload->utf8.assign(text);
  self->payload = std::move(payload);
  return self;
}

// Invalid UTF-8 gives nil, while a NULL pointer is fatal. The result is autoreleased, so a caller
// that keeps it must retain it.
id string_with_utf8(id, SEL, const char* text) {
  if (text == nullptr) fatal("+[NSString stringWithUTF8String:] given NULL");
  if (!valid_utf8(text)) return nullptr;
  return objc_autorelease(new_string(text));
}

// The pointer leads into the string's own payload, so it is good only as long as the string object
// lives.
const char* string_utf8(id self, SEL) {
  auto* s = payload_of<StringPayload>(self);
  return s != nullptr ? s->utf8.c_str() : nullptr;
}

// Counts bytes, not characters, and leaves out the terminator: "é" as C3 A9 gives 2. Another
// encoding gives 0, the same answer as for an empty string.
NSUInteger string_byte_length(id self, SEL, NSStringEncoding encoding) {
  auto* s = payload_of<StringPayload>(self);
  return s != nullptr && encoding == NSUTF8StringEncoding ? s->utf8.size() : 0;
}

// A byte comparison without Unicode normalization, so a precomposed "é" differs from "e" followed
// by a combining accent. If either side is not a string the answer is NO.
BOOL string_equal(id self, SEL, id other) {
  const auto a = string_bytes(self);
  const auto b = string_bytes(other);
  return a && b && *a == *b ? YES : NO;
}

// ---- NSURL --------------------------------------------------------------------

struct UrlPayload : Payload {
  // The URL's full text, with escapes left as they were given.
  std::string text;
  // Set for a "file" scheme in either letter case, and by make_file_url.
  bool file = false;
  std::optional<std::string> path;  // decoded; absent when the URL has none
};

// Returns -1 for a character that is not a hex digit, which percent_decoded takes as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%20b" into "a b" and gives nullopt for a malformed escape. The output is raw bytes: it
// may hold a NUL or invalid UTF-8, which the readers of the path check for themselves.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs three characters counting the '%', so this also keeps the two reads below in
    // bounds.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment steps past the '%'.
    i += 2;
  }
  return out;
}

std::unique_ptr<UrlPayload> parse_url(std::string_view text) {
  for (char c : text) {
    // Spaces, control characters and non-ASCII bytes are refused; they have to arrive
    // percent-encoded.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return nullptr;
  }
  auto url = std::make_unique<UrlPayload>();
  url->text.assign(text);
  std::size_t colon = text.find(':');
  // The test for colon > 0 comes first so that text[0] is not read from empty text.
  bool scheme_ok = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  // A character that a scheme cannot hold, as in "a/b:c", means there is no scheme, and the whole
  // text is then taken as a path.
  for (std::size_t i = 0; scheme_ok && i < colon; ++i) {
    const char c = text[i];
    scheme_ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  std::string scheme;
  if (scheme_ok) {
    // Lower-cased so that "FILE:" is recognized as a file URL below.
    for (char c : text.substr(0, colon))
      scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = scheme_ok ? text.substr(colon + 1) : text;
  if (rest.starts_with("//")) {
    const std::size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // Without '?' or '#' the search gives npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  url->file = scheme == "file";
  url->path = percent_decoded(rest);
  // A malformed escape in the path refuses the whole URL; the query and fragment are already cut
  // off, so escapes there go unchecked.
  if (!url->path) return nullptr;
  return url;
}

// The caller gets the new reference itself: url_with_string autoreleases it, while make_url passes
// it on.
id new_url(std::unique_ptr<UrlPayload> payload) {
  id url = allocate(classes().NSURL);
  url->payload = std::move(payload);
  return url;
}

id url_with_path(id, SEL, id path) {
  const auto bytes = string_bytes(path);
  if (!bytes) fatal("+[NSURL fileURLWithPath:] given nil");
  // The path is taken literally, not parsed as a URL, so "%20" in it stays three characters.
  return objc_autorelease(make_file_url(*bytes));
}

id url_with_string(id, SEL, id text) {
  const auto bytes = string_bytes(text);
  if (!bytes) fatal("+[NSURL URLWithString:] given nil");
  auto payload = parse_url(*bytes);
  return payload != nullptr ? objc_autorelease(new_url(std::move(payload))) : nullptr;
}

// On NO the buffer is left untouched. A four-byte path needs max_length of at least 5 to leave
// room for the NUL.
BOOL url_file_system_representation(id self, SEL, char* buffer, NSUInteger max_length) {
  if (should_fail(Fault::FileSystemRepresentation)) return NO;
  auto* url = payload_of<UrlPayload>(self);
  if (url == nullptr || !url->file || !url->path || buffer == nullptr) return NO;
  const std::string& path = *url->path;
  // The path and its terminating NUL must fit; a NUL inside cannot be represented.
  if (path.size() >= max_length || path.find('\0') != std::string::npos) return NO;
  std::memcpy(buffer, path.data(), path.size());
  buffer[path.size()] = '\0';
  return YES;
}

BOOL url_is_file(id self, SEL) {
  auto* url = payload_of<UrlPayload>(self);
  return url != nullptr && url->file ? YES : NO;
}

// Gives nil when the decoded bytes are not UTF-8, as after "%FF"; url_file_system_representation
// can still deliver such a path as raw bytes.
id url_path(id self, SEL) {
  auto* url = payload_of<UrlPayload>(self);
  if (url == nullptr || !url->path || !valid_utf8(*url->path)) return nullptr;
  return objc_autorelease(new_string(*url->path));
}

// ---- NSData -------------------------------------------------------------------

id data_init(id self, SEL, const void* bytes, NSUInteger length) {
  if (self == nullptr) return nullptr;
  if (should_fail(Fault::NSDataInit)) return fail_init(self);
  if (length > 0 && bytes == nullptr) fatal("-[NSData initWithBytes:length:] given NULL bytes");
  auto payload = std::make_unique<DataPayload>();
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  // The bytes are copied, so the caller may free its buffer afterwards. The guard leaves bytes
  // unused for empty data, where it may be NULL.
  if (length > 0) payload->bytes.assign(first, first + length);
  self->payload = std::move(payload);
  return self;
}

// A borrowed pointer into the payload; for empty data it may be null, so callers should go by the
// length.
const void* data_bytes(id self, SEL) {
  auto* d = payload_of<DataPayload>(self);
  return d != nullptr ? d->bytes.data() : nullptr;
}

NSUInteger data_length(id self, SEL) {
  auto* d = payload_of<DataPayload>(self);
  return d != nullptr ? d->bytes.size() : 0;
}

// ---- NSDictionary ---------------------------------------------------------------

id dictionary_init(id self, SEL, const id* objects, const id* keys, NSUInteger count) {
  if (self == nullptr) return nullptr;
  if (should_fail(Fault::NSDictionaryInit)) return fail_init(self);
  if (count > 0 && (objects == nullptr || keys == nullptr)) {
    fatal("-[NSDictionary initWithObjects:forKeys:count:] given NULL arrays");
  }
  auto payload = std::make_unique<DictionaryPayload>();
  for (NSUInteger i = 0; i < count; ++i) {
    if (objects[i] == nullptr || keys[i] == nullptr) {
      fatal("-[NSDictionary initWithObjects:forKeys:count:] given a nil key or object");
    }
    // These two references are given back by ~DictionaryPayload. Duplicate keys are not merged:
    // both entries add to the count, and dictionary_lookup returns the earlier one.
    payload->entries.emplace_back(objc_retain(keys[i]), objc_retain(objects[i]));
  }
  self->payload = std::move(payload);
  return self;
}

NSUInteger dictionary_count(id self, SEL) {
  auto* d = payload_of<DictionaryPayload>(self);
  return d != nullptr ? d->entries.size() : 0;
}

id dictionary_object_for_key(id self, SEL, id key) { return dictionary_lookup(self, key); }

// ---- NSError --------------------------------------------------------------------

id error_init(id self, SEL, id domain, NSInteger code, id user_info) {
  if (self == nullptr) return nullptr;
  if (should_fail(Fault::NSErrorInit)) return fail_init(self);
  auto payload = std::make_unique<ErrorPayload>();
  // The domain and the user info may be nil, as neither is checked. The references taken here are
  // released by ~ErrorPayload.
  payload->domain = objc_retain(domain);
  payload->code = code;
  payload->user_info = objc_retain(user_info);
  self->payload = std::move(payload);
  return self;
}

// The domain comes back without an extra retain, so it may go away with the error.
id error_domain(id self, SEL) {
  auto* e = payload_of<ErrorPayload>(self);
  return e != nullptr ? e->domain : nullptr;
}

NSInteger error_code(id self, SEL) {
  auto* e = payload_of<ErrorPayload>(self);
  return e != nullptr ? e->code : 0;
}

id error_user_info(id self, SEL) {
  auto* e = payload_of<ErrorPayload>(self);
  return e != nullptr ? e->user_info : nullptr;
}

// Prefers the text stored in the user info. Otherwise it builds one from domain and code, such as
// "The operation couldn't be completed. (D error 4.)" for domain "D" and code 4.
id error_localized_description(id self, SEL) {
  auto* e = payload_of<ErrorPayload>(self);
  if (e == nullptr) return nullptr;
  // Testing string_bytes rather than the pointer also sends a value that is not a string to the
  // fallback.
  if (id text = dictionary_lookup(e->user_info, NSLocalizedDescriptionKey); string_bytes(text)) return text;
  std::string fallback = "The operation couldn't be completed. (";
  fallback += string_bytes(e->domain).value_or("(null)");
  fallback += " error " + std::to_string(e->code) + ".)";
  return objc_autorelease(new_string(fallback));
}

// ---- UTType -------------------------------------------------------------------

id type_identifier(id self, SEL) {
  auto* t = payload_of<TypePayload>(self);
  return t != nullptr ? t->identifier : nullptr;
}

// Fills an object in static storage instead of allocating one, so that the address exported for
// the constant stays fixed.
void make_constant_string(objc_object& object, std::string_view text) {
  object.isa = classes().NSString;
  auto payload = std::make_unique<StringPayload>();
  payload->utf8.assign(text);
  object.payload = std::move(payload);
}

}  // namespace

// Undoes the retains of dictionary_init, one for the key and one for the object of an entry.
DictionaryPayload::~DictionaryPayload() {
  for (auto& [key, object] : entries) {
    objc_release(key);
    objc_release(object);
  }
}

// Needs no nil checks, since objc_release ignores nil.
ErrorPayload::~ErrorPayload() {
  objc_release(domain);
  objc_release(user_info);
}

// Does not check the UTF-8 itself; string_with_utf8 and url_path validate before they call it. The
// caller owns the result, and embedded NULs are kept.
id new_string(std::string_view utf8) {
  id string = allocate(classes().NSString);
  auto payload = std::make_unique<StringPayload>();
  payload->utf8.assign(utf8);
  string->payload = std::move(payload);
  return string;
}

// The view borrows the string's storage and must not outlive it. Nullopt means "not a string",
// which callers can tell from an empty one.
std::optional<std::string_view> string_bytes(id string) {
  auto* s = payload_of<StringPayload>(string);
  if (s == nullptr) return std::nullopt;
  return std::string_view{s->utf8};
}

// Matches by identity first, then by text, so a separately created NSString with the same
// characters finds the entry. Keys that are not strings match by identity alone.
id dictionary_lookup(id dictionary, id key) {
  auto* d = payload_of<DictionaryPayload>(dictionary);
  if (d == nullptr || key == nullptr) return nullptr;
  const auto key_text = string_bytes(key);
  for (const auto& [k, object] : d->entries) {
    if (k == key) return object;
    // If k is not a string its side is nullopt, which never equals the engaged key_text.
    if (key_text && string_bytes(k) == key_text) return object;
  }
  return nullptr;
}

// NSObject comes first because the other classes take it as their superclass. The constants come
// last because they need the string and type classes.
void register_foundation() {
  Class root = make_framework_class("NSObject", nullptr);
  // The encoding lists the return type, then self and the selector, then the arguments: "@@:"
  // returns an object and takes no more. It has to agree with the function's signature, with Q for
  // NSUInteger and c for BOOL.
  add_class_method(root, "alloc", &object_alloc, "@@:");
  add_class_method(root, "new", &object_new, "@@:");
  add_method(root, "init", &object_init, "@@:");
  add_method(root, "retain", &object_retain, "@@:");
  add_method(root, "release", &object_release, "v@:");
  add_method(root, "autorelease", &object_autorelease, "@@:");
  add_method(root, "retainCount", &object_retain_count, "Q@:");
  add_method(root, "isKindOfClass:", &object_is_kind_of, "c@:#");
  add_method(root, "respondsToSelector:", &object_responds_to, "c@::");
  // The protocol shares its name with the class but is registered separately.
  make_framework_protocol("NSObject");

  Class string = make_framework_class("NSString", root);
  add_method(string, "initWithBytes:length:encoding:", &string_init, "@@:r^vQQ");
  add_class_method(string, "stringWithUTF8String:", &string_with_utf8, "@@:r*");
  add_method(string, "UTF8String", &string_utf8, "r*@:");
  add_method(string, "lengthOfBytesUsingEncoding:", &string_byte_length, "Q@:Q");
  add_method(string, "isEqualToString:", &string_equal, "c@:@");

  Class url = make_framework_class("NSURL", root);
  add_class_method(url, "fileURLWithPath:", &url_with_path, "@@:@");
  add_class_method(url, "URLWithString:", &url_with_string, "@@:@");
  add_method(url, "getFileSystemRepresentation:maxLength:", &url_file_system_representation, "c@:^cQ");
  add_method(url, "isFileURL", &url_is_file, "c@:");
  add_method(url, "path", &url_path, "@@:");

  Class data = make_framework_class("NSData", root);
  add_method(data, "initWithBytes:length:", &data_init, "@@:r^vQ");
  add_method(data, "bytes", &data_bytes, "r^v@:");
  add_method(data, "length", &data_length, "Q@:");

  Class dictionary = make_framework_class("NSDictionary", root);
  add_method(dictionary, "initWithObjects:forKeys:count:", &dictionary_init, "@@:r^@r^@Q");
  add_method(dictionary, "count", &dictionary_count, "Q@:");
  add_method(dictionary, "objectForKey:", &dictionary_object_for_key, "@@:@");

  Class error = make_framework_class("NSError", root);
  add_method(error, "initWithDomain:code:userInfo:", &error_init, "@@:@q@");
  add_method(error, "domain", &error_domain, "@@:");
  add_method(error, "code", &error_code, "q@:");
  add_method(error, "userInfo", &error_user_info, "@@:");
  add_method(error, "localizedDescription", &error_localized_description, "@@:");

  Class type = make_framework_class("UTType", root);
  add_method(type, "identifier", &type_identifier, "@@:");

  make_constant_string(description_key, "NSLocalizedDescription");
  make_constant_string(png_identifier, "public.png");
  png_type.isa = type;
  auto payload = std::make_unique<TypePayload>();
  // Points at a static object and takes no reference to it.
  payload->identifier = &png_identifier;
  png_type.payload = std::move(payload);
}

}  // namespace macos_standin::detail

extern "C" {
// The address is fixed from the start, so comparing pointers works even before register_foundation
// gives the object its class and text.
id const NSLocalizedDescriptionKey = &macos_standin::detail::description_key;
id const UTTypePNG = &macos_standin::detail::png_type;
}

namespace macos_standin {

using namespace detail;

// A relative path is joined to the working directory: "a.png" in "/tmp" becomes "/tmp/a.png".
// Parts such as ".." are not resolved, and if the directory can't be read the path stays relative.
// The caller owns the result.
id make_file_url(std::string_view path) {
  auto payload = std::make_unique<UrlPayload>();
  std::string absolute{path};
  if (!path.starts_with('/')) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) absolute = (cwd / std::filesystem::path{std::string{path}}).string();
  }
  payload->file = true;
  // Built before absolute is moved from below. Nothing is percent-encoded here, so the text may
  // hold characters that parse_url would refuse.
  payload->text = "file://" + absolute;
  payload->path = std::move(absolute);
  return new_url(std::move(payload));
}

id make_url(std::string_view text) {
  auto payload = parse_url(text);
  return payload != nullptr ? new_url(std::move(payload)) : nullptr;
}

id make_string(std::string_view utf8) { return new_string(utf8); }

// Copies the text, so the result outlives the object. A value that is not a string gives "", just
// like an empty string.
std::string string_value(id string) { return std::string{string_bytes(string).value_or("")}; }

// The span borrows the data's bytes and is valid only while the object lives.
std::span<const std::uint8_t> data_value(id data) {
  auto* d = payload_of<DataPayload>(data);
  if (d == nullptr) return {};
  return d->bytes;
}

long retain_count(id object) { return object != nullptr ? object->refs.load() : 0; }

// Copies the error's fields, so the result does not depend on its lifetime. Unlike
// error_localized_description it makes up no fallback text: without a string in the user info, the
// description keeps its default.
ErrorInfo error_info(id error) {
  ErrorInfo info;
  auto* e = payload_of<ErrorPayload>(error);
  if (e == nullptr) return info;
  info.domain = string_value(e->domain);
  info.code = e->code;
  if (auto* d = payload_of<DictionaryPayload>(e->user_info)) info.user_info_count = d->entries.size();
  if (const auto text = string_bytes(dictionary_lookup(e->user_info, NSLocalizedDescriptionKey))) {
    info.description = std::string{*text};
  }
  return info;
}

}  // namespace macos_standin
