#pragma once
// The pieces the base64 decoder is assembled from: the kernels of both passes
// for each processor, and the tables and the ending they share.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kesto_brindlewick_format::base64::kernels {

/// Table value of a whitespace byte (tab, LF, FF, CR, space).
inline constexpr std::uint8_t WHITESPACE = 0x40;
/// Table value of the pad character "=".
inline constexpr std::uint8_t PAD = 0x41;
/// Table value of every other byte outside the alphabet, 0x80 and above included.
inline constexpr std::uint8_t INVALID = 0x80;

/// Maps each byte to its 6-bit value, or to WHITESPACE, PAD or INVALID.
inline constexpr std::array<std::uint8_t, 256> DECODE_TABLE = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(alphabet[value])] = value;
  }
  for (const std::size_t space : {0x09U, 0x0AU, 0x0CU, 0x0DU, 0x20U}) {  // tab, LF, FF, CR, space
    table[space] = WHITESPACE;
  }
  table['='] = PAD;
  return table;
}();

/// Indexed by a byte's low nibble, the one whitespace byte with that nibble,
/// or a byte whose low nibble differs (so nothing matches): a byte `b` is
/// whitespace exactly when `b == WHITESPACE_BY_NIBBLE[b & 15]`, and a vector
/// shuffle that zeroes lanes of 0x80 and above keeps that test exact.
inline constexpr std::array<std::uint8_t, 16> WHITESPACE_BY_NIBBLE = {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                      0xFF, 0x09, 0x0A, 0xFF, 0x0C, 0x0D, 0xFF, 0x00};

/// Counts the bytes of `text` that are not whitespace.
[[nodiscard]] std::size_t count_scalar(const std::uint8_t* text, std::size_t size) noexcept;
[[nodiscard]] std::size_t count_avx2(const std::uint8_t* text, std::size_t size) noexcept;
[[nodiscard]] std::size_t count_avx512(const std::uint8_t* text, std::size_t size) noexcept;

/// The second pass: decodes `text`, whose non-whitespace count is a multiple
/// of four, into `out`, writing no further than `out_size`; sets `produced`
/// and returns true, or returns false when the text is not valid base64.
[[nodiscard]] bool decode_scalar(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                                 std::size_t& produced) noexcept;
[[nodiscard]] bool decode_avx2(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                               std::size_t& produced) noexcept;
[[nodiscard]] bool decode_avx512(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                                 std::size_t& produced) noexcept;

/// Decodes whole quanta of already validated 6-bit values into `out`; the
/// count of values must be a multiple of four.
void decode_values(const std::uint8_t* values, std::size_t count, std::uint8_t* out) noexcept;

/// Ends a vector kernel: decodes its last `count` staged values, which the
/// text followed with `pads` "=" and nothing else but whitespace; they must
/// close a quantum with at most two "=". Writes at `out + produced`, no
/// further than `out_size`, and advances `produced`.
[[nodiscard]] bool finish_values(const std::uint8_t* values, std::size_t count, std::size_t pads, std::uint8_t* out,
                                 std::size_t out_size, std::size_t& produced) noexcept;

}  // namespace kesto_brindlewick_format::base64::kernels
