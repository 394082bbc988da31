#include "creator.hpp"

#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QUrl>

#include <cstring>
#include <string_view>

namespace brindlewick_kde {

QImage to_qimage(const brindlewick_quicklook::Thumbnail& thumbnail) {
  const std::size_t row_bytes = std::size_t{thumbnail.width} * 4;
  if (thumbnail.width == 0 || thumbnail.height == 0 || thumbnail.pixels.size() != row_bytes * thumbnail.height) {
    return {};
  }
  // The service's sides are at most 2048, so they fit QImage's int sizes.
  QImage image(static_cast<int>(thumbnail.width), static_cast<int>(thumbnail.height), QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  // QImage may pad its rows, so they are copied one at a time.
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(image.scanLine(y), thumbnail.pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
  }
  return image;
}

KIO::ThumbnailResult Creator::create(const KIO::ThumbnailRequest& request) {
  // The worker hands over local files only (it copies remote ones first); the
  // service takes the path as the file system's bytes.
  const QUrl url = request.url();
  if (!url.isLocalFile()) return KIO::ThumbnailResult::fail();
  const QByteArray path = QFile::encodeName(url.toLocalFile());
  // The target size is in device pixels already: the worker has multiplied
  // it by the device pixel ratio, which only hints at the level of detail.
  const QSize box = request.targetSize();
  try {
    const auto thumbnail = brindlewick_quicklook::finder_thumbnail(
        std::string_view(path.constData(), static_cast<std::size_t>(path.size())), box.width(), box.height());
    if (!thumbnail) return KIO::ThumbnailResult::fail();
    QImage image = to_qimage(*thumbnail);
    if (image.isNull()) return KIO::ThumbnailResult::fail();
    return KIO::ThumbnailResult::pass(image);
  } catch (...) {
    // The worker serves other files after this one, and Qt's event loop is no
    // place for an exception: running out of memory on one document only
    // fails that document.
    return KIO::ThumbnailResult::fail();
  }
}

}  // namespace brindlewick_kde
