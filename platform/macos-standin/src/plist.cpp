// A recursive-descent reader of the XML property-list format: a prolog, then
// <plist> holding one value. Text is decoded for the five named entities and
// numeric character references; anything else malformed is refused.
#include "plist.hpp"

#include <charconv>
#include <cstdint>

namespace macos_standin::detail {
namespace {

/// The deepest nesting of arrays and dictionaries accepted (inclusive).
constexpr int MAX_DEPTH = 32;

// The parser is one cursor, pos_, that moves only forward over xml_, so the order of calls is the
// grammar. value() calls itself for nested containers, and an error is handed up unchanged to
// document(), so the first fault ends the parse.
class Reader {
public:
  explicit Reader(std::string_view xml) : xml_{xml} {}

  std::expected<PlistValue, std::string> document() {
    skip_misc();
    if (!take("<plist")) return fail("expected <plist>");
    // The cursor stands right behind "<plist", so attributes such as version="1.0" are passed over
    // here without being looked at.
    if (!skip_to_tag_end()) return fail("unterminated <plist> tag");
    skip_misc();
    // The local variable hides the method of the same name already inside its own initializer,
    // hence this->.
    auto value = this->value(0);
    if (!value) return value;
    skip_misc();
    if (!take("</plist>")) return fail("expected </plist> after the value");
    skip_misc();
    if (pos_ != xml_.size()) return fail("text after </plist>");
    return value;
  }

private:
  std::unexpected<std::string> fail(std::string_view what) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < xml_.size(); ++i) line += xml_[i] == '\n';
    return std::unexpected{"line " + std::to_string(line) + ": " + std::string{what}};
  }

  // Takes the whole token or leaves the cursor alone, so callers can try alternatives in turn.
  // pos_ must never pass the end, where substr would throw; exactly at the end the rest is empty
  // and no token matches.
  bool take(std::string_view token) {
    if (xml_.substr(pos_).starts_with(token)) {
      pos_ += token.size();
      return true;
    }
    return false;
  }

