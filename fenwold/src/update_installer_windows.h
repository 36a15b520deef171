#pragma once

#include "fenwold/src/manifest_fetch.h"
#include "fenwold/src/update_manifest.h"

#include "base/clock.h"
#include "base/errors.h"
#include "mosswick/src/update_installer.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace base::crypto {
class Sha256;
}

namespace fenwold {

class UpdateCheck;

inline constexpr QStringView kInstallerLogTag = u"[UpdateInstaller] ";
// The installer's arguments after its path: it installs without questions, does
// not restart the system and starts the updated program again.
inline constexpr std::array<QStringView, 3> kInstallerArguments{u"/SILENT", u"/NORESTART", u"/RELAUNCH=1"};

// The reasons a download or a file on disk fails its checks.
inline constexpr QStringView kNoSizeOrSha256 = u"no size/sha256 in manifest";
inline constexpr QStringView kNoFile = u"no file";
inline constexpr QStringView kNotOwnRegularFile = u"not a regular file of this user";
inline constexpr QStringView kUnsafeVersion = u"unsafe version in manifest";

struct InstallerCommand
{
    QString program;
    QStringList arguments;
    friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

// The installer at `path` with its three arguments.
[[nodiscard]] InstallerCommand installerCommand(const QString& path);

// Hands a verified installer over once the application is about to close.
class InstallerLauncher
{
public:
    virtual ~InstallerLauncher();
    // Completes once the hand-over is done; fails when it could not be made.
    [[nodiscard]] virtual QFuture<void> launchDetached(const InstallerCommand& command) = 0;
};

// This system runs no installer of the product: the verified file is shown
// selected in its folder, nothing is executed and no execute bit is set.
class RevealingInstallerLauncher final : public InstallerLauncher
{
public:
    using Reveal = std::function<void(const QString& path)>;
    // Without `reveal`, the desktop's file manager.
    explicit RevealingInstallerLauncher(Reveal reveal = {});
    [[nodiscard]] QFuture<void> launchDetached(const InstallerCommand& command) override;

private:
    Reveal _reveal;
};

// The installer file failed its checks just before the hand-over.
QV_DECLARE_ERROR(InstallerCheckError, base::Error)

// "updates" in the user's cache folder, made private (0700, this user's, no link).
// Throws base::FileSystemError when it cannot be.
[[nodiscard]] QString updateDownloadsFolder();

// One download and hand-over of one update's installer, driven by the install
// sheet. The file goes to the private downloads folder: the body streams into a
// new temporary file there and through SHA-256, and only a file whose size and
// digest match the manifest becomes the installer file. Runs on the UI thread;
// reading files to verify them runs in a worker.
class UpdateInstallerWindows final : public mosswick::UpdateInstaller
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectTimeout{15'000};
    static constexpr std::chrono::milliseconds kHeadTimeout{30'000};
    // A stalled body is given up after this long without a byte.
    static constexpr std::chrono::milliseconds kStallTimeout{60'000};
    static constexpr int kMaxRedirects = 5;
    using Transport = HttpManifestSource::Transport;

    struct Parts
    {
        // Re-reads the manifest before the download.
        UpdateCheck& check;
        base::TimerService& timers;
        InstallerLauncher& launcher;
        // The private downloads folder (updateDownloadsFolder()).
        QString folder;
        QString installerPrefix;
        Transport transport = Transport::httpsOnly;
        // Receives each log line without the tag; none: the debug log with the tag.
        std::function<void(const QString& line)> log;
    };

    UpdateInstallerWindows(UpdateInfo info, std::function<QFuture<void>()> onExit, Parts parts,
                           QObject* parent = nullptr);
    ~UpdateInstallerWindows() override;

    [[nodiscard]] QFuture<bool> download() override;
    void cancel() override;
    // Checks the folder and the file once more (private, this user's, no link,
    // 0600, size and digest read again from the opened file), then hands the file
    // to the launcher and runs the exit callback. A file that fails is deleted,
    // the call fails with InstallerCheckError and the exit callback does not run.
    [[nodiscard]] QFuture<void> installAndExit() override;

    [[nodiscard]] std::optional<double> progress() const override { return _progress; }
    [[nodiscard]] qint64 receivedBytes() const override { return _receivedBytes; }
    [[nodiscard]] std::optional<qint64> expectedTotal() const override { return _expectedBytes; }

    [[nodiscard]] const UpdateInfo& current() const noexcept { return _current; }
    [[nodiscard]] bool isReady() const noexcept { return _ready; }
    // The installer file in the downloads folder; empty when the version is unsafe.
    [[nodiscard]] QString targetFile() const;

    // prefix + version + "-" + build + ".exe"; nothing when the version holds
    // anything but letters, digits, ".", "-" and "_", or starts with ".".
    [[nodiscard]] static std::optional<QString> fileNameFor(const UpdateInfo& info, const QString& installerPrefix);
    // Why the file does not check out (a regular file of this user, not a link,
    // with the expected size and SHA-256), or nothing. Reads in a worker.
    [[nodiscard]] static QFuture<std::optional<QString>>
    verifyFile(const QString& path, const std::optional<QString>& sha256, const std::optional<std::int64_t>& size);
    // Why a finished stream does not check out, or nothing.
    [[nodiscard]] static std::optional<QString> verifyArtifact(const QString& digestHex,
                                                               const std::optional<QString>& sha256,
                                                               const std::optional<std::int64_t>& size,
                                                               std::int64_t count);
    // Deletes the installers (and unfinished downloads) of earlier updates in
    // `folder` that are more than a day old, except `keep`; links and other
    // entries are left alone. Works in a worker; never fails.
    static QFuture<void> sweepStaleDownloads(const QString& folder, const QString& installerPrefix,
                                             const std::optional<QString>& keep, const base::Clock& clock,
                                             std::function<void(const QString& line)> log = {});

private:
    QFuture<bool> afterRefresh();
    QFuture<bool> afterVerify(const std::optional<QString>& reason);
    QFuture<bool> startTransfer();
    void startStage(std::chrono::milliseconds limit, const QString& failure);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void failTransfer(const QString& line);
    void finishTransfer(bool ok);
    void closeTransfer();
    void setReceived(qint64 count);
    void setProgress(std::optional<double> value);
    void log(const QString& line) const;
    [[nodiscard]] bool allowedAddress(const QUrl& url) const;

    UpdateInfo _info;
    std::function<QFuture<void>()> _onExit;
    Parts _parts;
    UpdateInfo _current;
    std::optional<QString> _fileName;
    std::optional<double> _progress;
    qint64 _receivedBytes = 0;
    std::optional<qint64> _expectedBytes;
    bool _cancelled = false;
    bool _ready = false;
    bool _downloadStarted = false;

    // The running transfer.
    QNetworkAccessManager* _client = nullptr;
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<base::Timer> _stageTimer;
    std::unique_ptr<base::crypto::Sha256> _digest;
    std::unique_ptr<QPromise<bool>> _transfer;
    QString _temporaryFile;
    int _descriptor = -1;
    bool _headAccepted = false;
};

} // namespace fenwold
