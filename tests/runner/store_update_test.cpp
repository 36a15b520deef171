/*
 * Runs the store update service against a fake store over an in-process message bus. The service
 * sits on the bus's host side; the application's provider, or a bare method channel, calls it from
 * the app side. Test functions set the fake's fields, make a call and compare the answer, the log
 * lines and the opened pages. The fake answers queries on threads of its own, so tests wait for a
 * future and do not read a result at once.
 */
#include "runner/store_update/store_update_service.h"

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "fenwold/src/store_update.h"
#include "fenwold/src/update_check.h"
#include "runner/platform/linux/null_store_platform.h"
#include "tests/fenwold/update_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using runner::store_update::PackageVersion;
using runner::store_update::StorePlatformFailure;
using runner::store_update::StoreQueryOutcome;
using runner::store_update::StoreUpdateList;
using runner::store_update::StoreUpdateService;

namespace {

// The page links expected below spell this id out and have to change with it.
const QString kProductId = u"9NQV1LLVANE0"_s;

// Failures come from the accessors, not the constructor: the query completes well, and the error
// appears only when the list is read. The flags are copied, so the list keeps the store's state at
// the time of the query.
class FakeList final : public StoreUpdateList
{
public:
    FakeList(std::vector<PackageVersion> versions, bool countFails, bool versionFails)
        : _versions(std::move(versions)), _countFails(countFails), _versionFails(versionFails)
    {}
    [[nodiscard]] std::size_t count() const override
    {
        if (_countFails) {
            throw StorePlatformFailure(u"0x80004005 list unreadable"_s);
        }
        return _versions.size();
    }
    [[nodiscard]] PackageVersion versionAt(std::size_t index) const override
    {
        if (_versionFails) {
            throw StorePlatformFailure(u"0x80004005 version unreadable"_s);
        }
        return _versions.at(index);
    }

private:
    std::vector<PackageVersion> _versions;
    bool _countFails;
    bool _versionFails;
};

// A store whose queries complete on a thread of their own, as the system's do.
class FakeStore final : public runner::store_update::StorePlatform
{
public:
    ~FakeStore() override
    {
        // Destroying a std::thread that is still joinable ends the process, so each query's thread
        // is joined first.
        for (std::thread& t : _threads) {
            t.join();
        }
    }
    void setOwnerWindow(QWidget*) override {}
    [[nodiscard]] PackageVersion packageVersion() override { return installed; }
    void queryUpdates(std::function<void(StoreQueryOutcome)> completion) override
    {
        // Thrown on the caller's thread before a worker exists, so the completion is not called.
        if (queryFails) {
            throw StorePlatformFailure(u"0x80070005 no store context"_s);
        }
        StoreQueryOutcome outcome;
        outcome.status = status;
        // With another status, such as 2 or 3, updates stays null, so the status has to be looked
        // at before the list.
        if (status == runner::store_update::kStatusCompleted) {
            outcome.updates = std::make_shared<FakeList>(offered, countFails, versionFails);
        }
        // The outcome is captured by value, so a later change to the fake's fields does not reach
        // an answer under way. The completion runs on the new thread, not on the one that asked.
        _threads.emplace_back([completion = std::move(completion), outcome]() { completion(outcome); });
    }
    void requestDownloadAndInstall(const std::shared_ptr<StoreUpdateList>& updates,
                                   std::function<void(const QString&)> finished) override
    {
        ++installs;
        if (installFails) {
            throw StorePlatformFailure(u"0x80070490 request refused"_s);
        }
        installed = updates->versionAt(0);
        finished(u"install finished: status=1 state=4"_s);
    }

    PackageVersion installed{1, 2, 104, 0};
    std::vector<PackageVersion> offered;
    int status = runner::store_update::kStatusCompleted;
    bool queryFails = false;
    bool countFails = false;
    bool versionFails = false;
    bool installFails = false;
    int installs = 0;

private:
    std::vector<std::thread> _threads;
};

} // namespace

class StoreUpdateServiceTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<engine::MessageBus> _bus;
    std::unique_ptr<FakeStore> _store;
    std::unique_ptr<StoreUpdateService> _service;
    QStringList _debug;
    QList<QUrl> _opened;

    // Puts a new service on the host side. A test passes its own platform to replace the fake
    // store, or its own post to decide whether the store's answer can be handed over.
    void serve(runner::store_update::StorePlatform& platform, runner::store_update::PlatformThreadPoster post = {})
    {
        // Without this the new service would be made before the assignment destroyed the old one,
        // whose destructor would then run after the new handler was set.
        _service.reset(); // its channel's handler goes with it
        _service = std::make_unique<StoreUpdateService>(_bus->host(), nullptr, platform, std::move(post),
                                                        [this](const QString& line) { _debug.append(line); });
    }
    [[nodiscard]] fenwold::StoreUpdateWindows provider(bool openSucceeds = true)
    {
        return fenwold::StoreUpdateWindows(kProductId, _bus->app(), [this, openSucceeds](const QUrl& url) {
            _opened.append(url);
            return openSucceeds;
        });
    }
    // Turns a future's outcome into text to compare: the error's code, a space, and the message
    // without its first word. Other exception types pass through and fail the test.
    template <typename T> static QString codeOf(QFuture<T> future)
    {
        try {
            qvtest::settled(future).waitForFinished();
        } catch (const fenwold::StorePlatformError& e) {
            return e.code() + u' ' + e.message().section(u' ', 1);
        }
        return u"no failure"_s;
    }

