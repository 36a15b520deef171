/*
 * Tests the log screen's state against a real logger and file sink, with time and the user
 * interface under the test's control. Each test builds a Screen, often fills its log, and calls
 * make(), which opens a state on what the logger already holds; calls on the state then stand for
 * the user's actions. What the state asks of its host is recorded in ScriptedHost for the
 * assertions. A picker stays open until answerPick(), so a test can act between question and
 * answer.
 */
#include "tallowby/src/app_log_screen_state.h"

#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using tallowby::AppLogLevel;
using tallowby::AppLogScreenState;
using tallowby::LogEntry;

namespace {

// The label order the states are given. "log" is deliberately not among them:
// otherTagsFollowTheTenLabels() needs a tag from outside the list.
const QStringList kTenLabels{u"app"_s,      u"vault"_s,   u"chat"_s,  u"backup"_s, u"site-login"_s,
                             u"security"_s, u"passkey"_s, u"media"_s, u"update"_s, u"engine"_s};

tallowby::AppLogTexts texts()
{
    // The assertions spell these texts out, as in "Entries: 2" or "Warnings, Errors", so a change
    // here has to be made there as well.
    tallowby::AppLogTexts t;
    t.allLabels = t.allLevels = u"All"_s;
    t.levelDebug = u"Debug"_s;
    t.levelInfo = u"Info"_s;
    t.levelWarnings = u"Warnings"_s;
    t.levelErrors = u"Errors"_s;
    t.copied = u"Copied"_s;
    t.cleared = u"Log cleared"_s;
    t.nothingToShare = u"Nothing to share"_s;
    t.entriesTitle = u"Entries"_s;
    t.loggingOff = u"Logging off"_s;
    t.levelsTitle = u"Levels"_s;
    t.labelsTitle = u"Labels"_s;
    return t;
}

// Takes the time in the machine's own zone, so that 09:05 in a test is 09:05 in the subtitle
// wherever it runs. Milliseconds times 1000 give the microseconds of a log entry.
std::int64_t localMicros(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch() * 1000;
}

// Answers the screen as a test tells it to.
class ScriptedHost final : public tallowby::AppLogScreenHost
{
public:
    explicit ScriptedHost(QString temp) : _temp(std::move(temp)) {}

    // Records the question and returns an unfinished future. Each question gets a new promise, so
    // only the latest one can be answered.
    QFuture<std::optional<QList<int>>> pickMany(const QString&, const QString&, const QStringList& rows,
                                                const QList<int>& selected) override
    {
        pickRows = rows;
        pickSelected = selected;
        pick = std::make_shared<QPromise<std::optional<QList<int>>>>();
        pick->start();
        return pick->future();
    }
    // Needs a preceding pickMany(), as `pick` is null until then, and answers a question once.
    void answerPick(std::optional<QList<int>> rows)
    {
        pick->addResult(std::move(rows));
        pick->finish();
    }
    void toast(const QString& text) override { toasts.push_back(text); }
    void setClipboardText(const QString& text) override { clipboard = text; }
    QFuture<std::optional<QString>> saveLocation(const QString& suggested, const QString&, const QString&) override
    {
        suggestedName = suggested;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QFuture<QStringList> copyFile(const QString&, const QString&) override { return QtFuture::makeReadyFuture(QStringList()); }
    QFuture<void> showFileSaved(const QString&) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> shareFile(const QString& path) override
    {
        shared = path;
        // The bytes are read at the moment of sharing, so they show whether the log had reached
        // the file by then.
        QFile f(path);
        sharedBytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return QtFuture::makeReadyFuture();
    }
    QString temporaryFolder() override { return _temp; }

    QStringList toasts;
    QString clipboard;
    QString suggestedName;
    QString shared;
    QByteArray sharedBytes;
    QStringList pickRows;
    QList<int> pickSelected;
    std::shared_ptr<QPromise<std::optional<QList<int>>>> pick;

private:
    QString _temp;
};

// Without a folder the directory provider answers with nothing, which leaves the sink no place for
// its file.
tallowby::LogFileSinkOptions sinkOptions(qvtest::LogFixture& fixture, bool withFolder)
{
    tallowby::LogFileSinkOptions options = fixture.sinkOptions();
    if (!withFolder) {
        options.directoryProvider = [] { return std::optional<QString>(); };
    }
    return options;
}

// One log with its host and fixture. States made from the same Screen share the logger and the
// stored preferences, which is what lets a test close a screen and open it again.
struct Screen
{
    // Without a folder the log file can never be removed.
    explicit Screen(bool withFolder = true)
        : logger(std::make_unique<tallowby::LogFileSink>(sinkOptions(fixture, withFolder)), [](const LogEntry&) {},
                 fixture.clock()),
          host(fixture.dir().path())
    {
        (void)qvtest::waitFor(logger.ensureInit());
    }
    // Returns only when open() has finished, so a test sees the restored filter and the entries at
    // once. The state works on this Screen's logger and host and has to go before them; the tests
    // declare it after the Screen for that.
    std::unique_ptr<AppLogScreenState> make()
    {
        auto state = std::make_unique<AppLogScreenState>(
            logger, host, fixture.timers(), fixture.clock(),
            AppLogScreenState::Options{texts(), kTenLabels, u"quillvane-log"_s, tallowby::LogFilterPrefs()});
        (void)qvtest::waitFor(state->open());
        return state;
    }
    // Gives the entry a time of its own, where logger.log() takes none from the caller.
    void add(std::int64_t micros, AppLogLevel level, const QString& tag, const QString& message)
    {
        logger.add(LogEntry(micros, level, tag, message));
    }

