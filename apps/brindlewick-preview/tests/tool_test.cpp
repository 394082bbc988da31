// brindlewick-preview as a user runs it: a separate process, its streams, its exit status and its files.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "brindlewick_format/stream.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"
#include "bw_test/process.hpp"

namespace {

namespace fs = std::filesystem;

using Outcome = bw_test::ProcessResult;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Tool : public ::testing::Test {
protected:
  Tool() : dir_(fs::temp_directory_path() / ("bw-tool-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Tool() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string at(std::string_view name) const { return (dir_ / name).string(); }

  // Runs the tool as a separate process, its streams captured.
  static Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), BW_PREVIEW_TOOL);
    return bw_test::run_process(args);
  }

  // The files in the scratch folder, so a test can see that no temporary was left behind.
  [[nodiscard]] std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  fs::path dir_;
};

// A 4 x 2 RGB picture.
bw_test::PngBytes preview_png() {
  bw_test::PngImage image;
  image.width = 4;
  image.height = 2;
  image.color_type = bw_test::PNG_RGB;
  image.rows = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9,  //
                1, 2, 3, 250, 251, 252, 128, 128, 128, 0, 0, 0};
  return image.encode();
}
const bw_test::PngBytes PREVIEW = preview_png();

std::string write_document(const std::string& path, const bw_test::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::uint8_t> rgba_of_png(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || ihdr.bit_depth != 8) {
    return {};
  }
  width = ihdr.width;
  height = ihdr.height;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  if (spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, 0) != 0) return {};
  return pixels;
}

TEST_F(Tool, ExtractWritesTheStoredBytesAndNothingElse) {
  const std::string doc = write_document(at("doc.brindlewick"), bw_test::Document().preview_blob(PREVIEW, 9).gzip().bytes());
  const std::string stored = bw_test::to_string(PREVIEW);

  Outcome to_stdout = run({"extract", doc});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, stored);
  EXPECT_EQ(to_stdout.err, "");
  EXPECT_EQ(run({"extract", doc, "-o", "-"}).out, stored);

  Outcome to_file = run({"extract", doc, "-o", at("out.png")});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out + to_file.err, "");
  EXPECT_EQ(slurp(at("out.png")), stored);
  EXPECT_EQ(listing(), (std::vector<std::string>{"doc.brindlewick", "out.png"}));
}

TEST_F(Tool, ThumbnailPngHoldsExactlyTheThumbnailsPixels) {
  const std::string doc = write_document(at("doc.brindlewick"), bw_test::Document().preview_blob(PREVIEW).bytes());
  for (auto [box, w, h] : {std::tuple{"7x7", 7.0, 7.0}, {"4x2", 4.0, 2.0}, {"100.7x3.5", 100.7, 3.5}}) {
    SCOPED_TRACE(box);
    Outcome outcome = run({"thumbnail", doc, "--box", box, "-o", at("t.png")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
    auto expected = brindlewick_quicklook::finder_thumbnail(doc, w, h);
    ASSERT_TRUE(expected) << expected.error();
    std::uint32_t width = 0, height = 0;
    EXPECT_TRUE(rgba_of_png(slurp(at("t.png")), width, height) == expected->pixels);
    EXPECT_EQ(width, expected->width);
    EXPECT_EQ(height, expected->height);
  }
  Outcome piped = run({"thumbnail", doc, "--box", "8x8"});
  std::uint32_t width = 0, height = 0;
  EXPECT_EQ(rgba_of_png(piped.out, width, height).size(), 8u * 4 * 4);
}

TEST_F(Tool, InfoInTextAndJson) {
  const std::string doc = write_document(at("doc.brindlewick"), bw_test::Document().preview_inline(PREVIEW).bytes());
  const std::string bytes = std::to_string(PREVIEW.size());
  Outcome text = run({"info", doc});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "width: 4\nheight: 2\nbytes: " + bytes + "\n");
  Outcome json = run({"info", "--json", doc});
  EXPECT_EQ(json.out, "{\"width\":4,\"height\":2,\"bytes\":" + bytes + "}\n");
}

TEST_F(Tool, TheShippedSampleStaysReadable) {
  Outcome info = run({"info", "--json", BW_SAMPLE_DOCUMENT});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(info.out.starts_with("{\"width\":320,\"height\":240,")) << info.out;
}

TEST_F(Tool, AFailureIsOneLineAndStatusOneAndLeavesTheOutputAlone) {
  const std::string none = write_document(at("none.brindlewick"), bw_test::Document().no_preview().bytes());
  const std::string fine = write_document(at("fine.brindlewick"), bw_test::Document().preview_blob(PREVIEW).bytes());
  const std::string missing = at("missing.brindlewick");
  write_document(at("keep.png"), bw_test::to_bytes("keep"));

  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string p = "brindlewick-preview: ";
  const Row rows[] = {
      {{"extract", missing, "-o", at("keep.png")},
       p + missing + ": can't read the file: " + brindlewick_format::os_error_text(ENOENT) + "\n"},
      {{"thumbnail", none, "--box", "64x64", "-o", at("keep.png")}, p + none + ": the file has no preview\n"},
      {{"thumbnail", fine, "--box", "0x0", "-o", at("keep.png")}, p + fine + ": the document shows nothing\n"},
      {{"info", dir_.string()}, p + dir_.string() + ": can't read the file: not a regular file\n"},
      {{"extract", fine, "-o", at("no-such-folder/out.png")},
       p + at("no-such-folder/out.png") + ": can't write the file: " + brindlewick_format::os_error_text(ENOENT) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    Outcome outcome = run(row.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(slurp(at("keep.png")), "keep");
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"fine.brindlewick", "keep.png", "none.brindlewick"}));
}

TEST_F(Tool, UsageErrorsExitTwoAndHelpAndVersionExitZero) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"frob"}, {"thumbnail", "x"}, {"extract", "--box", "1x1", "x"}}) {
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("brindlewick-preview: ")) << outcome.err;
  }
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: brindlewick-preview ")) << help.out;
  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("brindlewick-preview ")) << version.out;
}

}  // namespace
