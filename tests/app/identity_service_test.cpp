#include "app/services/identity_service.h"

#include "hollin/src/bip39.h"
#include "tests/support/captured_log.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

#include <stdexcept>

using app::ProfileSlot;
using qvtest::await;

namespace {

const QStringList kWords = QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow")
                               .split(QLatin1Char(' '));


} // namespace

class IdentityServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<app::IdentityService> _service;

    app::IdentityService& service() { return *_service; }

    [[nodiscard]] QString identityFile(ProfileSlot slot) const
    {
        return _f->pathOf(slot, QStringLiteral("identity_keys_v1"));
    }

    // The slot's identity file damaged on the disk, with its backup gone.
    void damageIdentity(ProfileSlot slot)
    {
        _f->writeSecure(slot, QStringLiteral("identity_keys_v1"), "{}");
        QFile::remove(identityFile(slot) + QStringLiteral(".bak"));
        qvtest::StateFixture::overwrite(identityFile(slot), qvtest::StateFixture::flipped(identityFile(slot)));
    }

private slots:
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _service = std::make_unique<app::IdentityService>(*_f->store);
    }

    // The same words give the same keys in either slot. (Whether the call returns
    // before the keys exist is not checked: on a loaded machine the worker and the
    // store can both be done before their continuations are attached.)
    void theSameWordsGiveTheSameIdentityInEitherSlot()
    {
        const app::IdentityKeys expected =
            app::deriveIdentityKeysFromSeed(hollin::bip39::mnemonicToSeed(kWords));
        QFuture<app::IdentityKeys> main = service().createIdentity(kWords, ProfileSlot::main);
        QVERIFY(await(main) == expected);
        QVERIFY(await(service().createIdentity(kWords, ProfileSlot::decoy)) == expected);

        QVERIFY(await(_f->store->loadKeyPair()) == expected);
        QCOMPARE(await(_f->store->loadMnemonic()).toUtf8String(), kWords.join(QLatin1Char(' ')));
        _f->scope.setActive(ProfileSlot::decoy);
        QCOMPARE(await(_f->store->loadKeyPair()).address(), expected.address());
        QVERIFY(_f->flags.onboarded(ProfileSlot::main) && _f->flags.onboarded(ProfileSlot::decoy));
        QCOMPARE(_f->markers, QList<bool>({true, true}));
    }

    // A storage failure of the first save resets the slot's damaged data once and
    // saves again; the other profile's damage stays, and the debug line carries
    // no secret.
    void aStorageFailureResetsTheSlotOnceAndRetries()
    {
        damageIdentity(ProfileSlot::decoy);
        damageIdentity(ProfileSlot::main);
        const QByteArray decoyDamage = [this] {
            QFile f(identityFile(ProfileSlot::decoy));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Every line, as the log captures them.
        qvtest::CapturedLog captured(qvtest::CapturedLog::Kinds::all);
        const app::IdentityKeys keys = await(service().createIdentity(kWords, ProfileSlot::main));
        QVERIFY(await(_f->store->loadKeyPair()) == keys);
        QCOMPARE(captured.lines(),
                 QStringList({QStringLiteral("[IdentityService] save failed, resetting storage: A secure-storage entry "
                                             "is damaged or belongs to another key")}));
        QFile decoy(identityFile(ProfileSlot::decoy));
        QVERIFY(decoy.open(QIODevice::ReadOnly));
        QCOMPARE(decoy.readAll(), decoyDamage);
    }

    // When the retry fails too, the failure is KeyStoreWriteException with the
    // second failure's text, and no half identity is left.
    void aSecondFailureIsAKeyStoreWriteException()
    {
        damageIdentity(ProfileSlot::main);
        QVERIFY(QDir().mkpath(_f->pathOf(ProfileSlot::main, QStringLiteral("mnemonic")) + QStringLiteral("/x")));
        try {
            await(service().createIdentity(kWords));
            QFAIL("the identity was stored");
        } catch (const app::KeyStoreWriteException& e) {
            QCOMPARE(e.message(),
                     QStringLiteral("A secure-storage entry that does not open is in the way; it was left as it was"));
            QVERIFY_THROWS_EXCEPTION(base::SecureStorageError, std::rethrow_exception(e.cause()));
        }
        QVERIFY(!await(_f->store->hasKeyPair()));
        QVERIFY(!_f->flags.onboarded());
    }

    // A locked keyring fails the save and the reset alike: nothing is removed.
    void aLockedKeyringRemovesNothing()
    {
        damageIdentity(ProfileSlot::main);
        const auto before = _f->snapshot();
        auto locked = std::make_shared<qvtest::MemoryKeySource>(*_f->keys);
        locked->failure = QStringLiteral("The keyring is locked");
        _f->storage = std::make_unique<base::SecureStorage>(_f->folder(), locked);
        _f->store = _f->makeStore();
        app::IdentityService service(*_f->store);
        try {
            await(service.createIdentity(kWords));
            QFAIL("the identity was stored");
        } catch (const app::KeyStoreWriteException& e) {
            QCOMPARE(e.message(), QStringLiteral("The keyring is locked"));
        }
        QCOMPARE(_f->snapshot(), before);
    }

    // A failure that is not the storage's passes unchanged, without a reset.
    void otherFailuresPassWithoutAReset()
    {
        // Damage that a reset of the slot would remove.
        _f->writeSecure(ProfileSlot::decoy, QStringLiteral("contacts_v1"), "[]");
        const QString contacts = _f->pathOf(ProfileSlot::decoy, QStringLiteral("contacts_v1"));
        qvtest::StateFixture::overwrite(contacts, qvtest::StateFixture::flipped(contacts));
        const auto before = _f->snapshot();
        _f->store = std::make_unique<app::SecureStore>(
            _f->scope, _f->flags, *_f->storage, _f->clock,
            [](bool) { throw base::InvalidArgumentError(QStringLiteral("a programming error")); },
            [](const QString&) {});
        app::IdentityService service(*_f->store);
        // Every line, as the log captures them.
        qvtest::CapturedLog captured(qvtest::CapturedLog::Kinds::all);
        try {
            await(service.createIdentity(kWords, ProfileSlot::decoy));
            QFAIL("the failure was swallowed");
        } catch (const app::KeyStoreWriteException&) {
            QFAIL("a programming error was taken for a storage failure");
        } catch (const base::InvalidArgumentError& e) {
            QCOMPARE(e.message(), QStringLiteral("a programming error"));
        }
        QVERIFY(captured.lines().isEmpty());
        const QString name = QFileInfo(contacts).fileName();
        QCOMPARE(_f->snapshot().value(name), before.value(name));
    }

    void keyStoreWriteExceptionCarriesItsCause()
    {
        const app::KeyStoreWriteException e(std::make_exception_ptr(base::SecureStorageError(QStringLiteral("disk"))));
        QCOMPARE(e.message(), QStringLiteral("disk"));
        std::unique_ptr<base::Error> copy(e.clone());
        QVERIFY(dynamic_cast<app::KeyStoreWriteException*>(copy.get()));
    }
};

QV_TEST_CLASS(IdentityServiceTest)
#include "identity_service_test.moc"
