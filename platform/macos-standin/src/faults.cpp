// Fault injection: process-wide countdowns, one per kind of creation call.
#include "internal.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace macos_standin {
namespace {

// The array sizes derive from BlockCopy, so it must stay the last enumerator of Fault; a kind
// placed after it would index past both plans and NAMES.
constexpr std::size_t FAULT_KINDS = static_cast<std::size_t>(Fault::BlockCopy) + 1;

// Each kind's plan, packed so that one compare-exchange decides a call: the
// calls still to let through (high half) and the calls then to fail (low half).
std::array<std::atomic<std::uint64_t>, FAULT_KINDS> plans{};

// Indexed by the numeric value of Fault, so the order must match the enumerators. Too few names
// would still compile and leave empty entries at the end.
constexpr std::array<std::string_view, FAULT_KINDS> NAMES{"FileURL",
                                                          "FileSystemRepresentation",
                                                          "CFDataCreate",
                                                          "CGDataProviderCreateWithCFData",
                                                          "CGColorSpaceCreateWithName",
                                                          "CGImageCreate",
                                                          "NSDataInit",
                                                          "NSStringInit",
                                                          "NSDictionaryInit",
                                                          "NSErrorInit",
                                                          "QLPreviewReplyInit",
                                                          "ThumbnailReply",
                                                          "BlockCopy"};

}  // namespace

void inject_fault(Fault fault, unsigned skip, unsigned count) {
  // Skip 2 with count 1 packs to 0x0000000200000001. The store replaces an earlier plan for the
  // same kind; skip is widened first because shifting a 32-bit value by 32 is undefined.
  plans[static_cast<std::size_t>(fault)].store((std::uint64_t{skip} << 32) | count);
}

void clear_faults() {
  for (auto& plan : plans) plan.store(0);
}

std::string_view fault_name(Fault fault) { return NAMES[static_cast<std::size_t>(fault)]; }

std::optional<Fault> detail::fault_named(std::string_view name) {
  for (std::size_t i = 0; i < FAULT_KINDS; ++i) {
    if (NAMES[i] == name) return static_cast<Fault>(i);
  }
  return std::nullopt;
}

// A call uses up one step of the plan whether it passes or fails. With skip 1 and count 2, the
// first call passes, the next two fail, and the word is then zero, so later calls pass.
bool detail::should_fail(Fault fault) {
  auto& plan = plans[static_cast<std::size_t>(fault)];
  std::uint64_t current = plan.load(std::memory_order_relaxed);
  while (current != 0) {
    const std::uint64_t skip = current >> 32;
    const std::uint64_t count = current & 0xFFFF'FFFFu;
    // Once skip is 0 the high half is empty, so count - 1 is the whole next word; it cannot wrap
    // because the loop excludes a zero word.
    const std::uint64_t next = skip > 0 ? ((skip - 1) << 32) | count : count - 1;
    // A failed exchange reloads current, so the step is worked out again from the fresh value.
    if (plan.compare_exchange_weak(current, next, std::memory_order_relaxed)) return skip == 0;
  }
  return false;
}

}  // namespace macos_standin

namespace macos_standin::detail {

// Reads items such as "CGImageCreate@2,NSDataInit", where the number after @ is the skip. A bad
// item makes the result false, but the good ones around it still take effect.
bool inject_faults_from(std::string_view list) {
  bool known = true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    unsigned skip = 0;
    if (const std::size_t at = item.find('@'); at != std::string_view::npos) {
      const std::string digits{item.substr(at + 1)};
      char* end = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
      // The empty check is needed because strtoul turns "" into 0 with end at the terminator,
      // which would pass as a number.
      if (digits.empty() || *end != '\0' || value > 0xFFFF'FFFFul) {
        known = false;
        continue;
      }
      skip = static_cast<unsigned>(value);
      item = item.substr(0, at);
    }
    if (const auto fault = fault_named(item)) {
      inject_fault(*fault, skip);
    } else {
      known = false;
    }
  }
  return known;
}

}  // namespace macos_standin::detail
