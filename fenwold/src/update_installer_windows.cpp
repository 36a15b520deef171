/*
 * Fetches one update's installer into a private folder, checks it and hands it to a launcher
 * before the application exits. download() refreshes the manifest data, then accepts a matching
 * file already on disk or calls startTransfer, which streams the body through _descriptor and
 * _digest until onFinished renames the temporary file onto the target. A non-null _transfer marks
 * a running transfer, and each way out of it goes through finishTransfer, which resolves the
 * future that download() returned. installAndExit() needs _ready, which both routes set after
 * their checks, and it reads the file again before the launcher and the exit callback run.
 */
#include "fenwold/src/update_installer_windows.h"

#include "fenwold/src/update_check.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/private_files.h"
#include "mosswick/src/files/file_helpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenwold {

namespace {

constexpr QStringView kExe = u".exe";
constexpr QStringView kDownloadsFolderName = u"updates";
constexpr QStringView kHttps = u"https";
constexpr QStringView kHttp = u"http";
constexpr QStringView kCancelled = u"cancelled";
// This text and kNoResponse spell out kConnectTimeout and kHeadTimeout by hand, so a change to
// either constant in the header needs the same change here.
constexpr QStringView kNoConnection = u"no connection within 15 s";
constexpr QStringView kNoResponse = u"no response within 30 s";
constexpr QStringView kNotHttps = u"installer address is not https";
constexpr QStringView kRedirectNotHttps = u"redirect to an address that is not https";
constexpr QStringView kNotReady = u"no verified installer file";
constexpr QStringView kFolderNotPrivate = u"the downloads folder is not a private folder of this user";
// The most that one read takes, from a file or from the reply. The reply's buffer, kReadBuffer,
// holds four such chunks.
constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kReadBuffer = 1024 * 1024;
// One day in the unit of Clock::nowMicros(): 24 * 3600 * 1'000'000.
constexpr std::int64_t kStaleMicros = 86'400'000'000;

// The count found comes first, the expected one second: 900 bytes where 1000 were due give "size
// mismatch: 900 != 1000".
QString sizeMismatch(std::int64_t count, std::int64_t expected)
{
    return QStringLiteral("size mismatch: ") + QString::number(count) + QStringLiteral(" != ") +
           QString::number(expected);
}

QString unreadable(int error)
{
    return QStringLiteral("unreadable: ") + base::systemErrorText(error);
}

// Owns one descriptor and closes it on every return path of inspectFile. A negative value is
// accepted and left alone, so the result of open() can be wrapped before it is checked. Copying is
// off because two owners would close the same number twice.
class Descriptor final
{
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return _fd; }

private:
    int _fd;
};

enum class ModeRule
{
    // The rule of verifyFile, with which afterRefresh decides on reuse; the hand-over in
    // installAndExit applies privateFile.
    any,
    // Exactly rw for this user alone.
    privateFile,
};

