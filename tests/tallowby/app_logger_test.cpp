/*
 * Checks how the logger spreads an entry over an echo callback, an in-memory store and a log file,
 * and how it takes in lines printed through Qt's message handler. Around each test, init() builds
 * a fixture, a logger on top of it and a console capture, and cleanup() takes them down. Store and
 * echo can be compared straight after a call on the test's own thread. File contents are settled
 * once a returned future has finished, so tests wait on flush() or a similar call before reading
 * the file. Tests of printed lines call capture() first.
 */
#include "tallowby/src/app_logger.h"

#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include "base/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;
using tallowby::AppLogger;
using tallowby::AppLogLevel;
using tallowby::LogEntry;

// Qt Test runs the private slots as test functions, so the helpers stay in the plain private
// section, where they are not taken for tests.
class AppLoggerTest final : public QObject
{
    Q_OBJECT

private:
    // Supplies the folder, clock and preferences the logger works with, so it has to be made first
    // and released last.
    std::unique_ptr<qvtest::LogFixture> _fixture;
    std::unique_ptr<AppLogger> _logger;
    // Filled by the callback passed to the logger in init(); captured lines must not turn up here,
    // because the former handler already prints them.
    QList<LogEntry> _echoed;
    // Stands for the console: the handler that was installed before the capture.
    std::unique_ptr<qvtest::CapturedLog> _console;

    QString logPath() const { return _fixture->logPath(); }
    QByteArray fileBytes() const { return _fixture->logBytes(); }

    // Takes the tag from a leading bracket, or "none" without one. The second callback raises a
    // line containing "bad" to error; nullopt leaves the level to the logger, which files a plain
    // qDebug line as info.
    void capture()
    {
        _logger->captureDebugPrint(
            [](const QString& line) { return AppLogger::bracketPrefix(line).value_or(QStringLiteral("none")); },
            [](const QString& line) {
                return line.contains(QLatin1String("bad")) ? std::optional(AppLogLevel::error) : std::nullopt;
            });
    }

private slots:
    void init()
    {
        _fixture = std::make_unique<qvtest::LogFixture>();
        _echoed.clear();
        _logger = std::make_unique<AppLogger>(std::make_unique<tallowby::LogFileSink>(_fixture->sinkOptions()),
                                              [this](const LogEntry& entry) { _echoed.append(entry); },
                                              _fixture->clock());
        // Has to be in place before a test calls capture(), so that the logger finds it as the
        // former handler and passes lines on to it.
        _console = std::make_unique<qvtest::CapturedLog>(qvtest::CapturedLog::Kinds::all);
    }

    void cleanup()
    {
        // The logger goes first: it was built on the fixture's clock and sink options and may
        // still have the console as its former handler.
        _logger.reset();
        _console.reset();
        _fixture.reset();
    }

