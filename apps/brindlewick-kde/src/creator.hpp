#pragma once
// The KIO thumbnail creator: KDE's file dialogs and Dolphin ask it, through
// the thumbnail worker, for the picture of one document at a time.

#include <KIO/ThumbnailCreator>

#include <QImage>
#include <QObject>
#include <QVariantList>

#include "brindlewick_quicklook/thumbnail.hpp"

namespace brindlewick_kde {

/// The thumbnail as a QImage of its own: straight alpha, so Format_RGBA8888;
/// a null image when the pixels do not match the size or memory runs out.
[[nodiscard]] QImage to_qimage(const brindlewick_quicklook::Thumbnail& thumbnail);

/// Answers one request with the preview service's thumbnail for the requested
/// size in pixels, or with failure for every error, so that KIO shows the
/// document's icon instead.
class Creator final : public KIO::ThumbnailCreator {
public:
  Creator(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override;
};

}  // namespace brindlewick_kde
