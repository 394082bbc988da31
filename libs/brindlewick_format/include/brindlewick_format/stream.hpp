#pragma once
// Forward-only byte sources and the buffered reader the document reader takes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

/// A source that lends out its buffered bytes, so readers can look for a
/// delimiter or feed a decompressor without copying.
class BufferedSource : public Source {
public:
  /// The buffered bytes, refilling from the source when none are left; an empty
  /// span at end of data. Valid until the next call on this source.
  [[nodiscard]] virtual std::expected<std::span<const std::uint8_t>, IoError> fill_buf() = 0;
  /// Marks `n` bytes of the last fill_buf() as read (at most its size).
  virtual void consume(std::size_t n) noexcept = 0;
  /// The bytes already buffered, without reading; empty does not mean the end.
  [[nodiscard]] virtual std::span<const std::uint8_t> buffered() const noexcept = 0;
  /// Gives back `tail`, the last bytes the previous read() returned, to be read
  /// again first. A reader can then fill its own buffer straight from the
  /// source and return what it read past a delimiter.
  virtual void unread(std::span<const std::uint8_t> tail) = 0;
};

/// A buffered reader over a borrowed source, with a buffer of its own.
class BufferedReader final : public BufferedSource {
public:
  static constexpr std::size_t DEFAULT_CAPACITY = 8192;

  /// A capacity of 0 is taken as 1, so that the reader can always make progress.
  explicit BufferedReader(Source& inner, std::size_t capacity = DEFAULT_CAPACITY);
  /// Takes over the buffer and its unread bytes; the moved-from reader is empty
  /// and reads as end of data.
  BufferedReader(BufferedReader&&) noexcept;
  BufferedReader& operator=(BufferedReader&&) = delete;
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;
  ~BufferedReader() override;

  /// Serves buffered bytes first; with the buffer empty, a read at least as
  /// large as the buffer goes straight to the source.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> fill_buf() override;
  void consume(std::size_t n) noexcept override;
  [[nodiscard]] std::span<const std::uint8_t> buffered() const noexcept override {
    return {buffer_.get() + pos_, end_ - pos_};
  }
  /// Bytes that went straight to the caller are copied back into the buffer,
  /// which grows to hold them if it must.
  void unread(std::span<const std::uint8_t> tail) override;

  /// The size of the reader's own buffer.
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
  Source* inner_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool last_read_direct_ = false;
};

/// Borrowed bytes in memory, read front to back.
class SpanSource final : public BufferedSource {
public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) noexcept : rest_(bytes) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> fill_buf() override { return rest_; }
  void consume(std::size_t n) noexcept override;
  [[nodiscard]] std::span<const std::uint8_t> buffered() const noexcept override { return rest_; }
  void unread(std::span<const std::uint8_t> tail) override;

  /// The bytes not read yet.
  [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept { return rest_; }

private:
  std::span<const std::uint8_t> rest_;
};

/// Two borrowed sources read one after the other: `first` to its end, then `second`.
class ChainSource final : public BufferedSource {
public:
  ChainSource(BufferedSource& first, BufferedSource& second) noexcept : first_(&first), second_(&second) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> fill_buf() override;
  void consume(std::size_t n) noexcept override;
  [[nodiscard]] std::span<const std::uint8_t> buffered() const noexcept override {
    return (first_done_ ? second_ : first_)->buffered();
  }
  void unread(std::span<const std::uint8_t> tail) override;

private:
  BufferedSource* first_;
  BufferedSource* second_;
  bool first_done_ = false;
  bool last_from_first_ = false;
};

/// A view of a borrowed source that ends after `limit` bytes.
class LimitedSource final : public Source {
public:
  LimitedSource(Source& inner, std::uint64_t limit) noexcept : inner_(&inner), remaining_(limit) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  /// Bytes the view may still give.
  [[nodiscard]] std::uint64_t remaining() const noexcept { return remaining_; }

private:
  Source* inner_;
  std::uint64_t remaining_;
};

/// A buffered view of a borrowed buffered source that ends after `limit` bytes;
/// it never consumes a byte of the source beyond its limit.
class LimitedReader final : public BufferedSource {
public:
  LimitedReader(BufferedSource& inner, std::uint64_t limit) noexcept : inner_(&inner), remaining_(limit) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, IoError> fill_buf() override;
  void consume(std::size_t n) noexcept override;
  [[nodiscard]] std::span<const std::uint8_t> buffered() const noexcept override;
  void unread(std::span<const std::uint8_t> tail) override;
  /// Bytes the view may still give.
  [[nodiscard]] std::uint64_t remaining() const noexcept { return remaining_; }

private:
  BufferedSource* inner_;
  std::uint64_t remaining_;
};

/// A growable byte buffer on the C heap: growing a large buffer can then move
/// its pages instead of copying them and touching fresh ones.
class ByteBuffer {
public:
  ByteBuffer() noexcept = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  /// Appends `more`, growing geometrically but never reserving more than
  /// `ceiling` bytes in all (nor less than the new size); throws std::bad_alloc
  /// like any container when memory runs out.
  void append(std::span<const std::uint8_t> more, std::uint64_t ceiling);
  /// Room for `n` more bytes past the end, grown as append() grows; the bytes
  /// count once commit() is called.
  [[nodiscard]] std::span<std::uint8_t> spare(std::size_t n, std::uint64_t ceiling);
  /// Counts `n` bytes written into the last spare() as part of the buffer.
  void commit(std::size_t n) noexcept { size_ += n < capacity_ - size_ ? n : capacity_ - size_; }
  /// Drops all bytes from `n` on.
  void truncate(std::size_t n) noexcept { size_ = n < size_ ? n : size_; }
  /// Drops all bytes and gives the memory back.
  void release() noexcept;

private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// Text of the failure when a source ends inside an exact read.
inline constexpr const char* UNEXPECTED_END_TEXT = "unexpected end of file";

/// Fills all of `out`, failing with UNEXPECTED_END_TEXT when the source ends first.
[[nodiscard]] std::expected<void, IoError> read_exact(Source& source, std::span<std::uint8_t> out);

/// Most bytes read_until asks for at once when it reads straight into its
/// buffer; what it reads past the delimiter goes back with unread().
inline constexpr std::size_t DIRECT_READ_SIZE = 8192;

/// Appends to `out` up to and including the first `delimiter`, or to the end of
/// the view; gives the number of bytes appended. `out` grows only as bytes
/// arrive, and never beyond what the view can still give. Bytes past the
/// delimiter are left unread in the view's source.
[[nodiscard]] std::expected<std::size_t, IoError> read_until(LimitedReader& view, std::uint8_t delimiter,
                                                             ByteBuffer& out);

/// Most bytes read_to_end asks for at once when it reads straight into `out`.
inline constexpr std::size_t MAX_DIRECT_STEP = std::size_t{1} << 18;

/// Appends the rest of the view to `out`; gives the number of bytes appended.
/// `out` grows only as bytes arrive, to at most eight times what it holds.
[[nodiscard]] std::expected<std::size_t, IoError> read_to_end(LimitedReader& view, std::vector<std::uint8_t>& out);

/// Size of the scratch buffer that copy_to_sink reads through.
inline constexpr std::size_t COPY_SCRATCH_SIZE = 8192;

/// Reads `source` to its end and throws the bytes away; gives how many there were.
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_to_sink(Source& source);

}  // namespace brindlewick_format
