/*
 * Runs the update job end to end against a local HTTP server and a fresh environment built in
 * init(), so that each test can decide what the manifest says, what the server sends and what
 * already lies in the updates folder. The job first consults the manifest, then reuses or
 * downloads the installer, and at the end hands it to a launcher and asks the app to exit. Tests
 * observe this from outside, through log lines, request counts, stored preferences and folder
 * contents. Launcher and exit callback write into one shared list, which makes their order
 * checkable. A few tests call the static helpers for naming, verifying and sweeping directly.
 */
#include "fenwold/src/update_installer_windows.h"

#include "fenwold/src/update_check.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/private_files.h"
#include "tests/support/local_http_server.h"
#include "tests/fenwold/update_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using fenwold::InstallerCommand;
using fenwold::UpdateInfo;
using fenwold::UpdateInstallerWindows;
using qvtest::httpResponse;
using qvtest::patternBytes;

namespace {

// Several expected strings below spell this length out, as 300000 or as the neighbours 299999 and
// 300001, and cancelMidBody() announces it in a header. Changing the number means changing those
// too.
constexpr qint64 kSize = 300'000;
// The name the job derives from the version and build in info() plus the prefix passed in
// installer(). The three must agree, and some expected log lines repeat the name literally.
const QString kName = u"Quillvane-1.4.2-105.exe"_s;

QString shaOf(const QByteArray& bytes)
{
    return base::toHex(base::crypto::sha256(bytes));
}

// The manifest entry of the installer at `url`, with the build, size and digest given.
QByteArray manifestOf(std::int64_t build, const QUrl& url, qint64 size, const QString& sha)
{
    // The JSON is pasted together without escaping, so the arguments must not contain quotes or
    // backslashes. A hex digest survives toLatin1() unchanged.
    return "{\"build\":" + QByteArray::number(build) + ",\"version\":\"1.4.2\",\"artifacts\":{\"windows\":{\"url\":\"" +
           url.toEncoded() + "\",\"size\":" + QByteArray::number(size) + ",\"sha256\":\"" + sha.toLatin1() + "\"}}}";
}

void setModifiedAgo(const QString& path, std::chrono::seconds ago)
{
    const auto when = std::chrono::system_clock::now() - ago;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // With AT_SYMLINK_NOFOLLOW a link gets the new time itself, not the file it points to.
    // QCOMPARE returns from this helper alone when it fails: the test is marked failed, but the
    // caller runs on.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Remembers what was handed over and when.
class RecordingLauncher final : public fenwold::InstallerLauncher
{
public:
    explicit RecordingLauncher(QStringList& order) : _order(order) {}
    // Nothing is started. The finished future lets the job go straight on to its exit step.
    [[nodiscard]] QFuture<void> launchDetached(const InstallerCommand& command) override
    {
        launched.append(command);
        _order.append(u"launch"_s);
        return QtFuture::makeReadyFuture();
    }
    QList<InstallerCommand> launched;

private:
    // Refers to the fixture's list, which the exit callback also appends to, so the relative order
    // of both events is kept.
    QStringList& _order;
};

} // namespace

// For a slot with a table, QtTest runs the _data slot first and then init(), the slot and
// cleanup() once for each row. A _data slot therefore cannot rely on the server, the environment
// or _body of the test it feeds.
class UpdateInstallerTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::CheckerEnvironment> _env;
    std::unique_ptr<qvtest::LocalHttpServer> _server;
    std::unique_ptr<fenwold::UpdateCheck> _check;
    std::unique_ptr<RecordingLauncher> _launcher;
    // Holds "launch" and "exit" in the order they happened. The launcher keeps a reference to this
    // very object, so it is cleared rather than replaced.
    QStringList _order;
    QStringList _log;
    QString _folder;
    QByteArray _body;

    // An update whose size and digest agree with _body, so a test breaks exactly one thing by
    // altering a field or the served bytes. It needs a running server for the address.
    UpdateInfo info(std::optional<QString> sha = std::nullopt) const
    {
        UpdateInfo i;
        i.version = u"1.4.2"_s;
        i.build = 105;
        i.url = _server->url(u"/Q.exe"_s);
        i.size = kSize;
        i.sha256 = sha.value_or(shaOf(_body));
        return i;
    }

