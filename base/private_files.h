#pragma once

#include "base/errors.h"

#include <QByteArrayView>
#include <QString>

// Files and folders that only this user may read: the secure storage, the
// temporary folder, the runtime folder of the local channels. Every file is
// mode 0600 from the moment it exists, every folder 0700.
namespace base {

// The text of the C library's last error (errno), for failure messages.
[[nodiscard]] QString systemErrorText(int error);
// Throws FileSystemError "<what>: <systemErrorText(error)>".
[[noreturn]] void throwSystemError(const QString& what, int error);

// Writes all of `bytes` to an open file descriptor, going on after an
// interruption. Gives 0, or the errno of the write that failed.
[[nodiscard]] int writeFully(int descriptor, QByteArrayView bytes) noexcept;

// Makes `path` a folder of this user with mode 0700, creating it (its parents
// with the default mode) when missing. Throws FileSystemError when it is no
// folder (a symbolic link counts as none), belongs to another user or cannot be
// made private.
void ensurePrivateFolder(const QString& path);

// The application's private temporary folder: "tmp" in the user's cache folder
// (mode 0700), created with its parents when missing; never the shared system
// temporary folder. Throws FileSystemError when it cannot be made private.
[[nodiscard]] QString privateTemporaryFolder();

// The per-user runtime folder "$XDG_RUNTIME_DIR/quillvane", made private with
// ensurePrivateFolder's checks except that a missing $XDG_RUNTIME_DIR is an error
// rather than created. Without that variable: "quillvane-runtime" in the user's
// own cache folder ($XDG_CACHE_HOME, else ~/.cache), created with its parents;
// unlike a name in the shared temporary folder, no other user can make it first.
[[nodiscard]] QString runtimeFolder();

// Writes `bytes` to `path` through a new, uniquely named temporary file in the
// same folder (created with mode 0600), flushed to disk and renamed over the
// path. A failure removes the temporary file, leaves what stood at the path and
// throws FileSystemError.
void writePrivateFile(const QString& path, QByteArrayView bytes);

// The name of a temporary file next to `path`: the path, ".tmp." and random hex.
[[nodiscard]] QString temporarySibling(const QString& path);
// Whether `fileName` (a name, not a path) is one temporarySibling gives.
[[nodiscard]] bool isTemporarySiblingName(const QString& fileName);

// Flushes the folder's entries to disk after a rename; failures are ignored
// (some file systems refuse to sync a folder).
void syncFolder(const QString& path) noexcept;

// The user id of the process at the other end of a local socket, or -1 when it
// cannot be told (no socket, no credentials).
[[nodiscard]] long long peerUserId(long long socketDescriptor) noexcept;
// Whether the other end of a local socket runs as this user: the local channels
// answer no one else.
[[nodiscard]] bool isOwnUserPeer(long long socketDescriptor) noexcept;

} // namespace base
