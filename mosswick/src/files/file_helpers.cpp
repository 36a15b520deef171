/*
 * Reduces outside names to plain file names, copies and moves files, and hands files or links to
 * the desktop. A copy tries the kernel's one-step copy first and then plain blocks; a move tries a
 * rename and becomes a copy plus a delete when the target is on another file system. Both copy
 * routes fill a new temporary file, fsync it and rename it over the target, in that order, so a
 * reader finds the old content or the whole new one.
 */
#include "mosswick/src/files/file_helpers.h"

#include "base/private_files.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <QDBusConnection>
#include <QDBusMessage>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mosswick {

namespace {

using base::throwSystemError;

const QString kFallbackName = QStringLiteral("file");
// Counted in UTF-8 bytes. 240 is 15 below the usual limit of 255, room enough for the six
// characters createAppTempDir appends.
constexpr qsizetype kMaxNameBytes = 240;
constexpr qsizetype kMaxKeptExtension = 16;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// A new file for writing, mode 0600 from its creation.
int createPrivateFile(const QString& path)
{
    const int descriptor = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                  0600);
    if (descriptor < 0) {
        throwSystemError(QStringLiteral("Cannot create a file"), errno);
    }
    return descriptor;
}

// Takes over the descriptor: it is closed even when fsync fails, so a caller must not close it
// again after a throw.
void closeAndSync(int descriptor)
{
    const bool synced = ::fsync(descriptor) == 0;
    // Saved because close may overwrite errno; when both calls fail, the fsync error is the one
    // reported.
    const int syncError = errno;
    if (::close(descriptor) != 0 || !synced) {
        throwSystemError(QStringLiteral("Cannot finish writing a file"), synced ? errno : syncError);
    }
}

// Moves a finished temporary file into place.
void commit(const QString& temporary, const QString& target)
{
    // rename replaces an existing target in one step, but only within one file system, so the
    // temporary file has to be in the target's folder.
    if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0) {
        const int error = errno;
        ::unlink(nativePath(temporary).constData());
        throwSystemError(QStringLiteral("Cannot put a file in place"), error);
    }
    // The new name is an entry of the folder, which the fsync of the file itself does not cover.
    base::syncFolder(QFileInfo(target).absolutePath());
}

bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Asks the desktop's file manager to show the file selected in its folder.
bool showItemInFileManager(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks the calling thread for up to 5 seconds. A timeout or an error reply gives false,
    // which sends revealInFileManager to opening the folder.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

QString safeBaseName(const QString& name)
{
    // Both separators count. "a/b\c.txt" has them at 1 and 3, so the part from 4 on, "c.txt", is
    // kept; with neither, both searches give -1 and the whole name stays.
    QString base = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    QString clean;
    clean.reserve(base.size());
    for (const QChar c : base) {
        const char16_t u = c.unicode();
        // Control characters, line separators and the direction overrides that
        // can make a name read as another ("txt.exe" shown backwards).
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 ||
            (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
            continue;
        }
        clean.append(c);
    }
    // Trimmed and tested after the filter, because dropping characters can expose spaces at the
    // ends or leave just "..", the parent folder.
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QStringLiteral(".") || clean == QStringLiteral("..")) {
        return kFallbackName;
    }
    if (clean.toUtf8().size() > kMaxNameBytes) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        const QString extension =
            dot > 0 && clean.size() - dot <= kMaxKeptExtension ? clean.mid(dot) : QString();
        QString stem = clean.left(clean.size() - extension.size());
        // The limit is in bytes, so the size is measured again after each cut. With a stem of 100
        // three-byte characters and ".txt", 79 characters still make 241 bytes, and the loop stops
        // at 78 with 238.
        while (!stem.isEmpty() && (stem + extension).toUtf8().size() > kMaxNameBytes) {
            stem.chop(stem.size() > 1 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
        }
        clean = stem.trimmed() + extension;
        if (clean.isEmpty() || clean == extension) {
            clean = kFallbackName + extension;
        }
    }
    return clean;
}

QString appTempDir()
{
    return base::privateTemporaryFolder();
}

QString appTempFile(const QString& name)
{
    return QDir(appTempDir()).filePath(safeBaseName(name));
}