    void fansEntriesOutToEchoStoreAndFile()
    {
        _logger->log(QStringLiteral("chat"), QStringLiteral("hello"));
        _logger->error(QStringLiteral("vault"), QStringLiteral("failed"), QStringLiteral("why"), QStringLiteral("#0"));
        QCOMPARE(_echoed.size(), 2);
        const QList<LogEntry> stored = _logger->store().entries();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].level(), AppLogLevel::info);
        // Exact equality relies on the fixture's clock standing still between the log call and
        // this comparison.
        QCOMPARE(stored[0].timeMicros(), _fixture->clock().nowMicros());
        QCOMPARE(stored[1].text(), QStringLiteral("failed\nwhy\n#0"));
        // The error went out at once, with the info entry before it.
        QCOMPARE(_logger->fileSink().batchCount(), 1u);
        qvtest::waitFor(_logger->flush());
        // In the file the line breaks between message, error and stack become a backslash and an
        // n, so the entry stays on one line.
        QVERIFY(fileBytes().endsWith("\terror\tvault\tfailed\\nwhy\\n#0\n"));
    }

    void offStillEchoesButKeepsNothing()
    {
        _logger->log(QStringLiteral("app"), QStringLiteral("kept"));
        qvtest::waitFor(_logger->setEnabled(false));
        _logger->log(QStringLiteral("app"), QStringLiteral("dropped"));
        _logger->error(QStringLiteral("app"), QStringLiteral("dropped too"), QStringLiteral("e"));
        // The echo ignores the switch: all three calls arrive here, while the store keeps the one
        // made before switching off.
        QCOMPARE(_echoed.size(), 3);
        QCOMPARE(_logger->store().size(), 1);
        qvtest::waitFor(_logger->flush());
        QVERIFY(fileBytes().contains("kept"));
        QVERIFY(!fileBytes().contains("dropped"));
        // On again: storing resumes from then on.
        qvtest::waitFor(_logger->setEnabled(true));
        _logger->log(QStringLiteral("app"), QStringLiteral("back"));
        QCOMPARE(_logger->store().size(), 2);
    }

    void storesTheSwitchOnlyWhenItChanges()
    {
        const QString key = QStringLiteral("tallowby.enabled");
        QSignalSpy spy(_logger.get(), &AppLogger::enabledChanged);
        // The logger starts switched on, so this call changes nothing: no signal, and no key in
        // the preferences.
        qvtest::waitFor(_logger->setEnabled(true));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!_fixture->prefs().containsKey(key));
        qvtest::waitFor(_logger->setEnabled(false));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(_fixture->prefs().getBool(key), std::optional(false));
        // A later logger starts on, then takes the stored value.
        qvtest::waitFor(_logger->setEnabled(true));
        // Writing the preference directly does not touch the logger; its state changes when
        // restoreEnabled() reads the value.
        _fixture->prefs().setBool(key, false);
        qvtest::waitFor(_logger->restoreEnabled());
        QVERIFY(!_logger->enabled());
        // With the key gone there is no stored choice, and restoring goes back to on.
        _fixture->prefs().remove(key);
        qvtest::waitFor(_logger->restoreEnabled());
        QVERIFY(_logger->enabled());
    }

    void aSwitchThatCannotBeStoredFailsAfterChanging()
    {
        _fixture->dir().write(QStringLiteral("blocker"), "x");
        // The parent of this path is a regular file, so no preferences file can be created below
        // it.
        base::PreferenceStore unwritable(_fixture->dir().filePath(QStringLiteral("blocker/prefs.json")));
        base::PreferenceStore::setInstanceForTesting(&unwritable);
        // The switch takes effect in memory first; the failed save shows in the returned future,
        // which rethrows StorageError from waitForFinished().
        QFuture<void> stored = qvtest::waitFor(_logger->setEnabled(false));
        QVERIFY(!_logger->enabled());
        QVERIFY_THROWS_EXCEPTION(base::StorageError, stored.waitForFinished());
        // The shared instance points at a local object, so the fixture's store has to be put back
        // before that object goes out of scope.
        base::PreferenceStore::setInstanceForTesting(&_fixture->prefs());
    }

    void theStoreKeepsTheLast3000()
    {
        tallowby::LogStore& store = _logger->store();
        QSignalSpy spy(&store, &tallowby::LogStore::changed);
        // Logs "0" to "3000", one more than the store holds. The oldest entry, "0", falls out,
        // which leaves "1" to "3000".
        for (int i = 0; i < 3001; ++i) {
            _logger->log(QStringLiteral("t"), QString::number(i));
        }
        QCOMPARE(spy.count(), 3001);
        const QList<LogEntry> snapshot = store.entries();
        QCOMPARE(snapshot.size(), 3000);
        QCOMPARE(snapshot.first().message(), QStringLiteral("1"));
        QCOMPARE(snapshot.last().message(), QStringLiteral("3000"));
        // Two more entries push out "1" and "2", so "3" becomes the first.
        store.addAll({LogEntry(0, AppLogLevel::info, QStringLiteral("t"), QStringLiteral("a")),
                      LogEntry(0, AppLogLevel::info, QStringLiteral("t"), QStringLiteral("b"))});
        QCOMPARE(spy.count(), 3002); // once for the batch
        QCOMPARE(store.entries().first().message(), QStringLiteral("3"));
        QCOMPARE(snapshot.first().message(), QStringLiteral("1")); // a copy taken earlier stays
    }

    void clearingAnEmptyStoreIsSilentButRemovesTheFile()
    {
        _logger->error(QStringLiteral("t"), QStringLiteral("x"), QStringLiteral("y"));
        // Emptied before the spy exists, so the spy sees just what the logger's own clear() emits.
        _logger->store().clear();
        QSignalSpy spy(&_logger->store(), &tallowby::LogStore::changed);
        // A true result means the file is gone, even though the store had nothing left to clear.
        QVERIFY(qvtest::waitFor(_logger->clear()).result());
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFileInfo::exists(logPath()));
    }

    void filePathFlushesFirst()
    {
        // An info entry waits in the sink's buffer and no timer is advanced here, so the text can
        // reach the file through filePath() alone.
        _logger->log(QStringLiteral("t"), QStringLiteral("pending"));
        QCOMPARE(qvtest::waitFor(_logger->filePath()).result(), std::optional(logPath()));
        QVERIFY(fileBytes().contains("pending"));
    }

    void capturesTaggedLinesOfItsThread()
    {
        capture();
        QVERIFY(_logger->isCapturing());
        qDebug("[VaultStore] opened 3 records");
        qWarning("no tag, bad news");
        QCOMPARE(_console->lines().size(), 2); // the former handler still prints every line
        const QList<LogEntry> stored = _logger->store().entries();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].tag(), QStringLiteral("VaultStore"));
        // The bracket supplies the tag but is not cut out of the message.
        QCOMPARE(stored[0].message(), QStringLiteral("[VaultStore] opened 3 records"));
        QCOMPARE(stored[0].level(), AppLogLevel::info);
        QCOMPARE(stored[1].tag(), QStringLiteral("none"));
        QCOMPARE(stored[1].level(), AppLogLevel::error);
        QVERIFY(_echoed.isEmpty()); // captured lines are not echoed a second time
        QCOMPARE(_logger->fileSink().batchCount(), 1u); // the error line went out at once

        _logger->releaseDebugPrint();
        QVERIFY(!_logger->isCapturing());
        // After the release the line goes to the console alone: the store stays at 2 while the
        // console grows to 3.
        qDebug("[VaultStore] after release");
        QCOMPARE(_logger->store().size(), 2);
        QCOMPARE(_console->lines().size(), 3);
    }

    void leavesOtherThreadsSuspendedScopesAndTheOffSwitchAlone()
    {
        capture();
        // Joined at once, so the worker's line has been handled before the counts below are read.
        std::thread worker([] { qDebug("[Worker] from a worker"); });
        worker.join();
        {
            tallowby::ScopedCaptureSuspension suspended;
            qDebug("[Passkey] other window");
        }
        qvtest::waitFor(_logger->setEnabled(false));
        qDebug("[VaultStore] while off");
        // The worker's line, the suspended one and the one written while off all reach the
        // console, and none of them reaches the store.
        QCOMPARE(_console->lines().size(), 3);
        QCOMPARE(_logger->store().size(), 0);
        qvtest::waitFor(_logger->flush());
        // Flushing an empty buffer does not create the file.
        QVERIFY(!QFileInfo::exists(logPath()));
    }

    void aLineWrittenWhileFilingALineIsNotFiled()
    {
        capture();
        int calls = 0;
        // Both ends live in the test's thread, so the slot runs directly, while the first line is
        // still inside the message handler.
        connect(&_logger->store(), &tallowby::LogStore::changed, this, [&calls] {
            ++calls;
            qDebug("[Listener] store changed");
        });
        qDebug("[VaultStore] one");
        // No endless chain of listener lines: Qt prints a line written inside the handler itself.
        QCOMPARE(_logger->store().size(), 1);
        QCOMPARE(calls, 1);
        // The listener's line went to Qt's default output, past both the logger and the console,
        // which leaves one line here.
        QCOMPARE(_console->lines(), QStringList{QStringLiteral("[VaultStore] one")});
    }

    void replaysEarlierRunsWithoutWritingThemAgain()
    {
        const QByteArray earlier = "2024-01-01T00:00:00.000\tinfo\tchat\tfrom before\n";
        _fixture->dir().write(QStringLiteral("support/app_log.log"), earlier);
        capture();
        // "from before" must therefore reach the store although the logger is off.
        qvtest::waitFor(_logger->setEnabled(false)); // the replay does not look at the switch
        // A line written by a listener during the replay is stored, but not written.
        connect(&_logger->store(), &tallowby::LogStore::changed, this, [this] {
            if (_logger->isReplaying()) {
                QVERIFY(qvtest::waitFor(_logger->setEnabled(true)).isFinished());
                // Filing this line emits changed again and re-enters the listener. That inner line
                // is written inside the message handler, so Qt prints it and the store ends at two
                // entries.
                qDebug("[Listener] during replay");
            }
        });
        qvtest::waitFor(_logger->ensureInit());
        qvtest::waitFor(_logger->replayPersisted());
        QVERIFY(!_logger->isReplaying());
        const QList<LogEntry> stored = _logger->store().entries();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].message(), QStringLiteral("from before"));
        QCOMPARE(stored[1].message(), QStringLiteral("[Listener] during replay"));
        qvtest::waitFor(_logger->flush());
        // Compared byte for byte: neither the replayed entry nor the listener's line was appended.
        QCOMPARE(fileBytes(), earlier);
    }

    void entriesFromOtherThreadsAreHandedToTheUiThread()
    {
        std::thread worker([this] { _logger->log(QStringLiteral("t"), QStringLiteral("from a worker")); });
        worker.join();
        // The entry is still queued for this thread, whose event loop has not run since, so the
        // count is reliably 0. QTRY_COMPARE then runs the loop and lets it arrive.
        QCOMPARE(_logger->store().size(), 0);
        QTRY_COMPARE(_logger->store().size(), 1);
        QCOMPARE(_echoed.size(), 1);
    }

    void readsTheBracketTag_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tag"); // empty: none
        // Letters, digits, underscore, dot and hyphen may stand in a tag; a blank inside or before
        // the brackets means there is none.
        QTest::newRow("tag") << QStringLiteral("[Vault_Store.v2-x] text") << QStringLiteral("Vault_Store.v2-x");
        QTest::newRow("leading blank") << QStringLiteral(" [VaultStore] text") << QString();
        QTest::newRow("space inside") << QStringLiteral("[Vault Store] text") << QString();
        QTest::newRow("empty") << QStringLiteral("[] text") << QString();
        QTest::newRow("unclosed") << QStringLiteral("[VaultStore text") << QString();
        QTest::newRow("no brackets") << QStringLiteral("VaultStore text") << QString();
    }
    void readsTheBracketTag()
    {
        QFETCH(QString, line);
        QFETCH(QString, tag);
        QCOMPARE(AppLogger::bracketPrefix(line).value_or(QString()), tag);
    }
};

// Q_OBJECT is used in a .cpp file, so the generated moc code is included below, after the class it
// needs to see.
QV_TEST_CLASS(AppLoggerTest)
#include "app_logger_test.moc"
