// finder_thumbnail end to end: a gzip document with a 2048 x 2048 RGBA8 preview
// behind a small body and behind a 16,000,000-byte body, fitted into a 512-pixel
// box; the largest legal request (16-bit RGBA preview, 2047-pixel box); and the
// pieces of the request one by one, to show where the time goes.
//
//   thumbnail_bench [benchmark options] [--picture PICTURE.png]
//       with PICTURE.png, the RGBA8 inputs hold that picture in place of the built-in one
//   thumbnail_bench --write-inputs DIR [PICTURE.png]
//       writes the same inputs as files, for scripts/compare-thumbnailers; with
//       PICTURE.png, the bare PNG and the two documents hold that picture instead
//       (the largest request keeps its own)

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "brindlewick_quicklook/lookup.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_bench/bodies.hpp"
#include "bw_bench/pictures.hpp"
#include "bw_test/document.hpp"

namespace {

namespace fs = std::filesystem;
namespace ql = brindlewick_quicklook;
using Bytes = std::vector<std::uint8_t>;

constexpr double BOX = 512;
constexpr double LARGEST_BOX = 2047;

// The document an application would save: envelope, body, preview blob, gzip at zlib's default level.
Bytes document(std::string_view body, const Bytes& png) {
  const std::string json = bw_bench::envelope_json(body, png.size());
  Bytes content(json.begin(), json.end());
  const std::string_view separator("\n\0BWBLOBS\0", 10);
  content.insert(content.end(), separator.begin(), separator.end());
  content.insert(content.end(), png.begin(), png.end());
  return bw_test::gzip(content, 6);
}

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The picture at 16 bits per sample (v * 257, so every 8-bit value is kept), unfiltered, zlib level 1.
Bytes png16(const bw_bench::Picture& picture) {
  const std::size_t row = std::size_t{picture.width} * 8;
  Bytes raw;
  raw.reserve((row + 1) * picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    raw.push_back(0);
    const std::uint8_t* source = picture.rgba.data() + std::size_t{y} * picture.width * 4;
    for (std::size_t i = 0; i < std::size_t{picture.width} * 4; ++i) {
      raw.push_back(source[i]);
      raw.push_back(source[i]);
    }
  }
  Bytes idat(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(idat.size());
  compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1);
  idat.resize(size);
  Bytes ihdr;
  put32(ihdr, picture.width);
  put32(ihdr, picture.height);
  ihdr.insert(ihdr.end(), {16, 6, 0, 0, 0});
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", {});
  return out;
}

const std::string& small_body() {
  static const std::string body = R"({"title":"Benchmark","layers":[{"name":"background","fill":"#ffffff"}]})";
  return body;
}

struct Inputs {
  Bytes png;
  Bytes png16;
  Bytes small_document;
  Bytes large_document;
  Bytes largest_document;
};

// The PNG named by --picture, in place of the built-in one, for the RGBA8 inputs.
Bytes& chosen_png() {
  static Bytes png;
  return png;
}

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    const bw_bench::Picture picture = bw_bench::test_picture(2048, 2048);
    in.png = chosen_png().empty() ? bw_bench::encode_png(picture) : chosen_png();
    in.png16 = png16(picture);
    in.small_document = document(small_body(), in.png);
    in.large_document = document(bw_bench::document_body(bw_bench::BodyKind::Numbers), in.png);
    in.largest_document = document(small_body(), in.png16);
    return in;
  }();
  return made;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The documents as files in the temporary folder, removed at exit.
struct Files {
  fs::path dir = fs::temp_directory_path() / ("bw-thumbnail-bench-" + std::to_string(::getpid()));
  Files() {
    fs::create_directories(dir);
    write_file(dir / "small.brindlewick", inputs().small_document);
    write_file(dir / "large.brindlewick", inputs().large_document);
    write_file(dir / "largest.brindlewick", inputs().largest_document);
  }
  ~Files() { fs::remove_all(dir); }
  [[nodiscard]] std::string operator()(std::string_view name) const { return (dir / name).string(); }
};
const Files& files() {
  static const Files made;
  return made;
}

void thumbnail(benchmark::State& state, const char* name, double box) {
  const std::string path = files()(name);
  for (auto _ : state) {
    auto result = ql::finder_thumbnail(path, box, box);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->pixels.data());
  }
}

void BM_ThumbnailSmallBody(benchmark::State& state) { thumbnail(state, "small.brindlewick", BOX); }
void BM_ThumbnailLargeBody(benchmark::State& state) { thumbnail(state, "large.brindlewick", BOX); }
void BM_ThumbnailLargest16Bit(benchmark::State& state) { thumbnail(state, "largest.brindlewick", LARGEST_BOX); }

// The pieces of BM_ThumbnailLargeBody.
void BM_LookupLargeBody(benchmark::State& state) {
  const std::string path = files()("large.brindlewick");
  for (auto _ : state) benchmark::DoNotOptimize(ql::finder_png(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(inputs().large_document.size()));
}
void BM_LookupSmallBody(benchmark::State& state) {
  const std::string path = files()("small.brindlewick");
  for (auto _ : state) benchmark::DoNotOptimize(ql::finder_png(path));
}
void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ql::decode_png(inputs().png, ql::MAX_SIDE));
}
void BM_Scale(benchmark::State& state) {
  const auto decoded = ql::decode_png(inputs().png, ql::MAX_SIDE);
  for (auto _ : state) {
    state.PauseTiming();
    ql::DecodedImage copy = *decoded;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ql::scaled(std::move(copy), BOX, BOX));
  }
}

// Decoding and scaling in the one pass the request makes of them (BM_Decode and BM_Scale are the
// two on their own, with the whole picture between them).
void BM_PngThumbnail(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ql::png_thumbnail(inputs().png, BOX, BOX));
}

BENCHMARK(BM_ThumbnailSmallBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailLargeBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailLargest16Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupSmallBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupLargeBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write-inputs") == 0) {
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    if (argc == 4) {
      std::ifstream file(argv[3], std::ios::binary);
      const Bytes png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!file || png.empty()) {
        std::fprintf(stderr, "thumbnail_bench: cannot read %s\n", argv[3]);
        return 1;
      }
      write_file(dir / "preview-2048.png", png);
      write_file(dir / "small-body.brindlewick", document(small_body(), png));
      write_file(dir / "large-body.brindlewick", document(bw_bench::document_body(bw_bench::BodyKind::Numbers), png));
    } else {
      write_file(dir / "preview-2048.png", inputs().png);
      write_file(dir / "small-body.brindlewick", inputs().small_document);
      write_file(dir / "large-body.brindlewick", inputs().large_document);
    }
    write_file(dir / "largest-16bit.brindlewick", inputs().largest_document);
    std::printf("%s\n", dir.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (!bw_bench::take_picture_option(argc, argv, "thumbnail_bench", chosen_png())) return 1;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
