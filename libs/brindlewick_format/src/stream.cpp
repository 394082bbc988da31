#include "brindlewick_format/stream.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_format {

namespace {

// strerror_r comes in two shapes: GNU returns the text, POSIX fills the buffer.
[[maybe_unused]] const char* error_description(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* error_description(int posix_result, const char* buffer) {
  return posix_result == 0 ? buffer : nullptr;
}

std::size_t clamp_to(std::size_t size, std::uint64_t limit) noexcept {
  return limit < size ? static_cast<std::size_t>(limit) : size;
}

// A read of at most `remaining` more bytes from `inner`, counted off `remaining`:
// the one read of both limited views.
std::expected<std::size_t, IoError> read_counted(Source& inner, std::uint64_t& remaining, std::span<std::uint8_t> out) {
  if (remaining == 0) return 0;
  auto got = inner.read(out.first(clamp_to(out.size(), remaining)));
  if (got) remaining -= std::min<std::uint64_t>(*got, remaining);
  return got;
}

// The capacity for `needed` bytes: doubling, but never beyond `ceiling`, the
// most a capped read can return, since doubling alone could reserve twice that.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t ceiling) {
  std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{capacity} * 2, needed);
  wanted = std::max<std::uint64_t>(std::min(wanted, ceiling), needed);
  return static_cast<std::size_t>(wanted);
}

// How many times its size the preview buffer grows to when it is full.
constexpr std::size_t PREVIEW_GROWTH = 8;

// Room in `out` for `needed` bytes in all: eight times what has arrived, where
// doubling would touch fresh pages and copy for every step, but never beyond
// `ceiling`, what the view can still give. The pages past the bytes that
// arrive are never touched, so memory follows the bytes, not the view's size.
void reserve_preview(std::vector<std::uint8_t>& out, std::size_t needed, std::uint64_t ceiling) {
  if (needed <= out.capacity()) return;
  const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{out.size()} * PREVIEW_GROWTH, needed);
  out.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(std::min(wanted, ceiling), needed)));
}

}  // namespace

std::string os_error_text(int errnum) {
  std::array<char, 256> buffer{};
  const char* text = error_description(strerror_r(errnum, buffer.data(), buffer.size()), buffer.data());
  std::string out = text != nullptr ? text : "Unknown error " + std::to_string(errnum);
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::release() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

std::span<std::uint8_t> ByteBuffer::spare(std::size_t n, std::uint64_t ceiling) {
  if (n > SIZE_MAX - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + n;
  if (needed > capacity_) {
    const std::size_t capacity = grown_capacity(capacity_, needed, ceiling);
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
  }
  return {data_ + size_, n};
}

void ByteBuffer::append(std::span<const std::uint8_t> more, std::uint64_t ceiling) {
  if (more.empty()) return;
  auto room = spare(more.size(), ceiling);
  std::memcpy(room.data(), more.data(), more.size());
  size_ += more.size();
}

BufferedReader::BufferedReader(Source& inner, std::size_t capacity)
    : inner_(&inner), capacity_(std::max<std::size_t>(capacity, 1)) {
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
}

BufferedReader::BufferedReader(BufferedReader&& other) noexcept
    : inner_(other.inner_),
      buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      pos_(std::exchange(other.pos_, 0)),
      end_(std::exchange(other.end_, 0)) {}

BufferedReader::~BufferedReader() = default;

std::expected<std::span<const std::uint8_t>, IoError> BufferedReader::fill_buf() {
  if (pos_ == end_) {
    pos_ = 0;
    end_ = 0;
    if (capacity_ == 0) return std::span<const std::uint8_t>{};  // moved from
    end_ = std::min(BW_TRY(inner_->read(std::span(buffer_.get(), capacity_))), capacity_);
  }
  return std::span<const std::uint8_t>(buffer_.get() + pos_, end_ - pos_);
}

void BufferedReader::consume(std::size_t n) noexcept { pos_ = std::min(pos_ + n, end_); }

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> out) {
  last_read_direct_ = false;
  if (out.empty()) return 0;
  if (pos_ == end_ && out.size() >= capacity_ && capacity_ != 0) {
    last_read_direct_ = true;
    return inner_->read(out);
  }
  const std::span<const std::uint8_t> filled = BW_TRY(fill_buf());
  const std::size_t n = std::min(out.size(), filled.size());
  std::memcpy(out.data(), filled.data(), n);
  consume(n);
  return n;
}

void BufferedReader::unread(std::span<const std::uint8_t> tail) {
  if (tail.empty()) return;
  if (!last_read_direct_) {
    pos_ -= std::min(tail.size(), pos_);
    return;
  }
  // A direct read happens only with the buffer empty.
  last_read_direct_ = false;
  if (tail.size() > capacity_) {
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(tail.size());
    capacity_ = tail.size();
  }
  std::memcpy(buffer_.get(), tail.data(), tail.size());
  pos_ = 0;
  end_ = tail.size();
}

std::expected<std::size_t, IoError> SpanSource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), rest_.size());
  if (n != 0) std::memcpy(out.data(), rest_.data(), n);
  rest_ = rest_.subspan(n);
  return n;
}

void SpanSource::consume(std::size_t n) noexcept { rest_ = rest_.subspan(std::min(n, rest_.size())); }

void SpanSource::unread(std::span<const std::uint8_t> tail) {
  // The bytes lie just before rest_ in the borrowed span.
  rest_ = std::span<const std::uint8_t>(rest_.data() - tail.size(), rest_.size() + tail.size());
}