    std::unique_ptr<UpdateInstallerWindows>
    installer(const UpdateInfo& i,
              UpdateInstallerWindows::Transport transport = UpdateInstallerWindows::Transport::allowPlainHttpForTesting)
    {
        return std::make_unique<UpdateInstallerWindows>(
            i,
            [this]() {
                // Exiting is recorded instead of carried out, and the finished future lets
                // installAndExit() complete within the test.
                _order.append(u"exit"_s);
                return QtFuture::makeReadyFuture();
            },
            UpdateInstallerWindows::Parts{.check = *_check,
                                          .timers = _env->timers,
                                          .launcher = *_launcher,
                                          .folder = _folder,
                                          .installerPrefix = u"Quillvane-"_s,
                                          .transport = transport,
                                          .log = [this](const QString& line) { _log.append(line); }});
    }

    [[nodiscard]] QString target() const { return QDir(_folder).filePath(kName); }
    [[nodiscard]] QStringList folderEntries() const
    {
        // Hidden and system entries are listed as well, since on Unix QDir counts broken links
        // among the latter. An empty list thus rules out leftovers that a plain listing would
        // skip.
        return QDir(_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    void serveInstaller(const QByteArray& body)
    {
        _server->route("/Q.exe", httpResponse("200 OK", body));
    }
    // A ready installer file, downloaded through a job.
    std::unique_ptr<UpdateInstallerWindows> readyInstaller()
    {
        serveInstaller(_body);
        auto job = installer(info());
        // QVERIFY cannot be used here, as it returns without a value on failure. A null result
        // carries the failure to the caller, which must check it before using the job.
        if (!qvtest::await(job->download())) {
            return nullptr;
        }
        return job;
    }

private slots:
    void init()
    {
        _env = std::make_unique<qvtest::CheckerEnvironment>();
        _server = std::make_unique<qvtest::LocalHttpServer>();
        // The check is built from the environment's preferences, clock and timers, and its
        // configuration needs the server's address, so both must exist by now.
        _check = std::make_unique<fenwold::UpdateCheck>(
            _env->prefs, _env->clock, _env->timers,
            std::make_unique<fenwold::HttpManifestSource>(
                _env->timers, fenwold::HttpManifestSource::Transport::allowPlainHttpForTesting));
        _check->configure(_env->config(_server->url(u"/version.json"_s)));
        _launcher = std::make_unique<RecordingLauncher>(_order);
        _order.clear();
        _log.clear();
        _folder = _env->dir.filePath(u"updates"_s);
        // The folder has to be private from the start: handing over an installer is refused once
        // others can read its folder, as the "folder opened up" row shows.
        base::ensurePrivateFolder(_folder);
        _body = patternBytes(kSize);
        // By default the manifest names another build: the job keeps what it was given.
        _server->route("/version.json", httpResponse("200 OK", manifestOf(106, _server->url(u"/Q.exe"_s), 1, {})));
    }
    void cleanup()
    {
        // Torn down in the reverse order of init(), so the check goes before the environment whose
        // parts it was given.
        _launcher.reset();
        _check.reset();
        _server.reset();
        _env.reset();
    }

    void commandLine()
    {
        // The hand-over test compares against installerCommand() itself, so this is the place
        // where the literal arguments are pinned down.
        QCOMPARE(fenwold::installerCommand(u"/x/Quillvane-1.4.2-105.exe"_s),
                 (InstallerCommand{u"/x/Quillvane-1.4.2-105.exe"_s, {u"/SILENT"_s, u"/NORESTART"_s, u"/RELAUNCH=1"_s}}));
    }

    // An empty name stands for a refused version. The refused rows hold characters that could
    // leave the folder or change the path, plus a leading dot, a blank and a digit outside ASCII.
    void fileNames_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"1.4.2"_s << u"Quillvane-1.4.2-105.exe"_s;
        QTest::newRow("letters, dash, underscore") << u"2.0-rc_1"_s << u"Quillvane-2.0-rc_1-105.exe"_s;
        QTest::newRow("a folder up") << u"../../x"_s << QString();
        QTest::newRow("a slash") << u"1/2"_s << QString();
        QTest::newRow("a backslash") << u"1\\2"_s << QString();
        QTest::newRow("a leading dot") << u".1"_s << QString();
        QTest::newRow("a blank") << u"1 2"_s << QString();
        QTest::newRow("beyond ASCII") << u"1.\u0661"_s << QString();
    }
    void fileNames()
    {
        QFETCH(QString, version);
        QFETCH(QString, name);
        UpdateInfo i;
        i.version = version;
        i.build = 105;
        // value_or() folds "no name" into the empty string used by the table.
        QCOMPARE(UpdateInstallerWindows::fileNameFor(i, u"Quillvane-"_s).value_or(QString()), name);
    }

    void unsafeVersionIsNotDownloaded()
    {
        UpdateInfo i = info();
        i.version = u"../1"_s;
        auto job = installer(i);
        QVERIFY(!qvtest::await(job->download()));
        // Comparing the whole log, not just searching it, shows that the job stops at this line.
        // The zero below covers the manifest too, so the version is checked before any request.
        QCOMPARE(_log, QStringList{u"unsafe version in manifest"_s});
        QCOMPARE(_server->requestCount(), 0);
    }

    void artifactReasons_data()
    {
        QTest::addColumn<std::optional<QString>>("sha");
        QTest::addColumn<std::optional<std::int64_t>>("size");
        QTest::addColumn<std::int64_t>("count");
        QTest::addColumn<QString>("reason");
        const QString a(64, u'a');
        const QString b(64, u'b');
        QTest::newRow("matches") << std::optional(a) << std::optional<std::int64_t>(5) << std::int64_t(5) << QString();
        // Both values are wrong here, 6 bytes against 5 and digest a against b, yet the reason
        // names the size. This fixes the order of the two checks.
        QTest::newRow("size first") << std::optional(b) << std::optional<std::int64_t>(5) << std::int64_t(6)
                                    << u"size mismatch: 6 != 5"_s;
        QTest::newRow("digest") << std::optional(b) << std::optional<std::int64_t>(5) << std::int64_t(5)
                                << u"sha256 mismatch: "_s + a + u" != "_s + b;
        // Without expectations this helper accepts any artifact. Insisting on a size and digest is
        // left to its callers, as verifyFile() does in the next table.
        QTest::newRow("nothing expected") << std::optional<QString>() << std::optional<std::int64_t>()
                                          << std::int64_t(9) << QString();
    }
    void artifactReasons()
    {
        QFETCH(std::optional<QString>, sha);
        QFETCH(std::optional<std::int64_t>, size);
        QFETCH(std::int64_t, count);
        QFETCH(QString, reason);
        // The first argument is the actual digest, always 64 times "a", and the last the actual
        // byte count. The two in between are what the manifest expects.
        QCOMPARE(UpdateInstallerWindows::verifyArtifact(QString(64, u'a'), sha, size, count).value_or(QString()),
                 reason);
    }

    void fileReasons_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("withSha");
        QTest::addColumn<bool>("withSize");
        QTest::addColumn<QString>("reason");
        QTest::newRow("checks out") << u"right"_s << true << true << QString();
        QTest::newRow("no digest") << u"right"_s << false << true << u"no size/sha256 in manifest"_s;
        QTest::newRow("no size") << u"right"_s << true << false << u"no size/sha256 in manifest"_s;
        QTest::newRow("missing") << u"none"_s << true << true << u"no file"_s;
        QTest::newRow("short") << u"short"_s << true << true << u"size mismatch: 299999 != 300000"_s;
        // The row holds just the start of the reason, because both digests depend on _body, which
        // init() has yet to fill. The test builds the full text itself.
        QTest::newRow("one byte changed") << u"changed"_s << true << true << u"sha256 mismatch: "_s;
        QTest::newRow("a link to the right file") << u"link"_s << true << true << u"not a regular file of this user"_s;
        QTest::newRow("a folder") << u"folder"_s << true << true << u"not a regular file of this user"_s;
    }
    void fileReasons()
    {
        QFETCH(QString, setup);
        QFETCH(bool, withSha);
        QFETCH(bool, withSize);
        QFETCH(QString, reason);
        const QString right = _env->dir.write(u"right.bin"_s, _body);
        QByteArray changed = _body;
        // Flipping one bit keeps the length at 300000, so the size check passes and the digest has
        // to catch the change.
        changed[1000] = static_cast<char>(changed[1000] ^ 1);
        if (setup == u"right") {
            _env->dir.write(u"updates/"_s + kName, _body);
        } else if (setup == u"short") {
            _env->dir.write(u"updates/"_s + kName, _body.left(kSize - 1));
        } else if (setup == u"changed") {
            _env->dir.write(u"updates/"_s + kName, changed);
        } else if (setup == u"link") {
            // The link leads to the right bytes, so size and digest would match. The refusal must
            // come from the kind of file.
            QVERIFY(QFile::link(right, target()));
        } else if (setup == u"folder") {
            QVERIFY(QDir().mkdir(target()));
        }
        const std::optional<QString> got = qvtest::await(UpdateInstallerWindows::verifyFile(
            target(), withSha ? std::optional(shaOf(_body)) : std::nullopt,
            withSize ? std::optional<std::int64_t>(kSize) : std::nullopt));
        if (reason.isEmpty()) {
            // Compared as an optional, so that an empty reason would not pass for "no reason".
            QCOMPARE(got, std::optional<QString>());
        } else if (setup == u"changed") {
            QCOMPARE(got.value_or(QString()), u"sha256 mismatch: "_s + shaOf(changed) + u" != "_s + shaOf(_body));
        } else {
            QCOMPARE(got.value_or(QString()), reason);
        }
    }

