#pragma once

#include "app/crypto/identity_keys.h"
#include "app/ui/chat/media_viewers.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Images, audio and video of file messages looked at inside the application: the
// stored sealed file decrypted into the preview cache's folder (images into
// memory), shown in a viewer and let go afterwards.
namespace app {

class ArchiveStore;
class ChatMessage;
class MediaPreviewCache;

inline constexpr QStringView kMediaDecryptFailedLine = u"[media_preview] decrypt failed: ";
inline constexpr QStringView kMediaOpenImageFailedLine = u"[media_preview] open image failed: ";
inline constexpr QStringView kMediaOpenFailedLine = u"[media_preview] open failed: ";
inline constexpr QStringView kPreviewImageNullMessage = u"media preview image decrypt returned null";
inline constexpr QStringView kPreviewFileNullMessage = u"media preview decrypt returned null";

struct MediaPreviewServices
{
    MediaPreviewCache& previews;
    ArchiveStore& archive;
    MediaViewerServices viewers;
};

// Reports a fraction of the decryption; the worker stops at its next chunk once
// `cancelled` is set.
struct PreviewProgress
{
    std::function<void(double)> onProgress;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// The message's preview file, held once more for the caller; decrypted when the
// cache and the disk have none of the right size. None when the message has no
// stored sealed file or the screen went.
[[nodiscard]] QFuture<std::optional<QString>>
ensureMediaPreviewFile(QWidget* context, const MediaPreviewServices& services, const IdentityKeys& keys,
                       const ChatMessage& message, const QString& peer, PreviewProgress progress = {});

// The message's picture bytes, kept by the cache (its file goes at once).
[[nodiscard]] QFuture<std::optional<QByteArray>>
ensureMediaPreviewImage(QWidget* context, const MediaPreviewServices& services, const IdentityKeys& keys,
                        const ChatMessage& message, const QString& peer, PreviewProgress progress = {});

// Decrypts what is needed under a progress sheet and opens the viewer for the
// message's kind; completes when the viewer is closed.
[[nodiscard]] QFuture<void> openMediaMessage(QWidget* context, const MediaPreviewServices& services,
                                             const IdentityKeys& keys, const ChatMessage& message, const QString& peer);

} // namespace app
