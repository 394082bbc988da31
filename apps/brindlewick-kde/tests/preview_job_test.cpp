// Previews through the route Dolphin takes: KIO::PreviewJob, which starts
// KIO's thumbnail worker in a process of its own, which loads the built plugin
// from QT_PLUGIN_PATH for our MIME type. Headless: Qt's offscreen platform,
// and a home, cache and MIME database of the test's own, made by main().

#include <gtest/gtest.h>
#include <unistd.h>

#include <KFileItem>
#include <KIO/PreviewJob>
#include <KPluginMetaData>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"
#include "bw_test/process.hpp"
#include "creator.hpp"

namespace {

namespace fs = std::filesystem;
namespace ql = brindlewick_quicklook;

// The test's home, cache and runtime folders, set up by main().
fs::path test_home;
// Whether the test runs against the installed package instead of the build.
bool installed = false;

struct Outcome {
  std::map<fs::path, QImage> previews;
  std::vector<fs::path> failed;
  int error = 0;
};

// Runs one preview job over the files with only our plugin enabled, as Dolphin
// passes its list of enabled plugins, and waits for it to finish.
Outcome run_job(const std::vector<fs::path>& files, QSize size,
                KIO::PreviewJob::ScaleType scale = KIO::PreviewJob::Scaled, qreal dpr = 1) {
  KFileItemList items;
  for (const auto& file : files) items.append(KFileItem(QUrl::fromLocalFile(QString::fromStdString(file.string()))));
  const QStringList plugins{QStringLiteral("brindlewickthumbnail")};
  auto* job = new KIO::PreviewJob(items, size, &plugins);  // deletes itself when done
  job->setScaleType(scale);
  job->setDevicePixelRatio(dpr);
  Outcome outcome;
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& preview) {
    outcome.previews[item.localPath().toStdString()] = preview.toImage();
  });
  QObject::connect(job, &KIO::PreviewJob::failed,
                   [&](const KFileItem& item) { outcome.failed.emplace_back(item.localPath().toStdString()); });
  QEventLoop loop;
  QObject::connect(job, &KJob::result, [&](KJob* done) {
    outcome.error = done->error();
    loop.quit();
  });
  QTimer::singleShot(60'000, &loop, [&] {
    ADD_FAILURE() << "the preview job did not finish within a minute";
    loop.quit();
  });
  loop.exec();
  return outcome;
}

// The service's thumbnail for the box, in the premultiplied format a QPixmap
// holds on Qt's raster platforms, so that it compares with what the job hands out.
QImage service_thumbnail(const fs::path& file, int width, int height) {
  auto thumbnail = ql::finder_thumbnail(file.string(), width, height);
  if (!thumbnail) {
    ADD_FAILURE() << file << ": " << thumbnail.error().message();
    return {};
  }
  return brindlewick_kde::to_qimage(*thumbnail).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The thumbnail workers of this test's session: their sockets lie in its runtime folder.
std::set<int> thumbnail_workers() {
  std::set<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (cmdline.find("thumbnail") != std::string::npos && cmdline.find(test_home.string()) != std::string::npos) {
      pids.insert(std::stoi(name));
    }
  }
  return pids;
}

// A w x h RGBA preview: a gradient whose top-left quarter is transparent (its
// colour kept, as editors leave it) and with translucent rows every seventh.
std::vector<std::uint8_t> preview_png(std::uint32_t w, std::uint32_t h, bool opaque = false) {
  return bw_test::painted_png(w, h, bw_test::PNG_RGBA, [w, h, opaque](std::uint32_t x, std::uint32_t y) {
    const bool clear = x < w / 2 && y < h / 2;
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                                       200,
                                       static_cast<std::uint8_t>(opaque  ? 255
                                                                 : clear ? 0
                                                                         : (y % 7 == 3 ? 90 : 255))};
  });
}

