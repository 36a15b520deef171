/*
 * Drives the update checker through its whole life without network or real time: starting,
 * checking, retrying, storing what it found, restoring it after a restart and dismissing offers.
 * Scripted fakes replace the manifest source, the platform and the store, and each shares its
 * script object with the test, which can change the next answer while a checker is alive. init()
 * builds a fresh environment and an unstarted checker; a test then calls start() and moves the
 * fake clock or timers. Building a second checker over the same preferences stands for a restart
 * of the program.
 */
#include "fenwold/src/update_check.h"

#include "tests/fenwold/update_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QPromise>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using fenwold::AppStoreKind;
using fenwold::UpdateCheck;
using fenwold::UpdateCheckResult;
using fenwold::UpdateInfo;
using qvtest::j;

namespace {

// stableManifest(105) announces version 1.105 as build 105 with a single windows artifact. The
// artifact is empty unless `artifact` supplies its fields, and an empty one is still enough for an
// update to be found.
QByteArray stableManifest(std::int64_t build, const QByteArray& artifact = {})
{
    return j("{'build':") + QByteArray::number(build) + j(",'version':'1.") + QByteArray::number(build) +
           j("','artifacts':{'windows':{") + artifact + "}}}";
}

// What the fake source answers next: the body, or a failure; `hold` keeps the
// fetch open until the test releases it.
struct Script
{
    // Read when the answer is given: at once for an ordinary fetch, but at release() for a held
    // one, so a test may change it in between.
    QByteArray body;
    std::optional<QString> failure;
    // Takes precedence over `failure`, because fetch() looks at it first.
    bool hold = false;
    // Set only while a held fetch is open. release() dereferences it, so a fetch must have been
    // made with `hold` on before.
    std::unique_ptr<QPromise<QByteArray>> held;
    // Counts every fetch as it begins, whatever its outcome, so tests can tell a skipped check
    // from a failed one.
    int calls = 0;

    // The check's continuations run on this thread over fake timers and
    // preferences read in memory: once nothing is left to run, it has gone on.
    void release()
    {
        // The result has to be added before finish(), since a finished promise takes no more
        // results. The future keeps its own hold on the shared state, so the promise can be
        // dropped before the continuations run.
        held->addResult(body);
        held->finish();
        held.reset();
        qvtest::runUntilIdle();
    }
    // The fetch ends without an answer (its promise dropped: a cancelled future).
    void drop()
    {
        // Destroying a QPromise that was started but not finished cancels its future, which is how
        // a fetch without any answer is produced.
        held.reset();
        qvtest::runUntilIdle();
    }
};

// The checker owns the source, so the test could not reach into it later. The shared script is the
// way to steer it, and it also carries the call count over from one checker to the next.
class ScriptedSource final : public fenwold::ManifestSource
{
public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : _script(std::move(script)) {}

