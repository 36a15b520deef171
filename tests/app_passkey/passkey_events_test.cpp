/*
 * Exercises the shared file through which one engine hands passkey events to another. Events go in
 * through append on the window engine and come out through take or absorbPasskeyEvents on the main
 * engine, with the path on disk as the only link between the two. Around that round trip the tests
 * check the stored bytes, the size cap, the profile filter, what happens to damaged content, and
 * concurrent writers. A fresh directory, two engines and a captured log are set up for every test
 * and data row, so nothing carries over.
 */
#include "app/services/passkey_events.h"
#include "app/services/profile_scope.h"
#include "app/utils/app_log.h"

#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include "base/json.h"
#include "base/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using app::PasskeyEvent;
using app::PasskeyEventFile;

namespace {


// A successful register event with user and auth left unset. Tests tell events apart by timeMs
// alone, so each one in a test needs its own value.
PasskeyEvent eventAt(std::int64_t timeMs, const QString& rpId = QStringLiteral("example.com"))
{
    PasskeyEvent event;
    event.timeMs = timeMs;
    event.event = app::kPasskeyEventRegister.toString();
    event.result = app::kPasskeyResultOk.toString();
    event.rpId = rpId;
    return event;
}

// JSON written with single quotes, which become double ones.
QByteArray jsonBytes(const char* singleQuoted)
{
    // Every single quote is replaced, so the text passed in cannot contain an apostrophe. The
    // QByteArray is a copy, and the literal stays untouched.
    return QByteArray(singleQuoted).replace('\'', '"');
}

// One engine's view of the shared events file: its own profile scope over its own
// preferences, and its own file object (with its own queue) on the common path.
struct Engine
{
    explicit Engine(const qvtest::TempDir& dir, const QString& name, const QString& path)
        : prefs(dir.filePath(name + QStringLiteral(".json"))), scope(prefs), file(scope, path)
    {}
    // Members are built in this order whatever the initialiser list says: the scope needs the
    // preferences and the file needs the scope. Destruction runs the other way round.
    base::PreferenceStore prefs;
    app::ProfileScope scope;
    PasskeyEventFile file;
};

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class PasskeyEventsTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::TempDir> _dir;
    std::unique_ptr<Engine> _window; // appends
    std::unique_ptr<Engine> _main;   // takes
    std::unique_ptr<qvtest::CapturedLog> _log;

    [[nodiscard]] QString path() const { return _dir->filePath(QStringLiteral("support/passkeys/events.json")); }
    // A file that cannot be opened reads as empty bytes, the same as an empty file, so tests that
    // care about existence ask QFileInfo.
    [[nodiscard]] QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Writes directly, past the queue and lock of PasskeyEventFile, to plant content that append
    // would not produce.
    void writeFile(const QByteArray& bytes) const
    {
        _dir->write(QStringLiteral("support/passkeys/events.json"), bytes);
    }
    // Reads the times without taking, so the file stays in place and its order can be checked.
    [[nodiscard]] QList<std::int64_t> storedTimes() const
    {
        QList<std::int64_t> out;
        for (const base::Json& entry : base::parseJson(fileBytes(), QStringLiteral("events"))) {
            out.append(entry.at("t").get<std::int64_t>());
        }
        return out;
    }
    static QList<std::int64_t> timesOf(const QList<PasskeyEvent>& events)
    {
        QList<std::int64_t> out;
        for (const PasskeyEvent& event : events) {
            out.append(event.timeMs);
        }
        return out;
    }

private slots:
    // The log capture starts last, so lines written while the engines are built do not count in a
    // test's expectations.
    void init()
    {
        _dir = std::make_unique<qvtest::TempDir>();
        _window = std::make_unique<Engine>(*_dir, QStringLiteral("window"), path());
        _main = std::make_unique<Engine>(*_dir, QStringLiteral("main"), path());
        _log = std::make_unique<qvtest::CapturedLog>(qvtest::CapturedLog::Kinds::all);
    }

    void cleanup()
    {
        // Teardown runs in the reverse direction: the capture ends first, and the directory goes
        // last because both engines have their files in it.
        _log.reset();
        _window.reset();
        _main.reset();
        _dir.reset();
    }

    void lineOfAnEvent_data()
    {
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<std::optional<QString>>("auth");
        QTest::addColumn<QString>("line");
        QTest::newRow("user and auth") << std::optional<QString>(QStringLiteral("alice"))
                                       << std::optional<QString>(QStringLiteral("fresh"))
                                       << QStringLiteral("provider register ok rp=example.com user=alice auth=fresh");
        // An unset field drops its whole "name=value" part along with the space before it.
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>()
                                 << QStringLiteral("provider register ok rp=example.com");
        QTest::newRow("auth only") << std::optional<QString>() << std::optional<QString>(QStringLiteral("unlock"))
                                   << QStringLiteral("provider register ok rp=example.com auth=unlock");
    }
    void lineOfAnEvent()
    {
        QFETCH(std::optional<QString>, user);
        QFETCH(std::optional<QString>, auth);
        QFETCH(QString, line);
        PasskeyEvent event = eventAt(1);
        event.user = user;
        event.auth = auth;
        QCOMPARE(event.line(), line);
    }

