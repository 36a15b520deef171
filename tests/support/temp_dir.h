#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace qvtest {

// A fresh folder for one test, removed afterwards.
class TempDir final
{
public:
    TempDir();
    [[nodiscard]] bool isValid() const { return _dir.isValid(); }
    [[nodiscard]] QString path() const { return _dir.path(); }
    [[nodiscard]] QString filePath(const QString& name) const { return _dir.filePath(name); }
    // Writes `bytes` to `name` (creating folders on the way) and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;
    [[nodiscard]] QByteArray read(const QString& name) const;
    // Every file under the folder, relative, sorted.
    [[nodiscard]] QStringList listFiles() const;

private:
    QTemporaryDir _dir;
};

// Path of a fixture file under tests/data/.
[[nodiscard]] QString dataPath(const QString& relative);
[[nodiscard]] QByteArray readData(const QString& relative);
// The system Python that has Debian's packages (python3-cryptography and friends).
[[nodiscard]] QString systemPython();

} // namespace qvtest
