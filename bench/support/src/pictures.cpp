/*
 * Draws two synthetic RGBA pictures in memory and packs pictures into PNG bytes. The plain picture
 * is built in layers, each painted over the last, and the grainy one starts from it and adds noise
 * from its own seed. The encoder filters each row, deflates all rows as one zlib stream and wraps
 * that in checksummed chunks. The pixel buffers are tightly packed at four bytes per pixel, and
 * drawing and encoding index them directly with that stride. The last function lets a command line
 * supply a PNG from disk instead.
 */
#include "bw_bench/pictures.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace bw_bench {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Blends `colour` over the pixel with the given coverage (0..1), straight alpha.
void blend(std::uint8_t* px, Rgba colour, float coverage) {
  // The colour's own alpha scales the coverage. For example, {30, 160, 90, 140} at full coverage
  // over an opaque red of 246 gives a = 0.549 and a red of 30 * 0.549 + 246 * 0.451 = 127.
  const float a = coverage * static_cast<float>(colour[3]) / 255.0f;
  const float dst_a = static_cast<float>(px[3]) / 255.0f;
  const float out_a = a + dst_a * (1.0f - a);
  for (int c = 0; c < 3; ++c) {
    // Colours are stored unmultiplied, so the weighted sum is divided by the resulting alpha; a
    // fully transparent result has no colour to recover and would divide by zero.
    const float v = out_a <= 0.0f ? 0.0f
                                  : (static_cast<float>(colour[static_cast<std::size_t>(c)]) * a +
                                     static_cast<float>(px[c]) * dst_a * (1.0f - a)) /
                                        out_a;
    px[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
  }
  px[3] = static_cast<std::uint8_t>(std::lround(out_a * 255.0f));
}

// A small fixed generator, so the noise is the same on every machine.
struct XorShift {
  // Must never be zero: shifts and exclusive-ors of zero stay zero, so the generator would return
  // nothing else.
  std::uint32_t state = 0x9E3779B9u;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Returns whichever of left (a), above (b) and upper left (c) lies closest to a + b - c. With 10,
// 20 and 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then
// b, because a PNG decoder repeats the same choice. The estimate can be negative, hence the signed
// arithmetic.
unsigned paeth(unsigned a, unsigned b, unsigned c) {
  const int p = static_cast<int>(a + b) - static_cast<int>(c);
  const int pa = std::abs(p - static_cast<int>(a));
  const int pb = std::abs(p - static_cast<int>(b));
  const int pc = std::abs(p - static_cast<int>(c));
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Most significant byte first, the order PNG uses for its integers.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so its start is marked after the
  // length is written.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

Picture test_picture(std::uint32_t width, std::uint32_t height) {
  Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Background: a flat page on the left half, a two-way gradient on the right.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t{y} * width + x) * 4];
      if (x < width / 2) {
        px[0] = 246, px[1] = 244, px[2] = 238, px[3] = 255;
      } else {
        px[0] = static_cast<std::uint8_t>(x * 255 / width);
        // Multiplying before dividing keeps the ramp in integers: at a height of 2048 the last row
        // gives 2047 * 255 / 2048 = 254.
        px[1] = static_cast<std::uint8_t>(y * 255 / height);
        px[2] = static_cast<std::uint8_t>(128 + (x + y) * 127 / (width + height));
        px[3] = 255;
      }
    }
  }
  // Flat rectangles, one of them translucent.
  struct Rect {
    float x0, y0, x1, y1;
    Rgba colour;
  };
  const std::array<Rect, 4> rects{{{0.05f, 0.05f, 0.45f, 0.12f, {40, 60, 90, 255}},
                                   {0.05f, 0.16f, 0.30f, 0.40f, {200, 40, 40, 255}},
                                   {0.20f, 0.30f, 0.60f, 0.55f, {30, 160, 90, 140}},
                                   {0.55f, 0.60f, 0.95f, 0.95f, {250, 250, 250, 255}}}};
  for (const Rect& r : rects) {
    // Fractions are cut to whole pixels and the end is exclusive: at a width of 2048 the first
    // rectangle covers columns 102 to 920.
    for (auto y = static_cast<std::uint32_t>(r.y0 * h); y < static_cast<std::uint32_t>(r.y1 * h); ++y) {
      for (auto x = static_cast<std::uint32_t>(r.x0 * w); x < static_cast<std::uint32_t>(r.x1 * w); ++x) {
        blend(&p.rgba[(std::size_t{y} * width + x) * 4], r.colour, 1.0f);
      }
    }
  }
  // Anti-aliased discs and rings: coverage from the distance to the edge.
  struct Disc {
    float cx, cy, radius, ring;  // ring 0: filled
    Rgba colour;
  };
  const std::array<Disc, 5> discs{{{0.30f, 0.70f, 0.18f, 0.0f, {20, 90, 200, 255}},
                                   {0.70f, 0.30f, 0.15f, 0.02f, {10, 10, 10, 255}},
                                   {0.45f, 0.50f, 0.10f, 0.0f, {240, 180, 20, 180}},
                                   {0.80f, 0.78f, 0.08f, 0.0f, {120, 30, 160, 255}},
                                   {0.15f, 0.25f, 0.06f, 0.01f, {0, 0, 0, 200}}}};
  for (const Disc& d : discs) {
    // Radius and ring width follow the shorter side, so discs stay round in a picture that is not
    // square.
    const float cx = d.cx * w, cy = d.cy * h, r = d.radius * std::min(w, h), ring = d.ring * std::min(w, h);
    // The box has two spare pixels for the soft edge. It is clamped before the cast because
    // converting a negative float to an unsigned integer is undefined.
    const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, cy - r - 2));
    const auto y1 = static_cast<std::uint32_t>(std::min(h, cy + r + 2));
    const auto x0 = static_cast<std::uint32_t>(std::max(0.0f, cx - r - 2));
    const auto x1 = static_cast<std::uint32_t>(std::min(w, cx + r + 2));
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        const float dist = std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
        // Distance is measured from the pixel's centre, so coverage is 1 half a pixel inside the
        // edge, 0.5 on it and 0 half a pixel outside.
        float coverage = std::clamp(r - dist + 0.5f, 0.0f, 1.0f);
        // The inner edge is a second ramp in the other direction. With r = 10 and ring = 2,
        // coverage is 0.5 at distance 8 and 0 at 7.5 and below, which leaves the hole.
        if (ring > 0) coverage = std::min(coverage, std::clamp(dist - (r - ring) + 0.5f, 0.0f, 1.0f));
        if (coverage > 0) blend(&p.rgba[(std::size_t{y} * width + x) * 4], d.colour, coverage);
      }
    }
  }
  // Noise: a light grain over a lower band, as a scanned or photographic area would have.
  XorShift rng;
  for (auto y = static_cast<std::uint32_t>(0.86f * h); y < static_cast<std::uint32_t>(0.98f * h); ++y) {
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t{y} * width + x) * 4];
      // One draw from -12 to 12 shifts all three channels together, so the grain changes
      // brightness rather than tint.
      const int grain = static_cast<int>(rng.next() % 25) - 12;
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(px[c] + grain, 0, 255));
    }
  }
  return p;
}