    QFuture<QByteArray> fetch(const QUrl&) override
    {
        ++_script->calls;
        if (_script->hold) {
            _script->held = std::make_unique<QPromise<QByteArray>>();
            // The promise must be started before its future is handed out, so that the checker
            // sees a fetch under way.
            _script->held->start();
            return _script->held->future();
        }
        if (_script->failure) {
            // The failure travels inside the future, as it would from a real fetch, and is not
            // thrown from fetch() itself.
            return QtFuture::makeExceptionalFuture<QByteArray>(fenwold::UpdateFetchError(*_script->failure));
        }
        return QtFuture::makeReadyFuture(_script->body);
    }

private:
    std::shared_ptr<Script> _script;
};

// A Store install whose store reports `storeBuild` and offers `offer`.
struct StoreScript
{
    bool detected = true;
    std::optional<std::int64_t> storeBuild = 1'000'201'040'000;
    std::optional<UpdateInfo> offer;
    int checks = 0;
    int starts = 0;
};

// Answers from the shared StoreScript and counts the calls there, so the counts remain readable
// after the checker has destroyed its provider.
class FakeStoreProvider final : public fenwold::StoreUpdateProvider
{
public:
    explicit FakeStoreProvider(std::shared_ptr<StoreScript> script) : _script(std::move(script)) {}
    QFuture<std::int64_t> currentBuild() override
    {
        if (!_script->storeBuild) {
            return QtFuture::makeExceptionalFuture<std::int64_t>(base::Error(u"no_package"_s));
        }
        return QtFuture::makeReadyFuture(*_script->storeBuild);
    }
    // The build passed in is ignored: the scripted offer is returned as it is, and the test
    // decides whether it is newer.
    QFuture<std::optional<UpdateInfo>> check(std::int64_t) override
    {
        ++_script->checks;
        return QtFuture::makeReadyFuture(_script->offer);
    }
    QFuture<void> startUpdate() override
    {
        ++_script->starts;
        return QtFuture::makeReadyFuture();
    }
    [[nodiscard]] QUrl storePageUrl() const override { return QUrl(u"ms-windows-store://pdp/?productid=X"_s); }

private:
    std::shared_ptr<StoreScript> _script;
};

// Reports an install that is not direct, which sends the checker to the store provider instead of
// the manifest.
class StorePlatform final : public fenwold::UpdatePlatform
{
public:
    explicit StorePlatform(std::shared_ptr<StoreScript> script) : _script(std::move(script)) {}
    QFuture<bool> isDirectDistribution() override { return QtFuture::makeReadyFuture(false); }
    QFuture<std::optional<QString>> packageBuildNumber() override
    {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QFuture<std::shared_ptr<fenwold::StoreUpdateProvider>> detectStoreUpdateProvider() override
    {
        // Declared with the base type so that makeReadyFuture deduces the future type this method
        // returns. Left null when nothing is detected.
        std::shared_ptr<fenwold::StoreUpdateProvider> provider;
        if (_script->detected) {
            provider = std::make_shared<FakeStoreProvider>(_script);
        }
        return QtFuture::makeReadyFuture(provider);
    }

private:
    std::shared_ptr<StoreScript> _script;
};

// A direct install whose package information reports `reported`, or fails.
class DirectPlatform final : public fenwold::UpdatePlatform
{
public:
    explicit DirectPlatform(std::optional<QString> reported) : _reported(std::move(reported)) {}
    QFuture<bool> isDirectDistribution() override { return QtFuture::makeReadyFuture(true); }
    QFuture<std::optional<QString>> packageBuildNumber() override
    {
        // The text "fails" is a marker for a failing query, not a build. An empty optional does
        // not compare equal to it and is returned as it is.
        if (_reported == u"fails") {
            return QtFuture::makeExceptionalFuture<std::optional<QString>>(base::Error(u"no version resource"_s));
        }
        return QtFuture::makeReadyFuture(_reported);
    }
    QFuture<std::shared_ptr<fenwold::StoreUpdateProvider>> detectStoreUpdateProvider() override
    {
        return QtFuture::makeReadyFuture(std::shared_ptr<fenwold::StoreUpdateProvider>());
    }

private:
    std::optional<QString> _reported;
};


} // namespace

// The slots share one environment, one script for each fake and one current checker, all renewed
// by init(). A test that needs another kind of checker replaces _check before starting it.
class UpdateCheckTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::CheckerEnvironment> _env;
    // This pointer and the three after it point into _env and are valid from init() to cleanup().
    base::PreferenceStore* _prefs = nullptr;
    qvtest::FakeClock* _clock = nullptr;
    qvtest::FakeTimerService* _timers = nullptr;
    QStringList* _log = nullptr;
    std::shared_ptr<Script> _script;
    std::shared_ptr<StoreScript> _store;
    // Uses the preferences, clock and timers of _env, so it must be destroyed before them.
    std::unique_ptr<UpdateCheck> _check;

    fenwold::UpdateCheckConfig config() { return _env->config(QUrl(u"https://updates.test/version.json"_s)); }

    // A checker over the same preferences, as after a restart of the program.
    std::unique_ptr<UpdateCheck> makeChecker(bool storeInstall = false, bool configured = true)
    {
        // Left null for a direct install, in which case the checker reads the manifest. Only a
        // store install needs a platform of its own here.
        std::unique_ptr<fenwold::UpdatePlatform> platform;
        if (storeInstall) {
            platform = std::make_unique<StorePlatform>(_store);
        }
        auto check = std::make_unique<UpdateCheck>(*_prefs, *_clock, *_timers,
                                                   std::make_unique<ScriptedSource>(_script), std::move(platform));
        // Skipped only by the test of a checker that is started without a configuration.
        if (configured) {
            check->configure(config());
        }
        return check;
    }

    // Waits for the whole start, including its first check. That check must be able to end by
    // itself, so `hold` has to be off at this point.
    void start() { qvtest::await(_check->start()); }
    // Fires the fake timers that fall due and then lets the work they began run to its end, so
    // call counts can be compared right afterwards. The tests rely on the checker's time moving
    // along: after advance(2h) a resume checks again.
    void advance(std::chrono::milliseconds by)
    {
        _timers->advance(by);
        qvtest::runUntilIdle();
    }
    // Stands for the user coming back to the program. Any check this causes has run as far as it
    // can when it returns.
    void resume()
    {
        _check->applicationResumed();
        qvtest::runUntilIdle();
    }
    // Yields -1 when no update is on offer, which agrees with storedInt() for a missing key, so
    // one expected value can serve both.
    [[nodiscard]] qint64 availableBuild() const { return _check->available() ? _check->available()->build : -1; }
    [[nodiscard]] qint64 storedInt(const QString& key) const { return _prefs->getInt(key).value_or(-1); }
    // Matches a part of a line anywhere in the log since init(), so lines from an earlier checker
    // in the same test count as well.
    [[nodiscard]] bool logHas(QStringView text) const
    {
        for (const QString& line : *_log) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }

