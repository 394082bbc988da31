// The base64 decoder: two passes over the text. The first counts the bytes
// that are not whitespace, which fixes the output size before anything is
// written; the second decodes into that buffer, on the widest vector unit the
// processor has, or byte by byte following the rules as they are written.

#include <kesto_brindlewick_format/base64.hpp>
#include <kesto_brindlewick_format/cpu_features.hpp>

#include "base64_kernels.hpp"

#include <algorithm>

namespace kesto_brindlewick_format::base64 {

namespace kernels {

namespace {

// Each byte's 6 bits already shifted to their place in a quantum, so that a
// quantum is four lookups and three ORs; any byte outside the alphabet sets
// a bit above the 24 of a quantum instead.
template <unsigned Shift>
constexpr std::array<std::uint32_t, 256> SHIFTED = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = DECODE_TABLE[i] < 64 ? std::uint32_t{DECODE_TABLE[i]} << Shift : 0x01000000U;
  }
  return table;
}();

constexpr std::uint32_t QUANTUM_MAX = 0xFFFFFF;

// The 24 bits of the four bytes at `text`, or a value above QUANTUM_MAX.
inline std::uint32_t quantum_bits(const std::uint8_t* text) {
  return SHIFTED<18>[text[0]] | SHIFTED<12>[text[1]] | SHIFTED<6>[text[2]] | SHIFTED<0>[text[3]];
}

inline void put_quantum(std::uint32_t bits, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(bits >> 16);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits);
}

}  // namespace

std::size_t count_scalar(const std::uint8_t* text, std::size_t size) noexcept {
  // Comparisons rather than a table lookup, summed in byte-wide counters of
  // at most 255 bytes each, so that the compiler vectorises the loop on any
  // target.
  std::size_t spaces = 0;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t end = i + std::min<std::size_t>(size - i, 255);
    std::uint8_t run = 0;
    for (; i < end; ++i) {
      const std::uint8_t byte = text[i];
      const bool space = byte == 0x20 || (static_cast<std::uint8_t>(byte - 0x09) < 5 && byte != 0x0B);
      run = static_cast<std::uint8_t>(run + (space ? 1 : 0));
    }
    spaces += run;
  }
  return size - spaces;
}

void decode_values(const std::uint8_t* values, std::size_t count, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i + 4 <= count; i += 4) {
    const std::uint32_t quantum = std::uint32_t{values[i]} << 18 | std::uint32_t{values[i + 1]} << 12 |
                                  std::uint32_t{values[i + 2]} << 6 | std::uint32_t{values[i + 3]};
    *out++ = static_cast<std::uint8_t>(quantum >> 16);
    *out++ = static_cast<std::uint8_t>(quantum >> 8);
    *out++ = static_cast<std::uint8_t>(quantum);
  }
}

bool decode_scalar(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                   std::size_t& produced) noexcept {
  std::size_t in = 0;
  produced = 0;
  std::uint32_t bits = 0;
  unsigned held = 0;
  unsigned pads = 0;
  bool after_padding = false;
  while (in < size) {
    // Whole quanta of four alphabet bytes, the common case, go in one step;
    // anything else falls through to the byte-at-a-time rules below.
    if (held == 0 && !after_padding) {
      while (size - in >= 8 && out_size - produced >= 6) {
        const std::uint32_t first = quantum_bits(text + in);
        const std::uint32_t second = quantum_bits(text + in + 4);
        if ((first | second) > QUANTUM_MAX) {
          break;
        }
        put_quantum(first, out + produced);
        put_quantum(second, out + produced + 3);
        produced += 6;
        in += 8;
      }
      while (size - in >= 4 && out_size - produced >= 3) {
        const std::uint32_t bits_of_four = quantum_bits(text + in);
        if (bits_of_four > QUANTUM_MAX) {
          break;
        }
        put_quantum(bits_of_four, out + produced);
        produced += 3;
        in += 4;
      }
      if (in == size) {
        break;
      }
    }
    const std::uint8_t value = DECODE_TABLE[text[in++]];
    if (value == WHITESPACE) {
      continue;
    }
    if (after_padding) {
      return false;  // only whitespace may follow a padded quantum
    }
    if (value == PAD) {
      ++pads;
      bits <<= 6;
    } else if (value == INVALID || pads != 0) {
      return false;  // outside the alphabet, or data after "=" in the same quantum
    } else {
      bits = bits << 6 | value;
    }
    if (++held < 4) {
      continue;
    }
    if (pads > 2 || out_size - produced < 3 - pads) {
      return false;
    }
    out[produced++] = static_cast<std::uint8_t>(bits >> 16);
    if (pads <= 1) {
      out[produced++] = static_cast<std::uint8_t>(bits >> 8);
    }
    if (pads == 0) {
      out[produced++] = static_cast<std::uint8_t>(bits);
    }
    after_padding = pads != 0;
    bits = 0;
    held = 0;
    pads = 0;
  }
  // The count of the first pass makes this hold; checking it costs nothing.
  return held == 0;
}

