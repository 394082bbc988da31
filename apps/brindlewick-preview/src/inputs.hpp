#pragma once
// Where the FILEs of a run come from, and which of them one shard takes: lists
// of any length (a file, or standard input, as `find` writes them), and
// sharding by position, so that N machines split one collection with no
// coordination and their JSON lines reports concatenate.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlewick_preview {

/// The K-th of N shards, K from 1 to N.
struct Shard {
  std::uint32_t index = 1;
  std::uint32_t count = 1;
  friend bool operator==(const Shard&, const Shard&) = default;
};

/// Parses "K/N": plain decimal whole numbers with 1 <= K <= N.
[[nodiscard]] std::optional<Shard> parse_shard(std::string_view text);

/// The positions, in order, that a shard takes of `count` inputs: every N-th,
/// from the K-th on (positions K-1, K-1+N, ...); all of them without a shard.
/// The shards 1/N to N/N take every position exactly once between them.
[[nodiscard]] std::vector<std::size_t> shard_positions(std::size_t count, std::optional<Shard> shard);

/// The names of a list: one per line, or each ended by a NUL byte when
/// `null_separated`; a last name needs no separator after it, and empty names
/// are dropped (no file has one).
[[nodiscard]] std::vector<std::string> split_list(std::string_view text, bool null_separated);

/// Reads the list at `path` ("-": standard input) and splits it; the system's
/// text when it can't be read.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_list(const std::string& path,
                                                                             bool null_separated);

}  // namespace brindlewick_preview