// Opens the path without following a link at its end and checks it in the
// opened file: a regular file of this user (with mode 0600 under the strict rule)
// of the expected size whose SHA-256 matches. Reads in the calling thread.
std::optional<QString> inspectFile(const QString& path, const std::optional<QString>& sha256,
                                   const std::optional<std::int64_t>& size, ModeRule rule)
{
    // A missing value counts as a failure, not as a check to leave out. afterVerify builds on
    // this: when there is no reason, the size is known to be set.
    if (!sha256 || !size) {
        return kNoSizeOrSha256.toString();
    }
    // O_NONBLOCK keeps open() from waiting for a writer when a FIFO stands at the path; reads of a
    // regular file are not changed by it. The FIFO is then turned down by the S_ISREG test.
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return kNoFile.toString();
        }
        // With O_NOFOLLOW, a link at the end of the path makes open() fail with ELOOP, so a link
        // gets the same answer as any other entry of the wrong kind.
        if (error == ELOOP) {
            return kNotOwnRegularFile.toString();
        }
        return unreadable(error);
    }
    struct stat info
    {};
    if (::fstat(fd.get(), &info) != 0) {
        return unreadable(errno);
    }
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so the
    // strict rule wants exactly 0600: a mode of 0640 fails, and so does 04600.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (rule == ModeRule::privateFile && (info.st_mode & 07777) != 0600)) {
        return kNotOwnRegularFile.toString();
    }
    // A wrong length is found here without hashing the whole file.
    if (static_cast<std::int64_t>(info.st_size) != *size) {
        return sizeMismatch(static_cast<std::int64_t>(info.st_size), *size);
    }
    base::crypto::Sha256 digest;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    // Counts what was really read, since the file can grow or shrink after fstat. verifyArtifact
    // compares this count with the expected size once more.
    std::int64_t count = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0) {
            // A signal interrupted the read before any data came; nothing is lost by asking again.
            if (errno == EINTR) {
                continue;
            }
            return unreadable(errno);
        }
        if (got == 0) {
            break;
        }
        digest.update(QByteArrayView(buffer.constData(), got));
        count += got;
    }
    return UpdateInstallerWindows::verifyArtifact(base::toHex(digest.final()), sha256, size,
                                                  count);
}

// The folder itself, not a link to one: this user's, mode 0700.
bool isPrivateFolder(const QString& path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // lstat describes a link itself, so a link to a proper folder fails S_ISDIR. The mode must be
    // exactly 0700, special bits included: 0750 and 02700 both fail.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// Best effort: a file that is already gone or cannot be removed is not reported. If the path is a
// link, unlink removes the link and leaves its target.
void removeQuietly(const QString& path)
{
    if (!path.isEmpty()) {
        (void)::unlink(QFile::encodeName(path).constData());
    }
}

// The version becomes part of a file name. A slash is not in the allowed set, so the version
// cannot lead into another folder. An empty version passes.
bool isSafeVersion(const QString& version)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._-]*$"));
    return !version.startsWith(u'.') && safe.match(version).hasMatch();
}

} // namespace

InstallerCommand installerCommand(const QString& path)
{
    InstallerCommand command{path, {}};
    for (QStringView argument : kInstallerArguments) {
        command.arguments.append(argument.toString());
    }
    return command;
}

InstallerLauncher::~InstallerLauncher() = default;

RevealingInstallerLauncher::RevealingInstallerLauncher(Reveal reveal) : _reveal(std::move(reveal)) {}

QFuture<void> RevealingInstallerLauncher::launchDetached(const InstallerCommand& command)
{
    // The arguments go unused, as nothing is executed. The returned future is already finished, so
    // installAndExit moves on to the exit callback without waiting for the file manager.
    if (_reveal) {
        _reveal(command.program);
    } else {
        mosswick::revealInFileManager(command.program, true);
    }
    return QtFuture::makeReadyFuture();
}

QString updateDownloadsFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without this test the path would be a relative "updates", placed under whatever the working
    // directory happens to be.
    if (cache.isEmpty()) {
        throw base::FileSystemError(QStringLiteral("No cache folder for the update downloads"));
    }
    const QString folder = QDir(cache).filePath(kDownloadsFolderName.toString());
    base::ensurePrivateFolder(folder);
    return folder;
}

// Members are initialised in the order the header declares them. _fileName reads _info and _parts,
// and _current copies _info, so those two must stay declared ahead of them; the parameters
// themselves have been moved from by then.
UpdateInstallerWindows::UpdateInstallerWindows(UpdateInfo info, std::function<QFuture<void>()> onExit, Parts parts,
                                               QObject* parent)
    : mosswick::UpdateInstaller(parent)
    , _info(std::move(info))
    , _onExit(std::move(onExit))
    , _parts(std::move(parts))
    , _current(_info)
    , _fileName(fileNameFor(_info, _parts.installerPrefix))
    , _expectedBytes(_info.size)
{}