    void rightLeftoverIsReused()
    {
        _env->dir.write(u"updates/"_s + kName, _body);
        auto job = installer(info());
        // The spy is attached before download() so that it sees the job's first signal. Reuse
        // reports one jump to 1.0 instead of gradual progress.
        QSignalSpy progress(job.get(), &mosswick::UpdateInstaller::progressChanged);
        QVERIFY(qvtest::await(job->download()));
        QCOMPARE(job->progress(), std::optional<double>(1.0));
        QCOMPARE(job->receivedBytes(), kSize);
        QCOMPARE(progress.size(), 1);
        // The manifest is still asked once, but the installer address is not, and no route was set
        // up for it.
        QCOMPARE(_server->requestsFor("/Q.exe"), 0);
        QCOMPARE(_server->requestsFor("/version.json"), 1);
        QVERIFY(_log.contains(u"reusing Quillvane-1.4.2-105.exe: checks ok"_s));
    }

    void changedLeftoverIsFetchedAgain()
    {
        QByteArray changed = _body;
        changed[7] = static_cast<char>(changed[7] ^ 0x40);
        // Same length, one bit off, under the final name: the job must reject this leftover and
        // replace it.
        _env->dir.write(u"updates/"_s + kName, changed);
        serveInstaller(_body);
        auto job = installer(info());
        QVERIFY(qvtest::await(job->download()));
        QCOMPARE(_server->requestsFor("/Q.exe"), 1);
        QVERIFY(!_log.filter(u"existing file rejected: sha256 mismatch: "_s).isEmpty());
        QVERIFY(_log.contains(u"downloaded Quillvane-1.4.2-105.exe: 300000 bytes, checks ok"_s));
        QCOMPARE(_env->dir.read(u"updates/"_s + kName), _body);
        // The finished file stands alone, so neither the rejected leftover nor a temporary file
        // remains beside it.
        QCOMPARE(folderEntries(), QStringList{kName});
        QFileInfo file(target());
        // The downloaded file must be closed to group and others and not executable by its owner;
        // the masked bits have to come out empty.
        QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOwner), QFile::Permissions());
    }

    void failedDownloadsLeaveNothing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("line");
        // Bodies come from patternBytes() rather than _body, which is not yet filled for this test
        // when the table is built. init() later produces the same bytes.
        QByteArray longer = patternBytes(kSize + 1);
        QTest::newRow("one byte more") << httpResponse("200 OK", longer) << u"size mismatch: 300001 != 300000"_s;
        QByteArray changed = patternBytes(kSize);
        changed[kSize - 1] = static_cast<char>(changed[kSize - 1] ^ 1);
        QTest::newRow("another digest") << httpResponse("200 OK", changed)
                                        << u"sha256 mismatch: "_s + shaOf(changed) + u" != "_s + shaOf(patternBytes(kSize));
        QTest::newRow("one byte short") << httpResponse("200 OK", patternBytes(kSize - 1))
                                        << u"size mismatch: 299999 != 300000"_s;
        QTest::newRow("not found") << httpResponse("404 Not Found", "gone") << u"HTTP 404"_s;
    }
    void failedDownloadsLeaveNothing()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, line);
        _server->route("/Q.exe", answer);
        auto job = installer(info());
        QVERIFY(!qvtest::await(job->download()));
        // contains() on a string list matches whole entries, so each expected line must be the
        // complete log line. The full log is printed if it is absent.
        QVERIFY2(_log.contains(line), qPrintable(_log.join(u'\n')));
        QCOMPARE(folderEntries(), QStringList());
        QVERIFY(!job->isReady());
    }

    void redirectsAreFollowedAtMostFive_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("downloaded");
        QTest::newRow("five") << 5 << true;
        QTest::newRow("six") << 6 << false;
    }
    void redirectsAreFollowedAtMostFive()
    {
        QFETCH(int, hops);
        QFETCH(bool, downloaded);
        for (int i = 0; i < hops; ++i) {
            // For five hops the chain is /r0 to /r1 and on to /r4, whose answer points to /Q.exe,
            // making five redirects. With six, /r5 is the last stop and its redirect must not be
            // followed, so /Q.exe sees no request.
            const QByteArray next = i + 1 == hops ? QByteArray("/Q.exe") : "/r" + QByteArray::number(i + 1);
            _server->route("/r" + QByteArray::number(i),
                           "HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        serveInstaller(_body);
        UpdateInfo i = info();
        i.url = _server->url(u"/r0"_s);
        auto job = installer(i);
        QVERIFY2(qvtest::await(job->download()) == downloaded, qPrintable(_log.join(u'\n')));
        QCOMPARE(_server->requestsFor("/Q.exe"), downloaded ? 1 : 0);
        QCOMPARE(folderEntries(), downloaded ? QStringList{kName} : QStringList());
    }

    void noDigestMeansNoRequest()
    {
        serveInstaller(_body);
        UpdateInfo i = info();
        // The default manifest names build 106 and so cannot supply the missing digest for build
        // 105. The installer address must stay untouched.
        i.sha256.reset();
        auto job = installer(i);
        QVERIFY(!qvtest::await(job->download()));
        QVERIFY(_log.contains(u"no size/sha256 in manifest"_s));
        QCOMPARE(_server->requestsFor("/Q.exe"), 0);
    }

    void plainHttpAddressMeansNoRequest()
    {
        serveInstaller(_body);
        // The manifest source still accepts plain HTTP, so the refusal comes from the job's own
        // transport setting.
        auto job = installer(info(), UpdateInstallerWindows::Transport::httpsOnly);
        QVERIFY(!qvtest::await(job->download()));
        QVERIFY(_log.contains(u"download failed: installer address is not https"_s));
        QCOMPARE(_server->requestsFor("/Q.exe"), 0);
    }

    void cancelMidBody()
    {
        qvtest::HttpAnswer half;
        // The header promises 300000 bytes but 150000 follow, so the download cannot complete by
        // itself.
        half.bytes = httpResponse("200 OK", {}).replace("Content-Length: 0", "Content-Length: 300000") +
                     _body.left(kSize / 2);
        half.hold = true;
        _server->route("/Q.exe", half);
        auto job = installer(info());
        QFuture<bool> downloading = job->download();
        // Waiting for the first bytes makes sure cancel() hits a running transfer. The check after
        // it shows that the job had not already failed for another reason.
        QVERIFY(qvtest::waitUntil([&]() { return job->receivedBytes() > 0; }));
        QVERIFY(!downloading.isFinished());
        job->cancel();
        QVERIFY(!qvtest::await(downloading));
        QCOMPARE(folderEntries(), QStringList());
        // A cancelled job never downloads again.
        QVERIFY(!qvtest::await(job->download()));
    }

    void sameBuildWithNewArtifactIsUsedAndStored()
    {
        const QByteArray fresh = patternBytes(kSize + 10);
        // Same build 105 as the job's update, but another address, size and digest. These replace
        // the given ones, so the download is measured against 300010 bytes.
        _server->route("/version.json",
                       httpResponse("200 OK", manifestOf(105, _server->url(u"/Q2.exe"_s), kSize + 10, shaOf(fresh))));
        _server->route("/Q2.exe", httpResponse("200 OK", fresh));
        auto job = installer(info());
        QVERIFY(qvtest::await(job->download()));
        QCOMPARE(_server->requestsFor("/Q2.exe"), 1);
        QCOMPARE(_server->requestsFor("/Q.exe"), 0);
        QCOMPARE(job->expectedTotal(), std::optional<qint64>(kSize + 10));
        // The file name is unchanged, since it depends on version and build, not on the address
        // /Q2.exe.
        QCOMPARE(_env->dir.read(u"updates/"_s + kName), fresh);
        // The replaced details are also written to the stored update, so preferences and job
        // agree.
        QCOMPARE(_env->prefs.getInt(u"update_check_found_size"_s), std::optional<std::int64_t>(kSize + 10));
        QCOMPARE(_env->prefs.getString(u"update_check_found_sha256"_s), std::optional<QString>(shaOf(fresh)));
    }

    void anotherBuildKeepsTheGivenUpdate()
    {
        serveInstaller(_body); // the manifest names build 106
        auto job = installer(info());
        QVERIFY(qvtest::await(job->download()));
        QCOMPARE(job->current(), info());
        QCOMPARE(_server->requestsFor("/Q.exe"), 1);
        // Build 106 was seen in the manifest but must not be stored as a found update as a side
        // effect of this download.
        QCOMPARE(_env->prefs.getInt(u"update_check_found_build"_s), std::optional<std::int64_t>());
    }

    void installHandsOverThenExits()
    {
        auto job = readyInstaller();
        QVERIFY(job);
        qvtest::await(job->installAndExit());
        // The exact list proves that the launch comes first and that each happens once. The
        // opposite order could end the app before the installer was handed over.
        QCOMPARE(_order, (QStringList{u"launch"_s, u"exit"_s}));
        QCOMPARE(_launcher->launched, QList<InstallerCommand>{fenwold::installerCommand(target())});
        QVERIFY(_log.contains(u"starting installer Quillvane-1.4.2-105.exe, exiting app"_s));
        QVERIFY(_log.contains(u"installer started"_s));
        // Nothing executes it, and nothing made it executable.
        QCOMPARE(QFileInfo(target()).permissions() & (QFile::ExeOwner | QFile::ExeUser), QFile::Permissions());
    }

    void changedAfterVerificationIsNotHandedOver_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("one byte changed") << u"byte"_s;
        QTest::newRow("replaced by a link") << u"link"_s;
        QTest::newRow("readable by others") << u"mode"_s;
        QTest::newRow("folder opened up") << u"folder"_s;
    }
    void changedAfterVerificationIsNotHandedOver()
    {
        QFETCH(QString, change);
        auto job = readyInstaller();
        QVERIFY(job);
        // Holds the correct bytes, so in the link row the content gives no ground for refusal. It
        // also shows later whether deletion followed the link.
        const QString elsewhere = _env->dir.write(u"elsewhere.exe"_s, _body);
        if (change == u"byte") {
            QByteArray changed = _body;
            changed[3] = static_cast<char>(changed[3] ^ 1);
            QFile file(target());
            // Opened for reading and writing, the file is overwritten in place, keeping its length
            // and permissions, so the digest alone gives it away. The file object closes at the
            // end of this block, which puts the bytes on disk before the job looks again.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(changed), qint64(changed.size()));
        } else if (change == u"link") {
            QVERIFY(QFile::remove(target()));
            QVERIFY(QFile::link(elsewhere, target()));
        } else if (change == u"mode") {
            // The bytes stay right here and in the folder row below; what changes is who else can
            // read the file or its folder.
            QCOMPARE(::chmod(QFile::encodeName(target()).constData(), 0644), 0);
        } else {
            QCOMPARE(::chmod(QFile::encodeName(_folder).constData(), 0755), 0);
        }
        QVERIFY(qvtest::failureOf(job->installAndExit()) != u"no failure"_s);
        QVERIFY(_launcher->launched.isEmpty());
        QVERIFY(!_order.contains(u"exit"_s));
        // exists() follows links and is false for a broken one, so isSymLink() is needed to show
        // that the link itself is gone. Each refused installer is deleted, even when just the
        // folder's mode was wrong.
        QVERIFY(!QFileInfo::exists(target()) && !QFileInfo(target()).isSymLink());
        QCOMPARE(_env->dir.read(u"elsewhere.exe"_s), _body); // a link's target is left alone
    }

    void sweepRemovesOnlyStaleInstallers()
    {
        // Ages count back from the real time, which is why the sweep below is given the system
        // clock rather than the environment's.
        const auto put = [this](const QString& name, std::chrono::seconds ago) {
            _env->dir.write(u"updates/"_s + name, "x");
            setModifiedAgo(QDir(_folder).filePath(name), ago);
        };
        put(u"Quillvane-1.0-100.exe"_s, 48h);
        put(u"Quillvane-1.1-104.exe"_s, 1h);
        // A week old, but the prefix is matched with regard to case, so it stays.
        put(u"quillvane-0.9-90.exe"_s, 168h);
        put(u"Quillvane-1.2-106.exe"_s, 48h); // the restored update's
        put(u"Quillvane-1.3-107.exe.tmp.0123456789ab"_s, 48h); // an unfinished download
        const QString other = _env->dir.write(u"other.exe"_s, "y");
        QVERIFY(QFile::link(other, QDir(_folder).filePath(u"Quillvane-0.1-1.exe"_s)));
        // The link is made old itself, so its survival comes from not being a regular file and not
        // from its age.
        setModifiedAgo(QDir(_folder).filePath(u"Quillvane-0.1-1.exe"_s), 48h);
        QStringList lines;
        qvtest::await(UpdateInstallerWindows::sweepStaleDownloads(
            _folder, u"Quillvane-"_s, u"Quillvane-1.2-106.exe"_s, base::SystemClock::instance(),
            [&lines](const QString& line) { lines.append(line); }));
        QStringList left = folderEntries();
        // sort() compares by character code, putting "Q" before "q", which gives the fixed order
        // expected below.
        left.sort();
        QCOMPARE(left, (QStringList{u"Quillvane-0.1-1.exe"_s, u"Quillvane-1.1-104.exe"_s, u"Quillvane-1.2-106.exe"_s,
                                    u"quillvane-0.9-90.exe"_s}));
        // The order in which the sweep visits files is not part of the test, so the lines are
        // sorted first.
        lines.sort();
        QCOMPARE(lines, (QStringList{u"swept stale Quillvane-1.0-100.exe"_s,
                                     u"swept stale Quillvane-1.3-107.exe.tmp.0123456789ab"_s}));
        QCOMPARE(_env->dir.read(u"other.exe"_s), QByteArray("y"));
    }

    void sweepOfAMissingFolderLogs()
    {
        QStringList lines;
        qvtest::await(UpdateInstallerWindows::sweepStaleDownloads(
            _env->dir.filePath(u"none"_s), u"Quillvane-"_s, std::nullopt, base::SystemClock::instance(),
            [&lines](const QString& line) { lines.append(line); }));
        // A missing folder ends in one log line and a completed sweep. The text comes from the
        // same system error helper, so it does not depend on the platform's wording.
        QCOMPARE(lines, QStringList{u"sweep failed: "_s + base::systemErrorText(ENOENT)});
    }
};

QV_TEST_CLASS(UpdateInstallerTest)
#include "update_installer_test.moc"
