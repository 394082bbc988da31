// Fault injection: process-wide countdowns, one per kind of creation call.
#include "internal.hpp"

#include <array>
#include <atomic>

namespace macos_standin {
namespace {

constexpr std::size_t FAULT_KINDS = static_cast<std::size_t>(Fault::BlockCopy) + 1;

// Each kind's plan, packed so that one compare-exchange decides a call: the
// calls still to let through (high half) and the calls then to fail (low half).
std::array<std::atomic<std::uint64_t>, FAULT_KINDS> plans{};

constexpr std::array<std::string_view, FAULT_KINDS> NAMES{
    "FileURL",     "FileSystemRepresentation", "CFDataCreate",     "CGDataProviderCreateWithCFData",
    "CGColorSpaceCreateWithName", "CGImageCreate", "NSDataInit", "NSStringInit",
    "NSDictionaryInit", "NSErrorInit", "QLPreviewReplyInit", "ThumbnailReply", "BlockCopy"};

}  // namespace

void inject_fault(Fault fault, unsigned skip, unsigned count) {
  plans[static_cast<std::size_t>(fault)].store((std::uint64_t{skip} << 32) | count);
}

void clear_faults() {
  for (auto& plan : plans) plan.store(0);
}

std::string_view fault_name(Fault fault) { return NAMES[static_cast<std::size_t>(fault)]; }

std::optional<Fault> fault_named(std::string_view name) {
  for (std::size_t i = 0; i < FAULT_KINDS; ++i) {
    if (NAMES[i] == name) return static_cast<Fault>(i);
  }
  return std::nullopt;
}

bool should_fail(Fault fault) {
  auto& plan = plans[static_cast<std::size_t>(fault)];
  std::uint64_t current = plan.load(std::memory_order_relaxed);
  while (current != 0) {
    const std::uint64_t skip = current >> 32;
    const std::uint64_t count = current & 0xFFFF'FFFFu;
    const std::uint64_t next = skip > 0 ? ((skip - 1) << 32) | count : count - 1;
    if (plan.compare_exchange_weak(current, next, std::memory_order_relaxed)) return skip == 0;
  }
  return false;
}

}  // namespace macos_standin