UpdateInstallerWindows::~UpdateInstallerWindows()
{
    // Anyone still waiting on download() gets false instead of a future that stays open.
    // finishTransfer is called directly, so nothing is logged here.
    _cancelled = true;
    if (_transfer) {
        finishTransfer(false);
    }
}

QString UpdateInstallerWindows::targetFile() const
{
    return _fileName ? QDir(_parts.folder).filePath(*_fileName) : QString();
}

std::optional<QString> UpdateInstallerWindows::fileNameFor(const UpdateInfo& info, const QString& installerPrefix)
{
    if (!isSafeVersion(info.version)) {
        return std::nullopt;
    }
    // With the prefix "Setup-", version "1.4.0" and build 27 the name is "Setup-1.4.0-27.exe".
    return installerPrefix + info.version + QLatin1Char('-') + QString::number(info.build) + kExe;
}

std::optional<QString> UpdateInstallerWindows::verifyArtifact(const QString& digestHex,
                                                              const std::optional<QString>& sha256,
                                                              const std::optional<std::int64_t>& size,
                                                              std::int64_t count)
{
    // Size goes first, so a truncated file is reported by its length and not by a digest that had
    // to differ. An unset value skips its comparison; inspectFile and afterVerify have refused
    // unset values before it comes to that.
    if (size && count != *size) {
        return sizeMismatch(count, *size);
    }
    // Compared as plain strings, so the manifest's digest must use the same letter case as
    // base::toHex.
    if (sha256 && digestHex != *sha256) {
        return QStringLiteral("sha256 mismatch: ") + digestHex + QStringLiteral(" != ") + *sha256;
    }
    return std::nullopt;
}

QFuture<std::optional<QString>> UpdateInstallerWindows::verifyFile(const QString& path,
                                                                   const std::optional<QString>& sha256,
                                                                   const std::optional<std::int64_t>& size)
{
    return QtConcurrent::run([path, sha256, size]() { return inspectFile(path, sha256, size, ModeRule::any); });
}

QFuture<void> UpdateInstallerWindows::sweepStaleDownloads(const QString& folder, const QString& installerPrefix,
                                                          const std::optional<QString>& keep,
                                                          const base::Clock& clock,
                                                          std::function<void(const QString&)> log)
{
    // Read in the calling thread, so the worker needs no reference to the clock, which might not
    // outlive it.
    const std::int64_t now = clock.nowMicros();
    QFuture<QStringList> swept = QtConcurrent::run([folder, installerPrefix, keep, now]() {
        QStringList lines;
        // The folder itself, never a link to another one.
        const int descriptor =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // On success the stream takes over the descriptor and closedir closes it. On failure it is
        // still ours to close, after errno has been saved.
        DIR* dir = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
        if (!dir) {
            const int error = errno;
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            lines.append(QStringLiteral("sweep failed: ") + base::systemErrorText(error));
            return lines;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!name.startsWith(installerPrefix)) {
                continue;
            }
            // `keep` protects a finished installer by its exact name. An unfinished download is
            // judged on its own by the next line, whatever `keep` says.
            const bool installer = name.endsWith(kExe) && name != keep.value_or(QString());
            const bool unfinished = base::isTemporarySiblingName(name);
            if (!installer && !unfinished) {
                continue;
            }
            struct stat info
            {};
            // Only regular files count; a link is neither followed nor removed.
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
                continue;
            }
            // Seconds and nanoseconds are brought to microseconds: 1'700'000'000 s and 250'000'000
            // ns give 1'700'000'000'250'000.
            const std::int64_t modified =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000;
            // A file exactly one day old stays. The age limit also spares the temporary file of a
            // download that is still being written.
            if (modified >= now - kStaleMicros) {
                continue;
            }
            if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
                lines.append(QStringLiteral("swept stale ") + name);
            }
        }
        ::closedir(dir);
        return lines;
    });
    // Taking the future rather than its value lets this step run after a failed worker too;
    // result() rethrows the exception here and it ends up as a log line.
    return swept.then(base::continuationContext(), [log](QFuture<QStringList> done) {
        QStringList lines;
        try {
            lines = done.result();
        } catch (const std::exception& e) {
            lines.append(QStringLiteral("sweep failed: ") + QString::fromUtf8(e.what()));
        }
        for (const QString& line : lines) {
            if (log) {
                log(line);
            } else {
                qDebug().noquote() << kInstallerLogTag + line;
            }
        }
    });
}

