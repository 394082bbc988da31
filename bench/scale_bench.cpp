// The thumbnail scaler on the sizes Finder asks for: a 2048 x 2048 preview reduced to 512 and
// 256, and a 64 x 64 one enlarged to 512, on the path `scaled` picks and on every other path
// this machine can run. Each iteration scales a fresh copy; the copy is not timed.
// streamed/...: the resampling of png_thumbnail on its own, the rows coming a band at a time
// into a ring of rows as the decoder gives them (copying them in is part of the time, as the
// decoder's writing them is).
//
//   cmake --preset bench -B build/bench && cmake --build build/bench --target scale_bench
//   build/bench/bench/scale_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "../libs/brindlewick_quicklook/src/scale_kernels.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_bench/pictures.hpp"

namespace {

using brindlewick_quicklook::DecodedImage;
using brindlewick_quicklook::PixelLayout;
namespace scale_detail = brindlewick_quicklook::scale_detail;

DecodedImage preview(std::uint32_t side) {
  bw_bench::Picture p = bw_bench::test_picture(side, side);
  return DecodedImage{p.width, p.height, PixelLayout::Rgba8, std::move(p.rgba)};
}

void run(benchmark::State& state, const DecodedImage& source, double box, scale_detail::Isa path) {
  for (auto _ : state) {
    state.PauseTiming();
    DecodedImage copy = source;
    state.ResumeTiming();
    auto thumbnail = scale_detail::scaled_on(path, std::move(copy), box, box);
    benchmark::DoNotOptimize(thumbnail);
    if (!thumbnail) state.SkipWithError("scaling failed");
  }
}

void streamed(benchmark::State& state, const DecodedImage& source, std::uint32_t target, scale_detail::Isa path) {
  // The bands and the ring the decoder and png_thumbnail use for rows of 2048 RGBA pixels.
  constexpr std::uint32_t band = 31;
  constexpr std::uint32_t slots = 2 * band;
  const std::size_t row_bytes = std::size_t{source.width} * 4;
  scale_detail::CacheLineVector<std::uint8_t> ring(slots * row_bytes);
  for (auto _ : state) {
    scale_detail::Resampler resampler(path, scale_detail::Alpha::Straight, source.width, source.height, target, target);
    for (std::uint32_t y = 0; y < source.height; y += band) {
      const std::uint32_t rows = std::min(band, source.height - y);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(ring.data() + std::size_t{(y + r) % slots} * row_bytes,
                    source.samples.data() + std::size_t{y + r} * row_bytes, row_bytes);
      resampler.run(scale_detail::SourceRows{ring.data(), slots}, y + rows);
    }
    benchmark::DoNotOptimize(std::move(resampler).take());
  }
}

void register_all() {
  static const DecodedImage large = preview(2048);
  static const DecodedImage small = preview(64);
  static const struct {
    const char* label;
    const DecodedImage* source;
    double box;
  } sizes[] = {{"2048_to_512", &large, 512}, {"2048_to_256", &large, 256}, {"64_to_512", &small, 512}};
  const scale_detail::Isa chosen = scale_detail::chosen_isa();
  for (const auto& s : sizes)
    for (const scale_detail::Isa path : kesto_brindlewick_format::ISAS) {
      if (!scale_detail::isa_available(path)) continue;
      const std::string label = std::string("scaled/") + s.label + "/" +
                                std::string(kesto_brindlewick_format::isa_name(path)) +
                                (path == chosen ? "(chosen)" : "");
      benchmark::RegisterBenchmark(label.c_str(),
                                   [&s, path](benchmark::State& state) { run(state, *s.source, s.box, path); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  for (const scale_detail::Isa path : kesto_brindlewick_format::ISAS) {
    if (!scale_detail::isa_available(path)) continue;
    const std::string label = std::string("streamed/2048_to_512/") +
                              std::string(kesto_brindlewick_format::isa_name(path)) +
                              (path == chosen ? "(chosen)" : "");
    benchmark::RegisterBenchmark(label.c_str(), [path](benchmark::State& state) { streamed(state, large, 512, path); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
