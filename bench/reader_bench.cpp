// The document reader on a compressed document whose preview lies after a
// 16,000,000-byte body: the whole read against raw inflation plus the envelope
// skip, inflation into a growing buffer, ISA-L against zlib, the reader's own
// heap, and the gzip bomb's cost. At the end, the whole read against the two
// least-work figures, as ratios.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "brindlewick_format/inflate.hpp"
#include "brindlewick_format/preview_member.hpp"
#include "brindlewick_format/reader.hpp"
#include "bw_bench/bodies.hpp"
#include "bw_bench/median_reporter.hpp"
#include "bw_bench/pictures.hpp"
#include "bw_test/document.hpp"
#include "bw_test/sources.hpp"

namespace {

using brindlewick_format::Bytes;

// ---- Heap accounting -------------------------------------------------------
// While armed, every heap block's size is kept, and the peak of the live bytes
// outside the JSON and preview buffers: the largest live block, and the second
// largest when it is 1 MiB or more (the preview buffer while it grows, old and
// new at once). The JSON text grows with realloc, so on glibc the C allocator
// itself is counted; operator new and delete go through it.

#if defined(__GLIBC__)
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
#define BW_RAW_MALLOC __libc_malloc
#define BW_RAW_FREE __libc_free
#else
#define BW_RAW_MALLOC std::malloc
#define BW_RAW_FREE std::free
#endif

template <class T>
struct RawAllocator {
  using value_type = T;
  RawAllocator() = default;
  template <class U>
  RawAllocator(const RawAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(BW_RAW_MALLOC(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { BW_RAW_FREE(p); }
  friend bool operator==(RawAllocator, RawAllocator) { return true; }
};

constexpr std::size_t BIG_BLOCK = std::size_t{1} << 20;

struct HeapTracker {
  bool armed = false;
  std::size_t live = 0;
  std::size_t peak_other = 0;
  std::size_t peak_total = 0;
  std::size_t most_big_blocks = 0;
  std::unordered_map<void*, std::size_t, std::hash<void*>, std::equal_to<>,
                     RawAllocator<std::pair<void* const, std::size_t>>>
      blocks;

  void note_alloc(void* p, std::size_t size) {
    if (!armed || p == nullptr) return;
    armed = false;
    blocks[p] = size;
    armed = true;
    live += size;
    update();
  }
  void note_free(void* p) {
    if (!armed || p == nullptr) return;
    auto it = blocks.find(p);
    if (it == blocks.end()) return;
    live -= it->second;
    armed = false;
    blocks.erase(it);
    armed = true;
  }
  void update() {
    std::size_t a = 0;
    std::size_t b = 0;
    std::size_t big = 0;
    for (const auto& [p, size] : blocks) {
      if (size >= BIG_BLOCK) ++big;
      if (size > a) {
        b = a;
        a = size;
      } else if (size > b) {
        b = size;
      }
    }
    peak_other = std::max(peak_other, live - a - (b >= BIG_BLOCK ? b : 0));
    peak_total = std::max(peak_total, live);
    most_big_blocks = std::max(most_big_blocks, big);
  }
  void start() {
    armed = false;
    blocks.clear();
    live = peak_other = peak_total = most_big_blocks = 0;
    armed = true;
  }
  void stop() { armed = false; }
};

HeapTracker& tracker() {
  static HeapTracker instance;
  return instance;
}

}  // namespace

#if defined(__GLIBC__)
extern "C" void* malloc(std::size_t size) {
  void* p = __libc_malloc(size);
  tracker().note_alloc(p, size);
  return p;
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  void* p = __libc_calloc(n, size);
  tracker().note_alloc(p, n * size);
  return p;
}
extern "C" void* realloc(void* old, std::size_t size) {
  void* p = __libc_realloc(old, size);
  if (p != nullptr || size == 0) tracker().note_free(old);
  tracker().note_alloc(p, size);
  return p;
}
extern "C" void free(void* p) {
  tracker().note_free(p);
  __libc_free(p);
}
#endif

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
#if !defined(__GLIBC__)
  tracker().note_alloc(p, size);
#endif
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
#if !defined(__GLIBC__)
  tracker().note_alloc(p, size);
#endif
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
#if !defined(__GLIBC__)
  tracker().note_free(p);
#endif
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// ---- The document ----------------------------------------------------------

constexpr std::uint64_t LIMIT = 16'777'216;
constexpr std::size_t CHUNK = 8192;

struct Fixture {
  std::string json;
  Bytes preview;
  Bytes content;
  Bytes compressed;
};

// One compressed document per body kind, its preview in the blob region.
const Fixture& fixture(bw_bench::BodyKind kind) {
  static Fixture fixtures[3];
  Fixture& out = fixtures[static_cast<std::size_t>(kind)];
  if (!out.compressed.empty()) return out;
  out.preview = bw_bench::test_png(512, 512);
  out.json = bw_bench::envelope_json(bw_bench::document_body(kind), out.preview.size());
  out.content.assign(out.json.begin(), out.json.end());
  const char tail[] = "\n\0BWBLOBS\0";
  out.content.insert(out.content.end(), tail, tail + 10);
  out.content.insert(out.content.end(), out.preview.begin(), out.preview.end());
  out.compressed = bw_test::gzip(out.content);
  return out;
}

bw_bench::BodyKind kind_of(const benchmark::State& state) { return static_cast<bw_bench::BodyKind>(state.range(0)); }

void set_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(per_iteration));
}

// ---- Benchmarks -------------------------------------------------------------

void BM_ReadGzipDocument(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  state.SetLabel(bw_bench::body_name(kind_of(state)));
  for (auto _ : state) {
    brindlewick_format::SpanSource file(f.compressed);
    auto got = brindlewick_format::preview_from_reader(brindlewick_format::BufferedReader(file, CHUNK), LIMIT, LIMIT);
    if (!got || !got->has_value() || (*got)->size() != f.preview.size()) state.SkipWithError("preview not read");
    benchmark::DoNotOptimize(got);
  }
  set_bytes(state, f.content.size());
}
BENCHMARK(BM_ReadGzipDocument)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same document stored plain: the reader's cost without inflation.
void BM_ReadPlainDocument(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  state.SetLabel(bw_bench::body_name(kind_of(state)));
  for (auto _ : state) {
    brindlewick_format::SpanSource file(f.content);
    auto got = brindlewick_format::preview_from_reader(brindlewick_format::BufferedReader(file, CHUNK), LIMIT, LIMIT);
    if (!got || !got->has_value() || (*got)->size() != f.preview.size()) state.SkipWithError("preview not read");
    benchmark::DoNotOptimize(got);
  }
  set_bytes(state, f.content.size());
}
BENCHMARK(BM_ReadPlainDocument)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_InflateIsal(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  state.SetLabel(bw_bench::body_name(kind_of(state)));
  std::vector<std::uint8_t> out(CHUNK);
  for (auto _ : state) {
    brindlewick_format::SpanSource file(f.compressed);
    brindlewick_format::GzipDecoder decoder(file);
    std::size_t total = 0;
    for (;;) {
      auto n = decoder.read(out);
      if (!n || *n == 0) break;
      total += *n;
    }
    if (total != f.content.size()) state.SkipWithError("short inflate");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, f.content.size());
}
BENCHMARK(BM_InflateIsal)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The least work the reader can do: inflation straight into one growing
// buffer, as the reader stores the JSON text, then (third argument 1) the
// envelope skip over that buffer. The reader takes 8 KiB steps, so that it never
// inflates more than one buffer past the terminator; the large step shows what
// the small ones cost. Against BM_InflateIsal plus BM_EnvelopeSkip this shows
// the price of storing the text, which those two, working in a small output
// buffer and on a text already in the cache, never pay.
void BM_InflateIntoBuffer(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  const auto step = static_cast<std::size_t>(state.range(1));
  const bool skip = state.range(2) != 0;
  state.SetLabel(std::string(bw_bench::body_name(kind_of(state))) + ", " + std::to_string(step / 1024) + " KiB steps" +
                 (skip ? ", then the skip" : ""));
  for (auto _ : state) {
    brindlewick_format::SpanSource file(f.compressed);
    brindlewick_format::GzipDecoder decoder(file);
    brindlewick_format::ByteBuffer out;
    for (;;) {
      auto n = decoder.read(out.spare(step, f.content.size()));
      if (!n || *n == 0) break;
      out.commit(*n);
    }
    if (out.size() != f.content.size()) state.SkipWithError("short inflate");
    if (skip) {
      auto got = brindlewick_format::checked_preview_member(out.bytes().first(f.json.size()));
      if (!got || !got->has_value()) state.SkipWithError("envelope refused");
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, f.content.size());
}
BENCHMARK(BM_InflateIntoBuffer)->ArgsProduct({{0, 1, 2}, {8192, 262144}, {0, 1}})->Unit(benchmark::kMillisecond);

// The least work within the reader's rules: the same inflation into one
// growing buffer then the skip, but in the reader's 8 KiB steps and with the
// compressed side read through an 8 KiB buffer, as the reader gets it from its
// caller. BM_ReadGzipDocument against this is what the reader's own layers
// cost; this against BM_InflateIntoBuffer's large steps is what inflating
// 8 KiB at a time costs the inflater.
void BM_InflateInReaderSteps(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  state.SetLabel(std::string(bw_bench::body_name(kind_of(state))) + ", then the skip");
  for (auto _ : state) {
    brindlewick_format::SpanSource file(f.compressed);
    brindlewick_format::BufferedReader compressed(file, CHUNK);
    brindlewick_format::GzipDecoder decoder(compressed);
    brindlewick_format::ByteBuffer out;
    for (;;) {
      auto n = decoder.read(out.spare(CHUNK, f.content.size()));
      if (!n || *n == 0) break;
      out.commit(*n);
    }
    if (out.size() != f.content.size()) state.SkipWithError("short inflate");
    auto got = brindlewick_format::checked_preview_member(out.bytes().first(f.json.size()));
    if (!got || !got->has_value()) state.SkipWithError("envelope refused");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, f.content.size());
}
BENCHMARK(BM_InflateInReaderSteps)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  state.SetLabel(bw_bench::body_name(kind_of(state)));
  std::vector<std::uint8_t> out(CHUNK);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    z.next_in = const_cast<Bytef*>(f.compressed.data());
    z.avail_in = static_cast<uInt>(f.compressed.size());
    std::size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || total != f.content.size()) state.SkipWithError("zlib inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, f.content.size());
}
BENCHMARK(BM_InflateZlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_EnvelopeSkip(benchmark::State& state) {
  const Fixture& f = fixture(kind_of(state));
  state.SetLabel(bw_bench::body_name(kind_of(state)));
  const std::span<const std::uint8_t> json(reinterpret_cast<const std::uint8_t*>(f.json.data()), f.json.size());
  for (auto _ : state) {
    auto got = brindlewick_format::checked_preview_member(json);
    if (!got || !got->has_value()) state.SkipWithError("envelope refused");
    benchmark::DoNotOptimize(got);
  }
  set_bytes(state, f.json.size());
}
BENCHMARK(BM_EnvelopeSkip)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- Figures printed once ----------------------------------------------------

void print_figures() {
  std::printf("inflater state: %zu bytes\n", brindlewick_format::GzipDecoder::state_size());
  for (const auto kind : {bw_bench::BodyKind::Numbers, bw_bench::BodyKind::Strings, bw_bench::BodyKind::Nested}) {
    const Fixture& f = fixture(kind);
    std::printf("%s document: %zu bytes of content (JSON text %zu, preview %zu), %zu bytes compressed\n",
                bw_bench::body_name(kind), f.content.size(), f.json.size(), f.preview.size(), f.compressed.size());
    brindlewick_format::SpanSource file(f.compressed);
    tracker().start();
    auto got = brindlewick_format::preview_from_reader(brindlewick_format::BufferedReader(file, CHUNK), LIMIT, LIMIT);
    tracker().stop();
    const bool ok = got && got->has_value();
    std::printf("  reader heap while reading it (%s): %zu bytes besides the JSON and preview buffers "
                "(goal: under 1048576); %zu bytes at the peak in all; at most %zu blocks of 1 MiB or more\n",
                ok ? "preview read" : "FAILED", tracker().peak_other, tracker().peak_total, tracker().most_big_blocks);
  }

  for (const std::uint64_t json_limit : {LIMIT, std::uint64_t{UINT64_MAX}}) {
    bw_test::GzipBombSource bomb(std::uint64_t{4} << 30, ' ');
    brindlewick_format::BufferedReader compressed(bomb, CHUNK);
    brindlewick_format::GzipDecoder decoder(compressed);
    bw_test::CountingSource counted(decoder);
    brindlewick_format::BufferedReader inflated(counted, CHUNK);
    auto got = brindlewick_format::scan_preview(inflated, json_limit, LIMIT);
    const std::uint64_t cap = std::min<std::uint64_t>(json_limit, brindlewick_format::JSON_CAP_MAX);
    const bool refused = !got && got.error().kind() == brindlewick_format::FormatError::Kind::UnpackedTooLarge;
    std::printf("4 GiB gzip bomb, JSON cap %llu: %s after %llu decompressed bytes (bound: cap + 2 + %zu = %llu), "
                "%llu compressed bytes read\n",
                static_cast<unsigned long long>(cap), refused ? "refused as too large" : "NOT REFUSED",
                static_cast<unsigned long long>(counted.count()), CHUNK,
                static_cast<unsigned long long>(cap + 2 + CHUNK), static_cast<unsigned long long>(bomb.compressed()));
  }
  std::fflush(stdout);
}

// The whole read of each document against the least work (large steps, then
// the skip) and against the least work in the reader's own steps, for the
// documents whose figures were measured.
void print_ratios(const bw_bench::MedianReporter& reporter) {
  bool header = false;
  for (const auto kind : {bw_bench::BodyKind::Numbers, bw_bench::BodyKind::Strings, bw_bench::BodyKind::Nested}) {
    const std::string arg = std::to_string(static_cast<int>(kind));
    const double read = reporter.time_of("BM_ReadGzipDocument/" + arg);
    const double least = reporter.time_of("BM_InflateIntoBuffer/" + arg + "/262144/1");
    const double steps = reporter.time_of("BM_InflateInReaderSteps/" + arg);
    if (read == 0.0 || (least == 0.0 && steps == 0.0)) continue;
    if (!header) {
      std::printf("\n%-9s %8s %14s %11s %15s %17s\n", "document", "read ms", "least work ms", "read/least",
                  "8 KiB steps ms", "read/8 KiB steps");
      header = true;
    }
    std::printf("%-9s %8.2f %14.2f %11.3f %15.2f %17.3f\n", bw_bench::body_name(kind), read, least,
                least > 0 ? read / least : 0.0, steps, steps > 0 ? read / steps : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --no_figures skips the printed figures (and their fixtures), for profiling one benchmark.
  bool figures = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_figures") == 0) {
      figures = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (figures) print_figures();
  bw_bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios(reporter);
  return 0;
}
