// The command-line tools' PNG writer: encode_rgba8 on the 512-pixel thumbnail
// of a 2048 x 2048 preview, the output of a `thumbnail --box 512x512` request,
// and on a 2047-pixel one, the largest such request.
//
//   png_writer_bench [benchmark options] [--picture PICTURE.png]
//       with PICTURE.png, the thumbnails are made from that picture instead
//       of the built-in one

#include <benchmark/benchmark.h>

#include <vector>

#include "brindlewick_frontend/png_writer.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_bench/pictures.hpp"

namespace {

namespace ql = brindlewick_quicklook;
using Bytes = std::vector<std::uint8_t>;

Bytes& chosen_png() {
  static Bytes png;
  return png;
}

const Bytes& preview() {
  static const Bytes png =
      chosen_png().empty() ? bw_bench::encode_png(bw_bench::test_picture(2048, 2048)) : chosen_png();
  return png;
}

void encode(benchmark::State& state) {
  const double box = static_cast<double>(state.range(0));
  auto sized = ql::png_thumbnail(preview(), box, box);
  if (!sized) {
    state.SkipWithError(sized.error().message().c_str());
    return;
  }
  const ql::Thumbnail& picture = sized->thumbnail;
  std::size_t written = 0;
  for (auto _ : state) {
    auto png = brindlewick_frontend::encode_rgba8(picture.pixels, picture.width, picture.height);
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    written = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(picture.pixels.size()));
  state.counters["png_bytes"] = static_cast<double>(written);
}

BENCHMARK(encode)->Name("BM_EncodeThumbnail")->Arg(512)->Arg(2047)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!bw_bench::take_picture_option(argc, argv, "png_writer_bench", chosen_png())) return 1;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
