#pragma once
// The info command: what each document's preview is and how it is stored, as
// text for people or one JSON line per document for tools.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brindlewick_quicklook/examine.hpp"
#include "cli.hpp"

namespace brindlewick_preview {

using ExaminationResult = std::expected<brindlewick_quicklook::Examination, brindlewick_quicklook::QuickLookError>;

/// The JSON line of one document, newline included: the examination's fields,
/// or on failure {"path":..., "error":MESSAGE, "kind":KIND, "format_error":KIND|null,
/// "hint":TEXT|null}.
[[nodiscard]] std::string info_json_line(std::string_view path, const ExaminationResult& result,
                                         const std::optional<std::string>& hint = std::nullopt);

/// The text block of an examined document: one "name: value" line per field.
[[nodiscard]] std::string info_text(std::string_view path, const brindlewick_quicklook::Examination& examination);

/// Runs the info command over every input in order; 0 when all were
/// examined, 1 when any failed (each failure told on standard error, and in
/// JSON on standard output too).
[[nodiscard]] int run_info(const Invocation& invocation);

}  // namespace brindlewick_preview
