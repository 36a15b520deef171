/*
 * Hands an update package to the desktop and then asks the application to exit; a missing file is
 * reported through the returned future, not by a throw.
 */
#include "mosswick/src/update_installer.h"

#include "mosswick/src/files/file_helpers.h"

#include <QFileInfo>

namespace mosswick {

using namespace Qt::Literals::StringLiterals;

UpdateInstaller::~UpdateInstaller() = default;

QFuture<void> handPackageToSystem(const QString& path, const std::function<void()>& exit, const PackageOpener& open,
                                  const FolderRevealer& reveal)
{
    if (!QFileInfo(path).isFile()) {
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(base::FileSystemError(u"the verified update package is gone"_s)));
    }
    // A caller's opener replaces the system one. When either answers false the folder is shown,
    // and exit still runs.
    const bool opened = open ? open(path) : openFileWithSystem(path).status == OpenFileStatus::done;
    if (!opened) {
        if (reveal) {
            reveal(path);
        } else {
            revealInFileManager(path, true);
        }
    }
    if (exit) {
        exit();
    }
    return QtFuture::makeReadyFuture();
}

} // namespace mosswick
