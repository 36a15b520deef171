#pragma once

#include "base/errors.h"

#include <QByteArrayView>
#include <QString>

class QSaveFile;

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

// The call that puts an open file's or folder's data on the disk: 0, or the errno
// of the failure. fsync unless a test has replaced it.
using SyncCall = int (*)(int descriptor);
// Makes every sync of the process go through `call` (null: fsync again) and gives
// the call before. Tests stand in a device whose sync fails; the program never does.
SyncCall replaceSyncCall(SyncCall call) noexcept;

// Puts what was written to the open `descriptor` of `path` on the disk. Throws
// FileSystemError "Cannot sync <path>: <error>".
void syncFile(int descriptor, const QString& path);

// Puts a folder's entries on the disk after a file in it was created, renamed or
// removed; a file system that cannot sync a folder at all counts as done. Throws
// FileSystemError "Cannot sync the folder <path>: <error>".
void syncFolderEntries(const QString& path);
// syncFolderEntries with every failure ignored: for copies kept only in case.
void syncFolder(const QString& path) noexcept;

// Finishes a write through QSaveFile durably: the temporary file synced, renamed
// over the target and, unless `syncFolderToo` is false (a caller that writes many
// files into one folder syncs it once at the end), its folder synced. A failure
// before the rename discards the temporary file and leaves the old one; every
// failure throws FileSystemError "Cannot write <path>: <error>" or a sync's error.
void commitDurably(QSaveFile& file, bool syncFolderToo = true);

// The user id of the process at the other end of a local socket, or -1 when it
// cannot be told (no socket, no credentials).
[[nodiscard]] long long peerUserId(long long socketDescriptor) noexcept;
// Whether the other end of a local socket runs as this user: the local channels
// answer no one else.
[[nodiscard]] bool isOwnUserPeer(long long socketDescriptor) noexcept;

} // namespace base