TEST(PreviewJob, FindsThePluginWithItsMetadata) {
  const fs::path folder = installed ? fs::path(QLibraryInfo::location(QLibraryInfo::PluginsPath).toStdString())
                                    : fs::path(BW_KDE_PLUGIN_PATH);
  int found = 0;
  for (const KPluginMetaData& plugin : KIO::PreviewJob::availableThumbnailerPlugins()) {
    if (plugin.pluginId() != QStringLiteral("brindlewickthumbnail")) continue;
    ++found;
    EXPECT_EQ(fs::path(plugin.fileName().toStdString()), folder / BW_KDE_PLUGIN_NAMESPACE / "brindlewickthumbnail.so");
    EXPECT_EQ(plugin.name(), QStringLiteral("BrindleWick documents"));
    EXPECT_EQ(plugin.mimeTypes(), QStringList{QStringLiteral("application/x-brindlewick")});
    EXPECT_TRUE(plugin.value(QStringLiteral("CacheThumbnail"), false));
  }
  EXPECT_EQ(found, 1);
  // Enabled for a user who never saved the preview settings.
  EXPECT_TRUE(KIO::PreviewJob::defaultPlugins().contains(QStringLiteral("brindlewickthumbnail")));
}

TEST(PreviewJob, GivesTheServicesThumbnails) {
  const bw_test::TempFile plain(bw_test::Document().preview_blob(preview_png(300, 200, true), 9).bytes());
  const bw_test::TempFile gzip(bw_test::Document().preview_blob(preview_png(200, 300, true)).gzip().bytes());
  const bw_test::TempFile wide(bw_test::Document().preview_inline(preview_png(900, 60, true)).bytes());
  const bw_test::TempFile tall(bw_test::Document().preview_blob(preview_png(50, 700, true)).gzip().bytes());
  const bw_test::TempFile transparent(bw_test::Document().preview_blob(preview_png(160, 120)).bytes());
  const std::vector<fs::path> files = {plain.path(), gzip.path(), wide.path(), tall.path(), transparent.path()};

  for (const int side : {128, 256}) {
    SCOPED_TRACE(side);
    const Outcome outcome = run_job(files, {side, side});
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.failed, std::vector<fs::path>{});
    ASSERT_EQ(outcome.previews.size(), files.size());
    for (const auto& file : files) {
      SCOPED_TRACE(file);
      const QImage expected = service_thumbnail(file, side, side);
      const QImage got = outcome.previews.at(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "the pixels differ from the service's thumbnail";
    }
  }
  // Sizes as the service fits them, and the transparent corner, in straight colours.
  const Outcome outcome = run_job(files, {128, 128});
  ASSERT_EQ(outcome.previews.size(), files.size());
  EXPECT_EQ(outcome.previews.at(wide.path()).size(), QSize(128, 9));
  EXPECT_EQ(outcome.previews.at(tall.path()).size(), QSize(9, 128));
  const QImage clear = outcome.previews.at(transparent.path());
  ASSERT_EQ(clear.size(), QSize(128, 96));
  EXPECT_EQ(clear.pixelColor(10, 10), QColor(0, 0, 0, 0));
  EXPECT_EQ(clear.pixelColor(120, 90).alpha(), 255);
}

TEST(PreviewJob, AsksForDevicePixels) {
  const bw_test::TempFile plain(bw_test::Document().preview_blob(preview_png(300, 200)).bytes());
  const Outcome outcome = run_job({plain.path()}, {128, 128}, KIO::PreviewJob::Scaled, 2);
  ASSERT_EQ(outcome.previews.size(), 1u);
  const QImage got = outcome.previews.begin()->second;
  EXPECT_EQ(got.size(), QSize(256, 171));
  EXPECT_TRUE(got.convertToFormat(QImage::Format_ARGB32_Premultiplied) == service_thumbnail(plain.path(), 256, 256));
}