    // Has to stay the first member: the logger and the host are built from it, and in this order
    // it also outlives them.
    qvtest::LogFixture fixture;
    tallowby::AppLogger logger;
    ScriptedHost host;
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the one
// of the same name.
class AppLogScreenStateTest final : public QObject
{
    Q_OBJECT

private slots:
    void subtitle_data()
    {
        QTest::addColumn<bool>("logging");
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("empty") << true << QList<qint64>{} << u"Entries: 0"_s;
        QTest::newRow("logging off") << false << QList<qint64>{} << u"Logging off \u00b7 0"_s;
        // The later time is added first, yet the range has to run from 09:05 to 17:40: it follows
        // the times, not the order of arrival.
        QTest::newRow("one day") << true
                                 << QList<qint64>{localMicros(2026, 3, 4, 17, 40), localMicros(2026, 3, 4, 9, 5)}
                                 << u"Entries: 2 \u00b7 09:05\u201317:40"_s;
        // The entries are only twenty minutes apart but on two dates, so both ends carry day and
        // month.
        QTest::newRow("across the year")
            << true << QList<qint64>{localMicros(2025, 12, 31, 23, 50), localMicros(2026, 1, 1, 0, 10)}
            << u"Entries: 2 \u00b7 31.12 23:50 \u2013 01.01 00:10"_s;
    }
    void subtitle()
    {
        QFETCH(bool, logging);
        QFETCH(QList<qint64>, times);
        QFETCH(QString, subtitle);
        Screen s;
        for (qint64 t : times) {
            s.add(t, AppLogLevel::info, u"app"_s, u"line"_s);
        }
        (void)qvtest::waitFor(s.logger.setEnabled(logging));
        // The entries and the logging switch are in place before the state exists, so the subtitle
        // rests on what open() finds, not on later updates.
        auto state = s.make();
        QCOMPARE(state->subtitle(), subtitle);
        QCOMPARE(state->visible().isEmpty(), times.isEmpty());
    }

