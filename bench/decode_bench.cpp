// decode_png on the benchmarks' 2048 x 2048 RGBA8 preview (fills, gradients,
// anti-aliased shapes, noise; zlib level 6), side by side with plain libpng
// and libspng decoding the same bytes from memory into the same layout.
//
//   decode_bench [benchmark options]
//
// Each row reports ms per decode (the benchmark's real time) and the input size.

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cstring>
#include <vector>

#include "brindlewick_quicklook/decode.hpp"
#include "bw_bench/pictures.hpp"

namespace {

namespace ql = brindlewick_quicklook;
using Bytes = std::vector<std::uint8_t>;

const Bytes& preview_png() {
  static const Bytes png = bw_bench::test_png(2048, 2048);
  return png;
}

void report(benchmark::State& state, const Bytes& png) {
  state.counters["png_bytes"] = static_cast<double>(png.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2048 * 2048 * 4);
}

void BM_decode_png(benchmark::State& state) {
  const Bytes& png = preview_png();
  for (auto _ : state) {
    auto picture = ql::decode_png(png, ql::MAX_SIDE);
    if (!picture) state.SkipWithError(picture.error().message().c_str());
    benchmark::DoNotOptimize(picture);
  }
  report(state, png);
}

struct Reader {
  const Bytes* bytes;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->bytes->size() - r->at) png_error(png, "truncated");
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
}

// libpng's classic API, as an application reading the whole picture would use it.
void BM_libpng(benchmark::State& state) {
  const Bytes& png = preview_png();
  for (auto _ : state) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(p)) == 0) {
      Reader reader{&png};
      png_set_read_fn(p, &reader, read_from_memory);
      png_read_info(p, info);
      png_set_expand(p);
      png_read_update_info(p, info);
      const std::size_t stride = png_get_rowbytes(p, info);
      const std::uint32_t height = png_get_image_height(p, info);
      pixels.resize(stride * height);
      for (std::uint32_t y = 0; y < height; ++y) rows.push_back(pixels.data() + y * stride);
      png_read_image(p, rows.data());
      png_read_end(p, nullptr);
    } else {
      state.SkipWithError("libpng failed");
    }
    png_destroy_read_struct(&p, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  report(state, png);
}

// libspng as Debian builds it, reading on to IEND so that every checksum is verified.
void BM_libspng(benchmark::State& state) {
  const Bytes& png = preview_png();
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    std::size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    std::vector<std::uint8_t> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_PNG, SPNG_DECODE_TRNS) != 0 ||
        spng_decode_chunks(ctx) != 0) {
      state.SkipWithError("libspng failed");
    }
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(pixels.data());
  }
  report(state, png);
}

BENCHMARK(BM_decode_png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libspng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
