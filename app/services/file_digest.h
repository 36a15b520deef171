#pragma once

#include <QFuture>
#include <QString>
#include <QtGlobal>

// The digest of a whole file, taken for uploads, the cloud copy's archive files,
// the duplicate key of an incoming sealed file and the files made for the companion.
namespace app {

// What passes through memory at a time, whatever the size of the file.
inline constexpr qint64 kFileDigestChunkBytes = 64 * 1024;

// SHA-256 of the file's whole contents as 64 lower-case hexadecimal characters,
// read chunk by chunk in a worker. Fails with base::FileSystemError when the file
// cannot be opened or read; a cancelled future stops the reading at the next chunk.
[[nodiscard]] QFuture<QString> fileSha256(const QString& path);

} // namespace app
