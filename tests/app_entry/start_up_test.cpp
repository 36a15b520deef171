/*
 * Runs app::runStartUp against a recorder of its step interface and checks the order of the calls,
 * how the start goes on when a step fails, and the values of the update check configuration. A
 * test shares its RecordingSteps with the run through a shared_ptr and reads calls and failures
 * from it afterwards. The log start and the pending wipe return futures of promises the test
 * holds, so the run stops at each until that promise is finished. A test that awaits the whole run
 * must therefore finish both, by hand or through releaseAll.
 */
#include "app/entry/start_up.h"

#include "base/errors.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Records each step; a step named in `failing` throws, and the awaited steps
// stay open until released.
class RecordingSteps final : public app::StartUpSteps
{
public:
    QStringList calls;
    // Matched against the whole recorded name, so a step recorded with its argument, such as "line
    // ..." or "seed ...", needs that argument here too.
    QStringList failing;
    QStringList failures;
    std::optional<fenwold::UpdateCheckConfig> config;
    std::shared_ptr<QPromise<void>> logStart = std::make_shared<QPromise<void>>();
    std::shared_ptr<QPromise<bool>> wipe = std::make_shared<QPromise<bool>>();

    RecordingSteps()
    {
        // Started but not finished: both futures count as running until a test closes them.
        logStart->start();
        wipe->start();
    }

    void releaseAll()
    {
        // A promise the test has already finished is left alone, so the wipe never gets a second
        // result from here.
        if (!logStart->future().isFinished()) {
            logStart->finish();
        }
        if (!wipe->future().isFinished()) {
            wipe->addResult(false);
            wipe->finish();
        }
    }

    QFuture<void> startLog() override { return step(u"log"_s, logStart->future()); }
    void log(const QString& line) override { record(u"line "_s + line); }
    void initDeepLinks() override { record(u"links"_s); }
    void initShare() override { record(u"share"_s); }
    void initFiles() override { record(u"files"_s); }
    void seedFiles(const QStringList& paths) override { record(u"seed "_s + paths.join(u',')); }
    void clearPreviews() override { record(u"previews"_s); }
    void clearWorkingFolders() override { record(u"working folders"_s); }
    QFuture<bool> finishPendingWipe() override { return step(u"wipe"_s, wipe->future()); }
    void loadProfile() override { record(u"profile"_s); }
    void fallBackToMainProfile() override { record(u"main profile"_s); }
    void restoreBounds() override { record(u"bounds"_s); }
    void defaultBounds() override { record(u"default bounds"_s); }
    void configureUpdates(fenwold::UpdateCheckConfig c) override
    {
        // Recorded first, so a failing "updates" throws before the configuration is kept.
        record(u"updates"_s);
        config = std::move(c);
    }
    void runRoot() override { record(u"root"_s); }
    // Kept apart from calls, so that a fallback stands directly after its failed step there.
    void stepFailed(const QString& step, const QString& error) override { failures << step + u": "_s + error; }

private:
    void record(const QString& name)
    {
        // The name is noted before the throw, so a failed step still shows in calls and its
        // position can be looked up.
        calls << name;
        if (failing.contains(name)) {
            throw base::Error(name + u" failed"_s);
        }
    }
    // A name in failing throws at the call itself, before a future is handed out. A failure that
    // arrives through the future is set on the promise instead.
    template <typename T> QFuture<T> step(const QString& name, QFuture<T> future)
    {
        record(name);
        return future;
    }
};

} // namespace

