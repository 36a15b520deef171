/*
 * Checks the helpers that make folders and files for this user alone, largely by asking the file
 * system afterwards: lstat() for mode and owner, a listing for leftovers. Environment variables
 * set through ScopedEnv steer where base::runtimeFolder() looks. The write tests go from a raw
 * descriptor up to replacing a whole file, with sync failures injected by FailingSync, and compare
 * both the error and the content left behind.
 */
#include "base/private_files.h"
#include "tests/support/failing_sync.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qvtest::ScopedEnv;

class PrivateFilesTest final : public QObject
{
    Q_OBJECT

private slots:
    void theRuntimeFolderIsMadeOnlyInAFolderThatStands()
    {
        qvtest::TempDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone"));
        ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(missing));
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, (void)base::runtimeFolder());
        // The throw alone is not enough: a folder made before it would still be left at the
        // missing place.
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Without XDG_RUNTIME_DIR the runtime folder is the user's own, in the cache
    // folder (made with its parents). What stands at its name first is made
    // private when it is this user's folder, and refused when it is a link, not
    // a folder, or another user's.
    void theRuntimeFallbackIsInTheUsersCache_data()
    {
        QTest::addColumn<QString>("premade"); // "", "loose", "link", "file", "foreign"
        QTest::addColumn<bool>("refused");
        QTest::newRow("nothing there") << QString() << false;
        QTest::newRow("this user's, loose mode") << QStringLiteral("loose") << false;
        QTest::newRow("a link to another folder") << QStringLiteral("link") << true;
        QTest::newRow("a file") << QStringLiteral("file") << true;
        QTest::newRow("another user's") << QStringLiteral("foreign") << true;
    }
    void theRuntimeFallbackIsInTheUsersCache()
    {
        QFETCH(QString, premade);
        QFETCH(bool, refused);
        qvtest::TempDir dir;
        const QString cache = dir.filePath(QStringLiteral("home/.cache"));
        const QString expected = cache + QStringLiteral("/quillvane-runtime");
        const QByteArray native = QFile::encodeName(expected);
        ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
        ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
        // In the row with nothing there the cache folder stays absent as well, so runtimeFolder()
        // has to make the parents too.
        if (!premade.isEmpty()) {
            QVERIFY(QDir().mkpath(cache));
        }
        if (premade == QStringLiteral("loose") || premade == QStringLiteral("foreign")) {
            QVERIFY(QDir().mkdir(expected));
            // The mode given by mkdir() is subject to the umask and chmod() is not; without this
            // the folder might be private from the start and the row would prove nothing.
            QCOMPARE(::chmod(native.constData(), 0777), 0);
        }
        // The && keeps chown() to this one row. Where it is not permitted the folder would remain
        // this user's and be accepted, so the row is skipped instead of failing.
        if (premade == QStringLiteral("foreign") && ::chown(native.constData(), 65534, 65534) != 0) {
            QSKIP("only root can give a folder to another user");
        }
        // The target is a folder this user has just made, so following the link would find the
        // right owner; the refusal has to come from looking at the link itself.
        if (premade == QStringLiteral("link")) {
            const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
            QVERIFY(QDir().mkdir(elsewhere));
            QVERIFY(QFile::link(elsewhere, expected));
        }
        if (premade == QStringLiteral("file")) {
            (void)dir.write(QStringLiteral("home/.cache/quillvane-runtime"), "x");
        }
        if (refused) {
            QVERIFY_THROWS_EXCEPTION(base::FileSystemError, (void)base::runtimeFolder());
            return;
        }
        QCOMPARE(base::runtimeFolder(), expected);
        struct stat info = {};
        // lstat() does not follow links, so this describes what stands at the name itself.
        QCOMPARE(::lstat(native.constData(), &info), 0);
        // The mask keeps the set-id and sticky bits besides the nine permission bits, so the mode
        // must be 0700 exactly. In the loose row this shows 0777 being tightened.
        QCOMPARE(int(info.st_mode & 07777), 0700);
        QCOMPARE(info.st_uid, ::geteuid());
    }

    // The program points TMPDIR at its private folder once it runs; the runtime
    // folder's fallback must not move with it, or this user's other processes
    // would look for the local channels elsewhere.
    void theRuntimeFallbackStaysWhereTheProcessStarted()
    {
        qvtest::TempDir dir;
        ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
        ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        // Taken before TMPDIR changes; the second call has to give the same path although the
        // variable then names another folder.
        const QString before = base::runtimeFolder();
        ScopedEnv temp("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
        QCOMPARE(base::runtimeFolder(), before);
        QVERIFY(!before.startsWith(dir.filePath(QStringLiteral("tmp"))));
    }

    void thePrivateTemporaryFolderIsTheUsersOwn()
    {
        const QString folder = base::privateTemporaryFolder();
        // The slash rules out the cache folder itself and a sibling whose name merely starts the
        // same way.
        QVERIFY(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')));
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);
    }

    void aPrivateFolderIsMadeWithItsParents()
    {
        qvtest::TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("a/b/private"));
        // Neither a nor b exists yet. The mode is checked on the last folder alone; nothing is
        // asserted about that of the parents.
        base::ensurePrivateFolder(folder);
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);
    }

    void writeFullyWritesEverythingOrGivesTheError()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("out"));
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(descriptor >= 0);
        // 3 << 20 is 3,145,728 bytes. The system's write() may take fewer bytes than asked, so the
        // helper has to go on until the rest is out; reading the file back compares the whole.
        const QByteArray bytes(3 << 20, 'x');
        QCOMPARE(base::writeFully(descriptor, bytes), 0);
        ::close(descriptor);
        QCOMPARE(dir.read(QStringLiteral("out")), bytes);
        // The result is an errno value, with 0 for success, so a caller can report the cause
        // without reading errno itself.
        QCOMPARE(base::writeFully(-1, bytes), EBADF);
        // With nothing to write, a bad descriptor goes unnoticed and the result is success.
        QCOMPARE(base::writeFully(-1, {}), 0);
    }

    // A write is acknowledged only once the file and its folder are synced. A failed
    // sync of the file leaves the old file; one of the folder comes after the
    // rename, so the new file stands there but its write still fails.
    void aWriteWhoseSyncFailsFails_data()
    {
        QTest::addColumn<bool>("throughSaveFile");
        QTest::addColumn<bool>("folderFails");
        // Rows hold <folder> and <path> as placeholders, since the temporary folder is made later,
        // in the test itself.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("left");
        const QString folderError = QStringLiteral("Cannot sync the folder <folder>: Input/output error");
        QTest::newRow("saved file: its sync") << true << false << QStringLiteral("Cannot write <path>: Input/output error")
                                              << QByteArray("old");
        QTest::newRow("saved file: its folder's sync") << true << true << folderError << QByteArray("new");
        QTest::newRow("private file: its sync") << false << false << QStringLiteral("Cannot flush a file: Input/output error")
                                                << QByteArray("old");
        QTest::newRow("private file: its folder's sync") << false << true << folderError << QByteArray("new");
    }

    void aWriteWhoseSyncFailsFails()
    {
        QFETCH(bool, throughSaveFile);
        QFETCH(bool, folderFails);
        QFETCH(QString, error);
        QFETCH(QByteArray, left);
        qvtest::TempDir dir;
        const QString path = dir.write(QStringLiteral("stored/file"), "old");
        // Both ways have to keep the same promise: writePrivateFile() does the whole job, while
        // QSaveFile collects the bytes in a temporary file until commitDurably() puts it in place.
        // A QVERIFY or QCOMPARE that fails in here leaves the lambda alone, not the test.
        const auto write = [&](const QByteArray& bytes) {
            if (!throughSaveFile) {
                base::writePrivateFile(path, bytes);
                return;
            }
            QSaveFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
            base::commitDurably(file);
        };
        {
            // Lives in a block of its own so that the injected failure ends before the second
            // write below.
            const qvtest::FailingSync failing(folderFails ? qvtest::FailingSync::Of::folders
                                                          : qvtest::FailingSync::Of::files);
            // Keeps this text if nothing is thrown, so a write that is wrongly acknowledged shows
            // up in the comparison.
            QString thrown = QStringLiteral("no failure");
            try {
                write("new");
            } catch (const base::FileSystemError& e) {
                thrown = e.message();
            }
            QCOMPARE(thrown, error.replace(QStringLiteral("<folder>"), QFileInfo(path).absolutePath())
                                 .replace(QStringLiteral("<path>"), path));
        }
        QCOMPARE(dir.read(QStringLiteral("stored/file")), left);
        // Hidden files are listed too, as a temporary file may have a name that starts with a dot.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("stored"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("file")}); // no temporary file left
        // A failed write must not stand in the way of a later one, whether it left the old content
        // or the new.
        write("again");
        QCOMPARE(dir.read(QStringLiteral("stored/file")), QByteArray("again"));
    }
};

QV_TEST_CLASS(PrivateFilesTest)
#include "private_files_test.moc"
