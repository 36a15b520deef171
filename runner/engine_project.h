#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace runner {

// What one engine instance runs. The paths may be relative; the engine takes
// them from the program's folder.
struct EngineProject
{
    QString assetsPath;
    QString icuDataPath;
    QString appLibraryPath;
    QByteArray entryPoint;            // empty: the library's default entry "main"
    QList<QByteArray> entryArguments; // UTF-8

    // The project of a base folder ("data" beside the program): its assets, ICU
    // data and application library, no entry name and no arguments.
    [[nodiscard]] static EngineProject fromBaseFolder(const QString& baseFolder);
};

inline constexpr char kDefaultBaseFolder[] = "data";

} // namespace runner