void UpdateInstallerWindows::log(const QString& line) const
{
    if (_parts.log) {
        _parts.log(line);
    } else {
        qDebug().noquote() << kInstallerLogTag + line;
    }
}

bool UpdateInstallerWindows::allowedAddress(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    return !url.host().isEmpty() &&
           (scheme == kHttps || (scheme == kHttp && _parts.transport == Transport::allowPlainHttpForTesting));
}

void UpdateInstallerWindows::setReceived(qint64 count)
{
    // Signals go out on a real change only. Their handlers run inside this call and may call
    // cancel(), so callers must expect the transfer to be gone afterwards.
    if (_receivedBytes != count) {
        _receivedBytes = count;
        emit receivedBytesChanged();
    }
}

void UpdateInstallerWindows::setProgress(std::optional<double> value)
{
    if (_progress != value) {
        _progress = value;
        emit progressChanged();
    }
}

QFuture<bool> UpdateInstallerWindows::download()
{
    // One object downloads once. A second call gets false at once, even while the first is still
    // running, and neither flag is ever cleared.
    if (_cancelled || _downloadStarted) {
        return QtFuture::makeReadyFuture(false);
    }
    _downloadStarted = true;
    // Later steps dereference *_fileName without a test; this return is what allows it.
    if (!_fileName) {
        log(kUnsafeVersion.toString());
        return QtFuture::makeReadyFuture(false);
    }
    return _parts.check.refreshArtifact(_info)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](QFuture<std::optional<UpdateInfo>> refreshed) {
                                   try {
                                       // The fresh entry replaces the old one as a whole, so
                                       // address, size and digest belong together. Without an
                                       // address it is ignored. _fileName is not built again and
                                       // still comes from _info.
                                       if (std::optional<UpdateInfo> fresh = refreshed.result(); fresh && fresh->url) {
                                           _current = std::move(*fresh);
                                       }
                                   } catch (...) {
                                       // The checker logged it; the job keeps the update it was given.
                                   }
                                   return afterRefresh();
                               }))
        .unwrap();
}

QFuture<bool> UpdateInstallerWindows::afterRefresh()
{
    // cancel() cannot stop a refresh or a check under way, so each step looks at the flag when it
    // resumes.
    if (_cancelled) {
        return QtFuture::makeReadyFuture(false);
    }
    try {
        if (_parts.folder.isEmpty()) {
            throw base::FileSystemError(QStringLiteral("no downloads folder"));
        }
        base::ensurePrivateFolder(_parts.folder);
    } catch (const base::Error& e) {
        log(QStringLiteral("download failed: ") + e.message());
        return QtFuture::makeReadyFuture(false);
    }
    _expectedBytes = _current.size;
    return verifyFile(targetFile(), _current.sha256, _current.size)
        .then(base::continuationContext(),
              base::whileAlive(this, [this](const std::optional<QString>& reason) { return afterVerify(reason); }))
        .unwrap();
}

QFuture<bool> UpdateInstallerWindows::afterVerify(const std::optional<QString>& reason)
{
    if (_cancelled) {
        return QtFuture::makeReadyFuture(false);
    }
    if (!reason) {
        // The size is set here, because inspectFile gives a reason whenever it is missing.
        setReceived(*_current.size);
        setProgress(1.0);
        _ready = true;
        log(QStringLiteral("reusing ") + *_fileName + QStringLiteral(": checks ok"));
        return QtFuture::makeReadyFuture(true);
    }
    if (!_current.size || !_current.sha256) {
        // An installer that cannot be verified is neither downloaded nor started.
        log(kNoSizeOrSha256.toString());
        return QtFuture::makeReadyFuture(false);
    }
    // A missing file is the ordinary case of a first download and not worth a log line.
    if (*reason != kNoFile) {
        log(QStringLiteral("existing file rejected: ") + *reason);
    }
    // Tested after the reuse check, so a file that already matches needs no usable address.
    if (!_current.url || !allowedAddress(*_current.url)) {
        log(QStringLiteral("download failed: ") + kNotHttps);
        return QtFuture::makeReadyFuture(false);
    }
    return startTransfer();
}

