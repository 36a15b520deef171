/*
 * Gets bytes into files and takes back half-done work when a step throws. Both file writers first
 * ask the hook for a device, then hand it and the bytes to writeFully, which does the copying for
 * both. The whole-file writer gives up its temporary file on failure; the appending one remembers
 * the old length and shrinks the file to it. Syncing comes last, after the bytes are written.
 */
#include "app/services/archive_io.h"

#include "base/errors.h"
#include "base/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace app {

namespace {

constexpr qsizetype kWritePiece = 64 * 1024;

[[noreturn]] void failWrite(const QString& path, const QString& why)
{
    throw base::FileSystemError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + why);
}

} // namespace

// 150000 bytes go out as pieces of 65536, 65536 and 18928; empty data writes nothing. Bytes
// written before a throw stay in the target, so undoing them is the caller's job.
void writeFully(QIODevice& target, QByteArrayView data, const QString& path, QIODevice* fault)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        QByteArrayView piece = data.sliced(offset, qMin(kWritePiece, data.size() - offset));
        bool cut = false;
        if (fault != nullptr) {
            const qint64 accepted = fault->write(piece.data(), piece.size());
            if (accepted < 0) {
                failWrite(path, fault->errorString());
            }
            if (accepted < piece.size()) {
                // A short write is followed by the device's own error, as on a full disk.
                const QByteArrayView rest = piece.sliced(static_cast<qsizetype>(accepted));
                (void)fault->write(rest.data(), rest.size());
                piece = piece.first(static_cast<qsizetype>(accepted));
                cut = true;
            }
        }
        if (target.write(piece.data(), piece.size()) != piece.size()) {
            failWrite(path, target.errorString());
        }
        offset += piece.size();
        // Thrown only now so that the accepted part reaches the target first: if 1000 of 65536
        // bytes were taken, 1000 are left for the caller to undo.
        if (cut) {
            failWrite(path, fault->errorString());
        }
    }
}

void writeFileAtomically(const QString& path, QByteArrayView data, const WriteFaultHook& hook)
{
    const std::unique_ptr<QIODevice> fault = hook ? hook(path) : nullptr;
    if (fault && !fault->isOpen()) {
        fault->open(QIODevice::WriteOnly);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        failWrite(path, file.errorString());
    }
    try {
        writeFully(file, data, path, fault.get());
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    base::commitDurably(file);
}

void appendLinesToFile(const QString& path, QByteArrayView data, const WriteFaultHook& hook)
{
    const std::unique_ptr<QIODevice> fault = hook ? hook(path) : nullptr;
    if (fault && !fault->isOpen()) {
        fault->open(QIODevice::WriteOnly);
    }
    QFile file(path);
    // Asked before opening, because ReadWrite creates a missing file.
    const bool created = !file.exists();
    if (!file.open(QIODevice::ReadWrite)) {
        failWrite(path, file.errorString());
    }
    const qint64 oldSize = file.size();
    QByteArray bytes;
    if (oldSize > 0) {
        char last = 0;
        if (!file.seek(oldSize - 1) || file.read(&last, 1) != 1) {
            failWrite(path, file.errorString());
        }
        if (last != '\n') {
            bytes.append('\n');
        }
    }
    // The separating line feed and the data share one buffer, so a rollback to oldSize removes
    // both.
    bytes.append(data.data(), data.size());
    try {
        if (!file.seek(oldSize)) {
            failWrite(path, file.errorString());
        }
        writeFully(file, bytes, path, fault.get());
        // The sync below covers only what has left Qt's own buffer.
        if (!file.flush()) {
            failWrite(path, file.errorString());
        }
        base::syncFile(file.handle(), path);
        if (created) {
            base::syncFolderEntries(QFileInfo(path).absolutePath());
        }
    } catch (...) {
        // A file created by this call stays behind with length 0.
        file.resize(oldSize);
        throw;
    }
}

bool isPlainFileName(QStringView name)
{
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "../x".
    if (name.isEmpty() || name.contains(u"..")) {
        return false;
    }
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace app
