#include "brindlewick_format/stream.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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

// The capacity for `needed` bytes: doubling, but never beyond `ceiling`, the
// most a capped read can return, since doubling alone could reserve twice that.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t ceiling) {
  std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{capacity} * 2, needed);
  wanted = std::max<std::uint64_t>(std::min(wanted, ceiling), needed);
  return static_cast<std::size_t>(wanted);
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> more, std::uint64_t ceiling) {
  const std::size_t needed = out.size() + more.size();
  if (needed > out.capacity()) out.reserve(grown_capacity(out.capacity(), needed, ceiling));
  out.insert(out.end(), more.begin(), more.end());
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

void ByteBuffer::append(std::span<const std::uint8_t> more, std::uint64_t ceiling) {
  if (more.empty()) return;
  if (more.size() > SIZE_MAX - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + more.size();
  if (needed > capacity_) {
    const std::size_t capacity = grown_capacity(capacity_, needed, ceiling);
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, more.data(), more.size());
  size_ = needed;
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
    auto got = inner_->read(std::span(buffer_.get(), capacity_));
    if (!got) return std::unexpected(std::move(got.error()));
    end_ = std::min(*got, capacity_);
  }
  return std::span<const std::uint8_t>(buffer_.get() + pos_, end_ - pos_);
}

void BufferedReader::consume(std::size_t n) noexcept { pos_ = std::min(pos_ + n, end_); }

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (pos_ == end_ && out.size() >= capacity_ && capacity_ != 0) return inner_->read(out);
  auto buffered = fill_buf();
  if (!buffered) return std::unexpected(std::move(buffered.error()));
  const std::size_t n = std::min(out.size(), buffered->size());
  std::memcpy(out.data(), buffered->data(), n);
  consume(n);
  return n;
}

std::expected<std::size_t, IoError> SpanSource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), rest_.size());
  if (n != 0) std::memcpy(out.data(), rest_.data(), n);
  rest_ = rest_.subspan(n);
  return n;
}

void SpanSource::consume(std::size_t n) noexcept { rest_ = rest_.subspan(std::min(n, rest_.size())); }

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
    auto got = first_->read(out);
    if (!got || *got != 0) return got;
    first_done_ = true;
  }
  return second_->read(out);
}

std::expected<std::size_t, IoError> LimitedSource::read(std::span<std::uint8_t> out) {
  if (remaining_ == 0) return 0;
  auto got = inner_->read(out.first(clamp_to(out.size(), remaining_)));
  if (got) remaining_ -= std::min<std::uint64_t>(*got, remaining_);
  return got;
}

std::expected<std::span<const std::uint8_t>, IoError> LimitedReader::fill_buf() {
  if (remaining_ == 0) return std::span<const std::uint8_t>{};
  auto buffered = inner_->fill_buf();
  if (!buffered) return buffered;
  return buffered->first(clamp_to(buffered->size(), remaining_));
}

void LimitedReader::consume(std::size_t n) noexcept {
  const std::size_t taken = clamp_to(n, remaining_);
  inner_->consume(taken);
  remaining_ -= taken;
}

std::expected<std::size_t, IoError> LimitedReader::read(std::span<std::uint8_t> out) {
  if (remaining_ == 0) return 0;
  auto got = inner_->read(out.first(clamp_to(out.size(), remaining_)));
  if (got) remaining_ -= std::min<std::uint64_t>(*got, remaining_);
  return got;
}

std::expected<void, IoError> read_exact(Source& source, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto got = source.read(out);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(IoError{UNEXPECTED_END_TEXT});
    out = out.subspan(std::min(*got, out.size()));
  }
  return {};
}

std::expected<std::size_t, IoError> read_until(LimitedReader& view, std::uint8_t delimiter, ByteBuffer& out) {
  std::size_t total = 0;
  for (;;) {
    auto buffered = view.fill_buf();
    if (!buffered) return std::unexpected(std::move(buffered.error()));
    if (buffered->empty()) return total;
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(buffered->data(), delimiter, buffered->size()));
    const std::size_t n = hit != nullptr ? static_cast<std::size_t>(hit - buffered->data()) + 1 : buffered->size();
    out.append(buffered->first(n), std::uint64_t{out.size()} + view.remaining());
    view.consume(n);
    total += n;
    if (hit != nullptr) return total;
  }
}

std::expected<std::size_t, IoError> read_to_end(LimitedReader& view, std::vector<std::uint8_t>& out) {
  std::size_t total = 0;
  for (;;) {
    auto buffered = view.fill_buf();
    if (!buffered) return std::unexpected(std::move(buffered.error()));
    if (buffered->empty()) return total;
    const std::size_t n = buffered->size();
    append(out, *buffered, std::uint64_t{out.size()} + view.remaining());
    view.consume(n);
    total += n;
  }
}

std::expected<std::uint64_t, IoError> copy_to_sink(Source& source) {
  std::array<std::uint8_t, COPY_SCRATCH_SIZE> scratch;
  std::uint64_t total = 0;
  for (;;) {
    auto got = source.read(scratch);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return total;
    total += *got;
  }
}

}  // namespace brindlewick_format
