/*
 * Runs the application log on a fixture's clock, timers and folders and watches the stored
 * entries, the log file and two separate console paths. init builds the fixture and a capture that
 * plays the earlier message handler, start installs the log over it and waits for start-up, and
 * cleanup takes everything down again. Whatever the start has to find, such as a preference, an
 * old log file or a former error handler, must be in place before start is called.
 */
#include "app/utils/app_log.h"

#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include "base/errors.h"

#include <QTest>

using tallowby::AppLogLevel;
using tallowby::LogEntry;

Q_DECLARE_METATYPE(AppLogLevel)

class AppLogStartTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::LogFixture> _fixture;
    QStringList _echoed;
    // Stands for the console: the handler that was installed before the capture.
    std::unique_ptr<qvtest::CapturedLog> _console;

    tallowby::AppLogger& logger() { return app::AppLog::logger(); }
    // Needs at least one stored entry, so call it only after something was logged or replayed.
    [[nodiscard]] LogEntry lastEntry() { return logger().store().entries().last(); }

    // Blocks until start-up is over, including the replay of an existing log file, so a test can
    // look at the store straight afterwards.
    void start()
    {
        app::AppLogOptions options;
        options.clock = &_fixture->clock();
        options.timers = &_fixture->timers();
        options.directory = _fixture->supportFinder();
        options.documentsDirectory = _fixture->documentsFinder();
        // Receives the lines given to appLog. Captured Qt messages go to _console instead, which
        // lets the tests tell the two paths apart.
        options.console = [this](const QString& line) { _echoed.append(line); };
        app::AppLog::install(std::move(options));
        qvtest::waitFor(app::appLogStart());
    }