    // A found update stored as a check would have left it.
    void seedFound(std::int64_t build, bool beta = false, const QString& store = {})
    {
        QVERIFY(_prefs->setString(u"update_check_found_version"_s, u"9.9"_s));
        QVERIFY(_prefs->setInt(u"update_check_found_build"_s, build));
        QVERIFY(_prefs->setBool(u"update_check_found_beta"_s, beta));
        QVERIFY(_prefs->setString(u"update_check_found_page"_s, u"https://updates.test/p"_s));
        // The key is left out for an update that did not come from a store, as a direct install
        // would have left it.
        if (!store.isEmpty()) {
            QVERIFY(_prefs->setString(u"update_check_found_store"_s, store));
        }
        // The same build is also marked as dismissed, so a test can see whether clearing the
        // update clears the dismissal with it.
        QVERIFY(_prefs->setInt(u"update_check_offer_dismissed_build"_s, build));
    }

private slots:
    void init()
    {
        _env = std::make_unique<qvtest::CheckerEnvironment>();
        _prefs = &_env->prefs;
        _clock = &_env->clock;
        _timers = &_env->timers;
        _log = &_env->log;
        _script = std::make_shared<Script>();
        _store = std::make_shared<StoreScript>();
        // Built but not started, so a test can still seed preferences or change the script before
        // the first check.
        _check = makeChecker();
    }
    void cleanup()
    {
        // The checker goes first because it still refers to the preferences, clock and timers
        // inside _env.
        _check.reset();
        _env.reset();
    }

    // A second check after one that found build 105 (and whose offer was seen).
    void checkOutcomes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("available");
        // A value of 0 means that nothing is dismissed. An available value of -1 means that
        // nothing is on offer.
        QTest::addColumn<qint64>("dismissed");
        QTest::addColumn<bool>("success");