    void sharingExportsTheSelectionOrTheFlushedFile()
    {
        Screen s;
        // The export's file name is made from this time: 6 May 2026, 07:08 becomes
        // "20260506-0708".
        s.fixture.clock().setMicros(localMicros(2026, 5, 6, 7, 8));
        s.logger.log(u"vault"_s, u"opened"_s);
        s.logger.log(u"chat"_s, u"sent"_s);
        auto state = s.make();
        // Without a filter: the log file itself, flushed first.
        qvtest::waitFor(state->shareToApp()).waitForFinished();
        QCOMPARE(QFileInfo(s.host.shared).fileName(), u"app_log.log"_s);
        QVERIFY(s.host.sharedBytes.contains("opened") && s.host.sharedBytes.contains("sent"));
        QVERIFY(!state->busy());
        // With a filter: a new text file of the matching lines, in the temporary folder.
        state->setLabels(QStringList{u"vault"_s});
        // waitFor() keeps the event loop turning while the export runs; waitForFinished() then
        // rethrows an exception the future may hold.
        qvtest::waitFor(state->shareToApp()).waitForFinished();
        QCOMPARE(QFileInfo(s.host.shared).fileName(), u"quillvane-log-20260506-0708.txt"_s);
        QCOMPARE(QFileInfo(s.host.shared).absolutePath(), QFileInfo(s.fixture.dir().path()).absoluteFilePath());
        // An exported line ends with a tab, the message and a line feed.
        QVERIFY(s.host.sharedBytes.endsWith("\topened\n"));
        QVERIFY(!s.host.sharedBytes.contains("sent"));
        // Nothing matches: nothing is shared.
        state->setQuery(u"no such words"_s);
        // Emptied so that the path of the previous export can't pass for a new one.
        s.host.shared.clear();
        qvtest::waitFor(state->shareToApp()).waitForFinished();
        QVERIFY(s.host.shared.isEmpty());
        QCOMPARE(s.host.toasts.last(), u"Nothing to share"_s);
    }

