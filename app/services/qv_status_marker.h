#pragma once

#include "qv_ipc/src/qv_ipc_endpoint.h"

#include "base/clock.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace app {

inline constexpr QStringView kQvStatusFileName = qv_ipc::kStatusFileName;
inline constexpr QStringView kQvStatusFailedLine = u"[qv_status] marker update failed: ";

// What the companion messenger learns without connecting: whether the current
// profile has an identity.
struct QvStatusMarker
{
    bool identity = false;

    // {"v":1,"identity":…,"updatedAt":"<UTC, ISO 8601 with milliseconds>Z"}; the
    // microseconds follow the milliseconds when they are not zero.
    [[nodiscard]] QByteArray encode(std::int64_t nowMicros) const;
};

// "qv_status.json" in the ipc root, the per-user runtime folder that the local
// channels share (qv_ipc::QvIpcEndpoint::statusFilePath). Throws
// base::FileSystemError when that folder cannot be made private.
[[nodiscard]] QString qvStatusFilePath();

// Writes the status file through a temporary file and a rename. Never fails: a
// failure is the debug line "[qv_status] marker update failed: " and its text,
// and the old file stays. An empty `path` means qvStatusFilePath().
void updateQvStatusMarker(bool identity, const base::Clock& clock = base::SystemClock::instance(),
                          const QString& path = {});

} // namespace app
