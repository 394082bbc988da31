// Declarations shared by the stand-in's sources.
#pragma once

#include <macos_standin/testing.hpp>

#include <optional>
#include <string_view>

namespace macos_standin {

/// Whether this call of `fault`'s kind is to fail, consuming one step of its plan.
bool should_fail(Fault fault);
/// The fault of a BW_STANDIN_FAULTS name.
std::optional<Fault> fault_named(std::string_view name);

}  // namespace macos_standin
