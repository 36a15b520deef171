#include "base/private_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QFileInfo>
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
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Someone who made the fallback folder first, as a link to a folder of their
    // choosing, does not get this user's runtime folder.
    void aFallbackFolderThatIsALinkIsRefused()
    {
        qvtest::TempDir dir;
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::link(elsewhere, dir.filePath(QStringLiteral("quillvane-%1").arg(::geteuid()))));
        ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, (void)base::detail::runtimeFolderIn(dir.path()));
    }

    // The program points TMPDIR at its private folder once it runs; the runtime
    // folder's fallback must not move with it, or this user's other processes
    // would look for the local channels elsewhere.
    void theRuntimeFallbackStaysWhereTheProcessStarted()
    {
        qvtest::TempDir dir;
        ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
        const QString before = base::runtimeFolder();
        ScopedEnv temp("TMPDIR", QFile::encodeName(dir.path()));
        QCOMPARE(base::runtimeFolder(), before);
        QVERIFY(!before.startsWith(dir.path()));
    }

    void thePrivateTemporaryFolderIsTheUsersOwn()
    {
        const QString folder = base::privateTemporaryFolder();
        QVERIFY(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')));
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);
    }

    void aPrivateFolderIsMadeWithItsParents()
    {
        qvtest::TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("a/b/private"));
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
        const QByteArray bytes(3 << 20, 'x');
        QCOMPARE(base::writeFully(descriptor, bytes), 0);
        ::close(descriptor);
        QCOMPARE(dir.read(QStringLiteral("out")), bytes);
        QCOMPARE(base::writeFully(-1, bytes), EBADF);
        QCOMPARE(base::writeFully(-1, {}), 0);
    }
};

QV_TEST_CLASS(PrivateFilesTest)
#include "private_files_test.moc"