class StartUpTest final : public QObject
{
    Q_OBJECT

private slots:
    // Strictly in order, each awaited step done before the next; of the command
    // line only the sealed files and the backups are queued, in their order.
    void theStepsRunInOrder()
    {
        auto steps = std::make_shared<RecordingSteps>();
        // "X.QVF" counts despite its capitals; the option, the text file and the bare "qvf"
        // without a dot are dropped, which leaves "seed X.QVF,y.qvb".
        QFuture<void> started =
            app::runStartUp(steps, {u"X.QVF"_s, u"--passkey"_s, u"a.txt"_s, u"qvf"_s, u"y.qvb"_s});
        QCOMPARE(steps->calls, QStringList{u"log"_s});
        steps->logStart->finish();
        // The run continues through the event loop, which this wait keeps turning until the ninth
        // call, the wipe, is recorded.
        QTRY_COMPARE_WITH_TIMEOUT(steps->calls.size(), 9, 5000);
        QCOMPARE(steps->calls, (QStringList{u"log"_s, u"line App started build=104"_s, u"links"_s, u"share"_s,
                                            u"files"_s, u"seed X.QVF,y.qvb"_s, u"previews"_s, u"working folders"_s,
                                            u"wipe"_s}));
        QVERIFY(!started.isFinished());
        steps->wipe->addResult(true);
        steps->wipe->finish();
        qvtest::await(started);
        QCOMPARE(steps->calls.mid(9), (QStringList{u"profile"_s, u"bounds"_s, u"updates"_s, u"root"_s}));
        QVERIFY(steps->failures.isEmpty());
    }

    void noArgumentsQueueNothing()
    {
        auto steps = std::make_shared<RecordingSteps>();
        steps->releaseAll();
        qvtest::await(app::runStartUp(steps, {}));
        // The step is recorded together with its paths, so the joined text is searched rather than
        // the list for an exact name.
        QVERIFY(!steps->calls.join(u'|').contains(u"seed"_s));
    }

    // A failing step is written and the start goes on, with the main profile and
    // the default bounds where those failed: a view always comes up.
    void failingStepsFallBackAndGoOn_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("fallback");
        QTest::newRow("profile") << u"profile"_s << u"main profile"_s;
        QTest::newRow("bounds") << u"bounds"_s << u"default bounds"_s;
        // An empty fallback means that no replacement step is checked for these rows.
        QTest::newRow("links") << u"links"_s << QString();
        QTest::newRow("log start") << u"log"_s << QString();
    }
    void failingStepsFallBackAndGoOn()
    {
        QFETCH(QString, failing);
        QFETCH(QString, fallback);
        auto steps = std::make_shared<RecordingSteps>();
        steps->failing = {failing};
        // Both awaited futures are finished beforehand, so the await below cannot stall on them.
        steps->releaseAll();
        qvtest::await(app::runStartUp(steps, {}));
        QCOMPARE(steps->calls.last(), u"root"_s);
        QCOMPARE(steps->failures.size(), 1);
        // The step's label comes first in the failure text, so only the end is compared.
        QVERIFY(steps->failures.first().endsWith(failing + u" failed"_s));
        if (!fallback.isEmpty()) {
            QCOMPARE(steps->calls.at(steps->calls.indexOf(failing) + 1), fallback);
        }
    }

    void aFailedAwaitedStepStillLetsTheStartGoOn()
    {
        auto steps = std::make_shared<RecordingSteps>();
        steps->logStart->finish();
        // Here the wipe call itself succeeds and the error comes out of its future; it must be
        // reported just as a thrown one is.
        steps->wipe->setException(std::make_exception_ptr(base::Error(u"disk gone"_s)));
        steps->wipe->finish();
        qvtest::await(app::runStartUp(steps, {}));
        QCOMPARE(steps->calls.last(), u"root"_s);
        QCOMPARE(steps->failures, QStringList{u"pending wipe: disk gone"_s});
    }

    void theUpdateCheckIsConfiguredForThisRelease()
    {
        const fenwold::UpdateCheckConfig config = app::quillvaneUpdateCheckConfig();
        QCOMPARE(config.manifestUrl.toString(), u"https://quillvane.app/version.json"_s);
        QCOMPARE(config.downloadPageUrl.toString(), u"https://quillvane.app/download"_s);
        QCOMPARE(config.build, 104);
        // 3,600,000 milliseconds are one hour.
        QCOMPARE(config.recheckInterval, std::chrono::milliseconds(3'600'000));
        QCOMPARE(config.installerPrefix, u"Quillvane-"_s);
        QCOMPARE(config.windowsSideload.name, u"Quillvane.App"_s);
        QCOMPARE(config.windowsSideload.publisherId.size(), 13);
        QVERIFY(config.log);
    }
};

QV_TEST_CLASS(StartUpTest)
#include "start_up_test.moc"