        const int found = int(UpdateCheckResult::found);
        const int upToDate = int(UpdateCheckResult::upToDate);
        const int failed = int(UpdateCheckResult::failed);
        QTest::newRow("newer build") << stableManifest(106) << QString() << found << qint64(106) << qint64(105) << true;
        QTest::newRow("same build") << stableManifest(105) << QString() << found << qint64(105) << qint64(105) << true;
        // The running build is 104, so a manifest with 104 offers nothing newer. The earlier 105
        // has been withdrawn, and both the stored update and its dismissal must go.
        QTest::newRow("nothing newer clears")
            << stableManifest(104) << QString() << upToDate << qint64(-1) << qint64(0) << true;
        // A valid object without a usable entry is a successful answer that offers nothing, unlike
        // the malformed bodies below, which fail and keep the earlier update.
        QTest::newRow("no usable entry clears")
            << j("{'secret-token':1}") << QString() << upToDate << qint64(-1) << qint64(0) << true;
        QTest::newRow("fetch failure keeps")
            << QByteArray() << u"HTTP 503"_s << failed << qint64(105) << qint64(105) << false;
        // The marker text stands for content sent by the server. checkOutcomes() verifies that
        // none of it reaches the log.
        QTest::newRow("not json keeps") << QByteArray("<html>secret-token") << QString() << failed << qint64(105)
                                        << qint64(105) << false;
        QTest::newRow("not an object keeps")
            << QByteArray("[\"secret-token\"]") << QString() << failed << qint64(105) << qint64(105) << false;
        // Build 106 would be newer, but a page of the wrong type fails the whole check instead of
        // being passed over.
        QTest::newRow("page not text keeps")
            << j("{'page':{'secret-token':1},'build':106,'version':'x','artifacts':{'windows':{}}}") << QString()
            << failed << qint64(105) << qint64(105) << false;
    }
    void checkOutcomes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(int, result);
        QFETCH(qint64, available);
        QFETCH(qint64, dismissed);
        QFETCH(bool, success);

        _script->body = stableManifest(105);
        start();
        QCOMPARE(availableBuild(), qint64(105));
        qvtest::await(_check->dismissOffer(*_check->available()));
        const qint64 firstSuccess = storedInt(u"update_check_last_success_ms"_s);
        QCOMPARE(firstSuccess, _clock->nowMs());

        // Moves the clock so that a new success time differs from the first one. Without this, a
        // wrongly updated time could not be noticed.
        _clock->advance(10min);
        _script->body = body;
        if (!failure.isEmpty()) {
            _script->failure = failure;
        }
        QCOMPARE(int(qvtest::await(_check->checkNow())), result);
        QCOMPARE(availableBuild(), available);
        // Memory and preferences must agree: when the update is cleared, the stored key is gone
        // too and both read -1.
        QCOMPARE(storedInt(u"update_check_found_build"_s), available);
        QCOMPARE(_check->dismissedBuild(), dismissed);
        // No dismissal is kept as a missing key, not as a stored 0, so 0 in the checker
        // corresponds to -1 from storedInt().
        QCOMPARE(storedInt(u"update_check_offer_dismissed_build"_s), dismissed == 0 ? -1 : dismissed);
        // Only a successful check moves the stored time. A failure leaves the first one in place,
        // so the next check is not put off by it.
        QCOMPARE(storedInt(u"update_check_last_success_ms"_s), success ? _clock->nowMs() : firstSuccess);
        QCOMPARE(logHas(u"check failed: "), !success);
        QVERIFY(!logHas(u"secret-token"));
        QVERIFY(!_check->checking());
    }

    // Every field of a found update survives a restart of the program.
    void foundUpdateSurvivesRestart()
    {
        // Fills in the optional fields as well. A field lost on the way to the preferences or back
        // would then show up in the comparison of the whole value.
        _script->body = j("{'page':'https://updates.test/p?a=1','build':105,'version':'1.5','date':'2025-03-05',"
                          "'notes':['one','two'],'notesByLocale':{'ru':['один'],'en':['one']},"
                          "'artifacts':{'windows':{'url':'https://dl.test/Quillvane-1.5-105.exe','size':4096,"
                          "'sha256':'0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'}}}");
        start();
        QVERIFY(_check->available());
        const UpdateInfo found = *_check->available();
        QVERIFY(found.url && found.size && found.sha256 && found.date);

        // With the fetch failing, the update seen after the restart can only have come from the
        // preferences.
        _script->failure = u"offline"_s;
        _check = makeChecker();
        start();
        QVERIFY(_check->available());
        QCOMPARE(*_check->available(), found);
        QVERIFY(logHas(u"start: build=104 includeBeta=false restored=105 dismissed=0"));

        // Without optional fields the keys are removed, not left from before.
        _script->failure.reset();
        // This manifest has an empty windows artifact and neither date nor notes. An old address
        // or checksum left behind would be paired with the new build.
        _script->body = stableManifest(106);
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::found);
        for (const QString& key :
             {u"update_check_found_url"_s, u"update_check_found_size"_s, u"update_check_found_sha256"_s,
              u"update_check_found_date"_s, u"update_check_found_notes_by_locale"_s, u"update_check_found_store"_s}) {
            QVERIFY2(!_prefs->containsKey(key), qPrintable(key));
        }
    }

    void restoreAtStart_data()
    {
        QTest::addColumn<qint64>("storedBuild");
        QTest::addColumn<bool>("storedBeta");
        QTest::addColumn<QString>("storedStore");
        QTest::addColumn<bool>("notifyBeta");
        // `restored` and `cleared` are separate because a stored update may be neither: a beta
        // waits untouched while beta notifications are off.
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("cleared");

        QTest::newRow("newer") << qint64(105) << false << QString() << false << true << false;
        // The stored 104 equals the running build, so the update has been installed and nothing is
        // left to offer.
        QTest::newRow("installed since") << qint64(104) << false << QString() << false << false << true;
        QTest::newRow("beta while off: kept") << qint64(106) << true << QString() << false << false << false;
        QTest::newRow("beta while on") << qint64(106) << true << QString() << true << true << false;
        // Build 105 is newer than 104, but a direct install cannot take an update that came from
        // the store, so the record is removed.
        QTest::newRow("store update on a direct install")
            << qint64(105) << false << u"microsoftStore"_s << false << false << true;
        QTest::newRow("unknown store name counts as none")
            << qint64(105) << false << u"elsewhere"_s << false << true << false;
    }
    void restoreAtStart()
    {
        QFETCH(qint64, storedBuild);
        QFETCH(bool, storedBeta);
        QFETCH(QString, storedStore);
        QFETCH(bool, notifyBeta);
        QFETCH(bool, restored);
        QFETCH(bool, cleared);

        seedFound(storedBuild, storedBeta, storedStore);
        // Written straight into the preferences, because the checker has not started yet and reads
        // the setting when it does.
        QVERIFY(_prefs->setBool(u"notify_beta_versions"_s, notifyBeta));
        _script->failure = u"offline"_s; // the first check leaves the stored update alone
        start();
        QCOMPARE(availableBuild(), restored ? storedBuild : qint64(-1));
        QCOMPARE(_prefs->containsKey(u"update_check_found_build"_s), !cleared);
        // The dismissal shares the fate of the stored update: removed with it, kept with it.
        QCOMPARE(_prefs->containsKey(u"update_check_offer_dismissed_build"_s), !cleared);
        QCOMPARE(_check->dismissedBuild(), cleared ? qint64(0) : storedBuild);
        if (restored) {
            QCOMPARE(_check->available()->page, QUrl(u"https://updates.test/p"_s));
        }
    }

    void stopsOfferingADismissedBuild()
    {
        _script->body = stableManifest(105);
        start();
        QVERIFY(_check->shouldOffer(*_check->available()));
        qvtest::await(_check->dismissOffer(*_check->available()));
        QVERIFY(!_check->shouldOffer(*_check->available()));

        // A new checker over the same preferences shows that the dismissal was stored and not
        // merely remembered.
        _check = makeChecker();
        start();
        QCOMPARE(_check->dismissedBuild(), qint64(105));
        QVERIFY(!_check->shouldOffer(*_check->available()));
        _script->body = stableManifest(106);
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::found);
        // Dismissing 105 says nothing about 106, so the newer build is offered again.
        QVERIFY(_check->shouldOffer(*_check->available()));
    }

    void betaSwitch()
    {
        // The manifest carries both a stable 105 and a beta 107. Which one is found depends on the
        // beta setting alone.
        _script->body = j("{'build':105,'version':'1.5','artifacts':{'windows':{}},"
                          "'beta':{'build':107,'version':'1.7b','artifacts':{'windows':{}}}}");
        start();
        QCOMPARE(availableBuild(), qint64(105));

        qvtest::await(_check->setIncludeBeta(true));
        QCOMPARE(_prefs->getBool(u"notify_beta_versions"_s), std::optional<bool>(true));
        QCOMPARE(_script->calls, 2); // checked again at once, within 45 s of the last attempt
        QCOMPARE(availableBuild(), qint64(107));
        QVERIFY(_check->available()->beta);

        // A stored beta is neither restored nor cleared while beta notifications are off.
        _script->failure = u"offline"_s;
        // Changed in the preferences and not through setIncludeBeta(), which would start a check
        // and could replace the stored beta.
        QVERIFY(_prefs->setBool(u"notify_beta_versions"_s, false));
        _check = makeChecker();
        start();
        QCOMPARE(availableBuild(), qint64(-1));
        QCOMPARE(storedInt(u"update_check_found_build"_s), qint64(107));

        _script->failure.reset();
        qvtest::await(_check->setIncludeBeta(true));
        QCOMPARE(availableBuild(), qint64(107));
        // Turning betas off must replace the 107 on offer by the stable 105, although 105 is the
        // lower number.
        qvtest::await(_check->setIncludeBeta(false));
        QCOMPARE(availableBuild(), qint64(105));
        QVERIFY(!_check->available()->beta);
        QCOMPARE(storedInt(u"update_check_found_build"_s), qint64(105));
    }

    void usesWithinTheRulesMakeOneAttempt()
    {
        // Build 104 is the running one, so each check succeeds without finding anything and no
        // retry timer disturbs the count.
        _script->body = stableManifest(104);
        resume(); // before start: not observed
        QCOMPARE(_script->calls, 0);
        start();
        QCOMPARE(_script->calls, 1);

        advance(2h);
        resume();
        QCOMPARE(_script->calls, 2);
        advance(10s);
        resume();
        QCOMPARE(_script->calls, 2); // within 45 s of the last attempt
        // 10 s and 50 s make 60 s since the last attempt. The 45 s rule no longer applies, so only
        // the interval since the last success can hold this use back.
        advance(50s);
        resume();
        QCOMPARE(_script->calls, 2); // the last success is younger than the interval
        // The last success is now 1 h and 1 min old, which is past the interval.
        advance(1h);
        resume();
        QCOMPARE(_script->calls, 3);
        // The attempt ends once its success is written behind.
        QVERIFY(qvtest::waitUntil([this]() { return !_check->checking(); }));

        // Forced: neither rule holds it back.
        qvtest::await(_check->onUsed(true));
        QCOMPARE(_script->calls, 4);
    }

    void clockSetBackDoesNotStopChecks()
    {
        _script->body = stableManifest(104);
        start();
        // The stored success now lies 24 h in the future. Its age is negative, and taking that as
        // recent would stop checks until the clock caught up.
        _clock->advance(-std::chrono::microseconds(24h));
        resume();
        QCOMPARE(_script->calls, 2);
    }

    void runningAttemptIsNeverJoined()
    {
        _script->body = stableManifest(105);
        start();
        // Keeps the next fetch open, so the attempt stays in progress while other calls come in.
        _script->hold = true;
        auto first = _check->onUsed(true);
        QCOMPARE(_script->calls, 2);
        QVERIFY(_check->checking());
        // Returns although the first attempt is still open. If it joined that attempt, this await
        // could not end before release().
        qvtest::await(_check->onUsed(true));
        resume();
        QCOMPARE(_script->calls, 2);
        // An explicit check during a running attempt answers failed at once and starts no fetch of
        // its own.
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::failed);

        // release() sends the body as it is at that moment, so the first attempt finds 106 and not
        // 105.
        _script->body = stableManifest(106);
        _script->release();
        qvtest::await(first);
        QVERIFY(!_check->checking());
        QCOMPARE(availableBuild(), qint64(106));
    }

    // A fetch that ends cancelled, without an answer, is a failed check: the
    // checker is never left checking, and a retry follows.
    void droppedFetchFailsTheCheck()
    {
        _script->body = stableManifest(105);
        start();
        _script->hold = true;
        auto retried = _check->onUsed(true);
        _script->drop();
        qvtest::settled(retried);
        QVERIFY(!_check->checking());
        // The one active timer is the retry. The update found earlier stays on offer meanwhile.
        QCOMPARE(_timers->activeTimers(), 1);
        QCOMPARE(availableBuild(), qint64(105));
        QVERIFY(logHas(u"check failed: "));

        // `hold` is still on, so checkNow() opens a new held fetch, which drop() then ends. The
        // refresh below works the same way.
        auto asked = _check->checkNow();
        _script->drop();
        QCOMPARE(qvtest::await(asked), UpdateCheckResult::failed);
        QVERIFY(!_check->checking());

        auto refreshed = _check->refreshArtifact(*_check->available());
        _script->drop();
        // The refresh reports no artifact instead of passing the cancellation on to its caller.
        QVERIFY(!qvtest::await(refreshed));
        QVERIFY(logHas(u"refresh before install failed: "));

        // An ordinary check must work again after three dropped fetches, which shows that none of
        // them left the checker busy.
        _script->hold = false;
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::found);
    }

    void failedAttemptsRetryThreeTimes()
    {
        _script->failure = u"offline"_s;
        start();
        QCOMPARE(_script->calls, 1);
        // The retry is due 45 s after the failure: nothing happens at 44 s, and one second more
        // brings the second call.
        advance(44s);
        QCOMPARE(_script->calls, 1);
        advance(1s);
        QCOMPARE(_script->calls, 2);
        advance(45s);
        advance(45s);
        // One attempt and three retries make four calls. The ten minutes that follow add none, and
        // no timer is left.
        QCOMPARE(_script->calls, 4);
        advance(10min);
        QCOMPARE(_script->calls, 4);
        QCOMPARE(_timers->activeTimers(), 0);

        // The next use checks, but no retry follows until a check succeeds.
        resume();
        QCOMPARE(_script->calls, 5);
        QCOMPARE(_timers->activeTimers(), 0);
        _script->failure.reset();
        _script->body = stableManifest(104);
        // A success restores the retries. The failure after it is call 7, and a retry is waiting
        // again.
        qvtest::await(_check->onUsed(true));
        _script->failure = u"offline"_s;
        qvtest::await(_check->onUsed(true));
        QCOMPARE(_script->calls, 7);
        QCOMPARE(_timers->activeTimers(), 1);
        QVERIFY(logHas(u"check failed: offline"));
    }

    void newAttemptCancelsPendingRetry()
    {
        _script->failure = u"offline"_s;
        start();
        QCOMPARE(_timers->activeTimers(), 1);
        _script->failure.reset();
        _script->body = stableManifest(104);
        qvtest::await(_check->onUsed(true));
        QCOMPARE(_timers->activeTimers(), 0);
        // Two minutes are well past the 45 s of the cancelled retry, so a third call would show
        // that its timer had survived.
        advance(2min);
        QCOMPARE(_script->calls, 2);
    }

    void explicitCheckNeedsAStartedChecker()
    {
        // Captures all kinds of messages, because the line about the missing configuration is
        // looked for here and not in the log of the environment.
        qvtest::CapturedLog debug(qvtest::CapturedLog::Kinds::all);
        _check = makeChecker(false, /*configured=*/false);
        start();
        QVERIFY(!_check->active());
        QVERIFY(debug.lines().contains(u"[UpdateCheck] start без configure - проверка выключена"_s));
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::failed);

        // A start after the configuration still runs.
        _script->body = stableManifest(104);
        _check->configure(config());
        // A configuration alone is not enough: the checker also has to be started after it before
        // an explicit check runs.
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::failed);
        start();
        QVERIFY(_check->active());
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::upToDate);
        // The first call is from start() and the second from checkNow(). The refused checks before
        // them fetched nothing, and the repeated start() below does nothing either.
        QCOMPARE(_script->calls, 2);
        start();
        QCOMPARE(_script->calls, 2);
    }

    // Preferences that cannot be written: the attempt ends, never stays "checking",
    // and the failure reaches the caller (a found update that cannot be stored
    // is a failed check, retried later).
    void unwritablePreferences()
    {
        // The preferences are given the path of an existing folder, so writing their file fails
        // while the values in memory can still be used.
        const QString blocked = _env->dir.filePath(u"blocked"_s);
        QVERIFY(QDir().mkpath(blocked)); // a folder where the file should be
        base::PreferenceStore prefs(blocked);
        _check = std::make_unique<UpdateCheck>(prefs, *_clock, *_timers, std::make_unique<ScriptedSource>(_script));
        _check->configure(config());

        _script->body = stableManifest(104);
        // Even a check that finds nothing newer stores its success time, so the write failure
        // reaches the caller through the future.
        QVERIFY(qvtest::failureOf(_check->start()) != u"no failure"_s);
        // The failed write ends the first check but not the start: the checker stays active and
        // can be asked again.
        QVERIFY(_check->active());
        QVERIFY(!_check->checking());
        QVERIFY(qvtest::failureOf(_check->checkNow()) != u"no failure"_s);
        QVERIFY(!_check->checking());

        _script->body = stableManifest(105);
        // With an update to store, the same write failure ends as a result of failed and not as an
        // exception.
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::failed);
        QVERIFY(logHas(u"check failed: "));
        QVERIFY(!_check->checking());
        // These preferences are a local that is destroyed on return, so the checker using them has
        // to go first, without waiting for cleanup().
        _check.reset();
    }

    // A found update that cannot be saved is still held whole by the preferences,
    // never its new version over the old build and installer: any later write
    // saves what they hold.
    void foundUpdateIsNeverStoredHalfway()
    {
        const QString blocked = _env->dir.filePath(u"blocked"_s);
        QVERIFY(QDir().mkpath(blocked));
        // Seeded below with build 105. The writes cannot reach the disk, so their results are
        // ignored, but the values are held in memory for the checkers that follow.
        base::PreferenceStore prefs(blocked);
        (void)prefs.setString(u"update_check_found_version"_s, u"1.105"_s);
        (void)prefs.setInt(u"update_check_found_build"_s, 105);
        (void)prefs.setString(u"update_check_found_url"_s, u"https://dl.test/105.exe"_s);
        const auto checker = [&]() {
            auto check =
                std::make_unique<UpdateCheck>(prefs, *_clock, *_timers, std::make_unique<ScriptedSource>(_script));
            check->configure(config());
            return check;
        };

        // Build 106 comes with its own address, so a mixture of old and new fields can be
        // recognised.
        _script->body = stableManifest(106, j("'url':'https://dl.test/106.exe'"));
        _check = checker();
        qvtest::await(_check->start());
        QVERIFY(logHas(u"check failed: "));

        // The second checker gets no manifest. What it offers is exactly what the preferences held
        // after the failed save.
        _script->failure = u"offline"_s;
        _check = checker();
        qvtest::await(_check->start());
        QVERIFY(_check->available());
        // Build, version and address must all belong to 106. Any one left from 105 would mean that
        // the update was replaced only in part.
        QCOMPARE(_check->available()->build, 106);
        QCOMPARE(_check->available()->version, u"1.106"_s);
        QCOMPARE(_check->available()->url, std::optional(QUrl(u"https://dl.test/106.exe"_s)));
        // Destroyed here because the local preferences end with this function.
        _check.reset();
    }

    void refreshArtifact_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // The value -1 stands for a refresh that returned nothing, which happens on failure and
        // also when the manifest now names another build.
        QTest::addColumn<qint64>("freshSize");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("same build, new size") << stableManifest(105, j("'size':20")) << QString() << qint64(20)
                                              << u"artifact of build 105 changed since last check: size 10 -> 20"_s;
        QTest::newRow("same build, unchanged")
            << stableManifest(105, j("'size':10")) << QString() << qint64(10) << QString();
        // The refresh answers for the build it was asked about. An artifact of 106 must not be
        // passed off as the installer of 105.
        QTest::newRow("another build") << stableManifest(106, j("'size':20")) << QString() << qint64(-1) << QString();
        QTest::newRow("failure") << QByteArray() << u"HTTP 500"_s << qint64(-1)
                                 << u"refresh before install failed: HTTP 500"_s;
    }
    void refreshArtifact()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(qint64, freshSize);
        QFETCH(QString, logLine);

        _script->body = stableManifest(105, j("'size':10"));
        start();
        const UpdateInfo found = *_check->available();
        _script->body = body;
        if (!failure.isEmpty()) {
            _script->failure = failure;
        }
        const std::optional<UpdateInfo> fresh = qvtest::await(_check->refreshArtifact(found));
        QCOMPARE(fresh ? fresh->size.value_or(0) : qint64(-1), freshSize);
        // A fresh size is stored in place of the old one, so 10 becomes 20. Without a fresh
        // artifact the stored 10 stays.
        QCOMPARE(storedInt(u"update_check_found_size"_s), freshSize > 0 ? freshSize : qint64(10));
        // The update on offer is left as it was found, even when the stored size has changed.
        QCOMPARE(*_check->available(), found);
        if (!logLine.isEmpty()) {
            QVERIFY2(logHas(logLine), qPrintable(_log->join(u'\n')));
        }
    }

    void storeInstall()
    {
        // Turned on to show that a store install ignores it: includeBeta() must still be false
        // after the start.
        QVERIFY(_prefs->setBool(u"notify_beta_versions"_s, true));
        UpdateInfo offer;
        offer.version = u"1.2.105.0"_s;
        offer.build = 1'000'201'050'000;
        offer.store = AppStoreKind::microsoftStore;
        offer.page = QUrl(u"ms-windows-store://pdp/?productid=X"_s);
        _store->offer = offer;
        _check = makeChecker(/*storeInstall=*/true);
        start();
        QVERIFY(_check->active());
        QCOMPARE(_check->store(), std::optional(AppStoreKind::microsoftStore));
        QCOMPARE(_check->currentBuild(), qint64(1'000'201'040'000));
        QVERIFY(!_check->includeBeta());
        QCOMPARE(*_check->available(), offer);
        QCOMPARE(_prefs->getString(u"update_check_found_store"_s), std::optional(u"microsoftStore"_s));
        // The manifest source is not asked at all; the store provider answers instead.
        QCOMPARE(_script->calls, 0);
        QVERIFY(logHas(u"start: store=microsoftStore build=1000201040000 restored=null dismissed=0"));

        // A day between checks.
        advance(2h);
        resume();
        QCOMPARE(_store->checks, 1);
        advance(23h);
        resume();
        QCOMPARE(_store->checks, 2);

        qvtest::await(_check->setIncludeBeta(true));
        // Changing the beta setting starts no check on a store install, and refreshArtifact() has
        // nothing to give there.
        QCOMPARE(_store->checks, 2);
        QVERIFY(!qvtest::await(_check->refreshArtifact(offer)));
        qvtest::await(_check->openStoreUpdate(offer));
        QCOMPARE(_store->starts, 1);
        QVERIFY(logHas(u"open store update: microsoftStore 1.2.105.0"));

        // The stored Store update is restored on the next start of a Store install.
        _check = makeChecker(true);
        start();
        QCOMPARE(_check->available()->store, std::optional(AppStoreKind::microsoftStore));
    }

    void storeInstallWithoutStore_data()
    {
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("not detected") << false << u"start: store build, store not detected - проверка выключена"_s;
        QTest::newRow("build query fails") << true << u"store currentBuild failed: no_package"_s;
    }
    void storeInstallWithoutStore()
    {
        QFETCH(bool, detected);
        QFETCH(QString, logLine);
        _store->detected = detected;
        // No build is available in either row. When the store is not detected there is no provider
        // to ask, so the two rows end at different steps.
        _store->storeBuild.reset();
        _check = makeChecker(true);
        start();
        QVERIFY(!_check->active());
        QVERIFY(!_check->store());
        QVERIFY2(logHas(logLine), qPrintable(_log->join(u'\n')));
        QCOMPARE(qvtest::await(_check->checkNow()), UpdateCheckResult::failed);
        // A checker that did not become active must not ask the store for updates, even on an
        // explicit check.
        QCOMPARE(_store->checks, 0);
    }

    // The running program's build as its package information reports it; the
    // configured 104 counts when it reports none, no integer, or fails.
    void packageBuildNumber_data()
    {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<qint64>("available");
        // The program itself is already build 105 here, so the manifest's 105 is not newer. In the
        // other rows the configured 104 counts and 105 is found.
        QTest::newRow("integer") << u"105"_s << qint64(105) << qint64(-1);
        QTest::newRow("not an integer") << u"1.0.5"_s << qint64(104) << qint64(105);
        QTest::newRow("none") << QString() << qint64(104) << qint64(105);
        QTest::newRow("query fails") << u"fails"_s << qint64(104) << qint64(105);
    }
    void packageBuildNumber()
    {
        QFETCH(QString, reported);
        QFETCH(qint64, build);
        QFETCH(qint64, available);
        _script->body = stableManifest(105);
        // A null text stands for package information that reports no build, so it is passed on as
        // an empty optional and not as an empty string.
        _check = std::make_unique<UpdateCheck>(
            *_prefs, *_clock, *_timers, std::make_unique<ScriptedSource>(_script),
            std::make_unique<DirectPlatform>(reported.isNull() ? std::nullopt : std::optional<QString>(reported)));
        _check->configure(config());
        start();
        QCOMPARE(_check->currentBuild(), build);
        QCOMPARE(availableBuild(), available);
        QVERIFY(logHas(QString(u"start: build="_s + QString::number(build))));
        // The failure is logged only in the row where the query fails. A missing or unreadable
        // build is not reported this way.
        QCOMPARE(logHas(u"package information failed: no version resource"), reported == u"fails");
    }

    void downloadPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // In these rows ru, fr and bn get a path prefix, while en, de and the upper-case RU leave
        // the path without one.
        QTest::newRow("ru") << u"https://s.test/download"_s << u"ru"_s << u"https://s.test/ru/download?install=exe"_s;
        QTest::newRow("en adds none") << u"https://s.test/download"_s << u"en"_s
                                      << u"https://s.test/download?install=exe"_s;
        QTest::newRow("fr keeps query") << u"https://s.test/download?x=1"_s << u"fr"_s
                                        << u"https://s.test/fr/download?x=1&install=exe"_s;
        QTest::newRow("de adds none") << u"https://s.test/download?x=1"_s << u"de"_s
                                      << u"https://s.test/download?x=1&install=exe"_s;
        // The empty path segments and the trailing slash disappear, and the old install value is
        // removed. The new one is appended after the remaining query, so y=2 comes first.
        QTest::newRow("install replaced")
            << u"https://s.test//a//b/?install=msi&y=2"_s << u"bn"_s << u"https://s.test/bn/a/b?y=2&install=exe"_s;
        QTest::newRow("case matters") << u"https://s.test/download"_s << u"RU"_s
                                      << u"https://s.test/download?install=exe"_s;
    }
    void downloadPage()
    {
        QFETCH(QString, page);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(UpdateCheck::buildDownloadPage(QUrl(page), language).toString(), expected);
    }
};

QV_TEST_CLASS(UpdateCheckTest)
#include "update_check_test.moc"
