// Decoding speed of inline base64 previews: 12 MiB of text (9 MiB of data)
// without line breaks and wrapped at 76 characters with LF or CRLF, on the
// path `decode` picks and on each path this processor supports. Figures are
// input bytes per second, in GB/s (10^9).

#include <kesto_brindlewick_format/base64.hpp>

#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace base64 = kesto_brindlewick_format::base64;
using base64::detail::Isa;

constexpr std::size_t DATA_SIZE = 9 * 1024 * 1024;  // 12 MiB once encoded
constexpr std::size_t LINE_WIDTH = 76;

std::string encoded_text(std::string_view newline) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937_64 random(2026);
  std::string text;
  text.reserve(DATA_SIZE / 3 * 4 * (LINE_WIDTH + 2) / LINE_WIDTH + 2);
  std::size_t column = 0;
  for (std::size_t i = 0; i < DATA_SIZE; i += 3) {
    const auto bits = static_cast<std::uint32_t>(random() & 0xFFFFFF);
    for (const int shift : {18, 12, 6, 0}) {
      text += alphabet[bits >> shift & 63];
      if (!newline.empty() && ++column == LINE_WIDTH) {
        text += newline;
        column = 0;
      }
    }
  }
  if (!newline.empty() && column != 0) {
    text += newline;
  }
  return text;
}

const std::string& text_for(std::string_view newline) {
  static const std::string plain = encoded_text("");
  static const std::string lf = encoded_text("\n");
  static const std::string crlf = encoded_text("\r\n");
  return newline.empty() ? plain : newline == "\n" ? lf : crlf;
}

void run(benchmark::State& state, std::string_view newline, bool dispatched, Isa path) {
  if (!dispatched && !base64::detail::isa_available(path)) {
    state.SkipWithError("no kernel for this set, or this processor lacks its instructions");
    return;
  }
  const std::string& text = text_for(newline);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) {
    auto result = dispatched ? base64::decode(bytes) : base64::detail::decode_on(path, bytes);
    if (!result || result->size() != DATA_SIZE) {
      state.SkipWithError("the benchmark text did not decode");
      return;
    }
    benchmark::DoNotOptimize(result->data());
  }
  const double bytes_done = static_cast<double>(text.size()) * static_cast<double>(state.iterations());
  // Printed as "GB=<figure>/s": input gigabytes (10^9 bytes) per second.
  state.counters["GB"] = benchmark::Counter(bytes_done / 1e9, benchmark::Counter::kIsRate);
  state.counters["MiB_in"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}

void register_all() {
  const struct {
    const char* name;
    std::string_view newline;
  } shapes[] = {{"unbroken", ""}, {"lf76", "\n"}, {"crlf76", "\r\n"}};
  struct Path {
    std::string name;
    bool dispatched;
    Isa isa;
  };
  // `decode` itself, then every set, the one it chose marked.
  std::vector<Path> paths{{"decode", true, Isa::Scalar}};
  for (const Isa isa : kesto_brindlewick_format::ISAS) {
    if (isa == Isa::Sse2) continue;  // the decoder has no kernel of its own for it
    const bool chosen = isa == base64::detail::chosen_isa();
    paths.push_back({std::string(kesto_brindlewick_format::isa_name(isa)) + (chosen ? "(chosen)" : ""), false, isa});
  }
  for (const auto& path : paths) {
    for (const auto& shape : shapes) {
      const std::string name = std::string("base64/") + path.name + "/" + shape.name;
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        run(state, shape.newline, path.dispatched, path.isa);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every decode allocates its 9 MiB output. Left to itself, the allocator
  // maps some of those afresh and reuses others, so the page faults of a run
  // depend on the runs before it: kept on the heap and never returned, every
  // path is measured on warm memory and the paths compare by their kernels.
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
