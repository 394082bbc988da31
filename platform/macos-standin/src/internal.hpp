// Declarations shared by the stand-in's sources: the object model, the
// accounting counters, fault checks and the framework classes.
#pragma once

#include <macos_standin/testing.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace macos_standin::detail {

/// What a framework object holds beyond its header; set by its initialiser and
/// destroyed with the object (releasing whatever objects it refers to).
struct Payload {
  Payload() = default;
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;
  virtual ~Payload() = default;
};

}  // namespace macos_standin::detail

/// Every object: instances, classes, protocols and constants.
struct objc_object {
  Class isa = nullptr;
  std::atomic<long> refs{1};
  /// Classes, protocols and constants: never counted, retained or freed.
  bool immortal = false;
  std::unique_ptr<macos_standin::detail::Payload> payload;
};

struct objc_selector {
  std::string name;
};

struct objc_method {
  SEL name = nullptr;
  IMP imp = nullptr;
  std::string types;
};

struct objc_class : objc_object {
  Class superclass = nullptr;
  std::string name;
  bool meta = false;
  bool registered = false;
  /// The class of a metaclass, the metaclass of a class.
  Class partner = nullptr;
  std::size_t extra_bytes = 0;
  /// Counter of live instances (classes only), shared by every class of the name.
  std::atomic<long>* live = nullptr;
  // Guarded by the runtime's lock.
  std::unordered_map<SEL, std::unique_ptr<objc_method>> methods;
  std::vector<Protocol*> protocols;
};

namespace macos_standin::detail {

/// A protocol object.
struct ProtocolObject : objc_object {
  std::string name;
};

/// Makes the runtime ready (framework classes, faults from the environment); cheap after the first call.
void ensure_loaded();

/// The live counter of one kind, created on first use; the reference stays valid.
std::atomic<long>& live_counter(std::string_view kind);

/// Whether this call of `fault`'s kind is to fail, consuming one step of its plan.
bool should_fail(Fault fault);
/// The fault of a BW_STANDIN_FAULTS name.
std::optional<Fault> fault_named(std::string_view name);
/// Arms the faults of a BW_STANDIN_FAULTS value; false if a name is unknown.
bool inject_faults_from(std::string_view list);

/// Prints a message about a misuse of the platform and aborts, as the platform's
/// exceptions would end the process.
[[noreturn]] void fatal(std::string_view message);

/// Sends a message as compiled Objective-C does, calling the implementation as
/// R (*)(id, SEL, Args...); a nil receiver answers a zero R and runs nothing.
template <class R = void, class... Args>
R message(id receiver, SEL selector, Args... args) {
  if (receiver == nullptr) return R();
  const IMP imp = class_getMethodImplementation(object_getClass(receiver), selector);
  return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(receiver, selector, args...);
}

/// The block types of the Quick Look calls the stand-in answers and makes.
using DrawingBlock = BOOL (^)(CGContextRef context);
using DataCreationBlock = id (^)(id reply_to_update, id* error);
using CompletionHandler = void (^)(id reply, id error);

/// The framework classes, made once per process and kept for its lifetime.
struct FrameworkClasses {
  Class NSObject, NSString, NSURL, NSData, NSDictionary, NSError, UTType;
  Class QLThumbnailProvider, QLFileThumbnailRequest, QLThumbnailReply;
  Class QLPreviewProvider, QLFilePreviewRequest, QLPreviewReply;
};
/// The framework classes (loading them first if needed).
const FrameworkClasses& classes();

/// Makes a framework class under `superclass` (nil for the root), registered.
Class make_framework_class(const char* name, Class superclass);
/// Makes a protocol known to the runtime under its name.
Protocol* make_framework_protocol(const char* name);
/// Adds a method with its exact implementation type to a framework class.
template <class F>
void add_method(Class cls, const char* selector, F* implementation, const char* types) {
  class_addMethod(cls, sel_registerName(selector), reinterpret_cast<IMP>(implementation), types);
}
/// Adds a class method (to the metaclass).
template <class F>
void add_class_method(Class cls, const char* selector, F* implementation, const char* types) {
  add_method(object_getClass(reinterpret_cast<id>(cls)), selector, implementation, types);
}

void register_foundation();
void register_quicklook();

/// A new instance of `cls` with one reference, counted as live.
id allocate(Class cls);
/// The payload of `object` if it has one of type P.
template <class P>
P* payload_of(id object) {
  if (object == nullptr) return nullptr;
  if (object->immortal) ensure_loaded();  // a constant gets its contents when the frameworks load
  if (object->payload == nullptr) return nullptr;
  return dynamic_cast<P*>(object->payload.get());
}
/// Whether `object` is an instance of `cls` or of a subclass.
bool is_kind_of(id object, Class cls);
/// Releases `self` and answers nil: what a failing initialiser does.
id fail_init(id self);

/// An immortal NSString constant.
struct ConstantString {
  objc_object object;
  std::string_view text;
};

/// Foundation payloads that the other sources read.
struct StringPayload : Payload {
  std::string utf8;
};
struct DataPayload : Payload {
  std::vector<std::uint8_t> bytes;
};
struct DictionaryPayload : Payload {
  std::vector<std::pair<id, id>> entries;  // key, object; one reference to each
  ~DictionaryPayload() override;
};
struct ErrorPayload : Payload {
  id domain = nullptr;
  NSInteger code = 0;
  id user_info = nullptr;
  ~ErrorPayload() override;
};
struct TypePayload : Payload {
  id identifier = nullptr;  // an immortal NSString
};

/// A new NSString of UTF-8 bytes (not validated), +1.
id new_string(std::string_view utf8);
/// The bytes of an NSString, if it is one.
std::optional<std::string_view> string_bytes(id string);
/// The entry of an NSDictionary for an NSString key.
id dictionary_lookup(id dictionary, id key);

/// Copies a block to the heap (or takes a reference); `injectable` lets Fault::BlockCopy fail it.
void* copy_block(const void* block, bool injectable);
/// Drops a reference to a block.
void release_block(const void* block);

/// Draws a thumbnail reply into a new bitmap; used by draw_thumbnail and the host.
std::optional<Drawing> draw_reply(id reply, CGFloat scale, std::string* problem,
                                  std::array<std::uint8_t, 4> background = {});

/// A PNG (8-bit RGBA, straight alpha) of `width` x `height` pixels.
std::vector<std::uint8_t> encode_png(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba);

}  // namespace macos_standin::detail
