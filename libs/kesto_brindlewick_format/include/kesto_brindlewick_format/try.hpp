#pragma once
// BW_TRY: early return of an std::expected's error, as SerenityOS's TRY and
// Abseil's ASSIGN_OR_RETURN do. Every fallible call that only hands its error
// on is written with it, so that a body reads as its good path.

#include <expected>
#include <type_traits>
#include <utility>

namespace kesto_brindlewick_format::try_detail {

/// The value of a successful result, moved out (nothing for expected<void>).
template <class T, class E>
T value_of(std::expected<T, E>&& result) {
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace kesto_brindlewick_format::try_detail

/// BW_TRY(expr): evaluates expr, an std::expected; on failure returns its error
/// from the enclosing function (which must return an std::expected whose error
/// type takes it), otherwise gives its value, moved out. Not to be nested in
/// its own argument. A GNU statement expression, which clang and GCC both have;
/// __extension__ keeps -Wpedantic quiet about it.
#define BW_TRY(...)                                                                 \
  __extension__({                                                                   \
    auto&& bw_try_result_ = (__VA_ARGS__);                                          \
    if (!bw_try_result_) return std::unexpected(std::move(bw_try_result_.error())); \
    ::kesto_brindlewick_format::try_detail::value_of(std::move(bw_try_result_));    \
  })
