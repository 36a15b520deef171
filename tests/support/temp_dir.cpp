/*
 * Implements the temporary folder's file access and finds the test data and the Python
 * interpreter, each of which an environment variable can redirect. A failed write or missing test
 * data aborts the run through qFatal. TempDir::read() instead gives empty bytes for a file it
 * can't open.
 */
#include "tests/support/temp_dir.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace qvtest {

// QTemporaryDir replaces the six X with random characters, so tests running side by side get
// separate folders.
TempDir::TempDir() : _dir(QDir::tempPath() + QStringLiteral("/qvtest-XXXXXX")) {}

QString TempDir::write(const QString& name, const QByteArray& bytes) const
{
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        qFatal("TempDir::write failed");
    }
    return path;
}

QByteArray TempDir::read(const QString& name) const
{
    QFile f(filePath(name));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

QStringList TempDir::listFiles() const
{
    QStringList out;
    QDirIterator it(path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QDir root(path());
    while (it.hasNext()) {
        out << root.relativeFilePath(it.next());
    }
    // The iterator promises no order; sorting lets tests compare whole lists.
    out.sort();
    return out;
}

QString dataPath(const QString& relative)
{
    QString root = qEnvironmentVariable("QV_TEST_DATA");
    if (root.isEmpty()) {
        // The macro has to be a string literal, as it is joined to the path at compile time.
        root = QStringLiteral(QV_SOURCE_ROOT "/tests/data");
    }
    return root + QLatin1Char('/') + relative;
}

QByteArray readData(const QString& relative)
{
    QFile f(dataPath(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        qFatal("missing test data: %s", qPrintable(relative));
    }
    return f.readAll();
}

QString systemPython()
{
    const QString fromEnv = qEnvironmentVariable("QV_PYTHON");
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    return QStringLiteral("/usr/bin/python3");
}

} // namespace qvtest
