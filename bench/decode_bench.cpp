// decode_png side by side with libpng's classic API (with expansion, as an
// application reading the whole picture uses it) and with inflating the same
// image data alone, which is the least any decoder must do. Every picture is
// decoded from memory.
//
//   decode_bench [benchmark options] [FILE.png ...]
//
// Without files it measures its own pictures, made by the benchmarks'
// generator: the 2048 x 2048 preview (flat fills, gradients, shapes), and the
// same picture under film grain, which inflates to several MB of rows: with
// the filters the generator chooses, nearly all Average rows ("grain"), and
// with every row a Paeth row ("grain-paeth"). Each row reports ms per decode
// (the benchmark's real time); a table at the end gives for each picture ours
// / inflate alone and ours / libpng. The adler32 rows time each path of the
// image data's check value, and the unfilter rows each path of undoing the
// row filters of each picture.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../libs/brindlewick_quicklook/src/png_unfilter.hpp"
#include "brindlewick_format/inflater.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "bw_bench/median_reporter.hpp"
#include "bw_bench/pictures.hpp"
#include "bw_test/libpng_memory.hpp"

namespace {

namespace ql = brindlewick_quicklook;
using Bytes = std::vector<std::uint8_t>;

struct Input {
  std::string name;
  Bytes png;
  Bytes image_data;  // the IDAT chunks' data, joined
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The joined IDAT data; the file has been decoded once before this is used, so
// its structure is known to be sound.
Bytes image_data_of(const Bytes& png) {
  Bytes data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      data.insert(data.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += std::size_t{length} + 12;
  }
  return data;
}

void BM_ours(benchmark::State& state, const Input* input) {
  for (auto _ : state) {
    auto picture = ql::decode_png(input->png, ql::MAX_SIDE);
    if (!picture) {
      state.SkipWithError(picture.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(picture->samples.data());
  }
}

void BM_libpng(benchmark::State& state, const Input* input) {
  for (auto _ : state) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(p)) == 0) {
      bw_test::LibpngMemory memory{input->png};
      bw_test::read_from(p, memory);
      png_read_info(p, info);
      png_set_expand(p);
      png_set_interlace_handling(p);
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
}

// The image data inflated by the decoder's inflater (the one the tree is
// configured with) into a window of the decoder's size, its Adler-32 checked:
// everything the decoder does but unfiltering and expansion.
void BM_inflate(benchmark::State& state, const Input* input) {
  constexpr std::size_t WINDOW = 256 * 1024;
  Bytes window(WINDOW);
  const std::span<const std::uint8_t> deflate = std::span(input->image_data).subspan(2);  // after the zlib header
  for (auto _ : state) {
    brindlewick_format::Inflater inflater(brindlewick_format::DeflateCheck::Zlib);
    brindlewick_format::InflateInput in{deflate, 0, true};
    for (;;) {
      brindlewick_format::InflateOutput out{window};
      const auto ended = inflater.inflate(in, out);
      if (!ended || (!*ended && out.pos == 0 && in.pos == deflate.size())) {
        state.SkipWithError("the image data did not inflate");
        return;
      }
      if (*ended) break;
    }
    benchmark::DoNotOptimize(window.data());
  }
}

// The check value of the image data on each instruction set this processor
// runs, 256 KiB at a time as the decoder's inflater hands it over; the one
// the decoder uses is marked "(chosen)".
void BM_adler32(benchmark::State& state, kesto_brindlewick_format::Isa isa) {
  const Bytes bytes = bw_bench::test_png();
  Bytes window(256 * 1024);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = bytes[i % bytes.size()];
  std::uint32_t sum = 1;
  for (auto _ : state) {
    sum = brindlewick_format::detail::adler32_on(isa, sum, window);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(window.size()));
}

// The picture's rows as the image data holds them, each after its filter
// byte, undone on each instruction set this processor runs, in bands of as
// many rows as the decoder's 256 KiB window holds, out of place so that every
// run starts from the same bytes; the one the decoder uses is marked
// "(chosen)". Interlaced pictures are left out.
struct Rows {
  Bytes filtered;
  std::size_t row_bytes = 0;
  std::size_t height = 0;
  unsigned filter_step = 0;
};

std::optional<Rows> rows_of(const Input& input) {
  const Bytes& png = input.png;
  if (png.size() < 33 || png[28] != 0) return std::nullopt;
  static constexpr unsigned CHANNELS[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned bits = CHANNELS[std::min<unsigned>(png[25], 6)] * png[24];
  Rows rows;
  rows.row_bytes = (std::size_t{be32(&png[16])} * bits + 7) / 8;
  rows.height = be32(&png[20]);
  rows.filter_step = std::max(1u, bits / 8);
  rows.filtered.resize((rows.row_bytes + 1) * rows.height);
  brindlewick_format::Inflater inflater(brindlewick_format::DeflateCheck::Zlib);
  brindlewick_format::InflateInput in{std::span(input.image_data).subspan(2), 0, true};
  brindlewick_format::InflateOutput out{rows.filtered};
  if (!inflater.inflate(in, out) || out.pos != rows.filtered.size()) return std::nullopt;
  return rows;
}

void BM_unfilter(benchmark::State& state, const Rows* rows, kesto_brindlewick_format::Isa isa) {
  const std::size_t line = rows->row_bytes + 1;
  const std::size_t band = std::max<std::size_t>(1, 256 * 1024 / line);
  Bytes out(rows->row_bytes * rows->height);
  const Bytes zeros(rows->row_bytes);
  for (auto _ : state) {
    for (std::size_t y = 0; y < rows->height; y += band) {
      const std::size_t n = std::min(band, rows->height - y);
      const std::uint8_t* above = y == 0 ? zeros.data() : out.data() + (y - 1) * rows->row_bytes;
      brindlewick_quicklook::png_detail::unfilter_rows_on(isa, rows->filtered.data() + y * line, line, n, above,
                                                          rows->row_bytes, rows->filter_step,
                                                          out.data() + y * rows->row_bytes, rows->row_bytes);
    }
    benchmark::DoNotOptimize(out.data());
  }
}

Bytes read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    inputs.push_back({name, read_file(argv[i]), {}});
  }
  if (inputs.empty()) {
    inputs.push_back({"preview", bw_bench::test_png(), {}});
    const bw_bench::Picture grain = bw_bench::grain_picture();
    inputs.push_back({"grain", bw_bench::encode_png(grain, 6), {}});
    inputs.push_back({"grain-paeth", bw_bench::encode_png(grain, 6, bw_bench::PAETH_FILTER), {}});
  }
  for (Input& input : inputs) {
    if (auto decoded = ql::decode_png(input.png, ql::MAX_SIDE); !decoded) {
      std::fprintf(stderr, "decode_bench: %s: %s\n", input.name.c_str(), decoded.error().message().c_str());
      return 1;
    }
    input.image_data = image_data_of(input.png);
  }
  // Registered after every input is read, so that the pointers stay put.
  for (const Input& input : inputs) {
    benchmark::RegisterBenchmark(("ours/" + input.name).c_str(), BM_ours, &input)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("libpng/" + input.name).c_str(), BM_libpng, &input)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("inflate/" + input.name).c_str(), BM_inflate, &input)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const auto isa : kesto_brindlewick_format::ISAS) {
    if (!brindlewick_format::detail::adler32_isa_available(isa)) continue;
    const bool chosen = isa == brindlewick_format::detail::adler32_chosen_isa();
    benchmark::RegisterBenchmark(
        ("adler32/" + std::string(kesto_brindlewick_format::isa_name(isa)) + (chosen ? "(chosen)" : "")).c_str(),
        BM_adler32, isa);
  }
  std::vector<std::pair<const Input*, Rows>> unfilter_inputs;
  for (const Input& input : inputs) {
    if (auto rows = rows_of(input)) unfilter_inputs.emplace_back(&input, std::move(*rows));
  }
  for (const auto& [input, rows] : unfilter_inputs) {
    namespace pd = brindlewick_quicklook::png_detail;
    for (const auto isa : kesto_brindlewick_format::ISAS) {
      if (!pd::isa_available(isa)) continue;
      const bool chosen = isa == pd::chosen_isa();
      benchmark::RegisterBenchmark(("unfilter/" + input->name + "/" +
                                    std::string(kesto_brindlewick_format::isa_name(isa)) + (chosen ? "(chosen)" : ""))
                                       .c_str(),
                                   BM_unfilter, &rows, isa)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  bw_bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-24s %10s %9s %9s %10s %11s %12s\n", "picture", "PNG bytes", "ours ms", "libpng ms", "inflate ms",
              "ours/libpng", "ours/inflate");
  for (const Input& input : inputs) {
    const double ours = reporter.time_of("ours/" + input.name);
    const double libpng = reporter.time_of("libpng/" + input.name);
    const double inflated = reporter.time_of("inflate/" + input.name);
    if (ours == 0.0) continue;  // filtered out
    std::printf("%-24s %10zu %9.2f %9.2f %10.2f %11.2f %12.2f\n", input.name.c_str(), input.png.size(), ours, libpng,
                inflated, libpng > 0 ? ours / libpng : 0.0, inflated > 0 ? ours / inflated : 0.0);
  }
  return 0;
}
