#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>

// File writing shared by the archive and the zip extractor: whole files through a
// temporary name and a rename, appends that never leave half a record behind, and
// the checks on names that come from outside.
namespace app {

// A device that sees every byte written to `path` before the file does, or null.
// When it refuses a write, the writer fails there as a full disk would make it.
// Tests install one; the application never does.
using WriteFaultHook = std::function<std::unique_ptr<QIODevice>(const QString& path)>;

// Writes `data` to `target` in pieces, each first through `fault` when given.
// Throws base::FileSystemError naming `path` and the device's error.
void writeFully(QIODevice& target, QByteArrayView data, const QString& path, QIODevice* fault = nullptr);

// Replaces the file at `path` with `data` through a temporary file and a rename,
// synced to the disk with its folder; a failure before the rename leaves the old
// file. Throws base::FileSystemError.
void writeFileAtomically(const QString& path, QByteArrayView data, const WriteFaultHook& hook = {});

// Appends `data` to `path` (created when missing) and syncs it to the disk (with
// its folder when the file is new). A file whose last byte is not a line feed (an
// append cut short by a crash) gets one first, so that no two records join. On a
// failure, a failed sync included, the file is cut back to its old size.
// Throws base::FileSystemError.
void appendLinesToFile(const QString& path, QByteArrayView data, const WriteFaultHook& hook = {});

// A plain file name: not empty, no "/", "\", "..", NUL or other control character.
[[nodiscard]] bool isPlainFileName(QStringView name);

} // namespace app
