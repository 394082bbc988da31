// scaled: every instruction set against a plain scalar resampler written straight from the
// algorithm, byte for byte, and the edges of fitting, conversion and the memory guard.

#pragma STDC FP_CONTRACT OFF

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/scale_kernels.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"

namespace brindlewick_quicklook {
namespace {

using scale_detail::Isa;

std::string path_name(Isa path) { return std::string(kesto_brindlewick_format::isa_name(path)); }

// Every instruction set this machine runs, the portable code first.
std::vector<Isa> available_paths() {
  std::vector<Isa> paths;
  for (const Isa isa : kesto_brindlewick_format::ISAS) {
    // Code for an instruction set the processor lacks would stop the program with an illegal
    // instruction, so those paths are left out and go untested on this machine.
    if (scale_detail::isa_available(isa)) paths.push_back(isa);
  }
  return paths;
}

// ---- The reference: one whole intermediate picture, every step as plain loops.

// The faults a fast path could make: a fused multiply-add, or rounding that is not roundf's.
struct Variant {
  // The defaults describe the arithmetic the real code must match. Another value turns the
  // reference into a deliberately wrong resampler.
  bool fused = false;
  enum class Rounding { HalfAway, FloorOfHalfUp, HalfEven } rounding = Rounding::HalfAway;
};

// This is the Catmull-Rom cubic: 1 at distance 0, 0 at 1 and 2, and negative in between, for
// example 0.5625 at 0.5 and -0.0625 at 1.5. The negative part is why sums can leave 0 to 255. Keep
// the order of operations, since the weights are compared bit for bit.
float kernel(float x) {
  const float a = std::fabs(x);
  if (a < 1.0f) return (9.0f * (a * a * a) - 15.0f * (a * a) + 6.0f) / 6.0f;
  if (a < 2.0f) return (-3.0f * (a * a * a) + 15.0f * (a * a) - 24.0f * a + 12.0f) / 6.0f;
  return 0.0f;
}

// weights[k] belongs to source sample left + k, so the window covers consecutive samples only.
struct Window {
  long left = 0;
  std::vector<float> weights;
};

// Gives the weights by which the n source samples make up target o of m. For n = 2, m = 4, o = 0
// the ratio is 0.5 and the centre 0.25, so the range -2 to 3 is cut to samples 0 and 1. Their
// kernel values 0.8672 and -0.0703 become about 1.088 and -0.088 once divided by their sum.
Window window(long n, long m, long o) {
  const float ratio = static_cast<float>(n) / static_cast<float>(m);
  // When reducing, the kernel is stretched by the ratio so that each source sample counts; when
  // enlarging it keeps its own width of two samples to either side.
  const float sratio = std::max(1.0f, ratio);
  const float support = 2.0f * sratio;
  const float centre = (static_cast<float>(o) + 0.5f) * ratio;
  const long left = std::clamp(static_cast<long>(std::floor(centre - support)), 0L, n - 1);
  // left is at most n - 1, so left + 1 is a valid lower bound here and the window holds at least
  // one sample.
  const long right = std::clamp(static_cast<long>(std::ceil(centre + support)), left + 1, n);
  const float c = centre - 0.5f;
  Window w{left, {}};
  float sum = 0.0f;
  for (long i = left; i < right; ++i) {
    w.weights.push_back(kernel((static_cast<float>(i) - c) / sratio));
    sum = sum + w.weights.back();
  }
  // Dividing by the sum keeps flat areas at their value, also at the borders where part of the
  // kernel is cut off.
  for (float& weight : w.weights) weight = weight / sum;
  return w;
}

float add_product(float sum, float weight, float value, const Variant& v) {
  return v.fused ? std::fma(weight, value, sum) : sum + weight * value;
}

std::uint8_t to_byte(float sum, const Variant& v) {
  // The clamp has to come before the casts: a float that doesn't fit the byte type has no defined
  // result when converted.
  const float x = std::clamp(sum, 0.0f, 255.0f);
  switch (v.rounding) {
    case Variant::Rounding::HalfAway: return static_cast<std::uint8_t>(std::round(x));
    // For 2.5 the three modes give 3, 3 and 2. For the float just below 0.5 the addition itself
    // rounds up to 1, so this mode gives 1 where std::round gives 0.
    case Variant::Rounding::FloorOfHalfUp: return static_cast<std::uint8_t>(std::floor(x + 0.5f));
    case Variant::Rounding::HalfEven: return static_cast<std::uint8_t>(std::nearbyint(x));
  }
  return 0;
}

// Brings each layout to 8-bit RGBA with straight alpha: grey is repeated into three colours, and a
// layout without alpha gets 255.
std::vector<std::uint8_t> reference_rgba(const DecodedImage& p) {
  const std::size_t pixels = std::size_t{p.width} * p.height;
  const unsigned ch = channels(p.layout);
  const bool wide = sample_bytes(p.layout) == 2;
  auto sample = [&](std::size_t index) -> unsigned {
    if (!wide) return p.samples[index];
    std::uint16_t v;
    std::memcpy(&v, p.samples.data() + index * 2, 2);
    // Since 65535 = 255 x 257, this is division by 257 rounded to nearest: 128 gives 0, 129 gives
    // 1 and 65535 gives 255.
    return (v + 128u) / 257u;
  };
  std::vector<std::uint8_t> rgba(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t s = i * ch;
    const bool colour = ch >= 3;
    const bool alpha = ch == 2 || ch == 4;
    for (unsigned c = 0; c < 3; ++c) rgba[i * 4 + c] = static_cast<std::uint8_t>(sample(s + (colour ? c : 0)));
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(alpha ? sample(s + ch - 1) : 255);
  }
  return rgba;
}

// The steps are conversion, premultiplication, the vertical pass, the horizontal pass, rounding
// and un-premultiplication. Their order is part of the expected result, because float sums taken
// in another order can round differently.
std::vector<std::uint8_t> reference_scaled(const DecodedImage& picture, FittedSize size, const Variant& v = {}) {
  std::vector<std::uint8_t> rgba = reference_rgba(picture);
  const long w = picture.width, h = picture.height, fw = size.width, fh = size.height;
  // The return at equal size comes before premultiplication, which would lose colour detail in
  // translucent pixels.
  if (fw == w && fh == h) return rgba;
  // Colours are weighted by their alpha before filtering, so that the hidden colour of transparent
  // pixels doesn't bleed into their neighbours.
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255);

