#pragma once

#include "base/errors.h"

#include <QIODevice>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <functional>

// The kit's non-visual file operations: the private temporary folder, copying and
// moving files with a fallback when the one-step operation is refused, and handing
// files and links to the desktop. Every file these write goes through a temporary
// name in the target's folder and a rename, so a failure leaves what stood there.
// All of them block: run large copies in a worker.
namespace mosswick {

// Receives one text per fallback taken; the helpers log nothing themselves.
using FileLog = std::function<void(const QString& text)>;

inline constexpr QStringView kCopyByBlocksLog = u"copyFileTo: File.copy failed, copying by blocks: ";
inline constexpr QStringView kMoveByCopyLog = u"moveFileTo: rename refused, copy + delete: ";
inline constexpr QStringView kSourceLeftBehindLog = u"moveFileTo: source left behind: ";

inline constexpr qint64 kCopyBlockBytes = 1048576;

enum class OpenFileStatus
{
    done,
    failed,
};

struct OpenFileResult
{
    OpenFileStatus status = OpenFileStatus::failed;
};

// A name that came from outside (a sealed file, a zip, a peer) as a plain file
// name: its last path element, without control characters and direction
// overrides, trimmed, at most 240
// bytes of UTF-8 (the extension kept); "file" when nothing usable is left.
[[nodiscard]] QString safeBaseName(const QString& name);

// The application's private temporary folder (mode 0700, in the user's cache
// folder, never the shared system one), created with its parents when missing.
// Throws base::FileSystemError when it cannot be made private.
[[nodiscard]] QString appTempDir();
// The path of `name`, reduced to a safe base name, in appTempDir; nothing is created.
[[nodiscard]] QString appTempFile(const QString& name);
// A new, uniquely named folder (0700) in appTempDir whose name starts with the
// prefix. The caller deletes it.
[[nodiscard]] QString createAppTempDir(const QString& prefix);

// Copies `source` to `target` and returns the target. When the one-step copy
// fails with a file-system failure, reports it through `log` and copies in blocks
// of 1 MiB instead. Throws base::FileSystemError.
QString copyFileTo(const QString& source, const QString& target, const FileLog& log);
// Moves `source` to `target` and returns the target. Only a rename refused because
// the target is on another file system (EXDEV) becomes a copy and a delete of the
// source; a source that cannot be deleted then is reported and the move still
// succeeds. Any other refusal throws base::FileSystemError.
QString moveFileTo(const QString& source, const QString& target, const FileLog& log);

// Opens the file manager at `path`; with `select`, at its folder with the file
// selected where the file manager can, else at the folder.
void revealInFileManager(const QString& path, bool select = false);
// Hands a link or a path to the desktop; true when it accepted the request.
bool openWithSystem(const QString& target);
[[nodiscard]] OpenFileResult openFileWithSystem(const QString& path);

namespace detail {

// The one-step copy of `source` into the new file `temporary`; throws FileSystemError.
using CopyStep = std::function<void(const QString& source, const QString& temporary)>;
// rename(2): 0 or the error number.
using RenameStep = std::function<int(const QString& from, const QString& to)>;

void oneStepCopy(const QString& source, const QString& temporary);
int systemRename(const QString& from, const QString& to);

QString copyFileTo(const QString& source, const QString& target, const FileLog& log, const CopyStep& oneStep);
QString moveFileTo(const QString& source, const QString& target, const FileLog& log, const RenameStep& rename,
                   const CopyStep& oneStep);
// Writes what `source` yields, in blocks of 1 MiB, to `target` through a temporary
// file; on a failure the temporary file goes and the failure is thrown.
void copyBlocks(QIODevice& source, const QString& target);

// The link that openWithSystem hands on: a link with a scheme of two or more
// letters unchanged, anything else as a local path.
[[nodiscard]] QUrl systemOpenUrl(const QString& target);

} // namespace detail

} // namespace mosswick