QFuture<bool> UpdateInstallerWindows::startTransfer()
{
    _transfer = std::make_unique<QPromise<bool>>();
    _transfer->start();
    // Taken before anything can fail: finishTransfer moves _transfer away, and the early return
    // below still needs a future to hand out.
    QFuture<bool> result = _transfer->future();

    // A rejected file never stays behind: nothing but a verified file stands at the target.
    removeQuietly(targetFile());
    // The temporary file lies beside the target, so the later rename stays within one file system
    // and replaces the name in one step.
    _temporaryFile = base::temporarySibling(targetFile());
    // O_EXCL refuses any existing entry, links included. The mode 0600 survives the rename and is
    // what installAndExit asks for.
    _descriptor = ::open(QFile::encodeName(_temporaryFile).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (_descriptor < 0) {
        const int error = errno;
        // Cleared before failing, or closeTransfer would delete a file that this transfer did not
        // create.
        _temporaryFile.clear();
        failTransfer(QStringLiteral("download failed: ") + base::systemErrorText(error));
        return result;
    }
    _digest = std::make_unique<base::crypto::Sha256>();
    _headAccepted = false;

    _client = new QNetworkAccessManager(this);
    QNetworkRequest request(*_current.url);
    // Never from https down to http: an https address only ever leads to https ones.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Limits silence, not total time: a slow body may take as long as it likes while bytes keep
    // coming. When it runs out, the reply finishes with an error and onFinished reports it.
    request.setTransferTimeout(static_cast<int>(kStallTimeout.count()));

    // The limits follow each other: 15 s until the request is sent, then 30 s for the response
    // head. A redirect starts again at 15 s.
    startStage(kConnectTimeout, kNoConnection.toString());
    _reply = _client->get(request);
    // Bounds the memory held when the network is faster than the disk; Qt stops reading from the
    // connection while the buffer is full.
    _reply->setReadBufferSize(kReadBuffer);
    connect(_reply, &QNetworkReply::requestSent, this, [this]() { startStage(kHeadTimeout, kNoResponse.toString()); });
    connect(_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        // The target may be relative, so it is resolved against the present address before its
        // scheme and host are tested.
        if (!allowedAddress(_reply->url().resolved(target))) {
            failTransfer(QStringLiteral("download failed: ") + kRedirectNotHttps);
            return;
        }
        startStage(kConnectTimeout, kNoConnection.toString());
    });
    connect(_reply, &QNetworkReply::metaDataChanged, this, &UpdateInstallerWindows::onMetaData);
    connect(_reply, &QNetworkReply::readyRead, this, &UpdateInstallerWindows::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &UpdateInstallerWindows::onFinished);
    log(QStringLiteral("downloading ") + *_fileName);
    return result;
}

void UpdateInstallerWindows::startStage(std::chrono::milliseconds limit, const QString& failure)
{
    if (!_transfer) {
        return;
    }
    // Replacing the timer ends the previous stage. When it fires, failTransfer leads to
    // closeTransfer, which resets this same timer, so a timer must bear being destroyed from its
    // own callback.
    _stageTimer = _parts.timers.startOneShot(
        limit, [this, failure]() { failTransfer(QStringLiteral("download failed: ") + failure); });
}