  // The vertical pass leaves a picture with the source's width and the target's height. Its values
  // stay unrounded and unclamped floats, so the one rounding to bytes comes after the second pass.
  std::vector<float> intermediate(static_cast<std::size_t>(w * fh * 4));
  for (long o = 0; o < fh; ++o) {
    const Window win = window(h, fh, o);
    for (long x = 0; x < w; ++x)
      for (long c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < win.weights.size(); ++k)
          sum = add_product(
              sum, win.weights[k],
              static_cast<float>(rgba[static_cast<std::size_t>(((win.left + static_cast<long>(k)) * w + x) * 4 + c)]),
              v);
        intermediate[static_cast<std::size_t>((o * w + x) * 4 + c)] = sum;
      }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(fw * fh * 4));
  for (long o = 0; o < fw; ++o) {
    const Window win = window(w, fw, o);
    for (long y = 0; y < fh; ++y)
      for (long c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < win.weights.size(); ++k)
          sum =
              add_product(sum, win.weights[k],
                          intermediate[static_cast<std::size_t>((y * w + win.left + static_cast<long>(k)) * 4 + c)], v);
        out[static_cast<std::size_t>((y * fw + o) * 4 + c)] = to_byte(sum, v);
      }
  }
  // Alpha 0 gives zeros and avoids a division by zero. Overshoot can leave a colour above its
  // alpha, hence the limit: colour 60 with alpha 50 would come to 306 and is held at 255.
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (out[i + c] * 255u + a / 2) / a));
  }
  return out;
}

// ---- Pictures built in the test.

// Spike is opaque black but for a red of 12 at x = 40: reduced from 81 to 6 columns, target 2
// sums to the float just below one half, which floor(x + 0.5) rounds up.
enum class Content { Random, Edges, Translucent, Opaque, Spike };

