#pragma once
// Forward-only byte sources and the buffered reader the document reader takes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace brindlewick_format {

/// An I/O failure with the text that fills "incomplete preview data: {}".
struct IoError {
  std::string text;
  friend bool operator==(const IoError&, const IoError&) = default;
};

/// The standard text of a system error: the system's description of `errnum`
/// followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int errnum);

/// A forward-only byte source.
class Source {
public:
  virtual ~Source() = default;
  /// Reads at most out.size() bytes into `out`; 0 means end of data (or an
  /// empty `out`). Interrupted reads are retried inside, never reported.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

/// A buffered reader over a borrowed source, with a buffer of its own.
class BufferedReader final : public Source {
public:
  static constexpr std::size_t DEFAULT_CAPACITY = 8192;

  explicit BufferedReader(Source& inner, std::size_t capacity = DEFAULT_CAPACITY);
  BufferedReader(BufferedReader&&) noexcept;
  BufferedReader& operator=(BufferedReader&&) = delete;
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;
  ~BufferedReader() override;

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  /// The buffered bytes, refilling from the source when none are left; an empty
  /// span at end of data.
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> fill_buf();
  /// Marks `n` bytes of the last fill_buf() as read.
  void consume(std::size_t n) noexcept;

private:
  Source* inner_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace brindlewick_format