    void copyIsTheMemoryOldestFirst()
    {
        Screen s;
        s.add(localMicros(2026, 1, 1, 10, 0), AppLogLevel::info, u"app"_s, u"first"_s);
        s.add(localMicros(2026, 1, 1, 10, 1), AppLogLevel::error, u"app"_s, u"second"_s);
        auto state = s.make();
        // The screen lists the newest entry first, so the copy below has to come out in the
        // opposite order.
        QVERIFY(state->newestFirst());
        state->copySelection();
        const QStringList lines = s.host.clipboard.split(u'\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(u"\tfirst"_s));
        QVERIFY(lines[1].endsWith(u"\tsecond"_s));
        QVERIFY(lines[2].isEmpty()); // a final LF
        QCOMPARE(s.host.toasts.last(), u"Copied"_s);
    }

    void levelPicks_data()
    {
        QTest::addColumn<QList<int>>("picked");
        QTest::addColumn<bool>("filtered");
        // All levels and no level both mean "no filter": the pill says "All" and no filter is
        // stored. Only a real subset, as in the last row, is kept.
        QTest::newRow("all four") << QList<int>{0, 1, 2, 3} << false;
        QTest::newRow("none") << QList<int>{} << false;
        QTest::newRow("two") << QList<int>{2, 3} << true;
    }
    void levelPicks()
    {
        QFETCH(QList<int>, picked);
        QFETCH(bool, filtered);
        Screen s;
        auto state = s.make();
        // The host has to be asked before pickLevels() returns, since its record is read and the
        // answer given without a turn of the event loop.
        auto done = state->pickLevels();
        // Without a filter every row starts out ticked. The rows run debug, info, warnings,
        // errors, so picking 2 and 3 leaves the last two.
        QCOMPARE(s.host.pickSelected, (QList<int>{0, 1, 2, 3}));
        s.host.answerPick(picked);
        qvtest::waitFor(done).waitForFinished();
        QCOMPARE(state->filter().levels().has_value(), filtered);
        QCOMPARE(state->levelPillLabel(), filtered ? u"Warnings, Errors"_s : u"All"_s);
        // A missing preference is decoded as an empty string, which has to give no filter.
        const auto stored = tallowby::LogFilterPrefs::decode(s.fixture.prefs().getString(u"tallowby.filter"_s).value_or(QString()));
        QCOMPARE(stored.has_value(), filtered);
        if (filtered) {
            QCOMPARE(stored->filter.levels(), (tallowby::LogFilter::Levels{AppLogLevel::warning, AppLogLevel::error}));
        }
    }

    void reopeningRestoresAllButTheSearch()
    {
        Screen s;
        s.add(localMicros(2026, 1, 1, 10, 0), AppLogLevel::error, u"vault"_s, u"boom"_s);
        {
            // This state is destroyed at the end of the block, so the second one can know the
            // choices only from what was stored.
            auto state = s.make();
            state->toggleOrder();
            state->setLevels(tallowby::LogFilter::Levels{AppLogLevel::error});
            state->setLabels(QStringList{u"vault"_s});
            state->enterSearch();
            state->setQuery(u"boom"_s);
        }
        auto again = s.make();
        QVERIFY(!again->newestFirst());
        QCOMPARE(again->filter().levels(), (tallowby::LogFilter::Levels{AppLogLevel::error}));
        QCOMPARE(again->filter().labels(), std::optional(QStringList{u"vault"_s}));
        QVERIFY(again->filter().query().isEmpty());
        QVERIFY(!again->searching());
    }

    void otherTagsFollowTheTenLabels()
    {
        Screen s;
        s.add(localMicros(2026, 1, 1, 10, 0), AppLogLevel::info, u"log"_s, u"copied"_s);
        s.add(localMicros(2026, 1, 1, 10, 1), AppLogLevel::info, u"vault"_s, u"a"_s);
        s.add(localMicros(2026, 1, 1, 10, 2), AppLogLevel::info, u"vault"_s, u"b"_s);
        auto state = s.make();
        // "log" has the earliest entry but still comes after "vault", which is one of the ten.
        // Labels without entries are left out.
        QCOMPARE(state->shownLabels(), (QStringList{u"vault"_s, u"log"_s}));
        (void)state->pickLabels();
        // A row is the label, two spaces and its number of entries. The picker is left unanswered,
        // as only the rows matter here.
        QCOMPARE(s.host.pickRows, (QStringList{u"vault  (2)"_s, u"log  (1)"_s}));
    }

    void manyEntriesRefreshAtMostFourTimesASecond()
    {
        Screen s;
        auto state = s.make();
        // Opening may already have recomputed, so only the difference counts.
        const int before = state->recomputeCount();
        // A thousand entries, one per millisecond, make one second of test time; a refresh every
        // 250 ms gives at most four.
        for (int i = 0; i < 1000; ++i) {
            s.logger.log(u"app"_s, u"tick"_s);
            s.fixture.timers().advance(1ms);
        }
        QVERIFY(state->recomputeCount() - before <= 4);
        // Lets a refresh that is still pending run, after which no entry may be missing.
        s.fixture.timers().advance(250ms);
        QCOMPARE(state->visible().size(), 1000);
    }

    void aPickerAnsweringAfterCloseChangesNothing()
    {
        Screen s;
        auto state = s.make();
        auto done = state->pickLevels();
        state->close();
        // Row 3 alone would set an errors-only filter. After close() the future still has to
        // finish, but neither the filter nor the preferences may change.
        s.host.answerPick(QList<int>{3});
        qvtest::waitFor(done).waitForFinished();
        QVERIFY(!state->filter().levels());
        QVERIFY(!s.fixture.prefs().getString(u"tallowby.filter"_s));
    }

    void clearToastsEvenWhenTheFileStays_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("file removed") << true;
        QTest::newRow("file could not go") << false;
    }
    void clearToastsEvenWhenTheFileStays()
    {
        QFETCH(bool, withFolder);
        Screen s(withFolder);
        s.logger.log(u"app"_s, u"x"_s);
        auto state = s.make();
        QCOMPARE(state->visible().size(), 1);
        qvtest::waitFor(state->clear()).waitForFinished();
        QCOMPARE(s.host.toasts.last(), u"Log cleared"_s);
        // A file that stayed is said in the fresh log, nothing else is left.
        QCOMPARE(state->visible().size(), withFolder ? 0 : 1);
        if (!withFolder) {
            // There is one entry both before and after clearing, so the tag tells them apart:
            // "app" was the old one, "log" is the note about the file.
            QCOMPARE(state->visible().first().tag(), u"log"_s);
        }
    }

    void backLeavesSearchFirst()
    {
        Screen s;
        auto state = s.make();
        state->enterSearch();
        state->setQuery(u"x"_s);
        // True means the state used the step itself, here to leave the search and drop its text.
        // With no search open the second call returns false and leaves the step to the caller.
        QVERIFY(state->handleBack());
        QVERIFY(!state->searching());
        QVERIFY(state->filter().query().isEmpty());
        QVERIFY(!state->handleBack());
    }
};

// Registers the class while static objects are initialised, before main() runs. The include after
// it brings in the meta-object code that Q_OBJECT needs for a class defined in a .cpp file.
QV_TEST_CLASS(AppLogScreenStateTest)
#include "app_log_screen_state_test.moc"
