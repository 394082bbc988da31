// The two helpers every library leans on: checked size arithmetic and BW_TRY.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "kesto_brindlewick_format/checked.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace kesto_brindlewick_format {
namespace {

// The arithmetic cases press against this bound, where a plain std::uint64_t sum or product would
// wrap; the BW_TRY cases run small functions whose counters show how far control got before the
// return.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Checked, FitsUpToTheLargestValueAndNotOnePast) {
  EXPECT_EQ(checked_add(MAX - 1, 1), MAX);
  EXPECT_EQ(checked_add(MAX, 1), std::nullopt);
  EXPECT_EQ(checked_add(1, MAX), std::nullopt);
  // 2^32 * (2^32 - 1) is 2^64 - 2^32, which still fits; raising the second factor by one gives
  // 2^64, one past MAX.
  EXPECT_EQ(checked_mul(std::uint64_t{1} << 32, (std::uint64_t{1} << 32) - 1), MAX - (std::uint64_t{1} << 32) + 1);
  EXPECT_EQ(checked_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), std::nullopt);
  // A zero factor must give 0, not trip a check that divides by it.
  EXPECT_EQ(checked_mul(MAX, 0), 0u);
  EXPECT_EQ(saturating_add(MAX - 2, 2), MAX);
  // The true sum is MAX + 1, which would wrap to 0; it clamps instead.
  EXPECT_EQ(saturating_add(MAX - 2, 3), MAX);
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

using Result = std::expected<std::unique_ptr<int>, std::string>;

Result made(int value) { return std::make_unique<int>(value); }
Result failed(std::string why) { return std::unexpected(std::move(why)); }
std::expected<void, std::string> done(bool ok) {
  if (ok) return {};
  return std::unexpected("not done");
}

// Each BW_TRY that fails ends the function with its error; the steps after it never run.
std::expected<int, std::string> sum(Result first, bool finish, Result second, int& steps) {
  // unique_ptr cannot be copied, so this compiles only if BW_TRY moves the value out.
  const std::unique_ptr<int> a = BW_TRY(std::move(first));
  // Counted through a reference, so the caller still sees the progress after an early return.
  ++steps;
  // With a void expected there is no value to bind, so BW_TRY stands as a statement.
  BW_TRY(done(finish));
  ++steps;
  const std::unique_ptr<int> b = BW_TRY(std::move(second));
  ++steps;
  return *a + *b;
}

TEST(Try, GivesTheValueMovedOutOrReturnsTheFirstError) {
  int steps = 0;
  EXPECT_EQ(sum(made(2), true, made(3), steps), 5);
  EXPECT_EQ(steps, 3);

  steps = 0;
  EXPECT_EQ(sum(failed("first"), true, failed("second"), steps), std::unexpected("first"));
  EXPECT_EQ(steps, 0);

  steps = 0;
  // The second argument holds an error too, but the function returns before unwrapping it, so
  // steps stays at 1.
  EXPECT_EQ(sum(made(2), false, failed("second"), steps), std::unexpected("not done"));
  EXPECT_EQ(steps, 1);

  steps = 0;
  EXPECT_EQ(sum(made(2), true, failed("second"), steps), std::unexpected("second"));
  EXPECT_EQ(steps, 2);
}

TEST(Try, EvaluatesItsArgumentOnce) {
  int calls = 0;
  const auto run = [&]() -> std::expected<int, std::string> {
    // A macro that repeated its argument, once to test and once to unwrap, would run this lambda
    // twice and leave calls at 2.
    const int value = BW_TRY([&]() -> std::expected<int, std::string> {
      ++calls;
      return 7;
    }());
    return value;
  };
  EXPECT_EQ(run(), 7);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kesto_brindlewick_format