void UpdateInstallerWindows::onMetaData()
{
    // Called for each metadata change and again from onReadyRead; once the head is accepted,
    // further calls do nothing.
    if (!_transfer || _headAccepted) {
        return;
    }
    const QVariant statusValue = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        return;
    }
    const int status = statusValue.toInt();
    if (status < 200 || (status >= 300 && status < 400)) {
        return; // not final: a redirect is checked on its own
    }
    // Only a plain 200 carries the whole file. A 206 or 204 fails here just as a 404 does, while
    // 302 has already returned above to wait for the next response.
    if (status != 200) {
        failTransfer(QStringLiteral("HTTP ") + QString::number(status));
        return;
    }
    _headAccepted = true;
    _stageTimer.reset(); // the body has no time limit of its own beyond the stall limit
}

void UpdateInstallerWindows::onReadyRead()
{
    // Settles the head first, so the body of an error page or a redirect is not written to the
    // file.
    onMetaData();
    if (!_transfer || !_headAccepted) {
        return;
    }
    // Both pointers are tested on every round because setReceived and setProgress emit signals,
    // and a handler that cancels clears them in the middle of the loop.
    while (_transfer && _reply && _reply->bytesAvailable() > 0) {
        if (_cancelled) {
            failTransfer(QStringLiteral("download failed: ") + kCancelled);
            return;
        }
        const QByteArray chunk = _reply->read(kChunk);
        if (chunk.isEmpty()) {
            break;
        }
        if (const int error = base::writeFully(_descriptor, chunk); error != 0) {
            failTransfer(QStringLiteral("download failed: ") + base::systemErrorText(error));
            return;
        }
        _digest->update(chunk);
        // Counting goes on from _receivedBytes, which is still 0 at the first chunk because an
        // object runs a single transfer.
        const qint64 count = _receivedBytes + chunk.size();
        setReceived(count);
        // The test avoids a division by zero; an expected size of 0 is settled by verifyArtifact
        // at the end. With 1'000'000 expected and full reads, three chunks give 786'432 bytes and
        // a progress of about 0.79; a total of 1'000'001 ends the transfer.
        if (_expectedBytes && *_expectedBytes >= 1) {
            setProgress(static_cast<double>(count) / static_cast<double>(*_expectedBytes));
            if (count > *_expectedBytes) {
                // More than the manifest names: no point in reading on.
                failTransfer(sizeMismatch(count, *_expectedBytes));
                return;
            }
        }
    }
}

void UpdateInstallerWindows::onFinished()
{
    if (!_transfer) {
        return;
    }
    if (_cancelled) {
        failTransfer(QStringLiteral("download failed: ") + kCancelled);
        return;
    }
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Looked at before error(), since Qt reports a 404 as an error as well and the status makes
    // the clearer line. A connection that failed early has no status and falls through to the
    // error text.
    if (status.isValid() && status.toInt() != 200) {
        failTransfer(QStringLiteral("HTTP ") + QString::number(status.toInt()));
        return;
    }
    if (_reply->error() != QNetworkReply::NoError) {
        failTransfer(QStringLiteral("download failed: ") + _reply->errorString());
        return;
    }
    // Takes what is still in the reply's buffer. This can itself fail the transfer, on a write
    // error or too many bytes, hence the test that follows.
    onReadyRead();
    if (!_transfer) {
        return;
    }
    const QString digest = base::toHex(_digest->final());
    // No sync to disk: the file is read and checked again before the hand-over.
    if (::close(_descriptor) != 0) {
        const int error = errno;
        // After a failed close the number must not be closed again by closeTransfer, as it may
        // already belong to another file.
        _descriptor = -1;
        failTransfer(QStringLiteral("download failed: ") + base::systemErrorText(error));
        return;
    }
    _descriptor = -1;
    if (const std::optional<QString> reason =
            verifyArtifact(digest, _current.sha256, _current.size, _receivedBytes)) {
        failTransfer(*reason);
        return;
    }
    if (::rename(QFile::encodeName(_temporaryFile).constData(), QFile::encodeName(targetFile()).constData()) != 0) {
        failTransfer(QStringLiteral("download failed: ") + base::systemErrorText(errno));
        return;
    }
    _temporaryFile.clear();
    base::syncFolder(_parts.folder);
    // Set before the signal and the result, so whoever reacts to either already finds isReady()
    // true.
    _ready = true;
    // Also covers an expected size of 0, for which onReadyRead sets no progress.
    setProgress(1.0);
    log(QStringLiteral("downloaded ") + *_fileName + QStringLiteral(": ") + QString::number(_receivedBytes) +
        QStringLiteral(" bytes, checks ok"));
    finishTransfer(true);
}

