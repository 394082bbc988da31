// The thumbnail scaler on the sizes Finder asks for: a 2048 x 2048 preview reduced to 512 and
// 256, and a 64 x 64 one enlarged to 512, on the path `scaled` picks and on every other path
// this machine can run. Each iteration scales a fresh copy; the copy is not timed.
//
//   cmake --preset bench -B build/bench && cmake --build build/bench --target scale_bench
//   build/bench/bench/scale_bench

#include <benchmark/benchmark.h>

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
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