QString createAppTempDir(const QString& prefix)
{
    QTemporaryDir dir(QDir(appTempDir()).filePath(safeBaseName(prefix) + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        throw base::FileSystemError(QStringLiteral("Cannot create a temporary folder: ") + dir.errorString());
    }
    // Without this the QTemporaryDir would delete the folder on return, before the caller could
    // use the path.
    dir.setAutoRemove(false);
    return dir.path();
}

QString copyFileTo(const QString& source, const QString& target, const FileLog& log)
{
    return detail::copyFileTo(source, target, log, detail::oneStepCopy);
}

QString moveFileTo(const QString& source, const QString& target, const FileLog& log)
{
    return detail::moveFileTo(source, target, log, detail::systemRename, detail::oneStepCopy);
}

void revealInFileManager(const QString& path, bool select)
{
    if (select && showItemInFileManager(path)) {
        return;
    }
    openWithSystem(select ? QFileInfo(path).absolutePath() : path);
}

bool openWithSystem(const QString& target)
{
    // The desktop's services exist only under a GUI application.
    return hasGuiApplication() && QDesktopServices::openUrl(detail::systemOpenUrl(target));
}

OpenFileResult openFileWithSystem(const QString& path)
{
    return {openWithSystem(path) ? OpenFileStatus::done : OpenFileStatus::failed};
}

namespace detail {

void oneStepCopy(const QString& source, const QString& temporary)
{
    const int in = ::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        throwSystemError(QStringLiteral("Cannot open a file to copy"), errno);
    }
    int out = -1;
    try {
        out = createPrivateFile(temporary);
        for (;;) {
            // Null offsets let both descriptors advance their own positions, so the next call
            // continues where this one ended. A call may copy less than the 1 GiB asked for: a 2.5
            // GiB file can take calls of 1, 1 and 0.5 GiB and then one that returns 0.
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (copied < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwSystemError(QStringLiteral("Cannot copy a file in one step"), errno);
            }
            if (copied == 0) {
                break;
            }
        }
        // closeAndSync closes the descriptor even when it throws. Clearing out first keeps the
        // handler from closing the same number twice, when another thread may already have reused
        // it.
        const int finished = out;
        out = -1;
        closeAndSync(finished);
    } catch (...) {
        if (out >= 0) {
            ::close(out);
        }
        ::close(in);
        ::unlink(nativePath(temporary).constData());
        throw;
    }
    ::close(in);
}

int systemRename(const QString& from, const QString& to)
{
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
}

void copyBlocks(QIODevice& source, const QString& target)
{
    const QString temporary = base::temporarySibling(target);
    // Created before the try: if the name is taken, the handler does not run and the other file is
    // not unlinked.
    int out = createPrivateFile(temporary);
    try {
        QByteArray buffer(kCopyBlockBytes, Qt::Uninitialized);
        for (;;) {
            const qint64 read = source.read(buffer.data(), buffer.size());
            if (read < 0) {
                throw base::FileSystemError(QStringLiteral("Cannot read a file to copy: ") + source.errorString());
            }
            if (read == 0) {
                break;
            }
            if (const int error = base::writeFully(out, QByteArrayView(buffer.constData(), read)); error != 0) {
                throwSystemError(QStringLiteral("Cannot write a copy"), error);
            }
        }
        const int finished = out;
        out = -1;
        closeAndSync(finished);
    } catch (...) {
        if (out >= 0) {
            ::close(out);
        }
        ::unlink(nativePath(temporary).constData());
        throw;
    }
    commit(temporary, target);
}

QString copyFileTo(const QString& source, const QString& target, const FileLog& log, const CopyStep& oneStep)
{
    const QString temporary = base::temporarySibling(target);
    try {
        oneStep(source, temporary);
        // Inside the try too, so a failed rename also leads to the copy by blocks, which reads the
        // source again from its start.
        commit(temporary, target);
        return target;
    } catch (const base::FileSystemError& e) {
        ::unlink(nativePath(temporary).constData());
        if (log) {
            log(kCopyByBlocksLog + e.message());
        }
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw base::FileSystemError(QStringLiteral("Cannot open a file to copy: ") + in.errorString());
    }
    copyBlocks(in, target);
    return target;
}

QString moveFileTo(const QString& source, const QString& target, const FileLog& log, const RenameStep& rename,
                   const CopyStep& oneStep)
{
    const int error = rename(source, target);
    if (error == 0) {
        return target;
    }
    // Only another file system makes a copy: a rename refused for any other
    // reason (an existing folder, a busy target) is the caller's to handle.
    if (error != EXDEV) {
        throwSystemError(QStringLiteral("Cannot move a file"), error);
    }
    if (log) {
        log(kMoveByCopyLog + base::systemErrorText(error));
    }
    // Returns only once the copy is synced and renamed into place; a throw here leaves the source
    // as it was.
    copyFileTo(source, target, log, oneStep);
    if (::unlink(nativePath(source).constData()) != 0 && log) {
        log(kSourceLeftBehindLog + base::systemErrorText(errno));
    }
    return target;
}

QUrl systemOpenUrl(const QString& target)
{
    // A one-letter scheme is taken for a drive: "c:/a.txt" parses with the scheme "c" and becomes
    // a local path, as does "/tmp/a.txt", which has none.
    const QUrl link(target, QUrl::StrictMode);
    if (link.isValid() && link.scheme().size() > 1) {
        return link;
    }
    return QUrl::fromLocalFile(target);
}

} // namespace detail

} // namespace mosswick