Picture grain_picture(std::uint32_t width, std::uint32_t height) {
  Picture p = test_picture(width, height);
  XorShift rng;
  rng.state = 0x2545F491u;
  // A photo-like area: a smooth shading with strong noise, over the upper right quarter.
  for (std::uint32_t y = 0; y < height / 2; ++y) {
    for (std::uint32_t x = width / 2; x < width; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t{y} * width + x) * 4];
      // Runs diagonally from 0 to 159 at 2048 x 2048. With the channel offset and noise the sum
      // can reach 40 + 159 + 50 + 20 = 269, so the store below clamps it.
      const int shade = static_cast<int>((x - width / 2 + y) * 160 / (width / 2 + height / 2));
      for (int c = 0; c < 3; ++c) {
        const int noise = static_cast<int>(rng.next() % 41) - 20;
        px[c] = static_cast<std::uint8_t>(std::clamp(40 + shade + 25 * c + noise, 0, 255));
      }
    }
  }
  // Film grain everywhere, independent per channel.
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
    // One draw serves the three channels: each shifts away a different number of low bits before
    // the remainder gives -4 to 4.
    const std::uint32_t bits = rng.next();
    for (unsigned c = 0; c < 3; ++c) {
      const int grain = static_cast<int>((bits >> (8 * c)) % 9) - 4;
      p.rgba[i + c] = static_cast<std::uint8_t>(std::clamp(p.rgba[i + c] + grain, 0, 255));
    }
  }
  return p;
}

