// The body generator: items of one kind appended to an array until the next
// would not fit, then a padding string that brings the body to its exact size.

#include "bw_bench/bodies.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace bw_bench {
namespace {

// The largest item any kind appends, with room to spare; the padding string
// absorbs what is left.
constexpr std::size_t MAX_ITEM = 2048;
constexpr std::size_t MIN_BODY = 4096;

// xorshift64*: fixed seed, so every run builds the same bytes.
class Random {
public:
  std::uint64_t next() noexcept {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::uint64_t below(std::uint64_t n) noexcept { return next() % n; }

private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

void append_number(std::string& out, Random& random) {
  char buffer[48];
  int n = 0;
  switch (random.below(6)) {
    case 0:  // small integer
      n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(random.below(1000)));
      break;
    case 1:  // negative integer
      n = std::snprintf(buffer, sizeof buffer, "-%llu", static_cast<unsigned long long>(random.below(100000)));
      break;
    case 2:  // exponent form
      n = std::snprintf(buffer, sizeof buffer, "%llu.%03llue-%llu", static_cast<unsigned long long>(random.below(10)),
                        static_cast<unsigned long long>(random.below(1000)),
                        static_cast<unsigned long long>(random.below(12) + 1));
      break;
    default:  // coordinate with a fraction
      n = std::snprintf(buffer, sizeof buffer, "%s%llu.%llu", random.below(3) == 0 ? "-" : "",
                        static_cast<unsigned long long>(random.below(4000)),
                        static_cast<unsigned long long>(random.below(1000000)));
      break;
  }
  out.append(buffer, static_cast<std::size_t>(n));
}

void numbers_item(std::string& out, Random& random, std::uint64_t index) {
  // A stroke: a flat array of x, y, pressure triples, as drawing formats keep
  // their samples; every fourth stroke also keeps its outline as [x, y] pairs.
  out += "{\"id\":" + std::to_string(index) + ",\"path\":[";
  const std::uint64_t samples = 3 * (8 + random.below(40));
  for (std::uint64_t i = 0; i < samples; ++i) {
    if (i != 0) out += ',';
    append_number(out, random);
  }
  out += ']';
  if (index % 4 == 0) {
    out += ",\"outline\":[";
    const std::uint64_t points = 4 + random.below(12);
    for (std::uint64_t i = 0; i < points; ++i) {
      if (i != 0) out += ',';
      out += '[';
      append_number(out, random);
      out += ',';
      append_number(out, random);
      out += ']';
    }
    out += ']';
  }
  out += ",\"transform\":[";
  for (int i = 0; i < 6; ++i) {
    if (i != 0) out += ',';
    append_number(out, random);
  }
  out += "],\"opacity\":";
  append_number(out, random);
  out += '}';
}

constexpr std::array<std::string_view, 12> WORDS = {"stroke", "layer",  "brush", "canvas", "Ölfarbe", "crème",
                                                    "façade", "日本語", "naïve", "ümlaut", "pinceau", "エスキス"};

void append_text(std::string& out, Random& random, std::size_t length) {
  while (length > 0) {
    std::string word(WORDS[random.below(WORDS.size())]);
    switch (random.below(16)) {
      case 0: word = "\\\"" + word + "\\\""; break;
      case 1: word += "\\n"; break;
      case 2: word += "\\u00e9"; break;
      case 3: word = "C:\\\\" + word; break;
      default: break;
    }
    word += ' ';
    if (word.size() > length) word = std::string(length, 'x');
    out += word;
    length -= word.size();
  }
}

void strings_item(std::string& out, Random& random, std::uint64_t index) {
  char id[40];
  std::snprintf(id, sizeof id, "%08llx-%04llx-4%03llx-%012llx", static_cast<unsigned long long>(random.next() >> 32),
                static_cast<unsigned long long>(random.below(0x10000)),
                static_cast<unsigned long long>(random.below(0x1000)),
                static_cast<unsigned long long>(random.next() >> 16));
  out += "{\"id\":\"";
  out += id;
  out += "\",\"name\":\"Layer ";
  out += std::to_string(index);
  out += " – ";
  append_text(out, random, 8 + random.below(24));
  out += "\",\"text\":\"";
  append_text(out, random, 64 + random.below(900));
  out += "\",\"tags\":[\"";
  append_text(out, random, 4 + random.below(12));
  out += "\",\"";
  append_text(out, random, 4 + random.below(12));
  out += "\"]}";
}

// NESTED_DEPTH levels alternating objects and arrays: {"n":[{"n":[ ... 0 ... ]}]}
void deep_run(std::string& out) {
  for (std::size_t level = 0; level < NESTED_DEPTH; ++level) out += level % 2 == 0 ? "{\"n\":" : "[";
  out += '0';
  for (std::size_t level = NESTED_DEPTH; level-- > 0;) out += level % 2 == 0 ? '}' : ']';
}

}  // namespace

const char* body_name(BodyKind kind) noexcept {
  switch (kind) {
    case BodyKind::Numbers: return "numbers";
    case BodyKind::Strings: return "strings";
    case BodyKind::Nested: return "nested";
  }
  return "?";
}

std::string document_body(BodyKind kind, std::size_t size) {
  if (size < MIN_BODY) throw std::invalid_argument("document_body: size below 4096 bytes");
  Random random;
  std::string out;
  out.reserve(size);
  out += "{\"items\":[";
  constexpr std::string_view PAD_OPEN = "],\"pad\":\"";
  constexpr std::string_view PAD_CLOSE = "\"}";
  bool deep_done = kind != BodyKind::Nested;
  const std::size_t deep_size = 3 * NESTED_DEPTH + 1;
  for (std::uint64_t index = 0;; ++index) {
    // The deep run goes about a third of the way in, among normal items.
    const bool deep_now = !deep_done && out.size() >= size / 3;
    const std::size_t room = deep_now ? deep_size + MAX_ITEM : MAX_ITEM;
    if (out.size() + room + PAD_OPEN.size() + PAD_CLOSE.size() > size) break;
    if (index != 0) out += ',';
    if (deep_now) {
      deep_run(out);
      deep_done = true;
    } else if (kind == BodyKind::Numbers || (kind == BodyKind::Nested && index % 2 == 0)) {
      numbers_item(out, random, index);
    } else {
      strings_item(out, random, index);
    }
  }
  out += PAD_OPEN;
  out.append(size - out.size() - PAD_CLOSE.size(), '.');
  out += PAD_CLOSE;
  return out;
}

std::string envelope_json(std::string_view body, std::uint64_t preview_length) {
  std::string out = "{\"format\":\"brindlewick\",\"version\":5,\"document\":";
  out.reserve(body.size() + 128);
  out += body;
  out += ",\"preview\":{\"mime\":\"image/png\",\"blob\":[0," + std::to_string(preview_length) + "]}}";
  return out;
}

}  // namespace bw_bench