bool finish_values(const std::uint8_t* values, std::size_t count, std::size_t pads, std::uint8_t* out,
                   std::size_t out_size, std::size_t& produced) noexcept {
  if (pads > 2 || (count + pads) % 4 != 0) {
    return false;
  }
  const std::size_t whole = count / 4 * 4;
  const std::size_t bytes = whole / 4 * 3 + (pads == 0 ? 0 : 3 - pads);
  if (out_size - produced < bytes) {
    return false;
  }
  decode_values(values, whole, out + produced);
  if (pads != 0) {
    // Two values before "==" or three before "="; the bits under the pads are not checked.
    const std::uint8_t* last = values + whole;
    const std::uint32_t bits =
        std::uint32_t{last[0]} << 18 | std::uint32_t{last[1]} << 12 | (pads == 1 ? std::uint32_t{last[2]} << 6 : 0U);
    out[produced + whole / 4 * 3] = static_cast<std::uint8_t>(bits >> 16);
    if (pads == 1) {
      out[produced + whole / 4 * 3 + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
  produced += bytes;
  return true;
}

}  // namespace kernels

namespace detail {

bool isa_available(Isa isa) noexcept { return isa_runs_on(isa, cpu_features()); }

bool isa_runs_on(Isa isa, [[maybe_unused]] const CpuFeatures& cpu) noexcept {
  switch (isa) {
    case Isa::Scalar: return true;
    case Isa::Sse2: return false;  // no kernel of its own: the compiler's vectorised scalar loops are as fast
    case Isa::Avx2:
#if defined(__x86_64__)
    // Every extension the kernels are compiled for: some virtual machines
    // offer AVX2 without BMI1 or BMI2.
      return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
#else
      return false;
#endif
    case Isa::Avx512:
#if defined(__x86_64__)
      return cpu.avx512f && cpu.avx512bw && cpu.avx512vbmi && cpu.avx512vbmi2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
#else
      return false;
#endif
  }
  return false;
}

Isa chosen_isa() noexcept {
  static const Isa chosen = choose_isa(isa_available);
  return chosen;
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode_on(Isa isa, std::span<const std::uint8_t> text) {
  if (!isa_available(isa)) {
    isa = chosen_isa();  // never run instructions the processor lacks
  }
  std::vector<std::uint8_t> out;
  if (text.empty()) {
    return out;
  }
  const std::uint8_t* const data = text.data();
  const std::size_t size = text.size();

  std::size_t count = 0;
  switch (isa) {
    case Isa::Scalar:
    case Isa::Sse2: count = kernels::count_scalar(data, size); break;
    case Isa::Avx2: count = kernels::count_avx2(data, size); break;
    case Isa::Avx512: count = kernels::count_avx512(data, size); break;
  }
  if (count % 4 != 0) {
    return std::unexpected(DecodeError{});
  }
  // Exact without padding, at most two bytes over with it; never grown.
  const std::size_t capacity = count / 4 * 3;
  out.reserve(capacity);
  out.resize(capacity);

  std::size_t produced = 0;
  bool valid = false;
  switch (isa) {
    case Isa::Scalar:
    case Isa::Sse2: valid = kernels::decode_scalar(data, size, out.data(), capacity, produced); break;
    case Isa::Avx2: valid = kernels::decode_avx2(data, size, out.data(), capacity, produced); break;
    case Isa::Avx512: valid = kernels::decode_avx512(data, size, out.data(), capacity, produced); break;
  }
  if (!valid) {
    return std::unexpected(DecodeError{});
  }
  out.resize(produced);
  return out;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::span<const std::uint8_t> text) {
  return detail::decode_on(detail::chosen_isa(), text);
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kesto_brindlewick_format::base64
