#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mosswick {

// The user declined the system's request to install with raised rights; the
// installer can be started again.
QV_DECLARE_ERROR(UpdateElevationDeclinedError, base::Error)

// The installer of one found update, as the install sheet drives and watches it.
// The update tools make the real one; tests give a fake.
class UpdateInstaller : public QObject
{
    Q_OBJECT

public:
    explicit UpdateInstaller(QObject* parent = nullptr) : QObject(parent) {}
    ~UpdateInstaller() override;

    // True once a verified installer file is ready; false when the transfer or a
    // check failed, or after cancel.
    [[nodiscard]] virtual QFuture<bool> download() = 0;
    // Stops a running download, which then answers false.
    virtual void cancel() = 0;
    // Starts the verified installer, then closes the application through the exit
    // callback. Fails with UpdateElevationDeclinedError or the start's own failure;
    // the exit callback then does not run.
    [[nodiscard]] virtual QFuture<void> installAndExit() = 0;

    // 0..1, or nothing while the total is unknown; 1 once a verified file is ready.
    [[nodiscard]] virtual std::optional<double> progress() const = 0;
    [[nodiscard]] virtual qint64 receivedBytes() const = 0;
    // From the manifest, else from the download's content length.
    [[nodiscard]] virtual std::optional<qint64> expectedTotal() const = 0;

signals:
    void progressChanged();
    void receivedBytesChanged();
};

// Where a verified package is handed on once it is ready: to the program the
// desktop has for it, else its folder is opened with the file selected.
using PackageOpener = std::function<bool(const QString& path)>;
using FolderRevealer = std::function<void(const QString& path)>;

// The install step on this system: no silent installer runs here, so the package
// goes to the desktop's package installer (or its folder opens) and the exit
// callback closes the application so that it can be replaced. Fails with
// base::FileSystemError when the file is gone; the exit callback then does not run.
QFuture<void> handPackageToSystem(const QString& path, const std::function<void()>& exit,
                                  const PackageOpener& open = {}, const FolderRevealer& reveal = {});

} // namespace mosswick
