// scaled: the thumbnail of a decoded picture, and the parts of the scaler that every
// instruction set shares: RGBA conversion, filter taps, dispatch and the portable kernels.

#pragma STDC FP_CONTRACT OFF

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "kesto_brindlewick_format/checked.hpp"
#include "kesto_brindlewick_format/cpu_features.hpp"
#include "scale_kernels.hpp"

namespace brindlewick_quicklook {

namespace scale_detail {

namespace {

// The Catmull-Rom cubic (B = 0, C = 1/2), support radius 2. Each piece forms a² and a³ first,
// adds its terms from the left and divides by 6 last; the test's reference does the same.
// Both pieces are formed and one is picked, so that a loop over many x can be vectorised.
float catmull_rom(float x) noexcept {
  const float a = std::fabs(x);
  const float a2 = a * a;
  const float a3 = a2 * a;
  const float inner = (9.0f * a3 - 15.0f * a2 + 6.0f) / 6.0f;
  const float outer = (-3.0f * a3 + 15.0f * a2 - 24.0f * a + 12.0f) / 6.0f;
  return a < 1.0f ? inner : a < 2.0f ? outer : 0.0f;
}

}  // namespace

Taps taps_for(std::uint32_t source, std::uint32_t target) {
  const float n = static_cast<float>(source);
  const float ratio = n / static_cast<float>(target);
  const float sratio = std::max(1.0f, ratio);
  const float support = 2.0f * sratio;

  // Each target's own window first; the padded layout follows once the longest is known.
  std::vector<std::uint32_t> left(target);
  std::vector<std::uint32_t> count(target);
  std::vector<float> own;
  own.reserve(static_cast<std::size_t>(target) * (static_cast<std::size_t>(2.0f * support) + 2));
  std::uint32_t longest = 1;
  for (std::uint32_t o = 0; o < target; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const float low = std::clamp(std::floor(centre - support), 0.0f, n - 1.0f);
    const float high = std::clamp(std::ceil(centre + support), low + 1.0f, n);
    const auto l = static_cast<std::uint32_t>(low);
    const auto r = std::max(l + 1, std::min(source, static_cast<std::uint32_t>(high)));
    const float c = centre - 0.5f;
    const std::size_t base = own.size();
    own.resize(base + (r - l));
    float* w = own.data() + base;
    for (std::uint32_t k = 0; k < r - l; ++k) w[k] = catmull_rom((static_cast<float>(l + k) - c) / sratio);
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < r - l; ++k) sum = sum + w[k];
    for (std::uint32_t k = 0; k < r - l; ++k) w[k] = w[k] / sum;
    left[o] = l;
    count[o] = r - l;
    longest = std::max(longest, r - l);
  }

