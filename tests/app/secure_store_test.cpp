/*
 * Runs the secure store against a fixture with its own folder, clock, flags and preferences, and
 * checks what it keeps for the two profile slots, from identities and contacts to paired clients
 * and avatars. Calls return futures that the tests await; failing ones are compared by their
 * message. Many calls work on the active slot of the fixture's scope, so the order of switches and
 * calls matters. Revisions and the backup count show whether a call changed something, and folder
 * snapshots show that a refused call left the files alone.
 */
#include "app/services/secure_store.h"

#include "app/crypto/identity_keys.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

using app::ProfileSlot;
using qvtest::await;
using qvtest::failureOf;

namespace {

// A seed of 64 equal bytes gives the same keys for the same letter, so a test can derive the
// expected identity again, as keysOf('d'), and compare it with what was loaded.
app::IdentityKeys keysOf(char fill)
{
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, fill)));
}

base::SecretBytes phrase(const char* text)
{
    return base::SecretBytes(QByteArrayView(text));
}

app::Contact contact(const char* address, const char* name)
{
    return app::Contact(QString::fromLatin1(address), QString::fromLatin1(name));
}

QStringList namesOf(const QList<app::Contact>& contacts)
{
    QStringList names;
    for (const app::Contact& c : contacts) {
        names << c.name();
    }
    return names;
}

} // namespace

class SecureStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    // Looks the store up through the fixture at each call, because a test may put another store in
    // its place, as the one with the locked keyring does.
    app::SecureStore& store() { return *_f->store; }