  void skip_space() {
    while (pos_ < xml_.size() &&
           (xml_[pos_] == ' ' || xml_[pos_] == '\t' || xml_[pos_] == '\n' || xml_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Whitespace, comments, the XML declaration and the doctype.
  void skip_misc() {
    // Each pass takes one item and the space before it, so they may come in any number and order.
    // An unterminated item runs to the end of the text, which also ends the loop.
    for (;;) {
      skip_space();
      if (take("<!--")) {
        const std::size_t end = xml_.find("-->", pos_);
        pos_ = end == std::string_view::npos ? xml_.size() : end + 3;
      } else if (take("<?")) {
        const std::size_t end = xml_.find("?>", pos_);
        pos_ = end == std::string_view::npos ? xml_.size() : end + 2;
      } else if (take("<!DOCTYPE")) {
        const std::size_t end = xml_.find('>', pos_);
        pos_ = end == std::string_view::npos ? xml_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  bool skip_to_tag_end() {
    const std::size_t end = xml_.find('>', pos_);
    if (end == std::string_view::npos) return false;
    pos_ = end + 1;
    return true;
  }

  // The name of the element that starts here, and whether it is empty (<name/>).
  std::expected<std::pair<std::string, bool>, std::string> open_tag() {
    if (!take("<")) return fail("expected an element");
    // The name runs to whitespace, a slash, '>' or the end of the text. After it only optional
    // space and the end of the tag are taken, so an attribute on an element inside <plist> makes
    // the tag malformed.
    const std::size_t start = pos_;
    while (pos_ < xml_.size() && std::string_view{" \t\r\n/>"}.find(xml_[pos_]) == std::string_view::npos) ++pos_;
    std::string name{xml_.substr(start, pos_ - start)};
    skip_space();
    if (take("/>")) return std::pair{name, true};
    if (take(">")) return std::pair{name, false};
    return fail("malformed <" + name + "> tag");
  }

  // The cursor stays at the start of the text until all of it has decoded, so every error here
  // reports the line on which the text begins.
  std::expected<std::string, std::string> text_until_close(const std::string& name) {
    const std::string close = "</" + name + ">";
    const std::size_t end = xml_.find(close, pos_);
    if (end == std::string_view::npos) return fail("missing " + close);
    std::string_view raw = xml_.substr(pos_, end - pos_);
    // The closing tag found may belong to a later element of the same name; a '<' before it gives
    // that away. Comments and CDATA sections inside text are refused by the same test.
    if (raw.find('<') != std::string_view::npos) return fail("markup inside <" + name + ">");
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out.push_back(raw[i]);
        continue;
      }
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return fail("unterminated entity");
      const std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out.push_back('&');
      else if (entity == "lt") out.push_back('<');
      else if (entity == "gt") out.push_back('>');
      else if (entity == "quot") out.push_back('"');
      else if (entity == "apos") out.push_back('\'');
      else if (entity.starts_with('#')) {
        std::uint32_t code = 0;
        // Both "#x41" and "#65" give 'A': the first leaves the digits "41" read in base 16, the
        // second "65" in base 10.
        const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // from_chars stops at the first character that is not a digit, so p must have reached the
        // end. Zero, values above 0x10FFFF and the surrogates are refused because append_utf8
        // encodes whatever it is given.
        if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size() || code == 0 || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
          return fail("bad character reference");
        }
        append_utf8(out, code);
      } else {
        return fail("unknown entity &" + std::string{entity} + ";");
      }
      // The loop's ++i then steps past the semicolon. Decoded characters are not scanned again, so
      // "&amp;lt;" becomes the text "&lt;" and not "<".
      i = semi;
    }
    pos_ = end + close.size();
    return out;
  }

  // The lead byte carries the length and the top bits, each further byte six more bits. 0xE9 gives
  // 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  static void append_utf8(std::string& out, std::uint32_t code) {
    auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | (code >> 6)), put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | (code >> 12)), put(0x80 | ((code >> 6) & 0x3F)), put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | (code >> 18)), put(0x80 | ((code >> 12) & 0x3F)), put(0x80 | ((code >> 6) & 0x3F)),
          put(0x80 | (code & 0x3F));
    }
  }

  std::expected<PlistValue, std::string> value(int depth) {
    // depth counts the containers around this value, 0 for the outermost. A value inside 32 of
    // them is read and one inside 33 is refused, which bounds the recursion and so the stack.
    if (depth > MAX_DEPTH) return fail("nested too deeply");
    auto tag = open_tag();
    if (!tag) return std::unexpected{tag.error()};
    const auto& [name, empty] = *tag;
    PlistValue v;
    if (name == "true" || name == "false") {
      // <true></true> counts as <true/>, but nothing may stand between the two tags, not even a
      // space.
      if (!empty && !take("</" + name + ">")) return fail("expected <" + name + "/>");
      v.kind = PlistValue::Kind::Boolean;
      v.boolean = name == "true";
      return v;
    }
    if (name == "array" || name == "dict") {
      v.kind = name == "array" ? PlistValue::Kind::Array : PlistValue::Kind::Dict;
      if (empty) return v;
      for (;;) {
        skip_misc();
        if (take("</" + name + ">")) return v;
        // Without this test a container cut off by the end of the text would be reported as a
        // missing element or key.
        if (pos_ >= xml_.size()) return fail("missing </" + name + ">");
        if (v.kind == PlistValue::Kind::Array) {
          auto item = value(depth + 1);
          if (!item) return item;
          v.items.push_back(std::move(*item));
          continue;
        }
        if (!take("<key>")) return fail("expected <key> in <dict>");
        auto key = text_until_close("key");
        if (!key) return std::unexpected{key.error()};
        skip_misc();
        auto item = value(depth + 1);
        if (!item) return item;
        // Both are appended only once the value has been read, so keys and values stay equally
        // long and keys[i] names values[i], as find() expects. A repeated key is kept twice.
        v.keys.push_back(std::move(*key));
        v.values.push_back(std::move(*item));
      }
    }
    static constexpr std::pair<std::string_view, PlistValue::Kind> SCALARS[] = {{"string", PlistValue::Kind::String},
                                                                                {"integer", PlistValue::Kind::Integer},
                                                                                {"real", PlistValue::Kind::Real},
                                                                                {"date", PlistValue::Kind::Date},
                                                                                {"data", PlistValue::Kind::Data}};
    // The text is stored as decoded; numbers, dates and data are not converted or checked here. An
    // empty element such as <string/> leaves it empty.
    for (const auto& [scalar, kind] : SCALARS) {
      if (name != scalar) continue;
      v.kind = kind;
      if (empty) return v;
      auto text = text_until_close(name);
      if (!text) return std::unexpected{text.error()};
      v.text = std::move(*text);
      return v;
    }
    return fail("unknown element <" + name + ">");
  }

  // Not owned: the text must outlive the Reader. Names and values are copied out of it, so the
  // result does not depend on it.
  std::string_view xml_;
  std::size_t pos_ = 0;
};

}  // namespace

// The first of several equal keys wins. The pointer leads into values, so it holds only while this
// dictionary lives and is not changed.
const PlistValue* PlistValue::find(std::string_view key) const {
  if (kind != Kind::Dict) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

std::expected<PlistValue, std::string> parse_plist(std::string_view xml) { return Reader{xml}.document(); }

}  // namespace macos_standin::detail