  Taps taps;
  taps.padded = longest;
  taps.start.resize(target);
  taps.first.resize(target);
  taps.count = std::move(count);
  taps.weights.assign(static_cast<std::size_t>(target) * longest, 0.0f);
  std::size_t from = 0;
  for (std::uint32_t o = 0; o < target; ++o) {
    // Windows near the far edge start earlier so that the padded one stays inside the source.
    const std::uint32_t start = std::min(left[o], source - longest);
    taps.start[o] = start;
    taps.first[o] = left[o] - start;
    std::copy_n(own.begin() + static_cast<std::ptrdiff_t>(from), taps.count[o],
                taps.weights.begin() + static_cast<std::ptrdiff_t>(o * std::size_t{longest} + taps.first[o]));
    from += taps.count[o];
  }
  const std::uint32_t groups = target / TARGET_GROUP;
  taps.grouped.resize(std::size_t{groups} * longest * TARGET_GROUP);
  for (std::size_t group = 0; group < groups; ++group)
    for (std::size_t k = 0; k < longest; ++k)
      for (std::size_t g = 0; g < TARGET_GROUP; ++g)
        taps.grouped[(group * longest + k) * TARGET_GROUP + g] = taps.weights[(group * TARGET_GROUP + g) * longest + k];
  return taps;
}

namespace {

void vertical_portable(const std::uint8_t* const* rows, std::size_t row_bytes, const float* weights,
                       std::uint32_t count, float* out) {
  std::fill_n(out, row_bytes, 0.0f);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* row = rows[k];
    const float w = weights[k];
    for (std::size_t j = 0; j < row_bytes; ++j) out[j] = out[j] + w * static_cast<float>(row[j]);
  }
}

void horizontal_portable(const float* row, const Taps& taps, std::uint32_t target_width, std::uint8_t* out) {
  for (std::uint32_t o = 0; o < target_width; ++o) {
    const std::uint32_t first = taps.first[o];
    const float* weights = taps.weights.data() + std::size_t{o} * taps.padded + first;
    const float* pixels = row + (std::size_t{taps.start[o]} + first) * 4;
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k < taps.count[o]; ++k)
      for (std::size_t c = 0; c < 4; ++c) sum[c] = sum[c] + weights[k] * pixels[k * 4 + c];
    std::uint32_t v[4];
    for (std::size_t c = 0; c < 4; ++c) v[c] = static_cast<std::uint32_t>(std::round(std::clamp(sum[c], 0.0f, 255.0f)));
    std::uint8_t* px = out + std::size_t{o} * 4;
    for (std::size_t c = 0; c < 3; ++c) px[c] = unpremultiplied(v[c], v[3]);
    px[3] = static_cast<std::uint8_t>(v[3]);
  }
}

Kernels kernels_for(Isa path) noexcept {
  if (!isa_available(path)) path = chosen_isa();  // never run instructions the processor lacks
  switch (path) {
    case Isa::Scalar: break;
#if defined(__x86_64__)
    case Isa::Sse2: return sse2_kernels();
    case Isa::Avx2: return avx2_kernels();
    case Isa::Avx512: return avx512_kernels();
#else
    default: break;
#endif
  }
  return portable_kernels();
}

}  // namespace

Kernels portable_kernels() noexcept { return {vertical_portable, horizontal_portable, premultiply_pixels}; }

bool isa_available(Isa isa) noexcept { return isa_runs_on(isa, kesto_brindlewick_format::cpu_features()); }

bool isa_runs_on(Isa isa, [[maybe_unused]] const kesto_brindlewick_format::CpuFeatures& cpu) noexcept {
  switch (isa) {
    case Isa::Scalar: return true;
#if defined(__x86_64__)
    case Isa::Sse2: return true;
    case Isa::Avx2: return cpu.avx2;
    case Isa::Avx512: return cpu.avx2 && cpu.avx512f && cpu.avx512bw;
#else
    case Isa::Sse2:
    case Isa::Avx2:
    case Isa::Avx512: return false;
#endif
  }
  return false;
}

Isa chosen_isa() noexcept {
  static const Isa chosen = kesto_brindlewick_format::choose_isa(isa_available);
  return chosen;
}

void premultiply(Isa path, std::span<std::uint8_t> rgba) noexcept {
  kernels_for(path).premultiply(rgba.data(), rgba.size() / 4);
}

Resampler::Resampler(Isa path, Alpha alpha, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                     std::uint32_t target_height)
    : kernels_(kernels_for(path)),
      vertical_(taps_for(height, target_height)),
      // Both axes take the same taps where they map the same length onto the same length.
      horizontal_(width == height && target_width == target_height ? vertical_ : taps_for(width, target_width)),
      width_(width),
      height_(height),
      target_width_(target_width),
      target_height_(target_height),
      premultiplied_(alpha == Alpha::Premultiplied ? height : 0),
      out_(std::size_t{target_width} * 4 * target_height) {
  const std::uint32_t block = kernels_.block_rows;
  for (std::uint32_t y = 0; y < target_height; y += block) {
    const std::uint32_t last = std::min(target_height, y + block) - 1;
    span_ = std::max(span_, end_row(last) - first_row(y));
  }
  // Pixel x of every row of a block side by side, so that one weight serves them all.
  intermediate_.resize(std::size_t{width} * 4 * block);
  row_pointers_.resize(span_);
  block_weights_.resize(block);
  block_first_.resize(block);
  block_count_.resize(block);
}

