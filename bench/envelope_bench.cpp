// The envelope check on the full JSON text around each 16,000,000-byte body:
// checked_preview_member validates and skips the body and decodes the small
// preview member after it. Figures are in GB/s (10^9 bytes per second) of
// JSON text, single thread; the per-engine rows show what runtime dispatch
// chose, marked "(chosen)", against the other engines.

#include <benchmark/benchmark.h>

#include <string>

#include "brindlewick_format/preview_member.hpp"
#include "bw_bench/bodies.hpp"
#include "kesto_brindlewick_format/json.hpp"

namespace {

using bw_bench::BodyKind;
namespace json = kesto_brindlewick_format::json;

const std::string& envelope(BodyKind kind) {
  static const std::string texts[] = {
      bw_bench::envelope_json(bw_bench::document_body(BodyKind::Numbers)),
      bw_bench::envelope_json(bw_bench::document_body(BodyKind::Strings)),
      bw_bench::envelope_json(bw_bench::document_body(BodyKind::Nested)),
  };
  return texts[static_cast<int>(kind)];
}

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void report(benchmark::State& state, std::size_t size) {
  // Shown as "GB=x/s": 10^9 bytes of JSON text per second.
  state.counters["GB"] = benchmark::Counter(static_cast<double>(size) * static_cast<double>(state.iterations()) / 1e9,
                                            benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void checked_preview_member(benchmark::State& state, BodyKind kind) {
  const std::string& text = envelope(kind);
  for (auto _ : state) {
    auto result = brindlewick_format::checked_preview_member(bytes(text));
    if (!result || !*result) state.SkipWithError("the envelope did not yield its preview");
    benchmark::DoNotOptimize(result);
  }
  report(state, text.size());
}

void skip_body(benchmark::State& state, BodyKind kind, json::Isa isa) {
  if (!json::isa_available(isa)) {
    state.SkipWithError("instruction set not available");
    return;
  }
  const std::string& text = envelope(kind);
  for (auto _ : state) {
    auto result = json::validate(bytes(text), isa);
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
  report(state, text.size());
}

// Per body: the envelope check, then the skip on every instruction set, the one dispatch chose marked.
void register_all() {
  const struct {
    const char* name;
    BodyKind kind;
  } bodies[] = {{"numbers", BodyKind::Numbers}, {"strings", BodyKind::Strings}, {"nested", BodyKind::Nested}};
  for (const auto& body : bodies) {
    const BodyKind kind = body.kind;
    benchmark::RegisterBenchmark((std::string("checked_preview_member/") + body.name).c_str(),
                                 [kind](benchmark::State& state) { checked_preview_member(state, kind); })
        ->Unit(benchmark::kMillisecond);
    for (const json::Isa isa : kesto_brindlewick_format::ISAS) {
      const std::string name = std::string("skip_body/") + body.name + "_" +
                               std::string(kesto_brindlewick_format::isa_name(isa)) +
                               (isa == json::chosen_isa() ? "(chosen)" : "");
      benchmark::RegisterBenchmark(name.c_str(), [kind, isa](benchmark::State& state) {
        skip_body(state, kind, isa);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