std::expected<std::span<const std::uint8_t>, IoError> ChainSource::fill_buf() {
  if (!first_done_) {
    auto buffered = first_->fill_buf();
    if (!buffered) return buffered;
    if (!buffered->empty()) return buffered;
    first_done_ = true;
  }
  return second_->fill_buf();
}

void ChainSource::consume(std::size_t n) noexcept { (first_done_ ? second_ : first_)->consume(n); }

std::expected<std::size_t, IoError> ChainSource::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (!first_done_) {
    last_from_first_ = true;
    auto got = first_->read(out);
    if (!got || *got != 0) return got;
    first_done_ = true;
  }
  last_from_first_ = false;
  return second_->read(out);
}

void ChainSource::unread(std::span<const std::uint8_t> tail) {
  if (last_from_first_) {
    first_done_ = false;
    first_->unread(tail);
  } else {
    second_->unread(tail);
  }
}

std::expected<std::size_t, IoError> LimitedSource::read(std::span<std::uint8_t> out) {
  return read_counted(*inner_, remaining_, out);
}

std::expected<std::span<const std::uint8_t>, IoError> LimitedReader::fill_buf() {
  if (remaining_ == 0) return std::span<const std::uint8_t>{};
  auto buffered = inner_->fill_buf();
  if (!buffered) return buffered;
  return buffered->first(clamp_to(buffered->size(), remaining_));
}

std::span<const std::uint8_t> LimitedReader::buffered() const noexcept {
  const auto bytes = inner_->buffered();
  return bytes.first(clamp_to(bytes.size(), remaining_));
}

void LimitedReader::unread(std::span<const std::uint8_t> tail) {
  remaining_ += tail.size();
  inner_->unread(tail);
}

void LimitedReader::consume(std::size_t n) noexcept {
  const std::size_t taken = clamp_to(n, remaining_);
  inner_->consume(taken);
  remaining_ -= taken;
}

std::expected<std::size_t, IoError> LimitedReader::read(std::span<std::uint8_t> out) {
  return read_counted(*inner_, remaining_, out);
}

std::expected<void, IoError> read_exact(Source& source, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t got = BW_TRY(source.read(out));
    if (got == 0) return std::unexpected(IoError{UNEXPECTED_END_TEXT});
    out = out.subspan(std::min(got, out.size()));
  }
  return {};
}

std::expected<std::size_t, IoError> read_until(LimitedReader& view, std::uint8_t delimiter, ByteBuffer& out) {
  std::size_t total = 0;
  for (;;) {
    // Bytes already buffered are searched in place; otherwise the source
    // writes straight into `out`, sparing a copy of every byte.
    if (const auto held = view.buffered(); !held.empty()) {
      const auto* hit = static_cast<const std::uint8_t*>(std::memchr(held.data(), delimiter, held.size()));
      const std::size_t n = hit != nullptr ? static_cast<std::size_t>(hit - held.data()) + 1 : held.size();
      out.append(held.first(n), std::uint64_t{out.size()} + view.remaining());
      view.consume(n);
      total += n;
      if (hit != nullptr) return total;
      continue;
    }
    if (view.remaining() == 0) return total;
    const std::uint64_t ceiling = std::uint64_t{out.size()} + view.remaining();
    const auto room = out.spare(clamp_to(DIRECT_READ_SIZE, view.remaining()), ceiling);
    const std::size_t n = std::min(BW_TRY(view.read(room)), room.size());
    if (n == 0) return total;
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(room.data(), delimiter, n));
    const std::size_t kept = hit != nullptr ? static_cast<std::size_t>(hit - room.data()) + 1 : n;
    out.commit(kept);
    total += kept;
    if (hit != nullptr) {
      view.unread(room.subspan(kept, n - kept));
      return total;
    }
  }
}

std::expected<std::size_t, IoError> read_to_end(LimitedReader& view, std::vector<std::uint8_t>& out) {
  std::size_t total = 0;
  for (;;) {
    // Bytes already buffered are copied; after them the source writes straight
    // into `out`, in steps as large as its room, so a decompressor underneath
    // works in few large calls and no byte is copied twice.
    if (const auto held = view.buffered(); !held.empty()) {
      reserve_preview(out, out.size() + held.size(), std::uint64_t{out.size()} + view.remaining());
      out.insert(out.end(), held.begin(), held.end());
      view.consume(held.size());
      total += held.size();
      continue;
    }
    if (view.remaining() == 0) return total;
    const std::size_t at = out.size();
    reserve_preview(out, at + clamp_to(DIRECT_READ_SIZE, view.remaining()), std::uint64_t{at} + view.remaining());
    // Zeroed a step at a time, just before the source overwrites it, while it is in cache.
    const std::size_t step = clamp_to(std::min(out.capacity() - at, MAX_DIRECT_STEP), view.remaining());
    out.resize(at + step);
    auto got = view.read(std::span(out).subspan(at));
    const std::size_t n = got ? std::min(*got, step) : 0;
    out.resize(at + n);
    if (!got) return std::unexpected(std::move(got.error()));
    if (n == 0) return total;
    total += n;
  }
}

std::expected<std::uint64_t, IoError> copy_to_sink(Source& source) {
  std::array<std::uint8_t, COPY_SCRATCH_SIZE> scratch;
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = BW_TRY(source.read(scratch));
    if (got == 0) return total;
    total += got;
  }
}

}  // namespace brindlewick_format