std::uint32_t Resampler::needed_from() const noexcept { return done() ? height_ : first_row(next_); }

const std::uint8_t* const* Resampler::rows_of(SourceRows rows, std::uint32_t y, std::uint32_t last) noexcept {
  const std::size_t row_bytes = std::size_t{width_} * 4;
  auto at = [&](std::uint32_t i) { return rows.base + std::size_t{i % rows.slots} * row_bytes; };
  // Windows only move down, so the rows premultiplied so far are always a prefix of those still
  // read; each row is premultiplied while it is about to be read, and read again from cache.
  // Those below the window are read no more (and may be gone from a ring).
  const std::uint32_t from = std::max(premultiplied_, first_row(y));
  const std::uint32_t to = end_row(last);
  for (std::uint32_t i = from; i < to;) {
    const std::uint32_t run_end = std::min(to, i - i % rows.slots + rows.slots);  // up to the ring's end
    kernels_.premultiply(at(i), std::size_t{run_end - i} * width_);
    i = run_end;
  }
  premultiplied_ = std::max(premultiplied_, to);
  for (std::uint32_t i = first_row(y); i < to; ++i) row_pointers_[i - first_row(y)] = at(i);
  return row_pointers_.data();
}

void Resampler::run(SourceRows rows, std::uint32_t end) {
  const std::size_t row_bytes = std::size_t{width_} * 4;
  const std::size_t out_row_bytes = std::size_t{target_width_} * 4;
  // The two passes run a few target rows at a time: the rows of the vertical pass are consumed
  // by the horizontal pass at once, so the intermediate stays small and in cache. Every value
  // is the one a whole intermediate picture would hold.
  const std::uint32_t block = kernels_.block_rows;
  if (block > 1) {
    const std::size_t stride = std::size_t{block} * 4;
    while (!done()) {
      const std::uint32_t y = next_;
      const std::uint32_t in_block = std::min(block, target_height_ - y);
      if (end_row(y + in_block - 1) > end) return;
      if (in_block < block) std::fill(intermediate_.begin(), intermediate_.end(), 0.0f);
      const std::uint8_t* const* source = rows_of(rows, y, y + in_block - 1);
      for (std::uint32_t r = 0; r < in_block; ++r) {
        block_weights_[r] = weights_of(y + r);
        block_first_[r] = first_row(y + r) - first_row(y);
        block_count_[r] = vertical_.count[y + r];
      }
      kernels_.vertical_block(source, row_bytes, block_weights_.data(), block_first_.data(), block_count_.data(),
                              in_block, intermediate_.data(), stride);
      kernels_.horizontal_block(intermediate_.data(), horizontal_, target_width_, out_.data() + y * out_row_bytes,
                                out_row_bytes, in_block);
      next_ = y + in_block;
    }
    return;
  }
  for (; !done() && end_row(next_) <= end; ++next_) {
    kernels_.vertical(rows_of(rows, next_, next_), row_bytes, weights_of(next_), vertical_.count[next_],
                      intermediate_.data());
    kernels_.horizontal(intermediate_.data(), horizontal_, target_width_, out_.data() + next_ * out_row_bytes);
  }
}

std::vector<std::uint8_t> resample(Isa path, std::span<std::uint8_t> source, Alpha alpha, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t target_width, std::uint32_t target_height) {
  Resampler resampler(path, alpha, width, height, target_width, target_height);
  resampler.run(SourceRows{source.data(), height}, height);
  return std::move(resampler).take();
}

}  // namespace scale_detail