private slots:
    // Qt Test calls this before each test function and each data row, so a setting such as
    // queryFails does not leak into the next row.
    void init()
    {
        _bus = std::make_unique<engine::MessageBus>();
        _store = std::make_unique<FakeStore>();
        _debug.clear();
        _opened.clear();
        serve(*_store);
    }
    void cleanup()
    {
        // The service was built on the bus and the store, so it goes first; the store then joins
        // its threads while the bus still exists.
        _service.reset();
        _store.reset();
        _bus.reset();
    }

    void checkAnswersTheHighestVersion_data()
    {
        QTest::addColumn<std::vector<PackageVersion>>("offered");
        QTest::addColumn<qint64>("found");
        QTest::newRow("none: up to date") << std::vector<PackageVersion>{} << qint64(-1);
        QTest::newRow("one newer") << std::vector<PackageVersion>{{1, 2, 105, 0}} << qint64(1'000'201'050'000);
        QTest::newRow("the greater of two") << std::vector<PackageVersion>{{1, 2, 106, 0}, {1, 3, 0, 0}}
                                            << qint64(1'000'300'000'000);
        QTest::newRow("an older one") << std::vector<PackageVersion>{{1, 1, 0, 0}} << qint64(-1);
    }
    void checkAnswersTheHighestVersion()
    {
        QFETCH(std::vector<PackageVersion>, offered);
        QFETCH(qint64, found);
        _store->offered = offered;
        auto store = provider();
        const std::int64_t current = qvtest::await(store.currentBuild());
        QCOMPARE(current, std::int64_t(1'000'201'040'000));
        const std::optional<fenwold::UpdateInfo> update = qvtest::await(store.check(current));
        QCOMPARE(update ? update->build : -1, found);
        if (update) {
            QCOMPARE(update->store, std::optional(fenwold::AppStoreKind::microsoftStore));
            QCOMPARE(update->page, QUrl(u"ms-windows-store://pdp/?productid=9NQV1LLVANE0"_s));
            QCOMPARE(update->displayVersion(), update->version);
            // A store update has no download of its own: the page is the way to it, and the file's
            // link, hash and size stay unset.
            QVERIFY(!update->url && !update->sha256 && !update->size && !update->beta);
        }
    }

    // Reads the channel's raw answers, without the provider: check gives a map holding the
    // version, packageVersion a bare text. Installing goes by the method name start, so install is
    // not implemented.
    void theNewerVersionIsAnswered()
    {
        _store->offered = {{1, 2, 105, 0}};
        engine::MethodChannel channel(_bus->app(), QString::fromLatin1(runner::store_update::kStoreUpdateChannel));
        const engine::MethodResponse answer = qvtest::await(channel.invoke(u"check"_s));
        QCOMPARE(answer.value(), engine::EncodableValue(engine::EncodableMap{{u"version"_s, u"1.2.105.0"_s}}));
        QCOMPARE(qvtest::await(channel.invoke(u"packageVersion"_s)).value(), engine::EncodableValue(u"1.2.104.0"_s));
        QCOMPARE(qvtest::await(channel.invoke(u"install"_s)).kind(), engine::MethodResponse::Kind::NotImplemented);
    }

    void anEmptyVersionIsNoUpdate()
    {
        // A service of another make that answers an empty text.
        engine::MethodChannel host(_bus->host(), QString::fromLatin1(runner::store_update::kStoreUpdateChannel));
        host.setMethodCallHandler([](const engine::MethodCall&, engine::MethodResult result) {
            result.success(engine::EncodableMap{{u"version"_s, QString()}});
        });
        auto store = provider();
        // The version key is there but its text is empty, which the provider has to take as no
        // update and not as a failure.
        QCOMPARE(qvtest::await(store.check(0)), std::optional<fenwold::UpdateInfo>());
    }

    void startInstallsOrOpensTheStorePage()
    {
        _store->offered = {{1, 2, 105, 0}};
        auto store = provider();
        qvtest::await(store.startUpdate());
        QCOMPARE(_store->installs, 1);
        QVERIFY(_opened.isEmpty());
        QCOMPARE(_debug, QStringList{u"[store_update] install finished: status=1 state=4"_s});

        _store->offered.clear();
        qvtest::await(store.startUpdate());
        QCOMPARE(_store->installs, 1);
        QCOMPARE(_opened, QList<QUrl>{QUrl(u"ms-windows-store://pdp/?productid=9NQV1LLVANE0"_s)});
    }

    // Nothing is offered, so the provider turns to the store page; as the opener answers false,
    // the error that led there reaches the caller.
    void aRefusedStorePagePassesTheErrorOn()
    {
        auto store = provider(false);
        QCOMPARE(codeOf(store.startUpdate()), u"no_updates Store reports no package updates"_s);
    }

    // failure names the fault to set up, start picks the method, and answer is the error code, a
    // space and the message. A failed query answers check_failed even on start; start_failed is
    // for what goes wrong after it, such as reading the count or requesting the install.
    void failuresAnswerTheirCodes_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("start");
        QTest::addColumn<QString>("answer");
        QTest::newRow("query cancelled") << u"status 2"_s << false
                                         << u"check_failed GetAppAndOptionalStorePackageUpdatesAsync status 2"_s;
        QTest::newRow("query failed, on start") << u"status 3"_s << true
                                                << u"check_failed GetAppAndOptionalStorePackageUpdatesAsync status 3"_s;
        QTest::newRow("no store context") << u"query"_s << false << u"check_failed 0x80070005 no store context"_s;
        QTest::newRow("a version unreadable") << u"version"_s << false << u"check_failed 0x80004005 version unreadable"_s;
        QTest::newRow("the list unreadable at install") << u"count"_s << true
                                                        << u"start_failed 0x80004005 list unreadable"_s;
        QTest::newRow("the install request refused") << u"install"_s << true
                                                     << u"start_failed 0x80070490 request refused"_s;
        QTest::newRow("the answer not handed over") << u"post"_s << false
                                                    << u"check_failed the store's answer could not be handed over"_s;
    }
    void failuresAnswerTheirCodes()
    {
        QFETCH(QString, failure);
        QFETCH(bool, start);
        QFETCH(QString, answer);
        _store->offered = {{1, 2, 105, 0}};
        if (failure.startsWith(u"status ")) {
            _store->status = failure.section(u' ', 1).toInt();
        }
        _store->queryFails = failure == u"query";
        _store->versionFails = failure == u"version";
        _store->countFails = failure == u"count";
        _store->installFails = failure == u"install";
        if (failure == u"post") {
            // The poster is given at construction, so the service is built anew. This poster drops
            // the function and answers false: the query completes, but its answer is not passed
            // on.
            serve(*_store, [](std::function<void()>) { return false; });
        }
        engine::MethodChannel channel(_bus->app(), QString::fromLatin1(runner::store_update::kStoreUpdateChannel));
        const engine::MethodResponse response = qvtest::await(channel.invoke(start ? u"start"_s : u"check"_s));
        QCOMPARE(response.kind(), engine::MethodResponse::Kind::Error);
        QCOMPARE(response.errorCode() + u' ' + response.errorMessage(), answer);
        if (failure.startsWith(u"status ")) {
            QCOMPARE(_debug, QStringList{u"[store_update] "_s + response.errorMessage()});
        }
    }

    void debugLinesAreCut()
    {
        _store->status = 3;
        serve(*_store);
        engine::MethodChannel channel(_bus->app(), QString::fromLatin1(runner::store_update::kStoreUpdateChannel));
        (void)qvtest::await(channel.invoke(u"check"_s));
        QVERIFY(!_debug.isEmpty());
        // The limit is in bytes, so the line is measured as UTF-8; QString's own size counts
        // UTF-16 units.
        QVERIFY(_debug.constFirst().toUtf8().size() <= runner::store_update::kLogLineBytes - 2);
    }

    // Without a store, the version, check and start calls have to end in an error and not hang.
    // Only the code, the part before the first space, is compared.
    void thisSystemHasNoStore()
    {
        runner::platform::NullStorePlatform none;
        serve(none);
        auto store = provider();
        QCOMPARE(codeOf(store.currentBuild()).section(u' ', 0, 0), u"no_package"_s);
        QCOMPARE(codeOf(store.check(0)).section(u' ', 0, 0), u"check_failed"_s);
        engine::MethodChannel channel(_bus->app(), QString::fromLatin1(runner::store_update::kStoreUpdateChannel));
        QCOMPARE(qvtest::await(channel.invoke(u"start"_s)).errorCode(), u"check_failed"_s);
        // The application then sends the user to the store's page.
        QCOMPARE(codeOf(store.startUpdate()), u"no failure"_s);
        QCOMPARE(_opened.size(), 1);
    }

    void registeredOncePerProcess()
    {
        // The service from init() uses the same bus, so it leaves before the registered one takes
        // over.
        _service.reset();
        std::unique_ptr<StoreUpdateService> slot;
        runner::store_update::registerStoreUpdate(slot, _bus->host(), nullptr, *_store);
        StoreUpdateService* first = slot.get();
        QVERIFY(first);
        runner::store_update::registerStoreUpdate(slot, _bus->host(), nullptr, *_store);
        QCOMPARE(slot.get(), first);
    }

    // The checker on a store install: its platform decides by the executable's folder.
    void theCheckerFindsAStoreUpdate()
    {
        _store->offered = {{1, 2, 105, 0}};
        qvtest::CheckerEnvironment env;
        // The path holds the package name Quillvane.Store, not the sideload name Quillvane.App,
        // and the checker is expected to take it for a store install.
        fenwold::DesktopUpdatePlatform::Parts parts{
            .executablePath = u"C:\\Program Files\\WindowsApps\\Quillvane.Store_1.2.104.0_x64__8wekyb3d8bbwe\\q.exe"_s,
            .sideload = {u"Quillvane.App"_s, u"qv1x7m3k9d2hc"_s},
            .microsoftProductId = kProductId,
            .messenger = _bus->app(),
            .openUrl = [](const QUrl&) { return true; },
        };
        fenwold::UpdateCheck check(env.prefs, env.clock, env.timers, nullptr,
                                   std::make_unique<fenwold::DesktopUpdatePlatform>(std::move(parts)));
        check.configure(env.config(QUrl(u"https://updates.test/version.json"_s)));
        qvtest::await(check.start());
        QCOMPARE(check.store(), std::optional(fenwold::AppStoreKind::microsoftStore));
        QCOMPARE(check.currentBuild(), std::int64_t(1'000'201'040'000));
        QVERIFY(check.available());
        QCOMPARE(check.available()->displayVersion(), u"1.2.105.0"_s);
    }
};

QV_TEST_CLASS(StoreUpdateServiceTest)
#include "store_update_test.moc"