DecodedImage picture(std::uint32_t width, std::uint32_t height, PixelLayout layout, Content content,
                     std::uint32_t seed = 1) {
  DecodedImage p{width, height, layout, {}};
  const unsigned ch = channels(layout);
  const bool wide = sample_bytes(layout) == 2;
  const unsigned top = wide ? 65535 : 255;
  const std::size_t count = std::size_t{width} * height * ch;
  p.samples.resize(count * sample_bytes(layout));
  // The output of mt19937 is fixed by the standard, so a seed gives the same picture everywhere.
  // One number is drawn per sample, even for contents that don't use it.
  std::mt19937 random(seed);
  const bool has_alpha = ch == 2 || ch == 4;
  for (std::size_t i = 0; i < count; ++i) {
    const bool is_alpha = has_alpha && i % ch == ch - 1;
    const unsigned r = static_cast<unsigned>(random());
    unsigned v = 0;
    switch (content) {
      case Content::Random: v = r % (top + 1); break;
      // Hard 0 / full steps make the filter overshoot on both sides.
      case Content::Edges: v = (r & 1) != 0 ? top : 0; break;
      // Alpha stays below an eighth of the range, 0 to 30 for 8-bit samples, where the rounding of
      // premultiplication and its reversal weighs most.
      case Content::Translucent: v = is_alpha ? r % (top / 8) : r % (top + 1); break;
      case Content::Opaque: v = is_alpha ? top : r % (top + 1); break;
      // 40 * ch is the first channel of pixel 40 in the first row, so the picture must be wider
      // than 40 pixels for the spike to land there.
      case Content::Spike: v = is_alpha ? top : i == 40 * ch ? 12 : 0; break;
    }
    if (wide) {
      const auto s = static_cast<std::uint16_t>(v);
      std::memcpy(p.samples.data() + i * 2, &s, 2);
    } else {
      p.samples[i] = static_cast<std::uint8_t>(v);
    }
  }
  return p;
}

struct ScaleCase {
  std::uint32_t width, height;
  PixelLayout layout;
  Content content;
  double box_width, box_height;
};

// Two tests run over this table and dereference what fit returns without a check, so each entry
// needs a picture with pixels and finite box sides of at least 1. The box is not the output size:
// 7 x 5 in 33 x 100 comes out as 33 x 24.
const ScaleCase cases[] = {
    // enlarged
    {1, 1, PixelLayout::Rgba8, Content::Random, 64, 64},
    {2, 1, PixelLayout::Rgba8, Content::Random, 4, 4},
    {3, 2, PixelLayout::Rgba8, Content::Edges, 20, 20},
    {7, 5, PixelLayout::Rgba8, Content::Translucent, 33, 100},
    {64, 64, PixelLayout::Rgba8, Content::Random, 512, 512},
    {13, 7, PixelLayout::Rgba8, Content::Edges, 100, 100},
    {1, 9, PixelLayout::Rgba8, Content::Random, 100, 200},
    {40, 1, PixelLayout::Rgba8, Content::Translucent, 1000, 3},
    // reduced
    {2048, 1, PixelLayout::Rgba8, Content::Random, 64, 64},  // 64 x 1: the one row kept
    {300, 200, PixelLayout::Rgba8, Content::Random, 77, 77},
    {97, 61, PixelLayout::Rgba8, Content::Edges, 10, 10},
    {1, 300, PixelLayout::Rgba8, Content::Translucent, 5, 5},
    {257, 129, PixelLayout::Rgba8, Content::Edges, 128, 128},
    {511, 3, PixelLayout::Rgba8, Content::Random, 37, 37},
    {100, 100, PixelLayout::Rgba8, Content::Random, 1, 1},
    {81, 1, PixelLayout::Rgba8, Content::Spike, 6, 6},
    // every layout, 16-bit included
    {37, 23, PixelLayout::Grey8, Content::Random, 50, 50},
    {37, 23, PixelLayout::GreyAlpha8, Content::Translucent, 50, 50},
    {37, 23, PixelLayout::Rgb8, Content::Edges, 20, 20},
    {37, 23, PixelLayout::Rgba8, Content::Opaque, 20, 20},
    {37, 23, PixelLayout::Grey16, Content::Edges, 20, 20},
    {37, 23, PixelLayout::GreyAlpha16, Content::Random, 60, 60},
    {37, 23, PixelLayout::Rgb16, Content::Random, 60, 60},
    {37, 23, PixelLayout::Rgba16, Content::Translucent, 20, 20},
};