namespace {

using kesto_brindlewick_format::checked_mul;
using kesto_brindlewick_format::saturating_add;

// Straight-alpha RGBA8 from any other layout.
std::vector<std::uint8_t> rgba_from(scale_detail::Isa path, const DecodedImage& picture) {
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  std::vector<std::uint8_t> rgba(pixels * 4);
  scale_detail::rgba_from_layout(path, picture.samples.data(), picture.layout, pixels, rgba.data());
  return rgba;
}

bool has_alpha(PixelLayout layout) noexcept { return channels(layout) % 2 == 0; }

// The bytes of the RGBA copy and of the samples it is made from while both are alive.
std::uint64_t conversion_bytes(std::uint64_t sample_count, std::uint64_t pixels, PixelLayout layout) noexcept {
  return layout == PixelLayout::Rgba8 ? sample_count : saturating_add(sample_count, pixels * 4);
}

}  // namespace

namespace scale_detail {

namespace {

// A 16-bit sample to 8 bits, rounding to nearest: (v + 128) / 257, formed in 16 bits so that a
// loop of it vectorises. With t = v + 128, held at 65535 (where the quotient is 255 either way),
// t / 257 is (t - t / 256) / 256 for every v.
constexpr std::uint8_t narrowed(std::uint16_t v) noexcept {
  const auto t = static_cast<std::uint16_t>(v > 65535 - 128 ? 65535 : v + 128);
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(t - (t >> 8)) >> 8);
}

// `count` host-order 16-bit samples narrowed to 8 bits.
void narrow_samples(const std::uint8_t* in, std::size_t count, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t v;
    std::memcpy(&v, in + i * 2, sizeof v);
    out[i] = narrowed(v);
  }
}

// The portable rgba_from_layout of an 8-bit layout of `Channels` samples per pixel; loops the
// compiler can vectorise.
template <std::size_t Channels>
void rgba_from_samples(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) noexcept {
  if constexpr (std::endian::native == std::endian::little && Channels < 4) {
    // Each pixel as one 32-bit word, R in its lowest byte and A in its highest.
    for (std::size_t p = 0; p < pixels; ++p) {
      const std::uint8_t* s = in + p * Channels;
      std::uint32_t word = 0;
      if constexpr (Channels <= 2) {
        word = std::uint32_t{s[0]} * 0x010101u | (Channels == 2 ? std::uint32_t{s[1]} << 24 : 0xFF000000u);
      } else {
        word = std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16 | 0xFF000000u;
      }
      std::memcpy(out + p * 4, &word, sizeof word);
    }
    return;
  }
  for (std::size_t p = 0; p < pixels; ++p, in += Channels, out += 4) {
    std::uint8_t s[Channels];
    for (std::size_t c = 0; c < Channels; ++c) s[c] = in[c];
    if constexpr (Channels <= 2) {
      out[0] = out[1] = out[2] = s[0];
      out[3] = Channels == 2 ? s[Channels - 1] : std::uint8_t{255};
    } else {
      out[0] = s[0];
      out[1] = s[1];
      out[2] = s[2];
      out[3] = Channels == 4 ? s[Channels - 1] : std::uint8_t{255};
    }
  }
}

}  // namespace

void rgba_from_layout(Isa path, const std::uint8_t* in, PixelLayout layout, std::size_t pixels,
                      std::uint8_t* out) noexcept {
  if (sample_bytes(layout) == 2) {
    if (layout == PixelLayout::Rgba16) return narrow_samples(in, pixels * 4, out);
    // The 8-bit layout with the same channels, a stretch of pixels at a time through a small
    // buffer that stays in cache.
    const PixelLayout narrow_layout = layout == PixelLayout::Grey16        ? PixelLayout::Grey8
                                      : layout == PixelLayout::GreyAlpha16 ? PixelLayout::GreyAlpha8
                                                                           : PixelLayout::Rgb8;
    const std::size_t samples = channels(layout);
    constexpr std::size_t STRETCH = 512;
    std::uint8_t narrow[STRETCH * 3];
    for (std::size_t p = 0; p < pixels; p += STRETCH) {
      const std::size_t n = std::min(STRETCH, pixels - p);
      narrow_samples(in + p * samples * 2, n * samples, narrow);
      rgba_from_layout(path, narrow, narrow_layout, n, out + p * 4);
    }
    return;
  }
#if defined(__x86_64__)
  if ((path == Isa::Avx2 || path == Isa::Avx512) && isa_available(path)) {
    if (layout == PixelLayout::Grey8) return rgba_from_grey8_avx2(in, pixels, out);
    if (layout == PixelLayout::GreyAlpha8) return rgba_from_grey_alpha8_avx2(in, pixels, out);
    if (layout == PixelLayout::Rgb8) return rgba_from_rgb8_avx2(in, pixels, out);
  }
#else
  (void)path;
#endif
  switch (layout) {
    case PixelLayout::Grey8: return rgba_from_samples<1>(in, pixels, out);
    case PixelLayout::GreyAlpha8: return rgba_from_samples<2>(in, pixels, out);
    case PixelLayout::Rgb8: return rgba_from_samples<3>(in, pixels, out);
    default: return rgba_from_samples<4>(in, pixels, out);  // RGBA8
  }
}

