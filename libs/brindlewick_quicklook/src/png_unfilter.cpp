// Row filters are undone with the pixel size fixed at compile time. Sub,
// Average and Paeth predict each pixel from the one just decoded, so a row is
// a chain through its pixels: the vector kernels below take one whole pixel
// per step, its channels side by side in the lanes of one register, with the
// left and upper-left neighbours carried in registers rather than reloaded.
// They use the compiler's generic vector types, which build to SSE2 on every
// x86-64 processor and to NEON on arm64, so no run-time choice is needed.
// Up has no chain and is left to the compiler's loop vectoriser. Packed
// pixels and one-byte pixels take the scalar loops, which are the reference.

#include "png_unfilter.hpp"

#include "kesto_brindlewick_format/cpu_features.hpp"
#include "png_paeth.hpp"
#include "png_staggered_rows.hpp"

#include <cstdlib>
#include <cstring>

namespace brindlewick_quicklook::png_detail {
namespace {

// One pixel of up to eight bytes, as bytes or widened to 16-bit lanes.
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Lanes = std::int16_t __attribute__((vector_size(16)));

template <unsigned B>
Lanes load(const std::uint8_t* p) noexcept {
  Bytes8 v{};
  std::memcpy(&v, p, B);
  return __builtin_convertvector(v, Lanes);
}

template <unsigned B>
Bytes8 load_bytes(const std::uint8_t* p) noexcept {
  Bytes8 v{};
  std::memcpy(&v, p, B);
  return v;
}

template <unsigned B>
void store(std::uint8_t* p, Lanes v) noexcept {
  const Bytes8 bytes = __builtin_convertvector(v, Bytes8);  // keeps the low byte of each lane
  std::memcpy(p, &bytes, B);
}

template <unsigned B>
void store_bytes(std::uint8_t* p, Bytes8 v) noexcept {
  std::memcpy(p, &v, B);
}

// ---- Scalar reference, any pixel size -------------------------------------

void sub_scalar(std::uint8_t* row, std::size_t length, unsigned b) noexcept {
  for (std::size_t i = b; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
}

void up(std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

void average_scalar(std::uint8_t* row, const std::uint8_t* prev, std::size_t length, unsigned b) noexcept {
  const std::size_t head = length < b ? length : b;
  for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
  for (std::size_t i = b; i < length; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + ((unsigned{row[i - b]} + prev[i]) >> 1));
  }
}

inline unsigned paeth_predictor(int a, int b, int c) noexcept {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int chosen = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  return static_cast<unsigned>(chosen);
}

void paeth_scalar(std::uint8_t* row, const std::uint8_t* prev, std::size_t length, unsigned b) noexcept {
  const std::size_t head = length < b ? length : b;
  for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
  for (std::size_t i = b; i < length; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + paeth_predictor(row[i - b], prev[i], prev[i - b]));
  }
}

// ---- Vectors, whole pixels of B bytes --------------------------------------
//
// Each kernel reads the filtered row at `in` and writes the result at `out`,
// which may be the same place. A row's first pixel has no left or upper-left
// neighbour; the filters take both as zero there, which is what the registers
// start with. A row is a whole number of pixels; any bytes past the last whole
// pixel are finished by the scalar loop, for the kernels' sake rather than the
// format's.

// Finishes bytes `from` to `length` of a row by the definitions, for the
// bytes past a vector kernel's last whole pixel.
void finish_scalar(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                   std::size_t from, std::size_t length, unsigned b) noexcept {
  for (std::size_t i = from; i < length; ++i) {
    const unsigned left = i >= b ? out[i - b] : 0;
    unsigned predicted = 0;
    switch (type) {
      case 1: predicted = left; break;
      case 2: predicted = prev[i]; break;
      case 3: predicted = (left + prev[i]) >> 1; break;
      case 4: predicted = paeth_predictor(static_cast<int>(left), prev[i], i >= b ? prev[i - b] : 0); break;
      default: break;
    }
    out[i] = static_cast<std::uint8_t>(in[i] + predicted);
  }
}

void none_to(const std::uint8_t* in, std::uint8_t* out, std::size_t length) noexcept {
  if (in != out) std::memcpy(out, in, length);
}

void up_to(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t length) noexcept {
  // In place as a loop of its own: the vectoriser's overlap test fails when
  // `in` is `out`, and its fallback is byte by byte.
  if (in == out) {
    up(out, prev, length);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
}

template <unsigned B>
void sub_vector(const std::uint8_t* in, std::uint8_t* out, std::size_t length) noexcept {
  Bytes8 left{};
  std::size_t i = 0;
  for (; i + B <= length; i += B) {
    left += load_bytes<B>(in + i);
    store_bytes<B>(out + i, left);
  }
  finish_scalar(1, in, out, nullptr, i, length, B);
}

template <unsigned B>
void average_vector(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t length) noexcept {
  Lanes left{};
  std::size_t i = 0;
  for (; i + B <= length; i += B) {
    left = (load<B>(in + i) + ((left + load<B>(prev + i)) >> 1)) & 0xFF;
    store<B>(out + i, left);
  }
  finish_scalar(3, in, out, prev, i, length, B);
}

using png_detail::paeth_step;

template <unsigned B>
void paeth_vector(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t length) noexcept {
  Lanes left{}, upper_left{};
  std::size_t i = 0;
  for (; i + B <= length; i += B) {
    const Lanes above = load<B>(prev + i);
    left = paeth_step(left, above, upper_left, load<B>(in + i));
    upper_left = above;
    store<B>(out + i, left);
  }
  finish_scalar(4, in, out, prev, i, length, B);
}

template <unsigned B>
void unfilter_vector(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                     std::size_t length) noexcept {
  switch (type) {
    case 1: sub_vector<B>(in, out, length); break;
    case 2: up_to(in, out, prev, length); break;
    case 3: average_vector<B>(in, out, prev, length); break;
    case 4: paeth_vector<B>(in, out, prev, length); break;
    default: none_to(in, out, length); break;
  }
}

// Packed and one-byte pixels: the filters byte by byte, from `in` to `out`.
void unfilter_bytes(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                    std::size_t length, unsigned pixel_bytes) noexcept {
  if (in != out) std::memcpy(out, in, length);
  unfilter_reference(type, out, prev, length, pixel_bytes);
}

}  // namespace

void unfilter_reference(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                        unsigned pixel_bytes) noexcept {
  switch (type) {
    case 1: sub_scalar(row, length, pixel_bytes); break;
    case 2: up(row, prev, length); break;
    case 3: average_scalar(row, prev, length, pixel_bytes); break;
    case 4: paeth_scalar(row, prev, length, pixel_bytes); break;
    default: break;
  }
}

void unfilter(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
              std::size_t length, unsigned pixel_bytes) noexcept {
  switch (pixel_bytes) {
    case 2: unfilter_vector<2>(type, in, out, prev, length); break;
    case 3: unfilter_vector<3>(type, in, out, prev, length); break;
    case 4: unfilter_vector<4>(type, in, out, prev, length); break;
    case 6: unfilter_vector<6>(type, in, out, prev, length); break;
    case 8: unfilter_vector<8>(type, in, out, prev, length); break;
    default: unfilter_bytes(type, in, out, prev, length, pixel_bytes); break;
  }
}

bool isa_available(Isa isa) noexcept { return isa_runs_on(isa, kesto_brindlewick_format::cpu_features()); }

bool isa_runs_on(Isa isa, [[maybe_unused]] const kesto_brindlewick_format::CpuFeatures& cpu) noexcept {
  switch (isa) {
    case Isa::Scalar:
    case Isa::Sse2: return true;
#if defined(__x86_64__)
    case Isa::Avx2: return cpu.avx2;
    case Isa::Avx512: return cpu.avx2 && cpu.avx512f && cpu.avx512bw;
#else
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

void unfilter_rows(const std::uint8_t* band, std::size_t line, std::size_t rows, const std::uint8_t* prev,
                   std::size_t length, unsigned pixel_bytes, std::uint8_t* out, std::size_t out_stride) noexcept {
  unfilter_rows_on(chosen_isa(), band, line, rows, prev, length, pixel_bytes, out, out_stride);
}

void unfilter_rows_on(Isa isa, const std::uint8_t* band, std::size_t line, std::size_t rows, const std::uint8_t* prev,
                      std::size_t length, unsigned pixel_bytes, std::uint8_t* out, std::size_t out_stride) noexcept {
  if (!isa_available(isa)) isa = chosen_isa();
  if (isa == Isa::Scalar) {
    for (std::size_t k = 0; k < rows; ++k) {
      const std::uint8_t* row = band + k * line;
      std::uint8_t* to = out + k * out_stride;
      if (row + 1 != to) std::memcpy(to, row + 1, length);
      unfilter_reference(row[0], to, prev, length, pixel_bytes);
      prev = to;
    }
    return;
  }
  // Runs of Paeth or of Average rows, as many at a time as the wide kernels
  // take, where they run.
#if defined(__x86_64__)
  const bool whole_pixels = length % pixel_bytes == 0;
  const bool avx512 = isa == Isa::Avx512 && whole_pixels;
  const unsigned full_rows = avx512 ? wide_rows_avx512(pixel_bytes) : 0;
  const unsigned wide_rows = avx512 || (isa == Isa::Avx2 && whole_pixels) ? wide_rows_avx2(pixel_bytes) : 0;
#else
  const unsigned full_rows = 0;
  const unsigned wide_rows = 0;
#endif
  // Rows of filter `type` from row k on, up to `most`.
  const auto run_of = [&](std::uint8_t type, std::size_t k, std::size_t most) {
    std::size_t count = 0;
    while (count < most && k + count < rows && band[(k + count) * line] == type) ++count;
    return count;
  };
  const auto staggered = [](std::uint8_t type) { return type == 3 || type == 4; };
  // Two Paeth or Average rows at once in the generic vectors, staggered as
  // the wide kernels are.
  const auto pair = [&](std::uint8_t type, const std::uint8_t* const* ins, std::uint8_t* const* outs) {
    if (length % pixel_bytes != 0) return false;
    const auto rows_of = [&]<class Filter>() {
      switch (pixel_bytes) {
        case 2: staggered::staggered_rows<8, 2, 2, Filter>(ins, outs, prev, length / 2); return true;
        case 3: staggered::staggered_rows<8, 3, 2, Filter>(ins, outs, prev, length / 3); return true;
        case 4: staggered::staggered_rows<8, 4, 2, Filter>(ins, outs, prev, length / 4); return true;
        case 6: staggered::staggered_rows<8, 6, 2, Filter>(ins, outs, prev, length / 6); return true;
        case 8: staggered::staggered_rows<8, 8, 2, Filter>(ins, outs, prev, length / 8); return true;
        default: return false;
      }
    };
    return type == 4 ? rows_of.template operator()<staggered::PaethFilter>()
                     : rows_of.template operator()<staggered::AverageFilter>();
  };
  for (std::size_t k = 0; k < rows;) {
    const std::uint8_t* row = band + k * line;
    std::uint8_t* to = out + k * out_stride;
    const std::uint8_t type = row[0];
    // A run of Paeth or Average rows: a whole one of the AVX-512 kernel's, or
    // as many as the AVX2 kernel takes, or two for the generic vectors.
    unsigned run = 0;
    if (staggered(type)) {
      run = full_rows != 0 && run_of(type, k, full_rows) == full_rows
                ? full_rows
                : static_cast<unsigned>(run_of(type, k, std::max(wide_rows, 2u)));
    }
    const std::uint8_t* ins[WIDE_ROWS_AVX512];
    std::uint8_t* outs[WIDE_ROWS_AVX512];
    for (unsigned g = 0; g < run; ++g) {
      ins[g] = row + g * line + 1;
      outs[g] = to + g * out_stride;
    }
    bool done = false;
#if defined(__x86_64__)
    if (run != 0 && run == full_rows) {
      unfilter_wide_avx512(type, pixel_bytes, ins, outs, prev, length);
      done = true;
    } else if (run != 0 && wide_rows != 0) {
      unfilter_wide_avx2(type, pixel_bytes, run, ins, outs, prev, length);
      done = true;
    }
#endif
    if (!done && run == 2) done = pair(type, ins, outs);
    if (done) {
      prev = outs[run - 1];
      k += run;
    } else {
      unfilter(row[0], row + 1, to, prev, length, pixel_bytes);
      prev = to;
      k += 1;
    }
  }
}

}  // namespace brindlewick_quicklook::png_detail