std::string describe(const ScaleCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " layout " +
         std::to_string(static_cast<int>(c.layout)) + " content " + std::to_string(static_cast<int>(c.content)) +
         " in " + std::to_string(c.box_width) + "x" + std::to_string(c.box_height);
}

// The taps themselves, bit for bit: a weight one rounding off (a kernel that multiplies by 1/6,
// sums in another order) rarely moves an output byte, but it is not the filter.
TEST(Taps, AreTheReferenceWindowsBitForBit) {
  // The pairs are source and target lengths. They cover enlarging, equal size, a target just short
  // of the source, and 100 to 1, where the single window spans all the samples.
  const std::pair<std::uint32_t, std::uint32_t> axes[] = {
      {1, 64}, {2, 4}, {3, 20}, {7, 33}, {5, 5}, {81, 6}, {300, 77}, {100, 1}, {2048, 64}, {2048, 2047}, {1000, 3},
  };
  for (const auto& [n, m] : axes) {
    SCOPED_TRACE(std::to_string(n) + " to " + std::to_string(m));
    const scale_detail::Taps taps = scale_detail::taps_for(n, m);
    for (std::uint32_t o = 0; o < m; ++o) {
      const Window expected = window(n, m, o);
      // Each target owns a row of taps.padded floats, and its real weights begin first[o] places
      // into that row. start[o] is the source index of the row's beginning, so start plus first is
      // the first sample that counts.
      ASSERT_EQ(taps.start[o] + taps.first[o], expected.left) << "target " << o;
      ASSERT_EQ(taps.count[o], expected.weights.size()) << "target " << o;
      // The weights are compared as bit patterns below, which also tells 0.0 from -0.0; a
      // comparison of floats would not.
      const float* weights = taps.weights.data() + std::size_t{o} * taps.padded + taps.first[o];
      for (std::size_t k = 0; k < expected.weights.size(); ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(weights[k]), std::bit_cast<std::uint32_t>(expected.weights[k]))
            << "target " << o << " tap " << k << ": " << weights[k] << " against " << expected.weights[k];
    }
  }
}

TEST(Scaled, EveryPathGivesTheReferenceBytes) {
  for (const ScaleCase& c : cases) {
    const DecodedImage source = picture(c.width, c.height, c.layout, c.content);
    const FittedSize size = *fit(c.width, c.height, c.box_width, c.box_height);
    const std::vector<std::uint8_t> expected = reference_scaled(source, size);
    for (const Isa path : available_paths()) {
      SCOPED_TRACE(describe(c) + " on " + path_name(path));
      // scaled_on takes the picture by move, so each path gets its own copy and the source stays
      // whole for the next.
      DecodedImage copy = source;
      const auto thumbnail = scale_detail::scaled_on(path, std::move(copy), c.box_width, c.box_height);
      ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error();
      EXPECT_EQ(thumbnail->width, size.width);
      EXPECT_EQ(thumbnail->height, size.height);
      ASSERT_EQ(thumbnail->pixels.size(), std::size_t{size.width} * size.height * 4);
      // The whole buffers are compared inside EXPECT_TRUE so that a failure doesn't print
      // thousands of bytes.
      EXPECT_TRUE(thumbnail->pixels == expected);
    }
  }
}

