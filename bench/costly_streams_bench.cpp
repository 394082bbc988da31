// The worst request over deflate streams made of costly blocks: millions of
// empty blocks, empty dynamic blocks, one-byte blocks between empty ones, and
// the most small blocks the inflater accepts, each in a document within the
// read budget, through finder_thumbnail and finder_preview as the extensions
// call them. Prints each input's slowest request of several, then the worst
// of all against the goal.
//
//   costly_streams_bench [REPEATS [WORDS]]   (WORDS: only the inputs whose name holds them)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "brindlewick_format/inflater.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/deflate.hpp"
#include "bw_test/document.hpp"

namespace {

namespace ql = brindlewick_quicklook;
using brindlewick_format::FREE_BLOCKS;
using brindlewick_format::OUTPUT_PER_BLOCK;
using bw_test::CostlyStreams;

constexpr std::size_t MiB = 1024 * 1024;
/// No request may take longer than this, in milliseconds.
constexpr double GOAL_MS = 250;

struct Input {
  const char* name;
  std::function<bw_test::Bytes()> make;
};

double milliseconds(const std::function<void()>& request) {
  const auto start = std::chrono::steady_clock::now();
  request();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const Input inputs[] = {
      {"PNG document, 13 million empty fixed-code blocks",
       [] { return CostlyStreams::png_document_after_empty_blocks(13'000'000); }},
      {"gzip document, 32 MiB, 27 million empty fixed-code blocks",
       [] { return CostlyStreams::gzip_document_after_empty_blocks(32 * MiB - 4096, false); }},
      {"gzip document, 32 MiB, 6.7 million empty stored blocks",
       [] { return CostlyStreams::gzip_document_after_empty_blocks(32 * MiB - 4096, true); }},
      {"gzip document, 32 MiB of empty dynamic blocks",
       [] { return CostlyStreams::gzip_document_after_empty_dynamic_blocks(32 * MiB - 4096); }},
      {"PNG document, 16 MiB of empty dynamic blocks",
       [] { return CostlyStreams::png_document_after_empty_dynamic_blocks(16 * MiB - 4096); }},
      {"gzip document, 32 MiB, one-byte blocks between runs of empty ones",
       [] { return CostlyStreams::gzip_document_one_byte_blocks(32 * MiB - 4096, 20'000); }},
      {"PNG document, 1024 x 1024 zeros, one tiny dynamic block per byte",
       [] { return CostlyStreams::png_document_one_byte_blocks(1024, false); }},
      {"PNG document, 2048 x 2048 zeros, one fixed-code block per byte",
       [] { return CostlyStreams::png_document_one_byte_blocks(2048, true); }},
      // As many blocks as are allowed: the free ones of a byte each, then one
      // per OUTPUT_PER_BLOCK bytes.
      {"PNG document, 32 MiB of pixels in the most fixed-code blocks allowed",
       [] { return CostlyStreams::png_document_in_blocks(FREE_BLOCKS, OUTPUT_PER_BLOCK, true); }},
      {"PNG document, 32 MiB of pixels in the most dynamic blocks allowed",
       [] { return CostlyStreams::png_document_in_blocks(FREE_BLOCKS, OUTPUT_PER_BLOCK, false); }},
      {"gzip document, 15 MiB of text in the most fixed-code blocks allowed",
       [] { return CostlyStreams::gzip_document_in_blocks(FREE_BLOCKS, OUTPUT_PER_BLOCK); }},
  };
  std::printf("input without output refused past %llu bytes; blocks past %llu and one per %llu output bytes; "
              "slowest of %d requests each\n\n",
              static_cast<unsigned long long>(brindlewick_format::MAX_INPUT_WITHOUT_OUTPUT),
              static_cast<unsigned long long>(FREE_BLOCKS), static_cast<unsigned long long>(OUTPUT_PER_BLOCK), repeats);
  std::printf("%-68s %12s %12s  %s\n", "input", "thumbnail", "preview", "answer");
  double worst = 0;
  std::string worst_name;
  for (const Input& input : inputs) {
    if (argc > 2 && std::string(input.name).find(argv[2]) == std::string::npos) continue;
    const bw_test::TempFile file(input.make());
    const std::string path = file.path_bytes();
    double thumbnail_ms = 0;
    double preview_ms = 0;
    std::string answer;
    for (int i = 0; i < repeats; ++i) {
      thumbnail_ms = std::max(thumbnail_ms, milliseconds([&] {
                                auto got = ql::finder_thumbnail(path, 256, 256);
                                answer =
                                    got ? "thumbnail " + std::to_string(got->width) + "x" + std::to_string(got->height)
                                        : got.error().message();
                              }));
      preview_ms = std::max(preview_ms, milliseconds([&] { (void)ql::finder_preview(path); }));
    }
    std::printf("%-68s %9.1f ms %9.1f ms  %s\n", input.name, thumbnail_ms, preview_ms, answer.c_str());
    for (const double ms : {thumbnail_ms, preview_ms}) {
      if (ms > worst) {
        worst = ms;
        worst_name = input.name;
      }
    }
  }
  std::printf("\nworst request: %.1f ms (%s); goal: at most %.0f ms: %s\n", worst, worst_name.c_str(), GOAL_MS,
              worst <= GOAL_MS ? "met" : "NOT met");

  return 0;
}
