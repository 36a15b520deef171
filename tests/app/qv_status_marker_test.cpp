/*
 * Checks the small JSON status file written by app::updateQvStatusMarker: its text, its place
 * under XDG_RUNTIME_DIR, its access modes and what a failed write leaves behind. Tests that rely
 * on the default path create a RuntimeFolder first, so that the code under test finds a temporary
 * folder there and not the user's own. The last test reaches the file through SecureStore instead
 * of a direct call.
 */
#include "app/services/qv_status_marker.h"

#include "tests/support/captured_log.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives the permission bits with the set-id and sticky bits, or -1 when stat fails, so a missing
// file can't match an expected mode such as 0600.
int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Points the runtime folder at a private one for the test.
class RuntimeFolder final
{
public:
    RuntimeFolder() : _previous(qgetenv("XDG_RUNTIME_DIR")) { qputenv("XDG_RUNTIME_DIR", _dir.path().toLocal8Bit()); }
    // The body runs before the members are destroyed, so the variable no longer names the folder
    // by the time _dir goes.
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", _previous); }
    [[nodiscard]] QString statusFile() const { return _dir.filePath(QStringLiteral("quillvane/qv_status.json")); }

private:
    qvtest::TempDir _dir;
    QByteArray _previous;
};

} // namespace

class QvStatusMarkerTest : public QObject
{
    Q_OBJECT

private slots:
    void encodesInItsOrderWithMillisecondsAndMicroseconds_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("whole milliseconds")
            << qint64(1'700'000'000'123'000) << true
            << QByteArray("{\"v\":1,\"identity\":true,\"updatedAt\":\"2023-11-14T22:13:20.123Z\"}");
        // The microseconds end in 045, so six digits are written; in the row above they end in 000
        // and three digits are enough.
        QTest::newRow("with microseconds")
            << qint64(1'700'000'000'123'045) << false
            << QByteArray("{\"v\":1,\"identity\":false,\"updatedAt\":\"2023-11-14T22:13:20.123045Z\"}");
    }
    void encodesInItsOrderWithMillisecondsAndMicroseconds()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, identity);
        QFETCH(QByteArray, json);
        QCOMPARE(app::QvStatusMarker{identity}.encode(micros), json);
    }

    // On a fresh installation the runtime folder is made (0700) and the file
    // written (0600).
    void writesTheFileInThePrivateRuntimeFolder()
    {
        RuntimeFolder runtime;
        const qvtest::FakeClock clock;
        app::updateQvStatusMarker(true, clock);
        QCOMPARE(app::qvStatusFilePath(), runtime.statusFile());
        QFile file(runtime.statusFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), app::QvStatusMarker{true}.encode(clock.nowMicros()));
        QCOMPARE(modeOf(runtime.statusFile()), 0600);
        QCOMPARE(modeOf(QFileInfo(runtime.statusFile()).absolutePath()), 0700);
    }

    // A failure is a debug line; the program goes on and the old file stays.
    void aFailureIsLoggedAndTheOldFileStays()
    {
        qvtest::TempDir dir;
        const QString path = dir.write(QStringLiteral("status/qv_status.json"), "old");
        QStringList lines;
        {
            // The capture lives only in this block, so the lines are copied out before it ends.
            const qvtest::CapturedLog log(qvtest::CapturedLog::Kinds::all);
            // The parent of this path is a regular file, so nothing can be created beneath it,
            // whatever rights the test runs with.
            app::updateQvStatusMarker(false, base::SystemClock::instance(),
                                      dir.filePath(QStringLiteral("status/qv_status.json/inside")));
            lines = log.lines();
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("[qv_status] marker update failed: ")));
        QCOMPARE(dir.read(QStringLiteral("status/qv_status.json")), QByteArray("old"));
        QVERIFY(QFileInfo::exists(path));
    }

    // Saving an identity tells the companion: the default marker of the store.
    void savingAnIdentityWritesTheMarker()
    {
        RuntimeFolder runtime;
        qvtest::StateFixture f;
        app::SecureStore store(f.scope, f.flags, *f.storage, f.clock, {}, [](const QString&) {});
        // The save has to finish before the file is read, hence the await.
        qvtest::await(store.saveIdentity(app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, 'k'))),
                                         base::SecretBytes(QByteArrayView("words"))));
        QFile file(runtime.statusFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\"identity\":true"));
    }
};

QV_TEST_CLASS(QvStatusMarkerTest)
#include "qv_status_marker_test.moc"
