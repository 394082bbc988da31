#pragma once
// Inside the thumbnail scaler: the filter taps of one axis, and the resampling kernels of each
// instruction set. Every kernel gives the same bytes: each channel is summed in the order of its
// taps, in single precision, with no multiply-add fused.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"

namespace brindlewick_quicklook::scale_detail {

/// Allocates on 64-byte boundaries, those of the cache lines: a buffer of rows that starts on
/// one takes the kernels' 64-byte loads and stores without any straddling two lines.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t ALIGNMENT{64};

  CacheLineAllocator() noexcept = default;
  template <class U>
  explicit CacheLineAllocator(const CacheLineAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGNMENT)); }
  void deallocate(T* p, std::size_t /*n*/) noexcept { ::operator delete(p, ALIGNMENT); }
  friend bool operator==(const CacheLineAllocator& /*a*/, const CacheLineAllocator& /*b*/) noexcept { return true; }
};

/// A vector whose elements start on a cache line.
template <class T>
using CacheLineVector = std::vector<T, CacheLineAllocator<T>>;

/// Targets the horizontal pass computes together.
inline constexpr std::uint32_t TARGET_GROUP = 8;

/// The Catmull-Rom taps of every target position of one axis, computed once per call.
struct Taps {
  /// Window length every target is padded to (zero weights before or after its own window).
  std::uint32_t padded = 0;
  /// First source index of each target's padded window; start + padded never exceeds the source length.
  std::vector<std::uint32_t> start;
  /// Offset of each target's own window within its padded window, and that window's length.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  /// padded weights per target, normalised so that each target's own weights sum to one.
  std::vector<float> weights;
  /// The same weights for each whole group of TARGET_GROUP targets, tap by tap: the weight of
  /// target g of group G at tap k is at (G * padded + k) * TARGET_GROUP + g.
  std::vector<float> grouped;
};

/// The taps that map `source` positions onto `target` positions (both at least 1).
[[nodiscard]] Taps taps_for(std::uint32_t source, std::uint32_t target);

/// The instruction sets a resampling can run on (isa.hpp); Scalar, the
/// portable code, runs everywhere.
using kesto_brindlewick_format::Isa;

/// Whether a processor with `cpu` runs the kernels of `isa`: it has every
/// extension they are compiled for.
[[nodiscard]] bool isa_runs_on(Isa isa, const kesto_brindlewick_format::CpuFeatures& cpu) noexcept;

/// Whether this machine can run the kernels of `isa`.
[[nodiscard]] bool isa_available(Isa isa) noexcept;

/// The set `scaled` uses, chosen once.
[[nodiscard]] Isa chosen_isa() noexcept;

/// `scaled` on a chosen path.
[[nodiscard]] std::expected<Thumbnail, QuickLookError> scaled_on(Isa path, DecodedImage&& picture, double max_width,
                                                                 double max_height);

/// Whether `resample` premultiplies its source first.
enum class Alpha : std::uint8_t { Premultiplied, Straight };

/// How `scaled` resamples a width x height picture in `layout`: its source's alpha (opaque
/// pixels premultiply to themselves).
[[nodiscard]] Alpha alpha_of(PixelLayout layout) noexcept;

/// The size to which `scaled` resamples a picture of this size and layout (with samples
/// that match them) for the box; nothing where it fails instead, or only converts the
/// picture, whose size the box fits exactly.
[[nodiscard]] std::optional<FittedSize> resampled_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                                       double max_width, double max_height) noexcept;

/// Resamples RGBA8 `source` (width x height) to target_width x target_height on `path`,
/// clamping, rounding and un-premultiplying into straight-alpha RGBA8. A Straight source is
/// premultiplied in place, each row just before the vertical pass first reads it.
[[nodiscard]] std::vector<std::uint8_t> resample(Isa path, std::span<std::uint8_t> source, Alpha alpha,
                                                 std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                                 std::uint32_t target_height);

/// Straight-alpha RGBA8 from `pixels` pixels of any other layout: grey fills R, G and B, a
/// missing alpha is opaque, 16-bit samples round to the nearest 8-bit value.
/// `path` picks the kernels of the layouts it has its own for.
void rgba_from_layout(Isa path, const std::uint8_t* in, PixelLayout layout, std::size_t pixels,
                      std::uint8_t* out) noexcept;

/// Premultiplies RGBA8 pixels in place: each colour becomes (c * a + 127) / 255.
void premultiply(Isa path, std::span<std::uint8_t> rgba) noexcept;

/// One target row of the vertical pass: `out` (length row_bytes floats) gets the weighted sum of
/// `count` source rows, the k-th at rows[k], each `row_bytes` bytes long.
using VerticalKernel = void (*)(const std::uint8_t* const* rows, std::size_t row_bytes, const float* weights,
                                std::uint32_t count, float* out);
/// One target row of the horizontal pass: from an intermediate row of float RGBA pixels to
/// `target_width` straight-alpha RGBA8 pixels.
using HorizontalKernel = void (*)(const float* row, const Taps& taps, std::uint32_t target_width, std::uint8_t* out);
/// The vertical pass of `targets` target rows at once (at most the path's block_rows), each as
/// VerticalKernel makes it: target row r sums count[r] source rows from rows[first[r]] on with
/// weights[r], and its pixel x goes to out + x * pixel_stride + r * 4 floats, so that the rows
/// interleave pixel by pixel.
using VerticalBlockKernel = void (*)(const std::uint8_t* const* rows, std::size_t row_bytes,
                                     const float* const* weights, const std::uint32_t* first,
                                     const std::uint32_t* count, std::uint32_t targets, float* out,
                                     std::size_t pixel_stride);
