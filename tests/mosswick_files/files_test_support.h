/*
 * Turns file facts into plain values for test comparisons and supplies an input that breaks
 * partway. A failed open or lstat becomes a marker value, so a comparison fails readably instead
 * of needing error handling.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <sys/stat.h>

namespace qvtest {

[[nodiscard]] inline QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// lstat does not follow a symbolic link, so a link reports its own mode. The mask drops the file
// type, which lets the result compare equal to 0600.
[[nodiscard]] inline int modeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

[[nodiscard]] inline unsigned long long inodeOf(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A read-only device that yields `limit` bytes and then fails, as a disk that
// dies in the middle of a file would.
class FailingReadDevice final : public QIODevice
{
public:
    explicit FailingReadDevice(qint64 limit) : _limit(limit) { open(QIODevice::ReadOnly); }
    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        if (_given >= _limit) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        // With a limit of 10 and requests of 8, the reads give 8, then 2, then the error.
        const qint64 n = qMin(size, _limit - _given);
        std::fill(data, data + n, 'x');
        _given += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 _limit;
    qint64 _given = 0;
};

} // namespace qvtest
