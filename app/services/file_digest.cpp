/*
 * Computes a file's SHA-256 in a worker with one chunk in memory at a time. The short form calls
 * the one with options, so both share a loop that checks for cancelling, reads and feeds the
 * digest until a read returns nothing.
 */
#include "app/services/file_digest.h"

#include "base/crypto.h"
#include "base/errors.h"
#include "base/isolate_task.h"

#include <QByteArray>
#include <QFile>
#include <QPromise>
#include <QDebug>

namespace app {

namespace {

const QString kCannotOpen = QStringLiteral("Cannot open file for its digest: ");
const QString kCannotRead = QStringLiteral("Cannot read file for its digest: ");

} // namespace

QFuture<QString> fileSha256(const QString& path)
{
    return fileSha256With(path, FileDigestOptions{});
}

QFuture<QString> fileSha256With(const QString& path, FileDigestOptions options)
{
    return base::runInWorker([path, options = std::move(options)](QPromise<QString>& promise) {
        const bool logging = !options.logTag.isEmpty();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw base::FileSystemError(kCannotOpen + file.errorString());
        }
        if (logging) {
            qDebug().noquote() << options.logTag + QStringLiteral("sha256 open ok");
        }
        base::crypto::Sha256 digest;
        QByteArray chunk(kFileDigestChunkBytes, Qt::Uninitialized);
        bool first = true;
        for (;;) {
            // A cancelled future ends without a result or an exception, while the caller's own
            // callback below makes the digest fail with an error.
            if (promise.isCanceled()) {
                return;
            }
            if (options.cancelled && options.cancelled()) {
                throw base::CancelledError(QStringLiteral("Digest cancelled"));
            }
            const qint64 got = file.read(chunk.data(), chunk.size());
            if (got < 0) {
                throw base::FileSystemError(kCannotRead + file.errorString());
            }
            if (first && logging) {
                qDebug().noquote() << options.logTag + QStringLiteral("sha256 first read: ") + QString::number(got) +
                                          QStringLiteral(" bytes");
            }
            first = false;
            // Zero means the end of the file. An empty file gets here on its first read and yields
            // the digest of no bytes.
            if (got == 0) {
                break;
            }
            // Only the bytes just read count; the rest of the buffer is uninitialized or left from
            // the previous chunk.
            digest.update(QByteArrayView(chunk.constData(), got));
        }
        promise.addResult(QString::fromLatin1(digest.final().toHex()));
    });
}

} // namespace app