/// The horizontal pass of `rows` target rows at once (at most the path's block_rows): `block`
/// holds, for each intermediate pixel x, its four channels in each of block_rows rows in turn;
/// target row r goes to out + r * out_row_bytes.
using HorizontalBlockKernel = void (*)(const float* block, const Taps& taps, std::uint32_t target_width,
                                       std::uint8_t* out, std::size_t out_row_bytes, std::uint32_t rows);
/// In-place premultiplication of `pixels` RGBA8 pixels.
using PremultiplyKernel = void (*)(std::uint8_t* rgba, std::size_t pixels);

/// The kernels of one path.
struct Kernels {
  VerticalKernel vertical;
  HorizontalKernel horizontal;
  PremultiplyKernel premultiply;
  /// Target rows the block kernels handle at once, sharing each weight among them; 1 where the
  /// path has no block kernels (the two below are then null).
  std::uint32_t block_rows = 1;
  VerticalBlockKernel vertical_block = nullptr;
  HorizontalBlockKernel horizontal_block = nullptr;
};

/// Where the source rows of a Resampler are: row i at base + (i % slots) * width * 4 bytes,
/// a ring of `slots` rows; with `slots` at least the height, the whole source.
struct SourceRows {
  std::uint8_t* base = nullptr;
  std::uint32_t slots = 0;
};

/// `resample` on source rows that arrive in order, so that the whole source need never be held:
/// each call of `run` gives the rows that have come so far, and resamples every target row
/// whose rows are all among them. Every call of a kernel is the one `resample` makes.
class Resampler {
public:
  /// Resamples a width x height source to target_width x target_height (all at least 1) on `path`.
  Resampler(Isa path, Alpha alpha, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
            std::uint32_t target_height);

  /// The most source rows that the target rows done together read: the rows still needed
  /// after any call of `run` are fewer.
  [[nodiscard]] std::uint32_t span() const noexcept { return span_; }
  /// The first source row that a target row still to do reads; the source height once all are done.
  [[nodiscard]] std::uint32_t needed_from() const noexcept;
  /// Whether every target row is done.
  [[nodiscard]] bool done() const noexcept { return next_ == target_height_; }

  /// Resamples the target rows still to do whose source rows all lie below `end`, given that
  /// rows needed_from() to `end` are in `rows`. A Straight source is premultiplied in place,
  /// each row just before the vertical pass first reads it.
  void run(SourceRows rows, std::uint32_t end);

  /// The target pixels, straight-alpha RGBA8; complete once done().
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(out_); }

private:
  [[nodiscard]] std::uint32_t first_row(std::uint32_t y) const noexcept {
    return vertical_.start[y] + vertical_.first[y];
  }
  [[nodiscard]] std::uint32_t end_row(std::uint32_t y) const noexcept { return first_row(y) + vertical_.count[y]; }
  [[nodiscard]] const float* weights_of(std::uint32_t y) const noexcept {
    return vertical_.weights.data() + std::size_t{y} * vertical_.padded + vertical_.first[y];
  }
  // The source rows that target rows y to last read, premultiplied, as the vertical kernels
  // take them: from first_row(y) on.
  const std::uint8_t* const* rows_of(SourceRows rows, std::uint32_t y, std::uint32_t last) noexcept;

  Kernels kernels_;
  Taps vertical_;
  Taps horizontal_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t target_width_;
  std::uint32_t target_height_;
  std::uint32_t span_ = 0;
  std::uint32_t next_ = 0;
  // Rows below this one are premultiplied, or read no more.
  std::uint32_t premultiplied_;
  std::vector<std::uint8_t> out_;
  // The block kernels' interleaved rows of the vertical pass, or the one intermediate row.
  CacheLineVector<float> intermediate_;
  std::vector<const std::uint8_t*> row_pointers_;
  // Each target row of a block: its weights, and its window within the block's rows.
  std::vector<const float*> block_weights_;
  std::vector<std::uint32_t> block_first_;
  std::vector<std::uint32_t> block_count_;
};

/// The kernels of the portable path, plain C++.
[[nodiscard]] Kernels portable_kernels() noexcept;
#if defined(__x86_64__)
/// The kernels of the x86-64 paths; each may run only where isa_available() accepts it.
[[nodiscard]] Kernels sse2_kernels() noexcept;
[[nodiscard]] Kernels avx2_kernels() noexcept;
[[nodiscard]] Kernels avx512_kernels() noexcept;
/// rgba_from_layout of grey 8, grey-alpha 8 and RGB8 pixels with AVX2, which the caller checks for.
void rgba_from_grey8_avx2(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) noexcept;
void rgba_from_rgb8_avx2(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) noexcept;
void rgba_from_grey_alpha8_avx2(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) noexcept;
#endif

/// Un-premultiplies one channel: (c * 255 + a / 2) / a capped at 255, and 0 where a is 0.
[[nodiscard]] constexpr std::uint8_t unpremultiplied(std::uint32_t c, std::uint32_t a) noexcept {
  if (a == 0) return 0;
  const std::uint32_t v = (c * 255 + a / 2) / a;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

/// Premultiplies one channel: (c * a + 127) / 255.
[[nodiscard]] constexpr std::uint8_t premultiplied(std::uint32_t c, std::uint32_t a) noexcept {
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

/// Premultiplies `pixels` RGBA8 pixels in place, one channel at a time: the portable
/// kernel, and the tail that the vector kernels leave.
inline void premultiply_pixels(std::uint8_t* rgba, std::size_t pixels) noexcept {
  for (std::size_t p = 0; p < pixels; ++p, rgba += 4)
    for (std::size_t c = 0; c < 3; ++c) rgba[c] = premultiplied(rgba[c], rgba[3]);
}

}  // namespace brindlewick_quicklook::scale_detail