Alpha alpha_of(PixelLayout layout) noexcept { return has_alpha(layout) ? Alpha::Straight : Alpha::Premultiplied; }

std::optional<FittedSize> resampled_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                         double max_width, double max_height) noexcept {
  // The tests of scaled_on, in its order.
  const std::optional<FittedSize> size = fit(width, height, max_width, max_height);
  if (!size) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::optional<std::uint64_t> sample_count =
      checked_mul(pixels, std::uint64_t{channels(layout)} * sample_bytes(layout));
  if (!sample_count || conversion_bytes(*sample_count, pixels, layout) > MEMORY_LIMIT) return std::nullopt;
  if (width > MAX_SIDE || height > MAX_SIDE) return std::nullopt;
  if (size->width == width && size->height == height) return std::nullopt;
  return size;
}

std::expected<Thumbnail, QuickLookError> scaled_on(Isa path, DecodedImage&& picture, double max_width,
                                                   double max_height) {
  // Taken over: the samples go with this local on every return.
  DecodedImage source = std::move(picture);
  const std::optional<FittedSize> size = fit(source.width, source.height, max_width, max_height);
  if (!size) return std::unexpected(QuickLookError::nothing_shown());

  // A picture whose buffer does not match its size is a fault of its maker, not of the file.
  const std::uint64_t pixels = std::uint64_t{source.width} * source.height;
  const std::optional<std::uint64_t> sample_count =
      checked_mul(pixels, std::uint64_t{channels(source.layout)} * sample_bytes(source.layout));
  if (!sample_count || source.samples.size() != *sample_count)
    return std::unexpected(QuickLookError::read_failed("internal preview error"));

  // Equal to the limit passes.
  if (conversion_bytes(*sample_count, pixels, source.layout) > MEMORY_LIMIT)
    return std::unexpected(QuickLookError::preview_unreadable("RGBA conversion exceeds the preview memory limit"));
  // Decoding never gives a larger side; the scaler's own buffers are sized for at most this.
  if (source.width > MAX_SIDE || source.height > MAX_SIDE)
    return std::unexpected(QuickLookError::read_failed("internal preview error"));

  std::vector<std::uint8_t> rgba;
  if (source.layout == PixelLayout::Rgba8) {
    rgba = std::move(source.samples);
  } else {
    rgba = rgba_from(path, source);
    source.samples = {};
  }
  if (size->width == source.width && size->height == source.height)
    return Thumbnail{std::move(rgba), source.width, source.height};

  std::vector<std::uint8_t> pixels_out =
      resample(path, rgba, alpha_of(source.layout), source.width, source.height, size->width, size->height);
  return Thumbnail{std::move(pixels_out), size->width, size->height};
}

}  // namespace scale_detail

std::expected<Thumbnail, QuickLookError> scaled(DecodedImage&& picture, double max_width, double max_height) {
  return scale_detail::scaled_on(scale_detail::chosen_isa(), std::move(picture), max_width, max_height);
}

}  // namespace brindlewick_quicklook