void UpdateInstallerWindows::failTransfer(const QString& line)
{
    // The first failure wins: whatever comes after it finds no transfer and adds neither a log
    // line nor a second result.
    if (!_transfer) {
        return;
    }
    log(line);
    finishTransfer(false);
}

void UpdateInstallerWindows::finishTransfer(bool ok)
{
    // Moved out first, so a nested call sees no running transfer. Files and connection are
    // released before the promise is completed, and no member is touched after that, because a
    // continuation may delete this object.
    std::unique_ptr<QPromise<bool>> transfer = std::move(_transfer);
    closeTransfer();
    if (transfer) {
        transfer->addResult(ok);
        transfer->finish();
    }
}

void UpdateInstallerWindows::closeTransfer()
{
    _stageTimer.reset();
    if (_reply) {
        // Disconnected first, so the finished signal that abort() raises does not come back into
        // onFinished.
        disconnect(_reply, nullptr, this, nullptr);
        // Not from inside the reply's own signal; deleting the client then drops its connection.
        QMetaObject::invokeMethod(_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    _reply = nullptr;
    if (_client) {
        _client->deleteLater();
        _client = nullptr;
    }
    if (_descriptor >= 0) {
        ::close(_descriptor);
        _descriptor = -1;
    }
    _digest.reset();
    // Only a verified file was renamed onto the target; anything else goes.
    removeQuietly(_temporaryFile);
    _temporaryFile.clear();
}

void UpdateInstallerWindows::cancel()
{
    // Set even when no transfer runs: a refresh or a check still under way then ends with false at
    // its next step.
    _cancelled = true;
    if (_transfer) {
        failTransfer(QStringLiteral("download failed: ") + kCancelled);
    }
}

QFuture<void> UpdateInstallerWindows::installAndExit()
{
    if (!_ready) {
        return QtFuture::makeExceptionalFuture(InstallerCheckError(kNotReady.toString()));
    }
    log(QStringLiteral("starting installer ") + *_fileName + QStringLiteral(", exiting app"));
    // The worker gets copies and touches no member, so it can outlive this object.
    const QString folder = _parts.folder;
    const QString path = targetFile();
    const std::optional<QString> sha256 = _current.sha256;
    const std::optional<std::int64_t> size = _current.size;
    QFuture<std::optional<QString>> checked = QtConcurrent::run([folder, path, sha256, size]() {
        // The folder is checked before the file: in a folder open to others, the file could be
        // exchanged after its check.
        if (!isPrivateFolder(folder)) {
            return std::optional<QString>(kFolderNotPrivate.toString());
        }
        return inspectFile(path, sha256, size, ModeRule::privateFile);
    });
    return checked
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, path](const std::optional<QString>& reason) {
                                   if (reason) {
                                       // What failed here is no longer the file that was verified.
                                       _ready = false;
                                       removeQuietly(path);
                                       log(QStringLiteral("installer check failed: ") + *reason);
                                       // The exception passes through the steps chained below, so
                                       // neither the "installer started" line nor the exit
                                       // callback runs. A launcher whose future fails has the same
                                       // effect.
                                       throw InstallerCheckError(*reason);
                                   }
                                   return _parts.launcher.launchDetached(installerCommand(path));
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() {
                  log(QStringLiteral("installer started"));
                  return _onExit ? _onExit() : QtFuture::makeReadyFuture();
              }))
        .unwrap();
}

} // namespace fenwold
