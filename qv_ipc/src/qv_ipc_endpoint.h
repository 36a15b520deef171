#pragma once

#include "base/clock.h"

#include <QString>
#include <QStringView>

// Where the companion link lives on disk. Everything sits in the per-user runtime
// folder (mode 0700), which is the ipc root: the socket that stands in for the
// pipe, the exchange folder, the status file and the start marker.
namespace qv_ipc {

inline constexpr QStringView kPipeSocketName = u"pipe";
inline constexpr QStringView kPipeLockName = u"pipe.lock";
inline constexpr QStringView kExchangeDirName = u"ipc_exchange";
inline constexpr QStringView kStatusFileName = u"qv_status.json";
inline constexpr QStringView kStartMarkerName = u"qv_up.marker";

class QvIpcEndpoint final
{
public:
    QvIpcEndpoint() = delete;

    // base::runtimeFolder(): throws base::FileSystemError when it cannot be made
    // private.
    [[nodiscard]] static QString ipcRoot();
    [[nodiscard]] static QString pipePath(const QString& root);
    [[nodiscard]] static QString exchangeDirPath();
    [[nodiscard]] static QString statusFilePath();
    [[nodiscard]] static QString startMarkerPath();

    // Rewrites the start marker in `root` with the current time as decimal
    // milliseconds since the epoch (no line break). Failures are ignored: the
    // marker only tells the companion when the server last bound.
    static void touchStartMarker(const QString& root, const base::Clock& clock);
};

} // namespace qv_ipc
