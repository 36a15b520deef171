#pragma once

#include "channels/channel_names.h"
#include "engine/method_channel.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace app {

inline constexpr QLatin1StringView kScopedFolderChannel = channels::kScopedFolder;

// The readable local copy of a picked document.
struct PickedFolder
{
    QString path;
};

// Copies a picked document reference into a readable local file through the
// native side of "quillvane/scoped_folder". On a system whose picker returns paths
// nothing answers that channel, and every copy answers none.
class ScopedFolder final
{
public:
    // copied bytes, total bytes or nothing when unknown.
    using Progress = std::function<void(std::int64_t copied, std::optional<std::int64_t> total)>;

    explicit ScopedFolder(engine::Messenger& messenger);

    // The local copy, or nothing (also when no native side answers or it reports an
    // error). The progress handler is set for the copy and removed again after it.
    QFuture<std::optional<PickedFolder>> copyReadDocument(const QString& reference, Progress progress);
    // Asks the native side to stop a running copy; a missing side or an error is ignored.
    QFuture<void> cancelReadDocumentCopy();

    // Whether a progress handler is set now.
    [[nodiscard]] bool hasProgressHandler() const;

private:
    engine::Messenger& _messenger;
    std::shared_ptr<engine::MethodChannel> _channel;
};

} // namespace app
