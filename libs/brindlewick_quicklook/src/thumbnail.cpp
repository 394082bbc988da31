// The thumbnail request: lookup, decoding and scaling chained, the last two row band by row
// band where the picture allows it.

#include "brindlewick_quicklook/thumbnail.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "decode_rows.hpp"
#include "kesto_brindlewick_format/try.hpp"
#include "scale_kernels.hpp"

namespace brindlewick_quicklook {
namespace {

// Resamples the rows of a picture as the decoder gives them. It holds them in a ring of a few
// bands of rows, enough for those the resampler still needs and the band coming in, instead of
// a picture of up to 16 MiB (2048 x 2048 RGBA): the rows stay in cache, and the pages of a
// whole picture are never touched.
class StreamedThumbnail final : public decode_detail::RowSink {
public:
  StreamedThumbnail(double max_width, double max_height) noexcept : max_width_(max_width), max_height_(max_height) {}

  // Only pictures that `scaled` would resample: it alone answers every other case.
  bool takes(std::uint32_t width, std::uint32_t height, PixelLayout layout) override {
    const auto size = scale_detail::resampled_size(width, height, layout, max_width_, max_height_);
    if (!size) return false;
    resampler_.emplace(scale_detail::chosen_isa(), scale_detail::alpha_of(layout), width, height, size->width,
                       size->height);
    layout_ = layout;
    width_ = width;
    height_ = height;
    target_ = *size;
    return true;
  }

  std::uint8_t* room(std::uint32_t rows) override {
    // Rows below this one are read no more (none that have not come yet are held).
    const std::uint32_t needed = std::min(resampler_->needed_from(), next_);
    if (next_ + rows - needed > slots_) {
      // The first band sets the ring: whole bands, as many as the resampler's span takes,
      // and one more for the band coming in, so that bands of its size never wrap.
      const std::uint32_t bands = (resampler_->span() + rows - 1) / rows + 1;
      resize_ring(std::min(height_, std::max(bands * rows, next_ + rows - needed)), needed);
    }
    const std::uint32_t slot = next_ % slots_;
    staged_ = layout_ != PixelLayout::Rgba8 || slot + rows > slots_;
    if (!staged_) return row_at(next_);
    samples_.resize(std::size_t{rows} * width_ * channels(layout_) * sample_bytes(layout_));
    return samples_.data();
  }

  void wrote(std::uint32_t rows) override {
    if (staged_) {
      const std::size_t in_row = std::size_t{width_} * channels(layout_) * sample_bytes(layout_);
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = samples_.data() + r * in_row;
        if (layout_ == PixelLayout::Rgba8) {
          std::memcpy(row_at(next_ + r), in, in_row);
        } else {
          scale_detail::rgba_from_layout(scale_detail::chosen_isa(), in, layout_, width_, row_at(next_ + r));
        }
      }
    }
    next_ += rows;
    resampler_->run(scale_detail::SourceRows{ring_.data(), slots_}, next_);
  }

  // Whether every target row is made: always so once the decoder has given every row.
  [[nodiscard]] bool complete() const noexcept { return resampler_ && resampler_->done(); }

  // The thumbnail, once complete.
  [[nodiscard]] SizedThumbnail result() && {
    return SizedThumbnail{Thumbnail{std::move(*resampler_).take(), target_.width, target_.height}, width_, height_};
  }

private:
  [[nodiscard]] std::uint8_t* row_at(std::uint32_t row) noexcept {
    return ring_.data() + std::size_t{row % slots_} * width_ * 4;
  }

  // A ring of `slots` rows, holding the rows from `needed` on that the old one holds.
  void resize_ring(std::uint32_t slots, std::uint32_t needed) {
    const std::size_t row_bytes = std::size_t{width_} * 4;
    scale_detail::CacheLineVector<std::uint8_t> ring(std::size_t{slots} * row_bytes);
    for (std::uint32_t row = needed; row < next_; ++row)
      std::memcpy(ring.data() + std::size_t{row % slots} * row_bytes, row_at(row), row_bytes);
    ring_ = std::move(ring);
    slots_ = slots;
  }

  double max_width_;
  double max_height_;
  std::optional<scale_detail::Resampler> resampler_;
  PixelLayout layout_ = PixelLayout::Rgba8;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  FittedSize target_;
  // RGBA8 source rows, row i in slot i % slots_; the rows below next_ have come.
  scale_detail::CacheLineVector<std::uint8_t> ring_;
  std::uint32_t slots_ = 0;
  std::uint32_t next_ = 0;
  // The last band, when it comes in another layout or would wrap around the ring's end.
  std::vector<std::uint8_t> samples_;
  bool staged_ = false;
};

// png_thumbnail; a picture decoded whole is scaled after `png` is released, if it is given.
std::expected<SizedThumbnail, QuickLookError> thumbnail_of(std::span<const std::uint8_t> png, Bytes* owner,
                                                           double max_width, double max_height) {
  StreamedThumbnail streamed(max_width, max_height);
  std::optional<DecodedImage> whole = BW_TRY(decode_detail::decode_png_into(png, MAX_SIDE, streamed));
  if (!whole) {
    // A decoder that succeeded without giving every row is a fault of ours, never a thumbnail.
    if (!streamed.complete()) return std::unexpected(QuickLookError::read_failed("internal preview error"));
    return std::move(streamed).result();
  }
  // The encoded bytes are gone by now: the picture and the scaler's buffers are the peak.
  if (owner != nullptr) *owner = {};
  const std::uint32_t width = whole->width;
  const std::uint32_t height = whole->height;
  return SizedThumbnail{BW_TRY(scaled(std::move(*whole), max_width, max_height)), width, height};
}

}  // namespace

std::expected<SizedThumbnail, QuickLookError> png_thumbnail(std::span<const std::uint8_t> png, double max_width,
                                                            double max_height) {
  return thumbnail_of(png, nullptr, max_width, max_height);
}

std::expected<SizedThumbnail, QuickLookError> finder_sized_thumbnail(std::string_view path, double max_width,
                                                                     double max_height) {
  Bytes png = BW_TRY(finder_png(path));
  return thumbnail_of(png, &png, max_width, max_height);
}

std::expected<Thumbnail, QuickLookError> finder_thumbnail(std::string_view path, double max_width, double max_height) {
  return std::move(BW_TRY(finder_sized_thumbnail(path, max_width, max_height)).thumbnail);
}

}  // namespace brindlewick_quicklook
