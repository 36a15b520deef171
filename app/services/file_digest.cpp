#include "app/services/file_digest.h"

#include "base/crypto.h"
#include "base/errors.h"
#include "base/isolate_task.h"

#include <QByteArray>
#include <QFile>
#include <QPromise>

namespace app {

namespace {

const QString kCannotOpen = QStringLiteral("Cannot open file for its digest: ");
const QString kCannotRead = QStringLiteral("Cannot read file for its digest: ");

} // namespace

QFuture<QString> fileSha256(const QString& path)
{
    return base::runInWorker([path](QPromise<QString>& promise) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw base::FileSystemError(kCannotOpen + file.errorString());
        }
        base::crypto::Sha256 digest;
        QByteArray chunk(kFileDigestChunkBytes, Qt::Uninitialized);
        for (;;) {
            if (promise.isCanceled()) {
                return;
            }
            const qint64 got = file.read(chunk.data(), chunk.size());
            if (got < 0) {
                throw base::FileSystemError(kCannotRead + file.errorString());
            }
            if (got == 0) {
                break;
            }
            digest.update(QByteArrayView(chunk.constData(), got));
        }
        promise.addResult(QString::fromLatin1(digest.final().toHex()));
    });
}

} // namespace app