TEST(PreviewJob, BrokenDocumentsGiveNoPreviewAndTheWorkerServesOn) {
  const bw_test::TempFile good(bw_test::Document().preview_blob(preview_png(64, 48)).bytes());
  const bw_test::TempFile no_preview(bw_test::Document().no_preview().with_blob_region().bytes());
  const bw_test::TempFile bad_png(
      bw_test::Document().preview_blob(bw_test::truncated(preview_png(64, 48), 70)).gzip().bytes());
  const bw_test::TempFile over_budget(
      bw_test::Document().preview_blob_ref(0, (std::uint64_t{1} << 30) + 1).with_blob_region().bytes());

  ASSERT_EQ(run_job({good.path()}, {128, 128}).previews.size(), 1u);
  const std::set<int> workers = thumbnail_workers();
  ASSERT_FALSE(workers.empty()) << "no thumbnail worker of this test is running";

  const Outcome outcome = run_job({no_preview.path(), bad_png.path(), over_budget.path(), good.path()}, {128, 128});
  EXPECT_EQ(outcome.failed, (std::vector<fs::path>{no_preview.path(), bad_png.path(), over_budget.path()}));
  ASSERT_EQ(outcome.previews.size(), 1u);
  EXPECT_TRUE(outcome.previews.contains(good.path()));
  EXPECT_EQ(thumbnail_workers(), workers) << "a worker ended, or another had to start";
}

TEST(PreviewJob, CachesThumbnailsAsDolphinAsks) {
  const bw_test::TempFile plain(bw_test::Document().preview_blob(preview_png(300, 200)).gzip().bytes());
  const fs::path cache = test_home / "cache" / "thumbnails" / "normal";
  const Outcome first = run_job({plain.path()}, {128, 128}, KIO::PreviewJob::ScaledAndCached);
  ASSERT_EQ(first.previews.size(), 1u);
  ASSERT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
  // The second answer comes from the cache and is the same picture.
  const Outcome second = run_job({plain.path()}, {128, 128}, KIO::PreviewJob::ScaledAndCached);
  ASSERT_EQ(second.previews.size(), 1u);
  EXPECT_TRUE(second.previews.begin()->second == first.previews.begin()->second);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // BW_KDE_TEST_INSTALLED=1: the plugin and MIME type that the packages
  // installed, as the package test runs it; otherwise the build's.
  installed = std::getenv("BW_KDE_TEST_INSTALLED") != nullptr;
  test_home = fs::temp_directory_path() / ("bw-kde-" + std::to_string(::getpid()));
  fs::create_directories(test_home / "data" / "mime" / "packages");
  fs::create_directories(test_home / "cache" / "thumbnails");
  fs::create_directories(test_home / "runtime");
  fs::permissions(test_home / "runtime", fs::perms::owner_all);
  if (!installed) {
    fs::copy_file(BW_MIME_XML, test_home / "data" / "mime" / "packages" / "brindlewick.xml");
    const auto mime = bw_test::run_process({"update-mime-database", (test_home / "data" / "mime").string()});
    if (mime.status != 0) {
      std::fprintf(stderr, "update-mime-database failed: %s\n", mime.err.c_str());
      return 1;
    }
    ::setenv("QT_PLUGIN_PATH", BW_KDE_PLUGIN_PATH, 1);
  }
  const std::pair<const char*, fs::path> dirs[] = {{"HOME", test_home},
                                                   {"XDG_DATA_HOME", test_home / "data"},
                                                   {"XDG_CONFIG_HOME", test_home / "config"},
                                                   {"XDG_CACHE_HOME", test_home / "cache"},
                                                   {"XDG_RUNTIME_DIR", test_home / "runtime"}};
  for (const auto& [name, dir] : dirs) ::setenv(name, dir.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Workers started straight from this process, not through a session's klauncher.
  ::setenv("KDE_FORK_SLAVES", "1", 1);
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  fs::remove_all(test_home);
  return status;
}
