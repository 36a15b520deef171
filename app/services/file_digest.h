#pragma once

#include <QFuture>
#include <QString>
#include <QtGlobal>

#include <functional>

// The digest of a whole file, taken for uploads, the cloud copy's archive files,
// the duplicate key of an incoming sealed file and the files made for the companion.
namespace app {

// What passes through memory at a time, whatever the size of the file.
inline constexpr qint64 kFileDigestChunkBytes = 64 * 1024;

// SHA-256 of the file's whole contents as 64 lower-case hexadecimal characters,
// read chunk by chunk in a worker. Fails with base::FileSystemError when the file
// cannot be opened or read; a cancelled future stops the reading at the next chunk.
[[nodiscard]] QFuture<QString> fileSha256(const QString& path);

struct FileDigestOptions
{
    // Read by the worker before every chunk (so it must be safe to call from any
    // thread): true fails the digest with base::CancelledError.
    std::function<bool()> cancelled = {};
    // Given, the worker writes this tag followed by "sha256 open ok" once the file
    // is open and "sha256 first read: <n> bytes" after the first read.
    QString logTag = {};
};
[[nodiscard]] QFuture<QString> fileSha256With(const QString& path, FileDigestOptions options);

} // namespace app