    // The stored form keeps its key order and leaves out what is not set; events
    // come back oldest first and the file goes.
    void appendThenTakeRoundTrips()
    {
        PasskeyEvent first = eventAt(1'700'000'000'123);
        first.user = QStringLiteral("Zoë");
        first.auth = app::kPasskeyAuthFresh.toString();
        // An explicitly empty rpId is stored as '', unlike user and auth, which vanish from the
        // entry when unset.
        PasskeyEvent second = eventAt(1'700'000'000'456, QString());
        second.event = app::kPasskeyEventAssert.toString();
        second.result = app::kPasskeyResultMissing.toString();
        qvtest::await(_window->file.append(first));
        qvtest::await(_window->file.append(second));
        // The ë is expected as plain UTF-8 in the file, not as an escape sequence.
        QCOMPARE(fileBytes(), jsonBytes("[{'t':1700000000123,'event':'register','result':'ok','rpId':'example.com',"
                                        "'user':'Zoë','auth':'fresh'},"
                                        "{'t':1700000000456,'event':'assert','result':'missing','rpId':''}]"));
        // Masking leaves only the read bits of group and others; both must be clear, since entries
        // can name users.
        QCOMPARE(QFileInfo(path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        QCOMPARE(qvtest::await(_main->file.take()), (QList<PasskeyEvent>{first, second}));
        QVERIFY(!QFileInfo::exists(path()));
        // Taking again is no error: a file that is gone gives an empty list.
        QVERIFY(qvtest::await(_main->file.take()).isEmpty());
        QVERIFY(_log->lines().isEmpty());
    }

    // What other writers may leave: read leniently where the format allows.
    void readsStoredEntries_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<std::int64_t>("timeMs");
        QTest::addColumn<QString>("rpId");
        // Times are floored, not truncated. 1500.9 gives 1500 either way, but -0.5 in the next row
        // becomes -1 where truncation would give 0.
        QTest::newRow("fractional time floored")
            << jsonBytes("[{'t':1500.9,'event':'assert','result':'ok'}]") << std::int64_t{1500} << QString();
        QTest::newRow("negative time floored")
            << jsonBytes("[{'t':-0.5,'event':'assert','result':'ok'}]") << std::int64_t{-1} << QString();
        // A null option reads like an absent one: rpId comes out empty and user stays unset.
        QTest::newRow("null options") << jsonBytes("[{'t':2,'event':'x','result':'y','rpId':null,'user':null}]")
                                      << std::int64_t{2} << QString();
        QTest::newRow("unknown keys") << jsonBytes("[{'t':3,'event':'x','result':'y','rpId':'r','extra':[1]}]")
                                      << std::int64_t{3} << QStringLiteral("r");
    }
    void readsStoredEntries()
    {
        QFETCH(QByteArray, stored);
        QFETCH(std::int64_t, timeMs);
        QFETCH(QString, rpId);
        writeFile(stored);
        const QList<PasskeyEvent> events = qvtest::await(_main->file.take());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].timeMs, timeMs);
        QCOMPARE(events[0].rpId, rpId);
        // None of the rows stores a usable user, so the field must stay unset and not turn into an
        // empty string.
        QCOMPARE(events[0].user, std::nullopt);
    }

    // The literals fit a cap of 200: times 1 to 200 fill the file, appending 201 pushes out time
    // 1, and 2 to 201 remain.
    void theCapKeepsTheNewest()
    {
        base::Json full = base::Json::array();
        for (std::int64_t t = 1; t <= app::kMaxPasskeyEvents; ++t) {
            full.push_back(eventAt(t).toJson());
        }
        // Planting the full file in one write avoids 200 separate appends.
        writeFile(base::dumpJson(full));
        qvtest::await(_window->file.append(eventAt(201)));
        const QList<std::int64_t> times = storedTimes();
        QCOMPARE(times.size(), app::kMaxPasskeyEvents);
        QCOMPARE(times.first(), std::int64_t{2});
        QCOMPARE(times.last(), std::int64_t{201});
    }

    void onlyTheMainProfileIsRecorded()
    {
        // Under the decoy profile append still finishes normally, so the caller notices nothing.
        // The check on the folder shows that the event was dropped before anything touched the
        // disk.
        _window->scope.adopt(app::ProfileSlot::decoy);
        qvtest::await(_window->file.append(eventAt(1)));
        QVERIFY(!QFileInfo::exists(QFileInfo(path()).absolutePath()));
        _window->scope.adopt(app::ProfileSlot::main);
        qvtest::await(_window->file.append(eventAt(2)));
        // Recording resumes with the return to main, and the event at time 1 has not been held
        // back for later.
        QCOMPARE(storedTimes(), QList<std::int64_t>{2});
    }

    void takeOfNoFileCreatesNothing()
    {
        QVERIFY(qvtest::await(_main->file.take()).isEmpty());
        // Not even the parent folders may appear, so a take has to notice the absent file before
        // it prepares a place for its lock.
        QVERIFY(_dir->listFiles().filter(QStringLiteral("support")).isEmpty());
        QVERIFY(!QFileInfo::exists(QFileInfo(path()).absolutePath()));
        QVERIFY(_log->lines().isEmpty());
    }

    // A file that is no array of objects is kept aside, never lost; the new event
    // starts a fresh file, and a take finds nothing.
    void damagedFilesAreKeptAside_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("not JSON") << jsonBytes("[{'t':1,");
        // A valid event on its own is still damage, because the top level must be an array.
        QTest::newRow("an object") << jsonBytes("{'t':1,'event':'register','result':'ok'}");
        QTest::newRow("an array of numbers") << QByteArray("[1,2]");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
        // One byte over the limit, and blank, so it is the size that is exercised here and not
        // some odd content.
        QTest::newRow("too large") << QByteArray(app::kMaxPasskeyEventsFileBytes + 1, ' ');
    }
    void damagedFilesAreKeptAside()
    {
        QFETCH(QByteArray, damaged);
        writeFile(damaged);
        qvtest::await(_window->file.append(eventAt(7)));
        QCOMPARE(storedTimes(), QList<std::int64_t>{7});
        QCOMPARE(_dir->read(QStringLiteral("support/passkeys/events.json.damaged")), damaged);
        QCOMPARE(_log->linesStartingWith(app::kPasskeyBadEventsFileLine).size(), 1);

        // The second half takes the path through take. The copy set aside by the append is still
        // there, so this also covers setting a file aside when the .damaged name is already in
        // use.
        writeFile(damaged);
        QVERIFY(qvtest::await(_main->file.take()).isEmpty());
        QVERIFY(!QFileInfo::exists(path()));
        QCOMPARE(_dir->read(QStringLiteral("support/passkeys/events.json.damaged")), damaged);
        // Captured lines add up within a test: one from the append and one from the take.
        QCOMPARE(_log->linesStartingWith(app::kPasskeyBadEventsFileLine).size(), 2);
        for (const QString& line : _log->lines()) {
            QVERIFY2(line.size() < 100, "a debug line quotes the file");
        }
    }

    // One entry that does not convert fails the whole take, but the file is kept
    // aside with every event in it instead of being deleted.
    void anEntryThatDoesNotConvertLosesNothing_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("no time") << jsonBytes("{'event':'register','result':'ok'}");
        QTest::newRow("text time") << jsonBytes("{'t':'1','event':'register','result':'ok'}");
        // A number, but far beyond what a 64-bit integer can hold, so it has to be rejected before
        // any conversion.
        QTest::newRow("time out of range") << jsonBytes("{'t':1e300,'event':'register','result':'ok'}");
        // This is 2^64 - 1. It fits an unsigned 64-bit integer but not the signed one used for
        // times, and must not wrap round to -1.
        QTest::newRow("huge integer time") << jsonBytes("{'t':18446744073709551615,'event':'x','result':'ok'}");
        QTest::newRow("no result") << jsonBytes("{'t':1,'event':'register'}");
        QTest::newRow("numeric user") << jsonBytes("{'t':1,'event':'register','result':'ok','user':5}");
    }
    void anEntryThatDoesNotConvertLosesNothing()
    {
        QFETCH(QByteArray, entry);
        // A good entry goes ahead of the bad one, so a take that returned what it had converted so
        // far would give one event and fail the check for an empty list.
        const QByteArray stored = "[" + base::dumpJson(eventAt(1).toJson()) + "," + entry + "]";
        writeFile(stored);
        QVERIFY(qvtest::await(_main->file.take()).isEmpty());
        // The file itself is a proper array of objects, so the failure arises while converting
        // entries and is logged as a failed take, not as a bad file.
        QCOMPARE(_log->linesStartingWith(app::kPasskeyEventsTakeFailedLine).size(), 1);
        QCOMPARE(_dir->read(QStringLiteral("support/passkeys/events.json.damaged")), stored);
        // After the damaged file has been moved away, the next append starts over with only its
        // own event.
        qvtest::await(_window->file.append(eventAt(2)));
        QCOMPARE(storedTimes(), QList<std::int64_t>{2});
    }

    // The folder cannot be made (a file stands in its way): the caller sees no
    // failure, the debug line tells, and the file in the way is left alone.
    void aWriteFailureIsADebugLineOnly()
    {
        _dir->write(QStringLiteral("support/passkeys"), "not a folder");
        qvtest::await(_window->file.append(eventAt(1)));
        // The await above did not throw, so this line is the only trace of the failed append.
        QCOMPARE(_log->linesStartingWith(app::kPasskeyEventsAppendFailedLine).size(), 1);
        QCOMPARE(_dir->read(QStringLiteral("support/passkeys")), QByteArray("not a folder"));
        QVERIFY(qvtest::await(_main->file.take()).isEmpty());
    }

    // Two engines (or processes) on one file: each keeps its own queue, so only
    // the lock orders them. Every event appended reaches either a take or the file.
    void twoWritersAndATakerLoseNoEvent()
    {
        Engine other(*_dir, QStringLiteral("other"), path());
        QList<QFuture<void>> appends;
        QList<QFuture<QList<PasskeyEvent>>> takes;
        constexpr std::int64_t kEach = 40;
        // One writer uses the even times and the other the odd ones: with 40 rounds they cover 0
        // to 79 without overlap. Nothing is awaited inside the loop, so appends and takes can run
        // against each other.
        for (std::int64_t i = 0; i < kEach; ++i) {
            appends.append(_window->file.append(eventAt(2 * i)));
            appends.append(other.file.append(eventAt(2 * i + 1)));
            // True for i = 5, 15, 25 and 35, which spreads four takes through the run.
            if (i % 10 == 5) {
                takes.append(_main->file.take());
            }
        }
        // All appends must be finished before the final take below; otherwise an event could land
        // after it and look lost.
        for (const QFuture<void>& f : appends) {
            qvtest::await(f);
        }
        QList<std::int64_t> seen;
        for (const auto& f : takes) {
            seen += timesOf(qvtest::await(f));
        }
        seen += timesOf(qvtest::await(_main->file.take()));
        // The order between the writers is not fixed, so the times are sorted. Comparing with the
        // full list then reveals a duplicate as well as a loss.
        std::sort(seen.begin(), seen.end());
        QList<std::int64_t> all;
        for (std::int64_t t = 0; t < 2 * kEach; ++t) {
            all.append(t);
        }
        QCOMPARE(seen, all);
        QVERIFY(_log->lines().isEmpty());
        QVERIFY(!QFileInfo::exists(path() + QStringLiteral(".lock")));
    }

    // Each event reaches the log once, under "passkey", at its own time; a call
    // during a run shares it, and a call after it starts a new one.
    void absorbWritesEachEventOnceAtItsOwnTime()
    {
        // Has to outlive the installed log, since the options point at its clock and timers. Hence
        // the uninstall at the end of the test, while the fixture still exists.
        qvtest::LogFixture log;
        app::AppLogOptions options;
        options.clock = &log.clock();
        options.timers = &log.timers();
        options.directory = log.supportFinder();
        options.documentsDirectory = log.documentsFinder();
        options.console = [](const QString&) {};
        app::AppLog::install(std::move(options));
        // Entries already in the store are skipped by counting from here.
        const qsizetype before = app::AppLog::logger().store().size();

        PasskeyEvent named = eventAt(1'600'000'000'000);
        named.user = QStringLiteral("alice");
        qvtest::await(_window->file.append(named));
        qvtest::await(_window->file.append(eventAt(1'600'000'000'500)));

        QFuture<void> first = _main->file.absorbPasskeyEvents();
        // Called with no await in between, so it joins the run already under way. Two separate
        // runs could log the events twice, and the size check would catch that.
        QFuture<void> second = _main->file.absorbPasskeyEvents();
        qvtest::await(first);
        qvtest::await(second);
        const QList<tallowby::LogEntry> entries = app::AppLog::logger().store().entries().mid(before);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].tag(), QStringLiteral("passkey"));
        QCOMPARE(entries[0].message(), QStringLiteral("provider register ok rp=example.com user=alice"));
        // Event times are in milliseconds and log times in microseconds, hence the factor of 1000.
        // The value comes from the event and not from the log's clock.
        QCOMPARE(entries[0].timeMicros(), std::int64_t{1'600'000'000'000'000});
        QCOMPARE(entries[1].timeMicros(), std::int64_t{1'600'000'000'500'000});

        qvtest::await(_window->file.append(eventAt(1'600'000'001'000)));
        qvtest::await(_main->file.absorbPasskeyEvents());
        // The third entry shows that a finished run is not reused: the later call reads the file
        // again and adds only the new event.
        QCOMPARE(app::AppLog::logger().store().size(), before + 3);
        app::AppLog::uninstall();
    }
};

QV_TEST_CLASS(PasskeyEventsTest)
#include "passkey_events_test.moc"