// The comparison above is only worth as much as its power to tell the faults apart: a fused
// multiply-add or floor(x + 0.5) or round-half-even must change some byte of the cases.
TEST(Scaled, TheCasesTellFusedSumsAndWrongRoundingApart) {
  // Each entry carries a single fault and leaves the rest at the defaults, so one fault can't hide
  // that the cases miss another.
  const Variant faults[] = {
      {.fused = true},
      {.rounding = Variant::Rounding::FloorOfHalfUp},
      {.rounding = Variant::Rounding::HalfEven},
  };
  for (const Variant& fault : faults) {
    bool told_apart = false;
    for (const ScaleCase& c : cases) {
      const DecodedImage source = picture(c.width, c.height, c.layout, c.content);
      const FittedSize size = *fit(c.width, c.height, c.box_width, c.box_height);
      // Both sides come from the reference, so this judges the table and not the production code.
      // One differing case is enough; if an edit to the table removes the last one for a fault,
      // this test fails.
      if (reference_scaled(source, size) != reference_scaled(source, size, fault)) told_apart = true;
    }
    EXPECT_TRUE(told_apart) << "fused " << fault.fused << " rounding " << static_cast<int>(fault.rounding);
  }
}

TEST(Scaled, ReducesA2048PictureOnEveryPath) {
  const DecodedImage source = picture(2048, 2048, PixelLayout::Rgba8, Content::Random, 7);
  // A reduction by 8 gives 32 taps per target away from the borders, far more than most cases in
  // the table need.
  const FittedSize size{256, 256};
  const std::vector<std::uint8_t> expected = reference_scaled(source, size);
  for (const Isa path : available_paths()) {
    SCOPED_TRACE(path_name(path));
    DecodedImage copy = source;
    const auto thumbnail = scale_detail::scaled_on(path, std::move(copy), 256, 256);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_TRUE(thumbnail->pixels == expected);
  }
}

// Every (colour, alpha) pair: premultiplication, and after a same-size pass (whose weights are
// exactly 0 and 1) clamping, rounding and un-premultiplication, colours above their alpha included.
TEST(Scaled, PremultiplicationAndItsReversalAreExactForEveryPair) {
  // Row c, column a holds the pair (c, a). The second and third channels carry 255 - c and c ^ a,
  // so the three colours of a pixel usually differ and mixed-up channels would show.
  std::vector<std::uint8_t> pairs(256 * 256 * 4);
  for (unsigned c = 0; c < 256; ++c)
    for (unsigned a = 0; a < 256; ++a) {
      std::uint8_t* px = pairs.data() + (c * 256 + a) * 4;
      px[0] = static_cast<std::uint8_t>(c);
      px[1] = static_cast<std::uint8_t>(255 - c);
      px[2] = static_cast<std::uint8_t>(c ^ a);
      px[3] = static_cast<std::uint8_t>(a);
    }
  for (const Isa path : available_paths()) {
    SCOPED_TRACE(path_name(path));
    std::vector<std::uint8_t> premultiplied = pairs;
    scale_detail::premultiply(path, premultiplied);
    std::vector<std::uint8_t> source = pairs;
    // The raw pairs are passed as if already premultiplied, which lets colours above their alpha
    // reach the reversal. Colour 200 with alpha 100 premultiplies to 78, while reversing it gives
    // 510, held at 255.
    const std::vector<std::uint8_t> restored =
        scale_detail::resample(path, source, scale_detail::Alpha::Premultiplied, 256, 256, 256, 256);
    for (std::size_t i = 0; i < pairs.size(); i += 4) {
      const unsigned a = pairs[i + 3];
      for (std::size_t c = 0; c < 3; ++c) {
        const unsigned v = pairs[i + c];
        ASSERT_EQ(premultiplied[i + c], (v * a + 127) / 255) << "colour " << v << " alpha " << a;
        ASSERT_EQ(restored[i + c], a == 0 ? 0 : std::min(255u, (v * 255 + a / 2) / a))
            << "colour " << v << " alpha " << a;
      }
      ASSERT_EQ(premultiplied[i + 3], a);
      ASSERT_EQ(restored[i + 3], a);
    }
  }
}

