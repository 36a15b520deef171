/*
 * Collects program names by walking the numbered directories of /proc; a process can add two
 * names, and names can repeat in the list.
 */
#include "runner/platform/linux/process_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace runner::platform {

namespace {

QString lastComponent(const QString& path)
{
    // Both separators count, so "C:\apps\tool.exe" gives "tool.exe". With neither, both searches
    // give -1 and mid(0) keeps the whole text.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(4096);
}

} // namespace

QStringList runningExecutableNames()
{
    QStringList names;
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // Only entries that parse as a number are processes; "self" or "sys" is skipped.
        bool isPid = false;
        entry.toUInt(&isPid);
        if (!isPid) {
            continue;
        }
        const QString base = proc.filePath(entry);
        QString name = lastComponent(QFileInfo(base + QStringLiteral("/exe")).symLinkTarget());
        const QByteArray commandLine = readSmallFile(base + QStringLiteral("/cmdline"));
        const QString firstArgument = lastComponent(QString::fromUtf8(commandLine.left(commandLine.indexOf('\0'))));
        if (!firstArgument.isEmpty() && firstArgument != name) {
            names << firstArgument;
        }
        // Filled in after the comparison above, so an unreadable link can list a process under
        // both its first argument and its short name.
        if (name.isEmpty()) {
            name = QString::fromUtf8(readSmallFile(base + QStringLiteral("/comm"))).trimmed();
        }
        if (!name.isEmpty()) {
            names << name;
        }
    }
    return names;
}

} // namespace runner::platform