private slots:
    // Qt Test calls this before every test function and data row, so revisions, counters and files
    // start afresh and tests can compare with fixed numbers.
    void init() { _f = std::make_unique<qvtest::StateFixture>(); }

    // Each slot keeps its own identity; the active slot decides what is read.
    void identityRoundTripsPerProfile()
    {
        QCOMPARE(failureOf(store().loadKeyPair()), QStringLiteral("Identity keys are not stored"));
        QCOMPARE(failureOf(store().loadMnemonic()), QStringLiteral("Mnemonic is not stored"));
        QVERIFY(!await(store().hasKeyPair()));

        await(store().saveIdentity(keysOf('m'), phrase("main words"), ProfileSlot::main));
        await(store().saveIdentity(keysOf('d'), phrase("decoy words")));
        QCOMPARE(_f->markers, QList<bool>({true, true}));
        // Without a slot the active one (main) received the second identity.
        QVERIFY(await(store().loadKeyPair()) == keysOf('d'));
        QVERIFY(_f->flags.onboarded(ProfileSlot::main));
        QVERIFY(!_f->flags.onboarded(ProfileSlot::decoy));

        // Main is still active here: naming the slot writes the decoy's identity without a switch,
        // and main must keep "decoy words".
        await(store().saveIdentity(keysOf('x'), phrase("decoy phrase"), ProfileSlot::decoy));
        QVERIFY(_f->flags.onboarded(ProfileSlot::decoy));
        _f->scope.setActive(ProfileSlot::decoy);
        QVERIFY(await(store().loadKeyPair()) == keysOf('x'));
        QCOMPARE(await(store().loadMnemonic()).toUtf8String(), QStringLiteral("decoy phrase"));
        _f->scope.setActive(ProfileSlot::main);
        QCOMPARE(await(store().loadMnemonic()).toUtf8String(), QStringLiteral("decoy words"));

        // A restart (a new store over the same folder) reads the same.
        auto restarted = _f->makeStore();
        QVERIFY(await(restarted->loadKeyPair()) == keysOf('d'));
        // Nothing of the identity is readable in the files.
        const QString hexKey = QString::fromLatin1(keysOf('d').x25519Private().toByteArray().toHex());
        for (const QByteArray& bytes : _f->snapshot()) {
            QVERIFY(!bytes.contains(hexKey.toLatin1()));
            QVERIFY(!bytes.contains("decoy words"));
        }
    }

    // Keys without their phrase would pass for a finished identity: when the
    // phrase cannot be written, the keys written before it are taken back.
    void anIdentityIsStoredWholeOrNotAtAll()
    {
        // Makes a directory, with another inside it, where the phrase's file belongs. The keys can
        // be written but the phrase cannot, which is the half-finished state the save has to undo.
        QVERIFY(QDir().mkpath(_f->pathOf(ProfileSlot::main, QStringLiteral("mnemonic")) + QStringLiteral("/x")));
        QVERIFY(failureOf(store().saveIdentity(keysOf('m'), phrase("words"))).contains(QStringLiteral("in the way")));
        QVERIFY(!await(store().hasKeyPair()));
        QVERIFY(!_f->flags.onboarded());
        QVERIFY(_f->markers.isEmpty());
    }

    // Upserting is keyed by address: the second call for qv1b replaces bob by Bob instead of
    // adding a fourth entry. A replacement counts like an addition, so four calls on three
    // addresses give revision 4 and backup count 4.
    void contactsAreReplacedSortedAndCounted()
    {
        _f->clock.setMs(1'700'000'000'123);
        await(store().upsertContact(contact("qv1b", "bob")));
        await(store().upsertContact(contact("qv1a", "Alice")));
        await(store().upsertContact(contact("qv1c", "carol")));
        _f->clock.setMs(1'700'000'999'000);
        await(store().upsertContact(contact("qv1b", "Bob")));
        const QList<app::Contact> contacts = await(store().loadContacts());
        QCOMPARE(namesOf(contacts), QStringList({QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("carol")}));
        QCOMPARE(contacts.at(1).updatedAt(), std::optional<std::int64_t>(1'700'000'999'000));
        QCOMPARE(store().contactsRevision().value(), std::int64_t{4});
        QCOMPARE(_f->flags.backupChangeCount(), std::int64_t{4});

        // The decoy has a list of its own.
        _f->scope.setActive(ProfileSlot::decoy);
        QVERIFY(await(store().loadContacts()).isEmpty());
    }

    // The mend of the stores' lost updates: changes started together all stay.
    void overlappingChangesAreAllKept()
    {
        // Forty changes are started before the first is awaited. If two of them read the same old
        // list, the later write would drop the other's entry, and a size below 20 would show it.
        QList<QFuture<void>> changes;
        for (int i = 0; i < 20; ++i) {
            const QByteArray address = "qv1peer" + QByteArray::number(i);
            changes << store().upsertContact(contact(address.constData(), address.constData()));
            changes << store().setAddressBlocked(QString::fromLatin1(address), true);
        }
        for (auto& change : changes) {
            await(change);
        }
        QCOMPARE(await(store().loadContacts()).size(), 20);
        QCOMPARE(await(store().loadBlockedAddresses()).size(), 20);
        // Twenty, not forty: the contact changes count towards the backup, the blocked addresses
        // do not.
        QCOMPARE(_f->flags.backupChangeCount(), std::int64_t{20});
    }

    // Removing contacts is one read-change-write: a contact added while the
    // removal runs stays, and a removal of nobody counts no change.
    void removingContactsKeepsAContactAddedMeanwhile()
    {
        await(store().upsertContact(contact("qv1a", "a")));
        await(store().upsertContact(contact("qv1b", "b")));
        const auto revision = store().contactsRevision().value();
        // The removal is started but not awaited before the addition is. Read apart from its
        // write, it could save a list without qv1c, or the addition could bring qv1a back.
        auto removal = store().removeContacts({QStringLiteral("qv1a")});
        auto addition = store().upsertContact(contact("qv1c", "c"));
        QCOMPARE(await(removal), qsizetype{1});
        await(addition);
        const QList<app::Contact> contacts = await(store().loadContacts());
        QCOMPARE(contacts.size(), 2);
        QCOMPARE(contacts[0].address(), QStringLiteral("qv1b"));
        QCOMPARE(contacts[1].address(), QStringLiteral("qv1c"));
        QCOMPARE(store().contactsRevision().value(), revision + 2);
        QCOMPARE(await(store().removeContacts({QStringLiteral("qv1zz")})), qsizetype{0});
        QCOMPARE(store().contactsRevision().value(), revision + 2);
    }

    // Blocking twice gives one entry and one revision step, and the look-up is case-sensitive:
    // qv1x is blocked, QV1X is not. In the end the revision is 2, one step for the real block and
    // one for the real unblock.
    void blockListChangesOnlyOnAChange()
    {
        await(store().setAddressBlocked(QStringLiteral("qv1x"), true));
        await(store().setAddressBlocked(QStringLiteral("qv1x"), true));
        QCOMPARE(await(store().loadBlockedAddresses()), QStringList({QStringLiteral("qv1x")}));
        QCOMPARE(store().blockedRevision().value(), std::int64_t{1});
        QVERIFY(await(store().isBlocked(QStringLiteral("qv1x"))));
        QVERIFY(!await(store().isBlocked(QStringLiteral("QV1X"))));
        const auto before = _f->storage->revision();
        await(store().setAddressBlocked(QStringLiteral("qv1y"), false));
        QCOMPARE(_f->storage->revision(), before); // nothing written
        await(store().setAddressBlocked(QStringLiteral("qv1x"), false));
        QVERIFY(await(store().loadBlockedAddresses()).isEmpty());
        QCOMPARE(store().blockedRevision().value(), std::int64_t{2});
    }

    // A client is identified by its app within a profile: pairing parlune again gives a new token
    // and replaces the old entry. The token is known elsewhere only once the decoy is active,
    // because the question concerns the profile that is not active.
    void pairedClientsPerProfile()
    {
        const app::IpcClient first = await(store().addIpcClient(QStringLiteral("parlune"), QStringLiteral("Parlune")));
        // 44 characters with a closing equals sign fit 32 bytes in padded Base64: ten full groups
        // of three bytes and a last one of two, four characters for each group.
        QCOMPARE(first.token().size(), 44);
        QVERIFY(first.token().endsWith(QLatin1Char('=')));
        await(store().saveClientAvatar(QStringLiteral("parlune"), "png"));
        const app::IpcClient second = await(store().addIpcClient(QStringLiteral("parlune"), QStringLiteral("Parlune 2")));
        QVERIFY(second.token() != first.token());
        QList<app::IpcClient> clients = await(store().loadIpcClients());
        QCOMPARE(clients.size(), 1);
        QVERIFY(clients.first() == second);

        QVERIFY(!await(store().ipcTokenKnownElsewhere(second.token())));
        _f->scope.setActive(ProfileSlot::decoy);
        QVERIFY(await(store().ipcTokenKnownElsewhere(second.token())));
        QVERIFY(await(store().loadIpcClients()).isEmpty());
        QCOMPARE(await(store().loadIpcClients(ProfileSlot::main)).size(), 1);
        _f->scope.setActive(ProfileSlot::main);

        // Removing an unknown token still moves the revision by one. The removal by the real token
        // adds two more steps, as it takes away both the entry and the avatar, which makes 3 in
        // all.
        const std::int64_t revision = store().ipcClientsRevision().value();
        await(store().removeIpcClient(QStringLiteral("unknown")));
        QCOMPARE(store().ipcClientsRevision().value(), revision + 1);
        await(store().removeIpcClient(second.token()));
        QVERIFY(await(store().loadIpcClients()).isEmpty());
        QCOMPARE(await(store().clientAvatar(QStringLiteral("parlune"))), std::nullopt);
        QCOMPARE(_f->readSecure(ProfileSlot::main, QStringLiteral("client_avatar_parlune")), std::nullopt);
        QCOMPARE(store().ipcClientsRevision().value(), revision + 3);
    }

    // A missing pairedAt reads as the epoch, while a missing token or an app that is not a string
    // throws. The output is compared as text, so the order of the members is fixed too.
    void pairedClientJson()
    {
        const base::Json object = base::parseJson("{\"token\":\"t\",\"app\":\"a\",\"name\":\"n\"}", QStringLiteral("c"));
        const app::IpcClient client = app::IpcClient::fromJson(object);
        QCOMPARE(client.pairedAt().toMSecsSinceEpoch(), qint64(0));
        const app::IpcClient paired(QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("n"),
                                    QDateTime::fromMSecsSinceEpoch(1'700'000'000'123));
        QCOMPARE(base::dumpJsonString(paired.toJson()),
                 QStringLiteral("{\"token\":\"t\",\"app\":\"a\",\"name\":\"n\",\"pairedAt\":1700000000123}"));
        QVERIFY(app::IpcClient::fromJson(paired.toJson()) == paired);
        QVERIFY_THROWS_EXCEPTION(base::FormatError,
                                 app::IpcClient::fromJson(base::parseJson("{\"token\":\"t\",\"app\":1,\"name\":\"n\"}",
                                                                          QStringLiteral("c"))));
        QVERIFY_THROWS_EXCEPTION(base::FormatError,
                                 app::IpcClient::fromJson(base::parseJson("{\"app\":\"a\",\"name\":\"n\"}",
                                                                          QStringLiteral("c"))));
    }

    // An avatar is read from the storage once, then answered from memory until a
    // profile switch or a reset.
    void avatarsAreKeptUntilASwitch()
    {
        // The miss is remembered too: the file written next, past the store, is not seen until the
        // reset.
        QCOMPARE(await(store().contactAvatar(QStringLiteral("qv1a"))), std::nullopt);
        _f->writeSecure(ProfileSlot::main, QStringLiteral("contact_avatar_qv1a"), base::toBase64("jpeg").toLatin1());
        QCOMPARE(await(store().contactAvatar(QStringLiteral("qv1a"))), std::nullopt);
        store().resetForProfileSwitch();
        QCOMPARE(await(store().contactAvatar(QStringLiteral("qv1a"))), std::optional<QByteArray>("jpeg"));
        QCOMPARE(store().contactsRevision().value(), std::int64_t{1});
        QCOMPARE(store().blockedRevision().value(), std::int64_t{1});
        QCOMPARE(store().ipcClientsRevision().value(), std::int64_t{1});

        await(store().saveContactAvatar(QStringLiteral("qv1b"), "png"));
        QCOMPARE(await(store().contactAvatar(QStringLiteral("qv1b"))), std::optional<QByteArray>("png"));
        // The caller passes the revision that belongs to the key. Saving and deleting take it from
        // 1 to 3, and the delete clears the remembered picture as well, or the next look-up would
        // still answer png.
        await(store().deleteAvatar(app::SecureStore::contactAvatarKey(QStringLiteral("qv1b")), store().contactsRevision()));
        QCOMPARE(await(store().contactAvatar(QStringLiteral("qv1b"))), std::nullopt);
        QCOMPARE(store().contactsRevision().value(), std::int64_t{3});
    }

    // A damaged file, or one passed off as another key's, is a storage error; the
    // change that needed it writes nothing.
    void damagedOrForeignDataFailsAndNothingIsOverwritten_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::newRow("damaged") << false;
        QTest::newRow("another key's file") << true;
    }
    void damagedOrForeignDataFailsAndNothingIsOverwritten()
    {
        QFETCH(bool, foreign);
        await(store().upsertContact(contact("qv1a", "Alice")));
        _f->scope.setActive(ProfileSlot::decoy);
        await(store().upsertContact(contact("qv1d", "Decoy friend")));
        _f->scope.setActive(ProfileSlot::main);
        // Both files have the same key name, one per profile. The foreign row puts the decoy's
        // file, intact in itself, at main's place; it must be refused just like altered bytes, or
        // one profile would show the other's contacts.
        const QString mainContacts = _f->pathOf(ProfileSlot::main, QStringLiteral("contacts_v1"));
        const QString decoyContacts = _f->pathOf(ProfileSlot::decoy, QStringLiteral("contacts_v1"));
        QByteArray damaged = qvtest::StateFixture::flipped(mainContacts);
        if (foreign) {
            QFile decoyFile(decoyContacts);
            QVERIFY(decoyFile.open(QIODevice::ReadOnly));
            damaged = decoyFile.readAll();
        }
        qvtest::StateFixture::overwrite(mainContacts, damaged);
        // Taken after the damage, so the comparison below also shows that the damaged file itself
        // was not replaced.
        const auto before = _f->snapshot();

        QCOMPARE(failureOf(store().loadContacts()),
                 QStringLiteral("A secure-storage entry is damaged or belongs to another key"));
        QCOMPARE(failureOf(store().upsertContact(contact("qv1b", "Bob"))),
                 QStringLiteral("A secure-storage entry is damaged or belongs to another key"));
        // A full replacement does not need the old list, yet it is refused as well, with a message
        // of its own, since overwriting would lose the entry for good.
        QCOMPARE(failureOf(store().saveContacts({contact("qv1b", "Bob")})),
                 QStringLiteral("A secure-storage entry that does not open is in the way; it was left as it was"));
        QCOMPARE(_f->snapshot(), before);
        // Both upserts from the setup are in this number, one per profile, since the store keeps
        // one counter for contacts; the three failed calls add nothing.
        QCOMPARE(store().contactsRevision().value(), std::int64_t{2});
    }

    // Here the entries open correctly but their content is wrong: an object where a list is
    // expected, and JSON that breaks off. Both must fail instead of passing for an empty list,
    // which a later change would then write back.
    void malformedListsFailTheRead()
    {
        _f->writeSecure(ProfileSlot::main, QStringLiteral("blocked_addresses_v1"), "{\"not\":\"a list\"}");
        QVERIFY(failureOf(store().loadBlockedAddresses()).startsWith(QStringLiteral("blocked_addresses_v1")));
        _f->writeSecure(ProfileSlot::main, QStringLiteral("contacts_v1"), "[{\"cut");
        QCOMPARE(failureOf(store().loadContacts()), QStringLiteral("Invalid JSON in contacts_v1"));
    }

    // A contact's file that vanished comes back from its backup and the change
    // goes on from there.
    void aVanishedListComesBackBeforeAChange()
    {
        await(store().upsertContact(contact("qv1a", "Alice")));
        // Without the backup the next upsert would start from an empty list and store Bob alone.
        // The single guard log entry stands for this one restoration.
        QVERIFY(QFile::remove(_f->pathOf(ProfileSlot::main, QStringLiteral("contacts_v1"))));
        await(store().upsertContact(contact("qv1b", "Bob")));
        QCOMPARE(namesOf(await(store().loadContacts())), QStringList({QStringLiteral("Alice"), QStringLiteral("Bob")}));
        QCOMPARE(_f->guardLog.size(), 1);
    }

    void legacyFlagsAndDuressPin()
    {
        _f->writeSecure(ProfileSlot::main, QStringLiteral("biometrics_enabled"), "1");
        QVERIFY(await(store().biometricsEnabledLegacy()));
        await(store().setBiometricsEnabled(false));
        QVERIFY(!await(store().biometricsEnabledLegacy()));
        QCOMPARE(_f->prefs.getBool(QStringLiteral("biometrics_enabled")), std::optional<bool>(false));

        for (const char* k : {"duress_pin_hash", "duress_pin_salt"}) {
            _f->writeSecure(ProfileSlot::main, QString::fromLatin1(k), "x");
            _f->writeSecure(ProfileSlot::decoy, QString::fromLatin1(k), "x");
        }
        // With the decoy active, the call still clears the two entries of main and leaves those of
        // the decoy.
        _f->scope.setActive(ProfileSlot::decoy);
        await(store().dropLegacyDuressPin());
        QCOMPARE(_f->readSecure(ProfileSlot::main, QStringLiteral("duress_pin_hash")), std::nullopt);
        QCOMPARE(_f->readSecure(ProfileSlot::main, QStringLiteral("duress_pin_salt")), std::nullopt);
        QCOMPARE(_f->readSecure(ProfileSlot::decoy, QStringLiteral("duress_pin_hash")), std::optional<QString>(QStringLiteral("x")));
    }

    // The reset removes the slot's damaged data only: not its healthy entries,
    // not the other profile's damage, not files that open under no name.
    void resetRemovesOnlyTheSlotsDamagedData()
    {
        await(store().saveIdentity(keysOf('m'), phrase("main words"), ProfileSlot::main));
        _f->writeSecure(ProfileSlot::main, QStringLiteral("contacts_v1"), "[]");
        _f->writeSecure(ProfileSlot::main, QStringLiteral("chat_msgs_v1_qv1peer"), "[]");
        _f->writeSecure(ProfileSlot::decoy, QStringLiteral("contacts_v1"), "[]");
        _f->writeSecure(ProfileSlot::decoy, QStringLiteral("pin_hash"), "h");
        const QString mainContacts = _f->pathOf(ProfileSlot::main, QStringLiteral("contacts_v1"));
        const QString mainChat = _f->pathOf(ProfileSlot::main, QStringLiteral("chat_msgs_v1_qv1peer"));
        const QString decoyContacts = _f->pathOf(ProfileSlot::decoy, QStringLiteral("contacts_v1"));
        const QString decoyPin = _f->pathOf(ProfileSlot::decoy, QStringLiteral("pin_hash"));
        // Two kinds of damage: garbage destroys the stored name, so such a file can be judged by
        // its place alone, while a flipped file still gives its name and with it the profile it
        // belongs to.
        qvtest::StateFixture::overwrite(mainContacts, "garbage where the name should be");
        qvtest::StateFixture::overwrite(mainChat, qvtest::StateFixture::flipped(mainChat));
        qvtest::StateFixture::overwrite(decoyContacts, qvtest::StateFixture::flipped(decoyContacts));
        qvtest::StateFixture::overwrite(decoyPin, "unknown");

        await(store().resetCorrupted(ProfileSlot::main));
        QVERIFY(!QFileInfo::exists(mainContacts));   // at a known key's place
        QVERIFY(!QFileInfo::exists(mainChat));       // its name opens and says main
        QVERIFY(QFileInfo::exists(decoyContacts));   // the other profile's
        QVERIFY(QFileInfo::exists(decoyPin));        // opens under no name, and is not at a main key's place
        QVERIFY(await(store().loadKeyPair()) == keysOf('m'));
    }

    // With the keyring locked nothing can be told apart, so nothing goes.
    void aResetWithoutTheKeyRemovesNothing()
    {
        _f->writeSecure(ProfileSlot::main, QStringLiteral("contacts_v1"), "[]");
        const QString mainContacts = _f->pathOf(ProfileSlot::main, QStringLiteral("contacts_v1"));
        qvtest::StateFixture::overwrite(mainContacts, qvtest::StateFixture::flipped(mainContacts));
        const auto before = _f->snapshot();
        auto locked = std::make_shared<qvtest::MemoryKeySource>(*_f->keys);
        locked->failure = QStringLiteral("The keyring is locked");
        // Storage first, then the store over it: the reset must meet the locked keyring. It
        // reports that error instead of treating each unreadable file as damaged, which would cost
        // healthy data too.
        _f->storage = std::make_unique<base::SecureStorage>(_f->folder(), locked);
        _f->store = _f->makeStore();
        QCOMPARE(failureOf(store().resetCorrupted()), QStringLiteral("The keyring is locked"));
        QCOMPARE(_f->snapshot(), before);
    }
};

QV_TEST_CLASS(SecureStoreTest)
#include "secure_store_test.moc"