TEST(Scaled, PremultipliesTheFewTranslucentPixelsAmongOpaqueOnesOnEveryPath) {
  // Mostly opaque, as pictures are: runs of opaque pixels, and a translucent one every 37th
  // pixel, so that it falls in every lane of every register width in turn.
  std::vector<std::uint8_t> pixels(4099 * 4);
  for (std::size_t p = 0; p < 4099; ++p) {
    for (std::size_t c = 0; c < 3; ++c) pixels[p * 4 + c] = static_cast<std::uint8_t>(p * 7 + c * 91);
    // 37 is odd and so shares no factor with register widths, which are powers of two. The
    // remainder by 255 is never 255, so these pixels are never opaque.
    pixels[p * 4 + 3] = p % 37 == 5 ? static_cast<std::uint8_t>(p % 255) : 255;
  }
  // The expected bytes come from the one-value function premultiplied, so the vector code is held
  // to the scalar rule.
  std::vector<std::uint8_t> expected = pixels;
  for (std::size_t i = 0; i < expected.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c) expected[i + c] = scale_detail::premultiplied(expected[i + c], expected[i + 3]);
  for (const Isa path : available_paths()) {
    SCOPED_TRACE(path_name(path));
    std::vector<std::uint8_t> premultiplied = pixels;
    scale_detail::premultiply(path, premultiplied);
    EXPECT_TRUE(premultiplied == expected);
  }
}

// The weights of a window sum to 1 only up to float rounding, so a flat colour checks that the
// error stays too small to move a byte after both passes.
TEST(Scaled, KeepsOneOpaqueColourExactlyAtAnySize) {
  const std::uint8_t colour[4] = {201, 17, 99, 255};
  const struct {
    std::uint32_t width, height;
    double box;
  } sizes[] = {{1, 1, 64}, {5, 3, 41}, {300, 7, 17}, {64, 64, 1000}, {2048, 3, 100}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " in " + std::to_string(s.box));
    DecodedImage p{s.width, s.height, PixelLayout::Rgba8, {}};
    for (std::size_t i = 0; i < std::size_t{s.width} * s.height; ++i)
      p.samples.insert(p.samples.end(), colour, colour + 4);
    const auto thumbnail = scaled(std::move(p), s.box, s.box);
    ASSERT_TRUE(thumbnail.has_value());
    ASSERT_EQ(thumbnail->pixels.size(), std::size_t{thumbnail->width} * thumbnail->height * 4);
    for (std::size_t i = 0; i < thumbnail->pixels.size(); i += 4)
      ASSERT_TRUE(std::equal(colour, colour + 4, thumbnail->pixels.begin() + static_cast<std::ptrdiff_t>(i)))
          << "pixel " << i / 4;
  }
}

TEST(Scaled, ATransparentPictureComesOutAsZeros) {
  DecodedImage p{9, 4, PixelLayout::Rgba8, {}};
  for (int i = 0; i < 9 * 4; ++i) p.samples.insert(p.samples.end(), {250, 128, 3, 0});
  const auto thumbnail = scaled(std::move(p), 20, 20);
  ASSERT_TRUE(thumbnail.has_value());
  // 9 x 4 in a box of 20 becomes 20 x 9, since 4 x 20 / 9 is 8.9. The colours 250, 128 and 3 must
  // not survive where alpha is 0.
  EXPECT_EQ(thumbnail->pixels, std::vector<std::uint8_t>(std::size_t{20} * 9 * 4, 0));
}

