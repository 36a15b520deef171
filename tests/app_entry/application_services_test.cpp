#include "app/entry/application_services.h"

#include "app/services/app_flags.h"
#include "app/services/local_api_service.h"
#include "app/services/passkey_service.h"
#include "app/services/pin_guard.h"
#include "app/services/secure_store.h"
#include "app/ui/quillvane_app.h"

#include "base/isolate_task.h"
#include "base/secret_bytes.h"
#include "fenwold/src/update_check.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPointer>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace {

// A widget that still reads a service while it goes, as a screen's last
// answer might: the services must still be there.
class ReadingWidget final : public QWidget
{
public:
    explicit ReadingWidget(app::ApplicationServices& services, QStringList& seen) : _services(services), _seen(seen) {}
    ~ReadingWidget() override { _seen << _services.flags().themeModeKey(); }

private:
    app::ApplicationServices& _services;
    QStringList& _seen;
};

} // namespace

class ApplicationServicesTest final : public QObject
{
    Q_OBJECT

private slots:
    void theMainEngineHasEverythingThePasskeyWindowLessItsOwn()
    {
        qvtest::ApplicationFixture main;
        QVERIFY(main.s().isMainEngine());
        QVERIFY(main.s().localApi());
        QVERIFY(main.s().updateCheck());

        qvtest::ApplicationFixture passkey(false);
        QVERIFY(!passkey.s().isMainEngine());
        QVERIFY(!passkey.s().localApi());
        QVERIFY(!passkey.s().updateCheck());
        // Both windows see the same stored data through their own services.
        QCOMPARE(qvtest::await(passkey.s().secureStore().hasKeyPair()), false);
    }

    // The widgets go first, while every service still stands; then the services.
    void releaseDropsTheWidgetsFirst()
    {
        qvtest::ApplicationFixture f;
        QStringList seen;
        auto* root = new ReadingWidget(f.s(), seen);
        QPointer<QWidget> guarded(root);
        f.s().setRootWidget(root);
        f.s().release();
        QVERIFY(!guarded);
        QCOMPARE(seen, QStringList{u"system"_s});
        f.s().release(); // once only
    }

    // There is no local authentication on Linux: it says so rather than pretending.
    void localAuthenticationIsNotAvailable()
    {
        qvtest::ApplicationFixture f;
        QCOMPARE(qvtest::failureOf(app::authenticateBiometric(f.s().localAuthentication(), u"why"_s)),
                 u"Local authentication is not available"_s);
    }

    // Services that go while a PIN is hashed, storage jobs wait for their key and
    // the local API binds: what finishes later finds nothing it runs into.
    void servicesGoInTheMiddleOfTheirWork()
    {
        auto f = std::make_unique<qvtest::ApplicationFixture>();
        f->keys->holdReads = true;
        auto* root = new app::QuillvaneApp(f->s(), f->window.get()); // starts the local API
        Q_UNUSED(root);
        (void)f->s().pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234")));
        (void)f->s().secureStore().loadContacts();
        (void)f->s().localApi()->start();
        std::shared_ptr<qvtest::MemoryKeySource> keys = f->keys;
        f->services.reset();
        base::detail::taskPool().waitForDone();
        keys->release();
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        f.reset();
    }
};

QV_TEST_CLASS(ApplicationServicesTest)
#include "application_services_test.moc"
