/*
 * Appends fixed names without touching the disk: "data" gives "data/assets", so a relative folder
 * stays relative.
 */
#include "runner/engine_project.h"

namespace runner {

EngineProject EngineProject::fromBaseFolder(const QString& baseFolder)
{
    EngineProject project;
    project.assetsPath = baseFolder + QStringLiteral("/assets");
    project.icuDataPath = baseFolder + QStringLiteral("/icudtl.dat");
    project.appLibraryPath = baseFolder + QStringLiteral("/app.so");
    return project;
}

} // namespace runner
