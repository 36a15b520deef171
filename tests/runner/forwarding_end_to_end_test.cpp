// Runs the program itself, twice: the second start hands its files to the first.
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <optional>
#include <sys/stat.h>

#ifdef QV_QUILLVANE

namespace {

constexpr int kPatienceMs = 60000; // sanitizer builds start slowly

// A copy of the program whose application is the fixture, so that what reaches
// the application can be read from its output.
class ProgramCopy final
{
public:
    ProgramCopy()
    {
        QDir().mkpath(_dir.filePath(QStringLiteral("bin/data")));
        QDir().mkpath(_dir.filePath(QStringLiteral("work")));
        QDir().mkpath(_dir.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(_dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::copy(QStringLiteral(QV_QUILLVANE), program());
        QFile::setPermissions(program(), QFile::permissions(program()) | QFileDevice::ExeOwner);
    }
    void withApplication() const
    {
        QFile::link(QStringLiteral(QV_FIXTURE_APP), _dir.filePath(QStringLiteral("bin/data/app.so")));
    }
    // Later starts run without XDG_RUNTIME_DIR, with a cache folder of their own.
    void withoutRuntimeFolder() { _runtimeFolder = false; }
    [[nodiscard]] QString program() const { return _dir.filePath(QStringLiteral("bin/quillvane")); }
    [[nodiscard]] QString work() const { return _dir.filePath(QStringLiteral("work")); }
    [[nodiscard]] QString cache() const { return _dir.filePath(QStringLiteral("cache")); }
    // Where the application is asked to write a folder and a file.
    [[nodiscard]] QString written() const { return _dir.filePath(QStringLiteral("written")); }
    // Later starts run with this umask in place of the test's own.
    void withUmask(mode_t mask) { _umask = mask; }

    // Starts the program in the work folder with a private runtime folder.
    void start(QProcess& process, const QStringList& arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (_runtimeFolder) {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("runtime")));
        } else {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), cache());
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QV_FIXTURE_WRITES"), written());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(env);
        if (_umask) {
            process.setChildProcessModifier([mask = *_umask]() { (void)::umask(mask); });
        }
        process.setWorkingDirectory(work());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program(), arguments);
    }

private:
    qvtest::TempDir _dir;
    bool _runtimeFolder = true;
    std::optional<mode_t> _umask;
};

// The line of /proc/<pid>/limits for core files, with its spacing reduced.
QByteArray coreLimitOf(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max core file size")) {
            return line.simplified();
        }
    }
    return {};
}

// Reads the process's output until it holds `line`.
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& line)
{
    QElapsedTimer waited;
    waited.start();
    const QByteArray wanted = line + '\n';
    while (!seen.contains(wanted)) {
        if (waited.elapsed() > kPatienceMs || process.state() == QProcess::NotRunning) {
            return false;
        }
        process.waitForReadyRead(1000);
        seen += process.readAllStandardOutput();
    }
    return true;
}

void stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

class ForwardingEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    void aSecondStartForwardsItsFilesAndEnds()
    {
        ProgramCopy copy;
        copy.withApplication();
        QProcess first;
        QByteArray firstOutput;
        copy.start(first, {});
        QVERIFY2(waitForLine(first, firstOutput, "READY:main"), first.readAllStandardError().constData());

        QProcess second;
        copy.start(second, {QStringLiteral("a.qvf"), QStringLiteral("notes.txt"), QStringLiteral("sub/B.QVB")});
        QVERIFY(second.waitForFinished(kPatienceMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAllStandardOutput().contains("READY")); // it never ran the application

        // The relative paths arrive absolute, from the second start's folder, in order.
        const QByteArray work = QFile::encodeName(copy.work());
        QVERIFY(waitForLine(first, firstOutput, "OPENED:" + work + "/sub/B.QVB"));
        const QByteArray openedA = "OPENED:" + work + "/a.qvf";
        const QByteArray openedB = "OPENED:" + work + "/sub/B.QVB";
        QVERIFY(firstOutput.indexOf(openedA) < firstOutput.indexOf(openedB));
        QVERIFY(!firstOutput.contains("notes.txt"));
        stop(first);
    }

    void aPasskeyProcessNeverHoldsTheInstance()
    {
        ProgramCopy copy;
        copy.withApplication();
        QProcess passkey;
        copy.start(passkey, {QStringLiteral("--passkey")});
        QVERIFY(passkey.waitForStarted());
        QProcess interactive;
        QByteArray output;
        copy.start(interactive, {QStringLiteral("a.qvf")});
        // Not forwarded to the passkey process: this start becomes the instance.
        QVERIFY(waitForLine(interactive, output, "READY:main"));
        QVERIFY(passkey.state() == QProcess::Running);
        stop(interactive);
        stop(passkey);
    }

    // A crash of the running program writes no core file.
    void theRunningProgramWritesNoCoreFile()
    {
        ProgramCopy copy;
        copy.withApplication();
        QProcess program;
        QByteArray output;
        copy.start(program, {});
        QVERIFY(waitForLine(program, output, "READY:main"));
        QCOMPARE(coreLimitOf(program.processId()), QByteArray("Max core file size 0 0 bytes"));
        stop(program);
    }

    // Started with a umask that lets others read, the program still creates
    // its folders and files for the user alone.
    void whatTheProgramCreatesIsTheUsersAlone()
    {
        ProgramCopy copy;
        copy.withApplication();
        copy.withUmask(022);
        QProcess program;
        QByteArray output;
        copy.start(program, {});
        QVERIFY(waitForLine(program, output, "READY:main"));
        QDirIterator entries(copy.written(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
        int seen = 0;
        while (entries.hasNext()) {
            const QString path = entries.next();
            struct stat status = {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
            const mode_t expected = S_ISDIR(status.st_mode) ? 0700 : 0600;
            QVERIFY2((status.st_mode & 07777) == expected, qPrintable(path));
            ++seen;
        }
        QCOMPARE(seen, 2);
        stop(program);
    }

    // Without XDG_RUNTIME_DIR the program keeps its single instance in a folder
    // of the user's own cache, and says which folder it took.
    void withoutARuntimeFolderTheCacheHoldsTheInstance()
    {
        ProgramCopy copy;
        copy.withApplication();
        copy.withoutRuntimeFolder();
        QProcess first;
        QByteArray firstOutput;
        copy.start(first, {});
        QVERIFY(waitForLine(first, firstOutput, "READY:main"));
        const QString folder = copy.cache() + QStringLiteral("/quillvane-runtime");
        QVERIFY(QFile::exists(folder + QStringLiteral("/instance")));

        QProcess second;
        copy.start(second, {QStringLiteral("a.qvf")});
        QVERIFY(second.waitForFinished(kPatienceMs));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains(QByteArray("runtime folder: " + QFile::encodeName(folder))));
        QVERIFY(waitForLine(first, firstOutput, "OPENED:" + QFile::encodeName(copy.work()) + "/a.qvf"));
        stop(first);
    }

    void withoutItsApplicationTheProgramEndsWithOne()
    {
        ProgramCopy copy;
        QProcess program;
        copy.start(program, {});
        QVERIFY(program.waitForFinished(kPatienceMs));
        QCOMPARE(program.exitCode(), 1);
    }
};

QV_TEST_CLASS(ForwardingEndToEndTest)
#include "forwarding_end_to_end_test.moc"

#endif