private slots:
    void init()
    {
        _fixture = std::make_unique<qvtest::LogFixture>();
        _echoed.clear();
        // Must exist before start(), so that the log's capture is placed on top of this handler
        // and passes Qt messages on to it.
        _console = std::make_unique<qvtest::CapturedLog>(qvtest::CapturedLog::Kinds::all);
    }

    void cleanup()
    {
        // The log goes first, while the clock and timers it was given by address are still alive.
        // The capture beneath it and the fixture follow.
        app::AppLog::uninstall();
        // Clears handlers that a test may have set. They capture that test's locals by reference
        // and would dangle in the next one.
        app::AppLog::setEngineErrorHandler({});
        app::AppLog::setUncaughtErrorHandler({});
        _console.reset();
        _fixture.reset();
    }

    void filesDebugLinesByTheTagTable_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<AppLogLevel>("level");
        QTest::newRow("component") << QStringLiteral("[VaultStore] loaded 3") << QStringLiteral("vault")
                                   << AppLogLevel::info;
        QTest::newRow("failed in capitals") << QStringLiteral("[ArchiveStore] write FAILED")
                                            << QStringLiteral("backup") << AppLogLevel::error;
        // The word "error" occurs here only inside "errors" and "terror", and the line still gets
        // the error level.
        QTest::newRow("inside a word") << QStringLiteral("[UpdateCheck] 2 errors, a terror")
                                       << QStringLiteral("update") << AppLogLevel::error;
        QTest::newRow("unknown tag") << QStringLiteral("[Mystery] x") << QStringLiteral("app") << AppLogLevel::info;
        // The tag must open the line: a single blank before the bracket sends it to app, as does a
        // blank within the brackets in the next row.
        QTest::newRow("leading blank") << QStringLiteral(" [VaultStore] x") << QStringLiteral("app")
                                       << AppLogLevel::info;
        QTest::newRow("space in tag") << QStringLiteral("[Vault Store] x") << QStringLiteral("app")
                                      << AppLogLevel::info;
        QTest::newRow("a label's tag") << QStringLiteral("[vault] x") << QStringLiteral("app") << AppLogLevel::info;
        QTest::newRow("no brackets") << QStringLiteral("VaultStore x") << QStringLiteral("app") << AppLogLevel::info;
    }
    void filesDebugLinesByTheTagTable()
    {
        QFETCH(QString, line);
        QFETCH(QString, tag);
        QFETCH(AppLogLevel, level);
        start();
        qWarning("%s", line.toUtf8().constData()); // a warning is filed by its wording alone
        const LogEntry entry = lastEntry();
        QCOMPARE(entry.tag(), tag);
        QCOMPARE(entry.level(), level);
        // The tag is read from the line but not cut off, so the message keeps its brackets.
        QCOMPARE(entry.message(), line);
        QCOMPARE(entry.timeMicros(), _fixture->clock().nowMicros());
        QCOMPARE(_console->lines(), QStringList{line});
        QVERIFY(_echoed.isEmpty());
    }

    void aStoredOffSwitchHoldsFromTheStartButTheReplayRuns()
    {
        _fixture->prefs().setBool(QStringLiteral("tallowby.enabled"), false);
        // One line of the file holds time, level, tag and message, separated by tabs and ended by
        // a newline.
        _fixture->dir().write(QStringLiteral("support/app_log.log"),
                              "2024-05-01T08:00:00.000\twarning\tchat\tfrom the last run\n");
        start();
        QVERIFY(!logger().enabled());
        // The single entry is the replayed one: the switch blocks new entries, not those read back
        // from the file.
        QCOMPARE(logger().store().size(), 1);
        QCOMPARE(lastEntry().message(), QStringLiteral("from the last run"));
        qDebug("[VaultStore] while off");
        app::appLog(app::LogLabel::vault, QStringLiteral("also while off"));
        QCOMPARE(logger().store().size(), 1);
        // Being off stops storing, not printing. The Qt message still reaches the earlier handler,
        // and the appLog line is echoed behind its label's tag in brackets.
        QCOMPARE(_console->lines(), QStringList{QStringLiteral("[VaultStore] while off")});
        QCOMPARE(_echoed, QStringList{QStringLiteral("[vault] also while off")});
        // Flushing first rules out a line that is merely waiting in the buffer; the file must
        // still hold just the old one.
        qvtest::waitFor(logger().flush());
        QCOMPARE(_fixture->logLines().size(), 1);
    }

    void appLogFilesUnderTheLabelsTag()
    {
        start();
        app::appLog(app::LogLabel::siteLogin, QStringLiteral("paired"));
        QCOMPARE(lastEntry().tag(), QStringLiteral("site-login"));
        QCOMPARE(lastEntry().level(), AppLogLevel::info);
        // Passing an error raises the level from info to error and puts the error's text on a
        // second line of the entry's text.
        app::appLog(app::LogLabel::vault, QStringLiteral("save"), base::StorageError(QStringLiteral("disk full")));
        QCOMPARE(lastEntry().level(), AppLogLevel::error);
        QCOMPARE(lastEntry().text(), QStringLiteral("save\ndisk full"));
        QCOMPARE(_echoed, QStringList({QStringLiteral("[site-login] paired"), QStringLiteral("[vault] save\ndisk full")}));
        QCOMPARE(logger().fileSink().batchCount(), 1u); // the error took the info entry with it
    }

    void engineErrorsAreLoggedAndPassedOn()
    {
        QList<app::EngineError> former;
        // Set before start() so that the log finds it as the handler to pass engine errors on to.
        app::AppLog::setEngineErrorHandler([&former](const app::EngineError& error) { former.append(error); });
        start();
        app::AppLog::reportEngineError({QStringLiteral("painting the vault list"), QStringLiteral("bad index"),
                                        QStringLiteral("#0 paint()")});
        QCOMPARE(former.size(), 1);
        const LogEntry entry = lastEntry();
        QCOMPARE(entry.tag(), QStringLiteral("engine"));
        QCOMPARE(entry.level(), AppLogLevel::error);
        // The message holds just the first of the three reported parts; text() adds the other two,
        // each on its own line.
        QCOMPARE(entry.message(), QStringLiteral("EngineError: painting the vault list"));
        QCOMPARE(entry.text(), QStringLiteral("EngineError: painting the vault list\nbad index\n#0 paint()"));
        QCOMPARE(logger().fileSink().batchCount(), 1u); // written at once
        qvtest::waitFor(logger().flush());
        // A line break inside an entry is written as a backslash and an n, which keeps each entry
        // on one line of the file.
        QVERIFY(_fixture->logBytes().contains("\terror\tengine\tEngineError: painting the vault list\\nbad index"));

        // Ending the log gives the former handler back.
        app::AppLog::uninstall();
        // With the log gone the report goes straight to the former handler, and the missing third
        // part is accepted.
        app::AppLog::reportEngineError({QStringLiteral("later"), QStringLiteral("x"), std::nullopt});
        QCOMPARE(former.size(), 2);
    }

    void errorsNothingCaughtAreLoggedAsHandled()
    {
        bool passedOn = false;
        // Returns true, as a handler that dealt with the error would, but must not run at all:
        // unlike engine errors, uncaught ones stop at the log.
        app::AppLog::setUncaughtErrorHandler([&passedOn](const QString&, const std::optional<QString>&) {
            passedOn = true;
            return true;
        });
        start();
        app::AppLog::reportUncaught(std::make_exception_ptr(base::FormatError(QStringLiteral("Envelope too short"))));
        QVERIFY(!passedOn);
        QCOMPARE(lastEntry().tag(), QStringLiteral("engine"));
        QCOMPARE(lastEntry().level(), AppLogLevel::error);
        // The wording appears twice, once in the message after "Uncaught:" and once as the text of
        // the attached error.
        QCOMPARE(lastEntry().text(), QStringLiteral("Uncaught: Envelope too short\nEnvelope too short"));
    }

    void endingTheLogStopsTheCaptureAndKeepsTheLines()
    {
        start();
        app::appLog(app::LogLabel::chat, QStringLiteral("pending in the buffer"));
        // No flush comes before this, so uninstall itself must bring the pending line to the file
        // before it returns; the file is read a few lines below.
        app::AppLog::uninstall();
        QVERIFY(!app::AppLog::isInstalled());
        qDebug("[VaultStore] after the end");
        QCOMPARE(_console->lines().last(), QStringLiteral("[VaultStore] after the end"));
        QVERIFY(_fixture->logBytes().endsWith("\tinfo\tchat\tpending in the buffer\n"));
    }
};

QV_TEST_CLASS(AppLogStartTest)
#include "log_start_test.moc"
