/*
 * Builds a small JSON record around the identity flag and writes it to a private file.
 * updateQvStatusMarker settles the path, makes the folder, stamps the record with the clock's time
 * and hands the bytes to the file writer.
 */
#include "app/services/qv_status_marker.h"

#include "base/json.h"
#include "base/private_files.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace app {

namespace {

constexpr int kFormatVersion = 1;

QString isoUtc(std::int64_t micros)
{
    const std::int64_t ms = base::microsToMs(micros);
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The part below a millisecond: 1700000000123456 leaves 456, so the text ends in ".123456Z". A
    // rest of 7 is padded to "007" to keep its decimal place, and a rest of 0 adds nothing.
    const std::int64_t extra = micros - ms * 1000;
    if (extra != 0) {
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    }
    return text + QLatin1Char('Z');
}

} // namespace

QByteArray QvStatusMarker::encode(std::int64_t nowMicros) const
{
    base::Json object = base::Json::object();
    object["v"] = kFormatVersion;
    object["identity"] = identity;
    object["updatedAt"] = base::toJson(isoUtc(nowMicros));
    return base::dumpJson(object);
}

QString qvStatusFilePath()
{
    return qv_ipc::QvIpcEndpoint::statusFilePath();
}

void updateQvStatusMarker(bool identity, const base::Clock& clock, const QString& path)
{
    // The path lookup stands inside the try as well, because it can throw when the ipc folder
    // cannot be made private.
    try {
        const QString target = path.isEmpty() ? qvStatusFilePath() : path;
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            throw base::FileSystemError(QStringLiteral("Cannot create the status file's folder"));
        }
        base::writePrivateFile(target, QvStatusMarker{identity}.encode(clock.nowMicros()));
    } catch (const base::Error& e) {
        qDebug().noquote() << QString(kQvStatusFailedLine + e.message());
    } catch (const std::exception& e) {
        qDebug().noquote() << QString(kQvStatusFailedLine + QString::fromLocal8Bit(e.what()));
    }
}

} // namespace app
