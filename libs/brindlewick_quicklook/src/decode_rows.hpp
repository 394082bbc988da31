#pragma once
// Inside the preview service: decoding a PNG picture row band by row band into a consumer,
// for whom the whole picture is one pass over its rows and need never be held at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/error.hpp"

namespace brindlewick_quicklook::decode_detail {

/// Takes the rows of a decoded picture in order, top to bottom, a band of rows at a time.
class RowSink {
public:
  virtual ~RowSink() = default;

  /// Whether the sink takes the rows of a width x height picture in `layout`; asked once,
  /// after the header and the chunks before the image data are read and checked.
  [[nodiscard]] virtual bool takes(std::uint32_t width, std::uint32_t height, PixelLayout layout) = 0;
  /// Where the next `rows` rows go (at least 1, at most the rows left): `rows` rows of the
  /// picture's layout without gaps, which the sink keeps until `wrote` is called.
  [[nodiscard]] virtual std::uint8_t* room(std::uint32_t rows) = 0;
  /// The first `rows` rows of the last room are written (fewer than asked only on a failure).
  virtual void wrote(std::uint32_t rows) = 0;
};

/// decode_png, where a picture that is not interlaced and that `sink` takes goes to the sink
/// row by row instead of into a picture: then nothing comes back on success. A failure is the
/// one decode_png gives, whatever the sink has been given by then.
[[nodiscard]] std::expected<std::optional<DecodedImage>, QuickLookError> decode_png_into(
    std::span<const std::uint8_t> bytes, std::uint32_t max_side, RowSink& sink);

}  // namespace brindlewick_quicklook::decode_detail