// Expects rgba to hold width * height * 4 bytes, and filter to be CHOSEN_FILTERS or a PNG filter
// type from 0 to 4. Returns an empty vector when deflating fails.
std::vector<std::uint8_t> encode_png(const Picture& picture, int level, int filter) {
  const std::size_t stride = std::size_t{picture.width} * 4;
  std::vector<std::uint8_t> filtered;
  filtered.reserve((stride + 1) * picture.height);
  std::vector<std::uint8_t> zero(stride, 0), candidate(stride), best(stride);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = &picture.rgba[y * stride];
    // PNG defines the row above the first as all zeros.
    const std::uint8_t* up = y == 0 ? zero.data() : &picture.rgba[(y - 1) * stride];
    // Starts at the maximum so that the first type tried is accepted, which is also how a single
    // fixed filter gets through the comparison.
    std::uint64_t best_cost = UINT64_MAX;
    std::uint8_t best_type = 0;
    for (std::uint8_t type = 0; type < 5; ++type) {
      if (filter != CHOSEN_FILTERS && type != filter) continue;
      std::uint64_t cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // Neighbours are four bytes back, the same channel of the previous pixel, and count as
        // zero at the left edge. They come from the unfiltered rows, which a decoder has already
        // rebuilt when it needs them.
        const unsigned a = i >= 4 ? row[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
        unsigned predicted = 0;
        switch (type) {
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = (a + b) / 2; break;
          case 4: predicted = paeth(a, b, c); break;
          default: break;
        }
        // The difference wraps modulo 256 and is costed as a signed byte: 10 predicted as 12 is
        // stored as 254 and costs 2, not 254.
        candidate[i] = static_cast<std::uint8_t>(row[i] - predicted);
        cost += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(candidate[i]))));
      }
      // The strict comparison keeps the lower type on a tie. Swapping avoids a copy, and the
      // buffer handed back is fully overwritten by the next type tried.
      if (cost < best_cost) best_cost = cost, best_type = type, best.swap(candidate);
    }
    filtered.push_back(best_type);
    filtered.insert(filtered.end(), best.begin(), best.end());
  }
  // compress2 reads size as the buffer's capacity and replaces it with the length written, so the
  // buffer is first made large enough for the worst case and then trimmed.
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> z(size);
  if (compress2(z.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), level) != Z_OK) return {};
  z.resize(size);

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, picture.width);
  put_u32(ihdr, picture.height);
  // Eight bits per sample, colour type 6 (RGB with alpha), then the standard compression and
  // filter methods and no interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  // IDAT in 64 KiB chunks, as common encoders write them.
  constexpr std::size_t IDAT_CHUNK = 65'536;
  // The chunks are slices of one zlib stream, which decoders join again: 150,000 bytes become two
  // full chunks and one of 18,928.
  for (std::size_t at = 0; at < z.size(); at += IDAT_CHUNK) {
    put_chunk(out, "IDAT", std::span(z).subspan(at, std::min(IDAT_CHUNK, z.size() - at)));
  }
  put_chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> test_png(std::uint32_t width, std::uint32_t height) {
  return encode_png(test_picture(width, height), 6);
}

// Acts on exactly two remaining arguments, the first being the option. Anything else returns true
// with argc unchanged, so the caller can still report unknown arguments.
bool take_picture_option(int& argc, char** argv, const char* program, std::vector<std::uint8_t>& png) {
  if (argc != 3 || std::strcmp(argv[1], "--picture") != 0) return true;
  std::ifstream file(argv[2], std::ios::binary);
  png.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed; one that opened but held nothing is
  // caught by the empty check.
  if (!file || png.empty()) {
    std::fprintf(stderr, "%s: cannot read %s\n", program, argv[2]);
    return false;
  }
  // Leaves just the program name, so a later check for unrecognized arguments does not trip over
  // the option.
  argc = 1;
  return true;
}

}  // namespace bw_bench