// At its own size a picture is only converted: translucent pixels are never premultiplied.
TEST(Scaled, AtItsOwnSizeAPictureIsOnlyConverted) {
  // The 16-bit rows sit on the rounding steps: 386 gives 2 but 385 gives 1, and 32768 gives 128
  // but 32767 gives 127. 65407 is the smallest value that gives 255.
  const struct {
    PixelLayout layout;
    std::vector<std::uint16_t> samples;  // one pixel
    std::vector<std::uint8_t> expected;
  } conversions[] = {
      {PixelLayout::Grey8, {77}, {77, 77, 77, 255}},
      {PixelLayout::GreyAlpha8, {77, 3}, {77, 77, 77, 3}},
      {PixelLayout::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
      {PixelLayout::Rgba8, {200, 100, 50, 1}, {200, 100, 50, 1}},
      {PixelLayout::Grey16, {65535}, {255, 255, 255, 255}},
      {PixelLayout::Grey16, {129}, {1, 1, 1, 255}},
      {PixelLayout::Grey16, {128}, {0, 0, 0, 255}},
      {PixelLayout::GreyAlpha16, {386, 385}, {2, 2, 2, 1}},
      {PixelLayout::Rgb16, {0, 32768, 32767}, {0, 128, 127, 255}},
      {PixelLayout::Rgba16, {65535, 65407, 257, 1000}, {255, 255, 1, 4}},
  };
  for (const auto& c : conversions) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    DecodedImage p{1, 1, c.layout, {}};
    for (const std::uint16_t s : c.samples) {
      if (sample_bytes(c.layout) == 1) {
        p.samples.push_back(static_cast<std::uint8_t>(s));
      } else {
        p.samples.resize(p.samples.size() + 2);
        // 16-bit samples are stored in host byte order, as the decoder delivers them; memcpy
        // spares any concern about alignment.
        std::memcpy(p.samples.data() + p.samples.size() - 2, &s, 2);
      }
    }
    const auto thumbnail = scaled(std::move(p), 1, 1);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->pixels, c.expected);
  }

  DecodedImage translucent = picture(256, 256, PixelLayout::Rgba8, Content::Translucent);
  // The samples are copied before the picture is moved away, since they are the expected result.
  const std::vector<std::uint8_t> samples = translucent.samples;
  const auto same = scaled(std::move(translucent), 256, 256);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->width, 256u);
  EXPECT_TRUE(same->pixels == samples);
}

TEST(Scaled, ConvertsEverySampleValueOfEveryLayoutAsItsOwnPixelWould) {
  // Many pixels, so that vector loops meet every value in their lanes, and a count that leaves
  // a tail past the vector loops; on every path.
  const PixelLayout layouts[] = {PixelLayout::Grey8,  PixelLayout::GreyAlpha8,  PixelLayout::Rgb8,
                                 PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                 PixelLayout::Rgba16};
  for (const PixelLayout layout : layouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::size_t ch = channels(layout);
    const bool wide = sample_bytes(layout) == 2;
    const std::uint32_t values = wide ? 65536 : 256;
    constexpr std::uint32_t width = 2039;                                      // odd rows, all full of values
    // The whole division drops its remainder, so one extra row covers that and another goes
    // beyond. Grey16 gets 65536 / 2039 + 2 = 34 rows, or 69326 samples for 65536 values.
    const auto height = static_cast<std::uint32_t>(values / (ch * width) + 2);  // every value, and more
    DecodedImage p{width, height, layout, {}};
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < std::size_t{width} * height * ch; ++i) {
      // 40503 is odd and the number of values is a power of two, so any run of that many samples
      // holds each value exactly once.
      const auto v = static_cast<std::uint16_t>((i * 40503) % values);  // each value in turn, shuffled
      if (wide) {
        p.samples.resize(p.samples.size() + 2);
        std::memcpy(p.samples.data() + p.samples.size() - 2, &v, 2);
      } else {
        p.samples.push_back(static_cast<std::uint8_t>(v));
      }
      const auto narrow = static_cast<std::uint8_t>(wide ? (v + 128) / 257 : v);
      const std::size_t c = i % ch;
      // Grey is written three times. Other samples follow as they come, and an odd channel count
      // means there is no alpha, so 255 closes the pixel.
      if (ch <= 2 && c == 0) expected.insert(expected.end(), {narrow, narrow, narrow});
      if (ch >= 3 || c == 1) expected.push_back(narrow);
      if (c + 1 == ch && ch % 2 == 1) expected.push_back(255);
    }
    for (const Isa path : available_paths()) {
      SCOPED_TRACE(path_name(path));
      DecodedImage copy = p;
      // The box equals the picture's size, so no resampling runs and the bytes show the conversion
      // alone.
      const auto thumbnail = scale_detail::scaled_on(path, std::move(copy), width, height);
      ASSERT_TRUE(thumbnail.has_value());
      ASSERT_EQ(thumbnail->pixels.size(), expected.size());
      EXPECT_TRUE(thumbnail->pixels == expected);
    }
  }
}

TEST(Scaled, ShowsNothingInAnUnusableBox) {
  // The picture itself is usable, so the box alone decides: a side below one pixel, NaN or
  // infinity gives the nothing-shown error.
  const double boxes[][2] = {{0, 0}, {0.5, 100}, {100, 0.5}, {NAN, 10}, {10, INFINITY}};
  for (const auto& box : boxes) {
    SCOPED_TRACE(std::to_string(box[0]) + "x" + std::to_string(box[1]));
    const auto thumbnail = scaled(picture(4, 4, PixelLayout::Rgba8, Content::Random), box[0], box[1]);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error(), QuickLookError::nothing_shown());
  }
}

TEST(Scaled, RefusesAConversionBeyondTheMemoryLimit) {
  // Only pictures larger than decoding ever gives reach the limit; those that pass the guard
  // are then stopped as an internal fault, so the test tells the two failures apart.
  const std::string refusal = "the embedded preview can't be read: RGBA conversion exceeds the preview memory limit";
  const struct {
    std::uint32_t width, height;
    PixelLayout layout;
    bool refused;
  } guards[] = {
      // 16-bit grey: 2 bytes per pixel in, 4 out; 4096 x 2731 x 6 bytes is just over 64 MiB.
      {4096, 2731, PixelLayout::Grey16, true},
      // 16-bit grey and alpha: 4 bytes in, 4 out; 4096 x 2048 x 8 bytes is 64 MiB exactly.
      {4096, 2048, PixelLayout::GreyAlpha16, false},
      {4096, 2049, PixelLayout::GreyAlpha16, true},
      // 8-bit RGBA is taken over, so only its own 4 bytes per pixel count.
      {4096, 4096, PixelLayout::Rgba8, false},
      {4096, 4097, PixelLayout::Rgba8, true},
  };
  for (const auto& c : guards) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " layout " +
                 std::to_string(static_cast<int>(c.layout)));
    // The buffer has just the length its dimensions call for, so a length mismatch can't be what
    // stops the picture.
    const std::size_t bytes = std::size_t{c.width} * c.height * channels(c.layout) * sample_bytes(c.layout);
    const auto thumbnail = scaled(DecodedImage{c.width, c.height, c.layout, std::vector<std::uint8_t>(bytes)}, 64, 64);
    ASSERT_FALSE(thumbnail.has_value());
    if (c.refused) {
      EXPECT_EQ(thumbnail.error().message(), refusal);
    } else {
      EXPECT_EQ(thumbnail.error(), QuickLookError::read_failed("internal preview error"));
    }
  }
}

TEST(Scaled, TreatsAPictureThatBreaksItsOwnSizeAsAnInternalFault) {
  // Each picture breaks one rule only: this one is a byte short of the 48 that 4 x 4 RGB needs,
  // the next is one column too wide but has a full buffer.
  DecodedImage short_buffer{4, 4, PixelLayout::Rgb8, std::vector<std::uint8_t>(4 * 4 * 3 - 1)};
  DecodedImage too_wide{MAX_SIDE + 1, 1, PixelLayout::Rgba8, std::vector<std::uint8_t>((MAX_SIDE + 1) * 4)};
  for (DecodedImage* p : {&short_buffer, &too_wide}) {
    const auto thumbnail = scaled(std::move(*p), 64, 64);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error(), QuickLookError::read_failed("internal preview error"));
  }
}

// Calls share nothing: threads scaling at once get what one thread gets.
TEST(Scaled, CallsAtOnceOnThreadsAgree) {
  const DecodedImage source = picture(300, 200, PixelLayout::Rgba8, Content::Random, 3);
  const std::vector<std::uint8_t> expected = reference_scaled(source, *fit(300, 200, 90, 90));
  // The vector gets its four entries before the threads start and isn't resized later, so the
  // references they capture stay valid. Each thread writes only its own entry, and the entries are
  // read after the joins.
  std::vector<std::vector<std::uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        DecodedImage copy = source;
        result = scaled(std::move(copy), 90, 90)->pixels;
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_TRUE(result == expected);
}

}  // namespace
}  // namespace brindlewick_quicklook
