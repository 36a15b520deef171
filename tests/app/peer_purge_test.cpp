/*
 * Checks what purging peers removes, in which order and with how many writes. The contact list is
 * rewritten first in one go, then each peer loses the chat and after it the avatar, until the list
 * ends or a step fails. PurgeFixture sets up the store and a chat deletion that records its calls
 * and can fail on demand. The tests compare revision and backup counters from before and after to
 * count the writes.
 */
#include "app/services/peer_purge.h"

#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::Contact;
using app::ProfileSlot;

namespace {

const QString kAlice = QStringLiteral("qv1alice");
const QString kBob = QStringLiteral("qv1bob");
const QString kCarol = QStringLiteral("qv1carol");

struct PurgeFixture : qvtest::StateFixture
{
    QStringList events;
    QString failFor;
    // Captures this, so a copied or moved fixture would still record into the old object. The call
    // is noted before the failure check, which means a failed attempt also counts as an event.
    app::DeleteChat deleteChat = [this](const QString& peer) {
        events << QStringLiteral("chat ") + peer;
        // failFor starts empty and matches none of the addresses, so nothing fails until a test
        // sets it.
        if (peer == failFor) {
            return QtFuture::makeExceptionalFuture(
                std::make_exception_ptr(base::StorageError(QStringLiteral("chat not deleted"))));
        }
        return QtFuture::makeReadyFuture();
    };

    PurgeFixture()
    {
        qvtest::await(
            store->saveContacts({Contact(kAlice, QStringLiteral("Alice")), Contact(kBob, QStringLiteral("Bob"))}));
        // Carol gets an avatar but is no contact, the case in which a purge has no list to
        // rewrite.
        for (const QString& peer : {kAlice, kBob, kCarol}) {
            qvtest::await(store->saveContactAvatar(peer, "jpeg"));
        }
        qvtest::await(store->setAddressBlocked(kBob, true));
    }

    [[nodiscard]] QStringList contactAddresses()
    {
        QStringList out;
        for (const Contact& c : qvtest::await(store->loadContacts())) {
            out << c.address();
        }
        return out;
    }
    [[nodiscard]] bool hasAvatar(const QString& peer) const
    {
        // Reads the stored entry of the main profile directly, so the answer does not depend on
        // the store's own loading of avatars.
        return readSecure(ProfileSlot::main, app::SecureStore::contactAvatarKey(peer)).has_value();
    }
};

} // namespace

class PeerPurgeTest : public QObject
{
    Q_OBJECT

private slots:
    void purgesContactsChatsAndAvatarsOnceEach()
    {
        PurgeFixture f;
        // Taken after the fixture's own writes, which have already moved these counters; only the
        // difference tells something.
        const auto contacts = f.store->contactsRevision().value();
        const auto backups = f.flags.backupChangeCount();
        qvtest::await(app::purgePeers(*f.store, f.deleteChat, {kBob, kAlice, kBob}));

        QCOMPARE(f.contactAddresses(), QStringList());
        // Bob was passed twice but is handled once, at his first place in the list.
        QCOMPARE(f.events, (QStringList{QStringLiteral("chat ") + kBob, QStringLiteral("chat ") + kAlice}));
        QVERIFY(!f.hasAvatar(kAlice) && !f.hasAvatar(kBob) && f.hasAvatar(kCarol));
        QCOMPARE(f.store->contactsRevision().value(), contacts + 3); // the list, then one per avatar
        // Rewriting the list counts as one backup change; the two avatars add none.
        QCOMPARE(f.flags.backupChangeCount(), backups + 1);
        QVERIFY(qvtest::await(f.store->isBlocked(kBob))); // the block list stays
    }

    void aPeerThatIsNoContactWritesNoList()
    {
        PurgeFixture f;
        const auto contacts = f.store->contactsRevision().value();
        const auto backups = f.flags.backupChangeCount();
        qvtest::await(app::purgePeers(*f.store, f.deleteChat, {kCarol}));
        QCOMPARE(f.contactAddresses(), (QStringList{kAlice, kBob}));
        QVERIFY(!f.hasAvatar(kCarol));
        // The single step comes from Carol's avatar. The list stays unwritten, so the backup
        // counter does not move either.
        QCOMPARE(f.store->contactsRevision().value(), contacts + 1);
        QCOMPARE(f.flags.backupChangeCount(), backups);

        // An empty request changes nothing: the revision stays, and the one event is still
        // Carol's.
        qvtest::await(app::purgePeers(*f.store, f.deleteChat, {}));
        QCOMPARE(f.store->contactsRevision().value(), contacts + 1);
        QCOMPARE(f.events.size(), 1);
    }

    void theFirstFailureEndsThePurgeAndKeepsWhatWent()
    {
        PurgeFixture f;
        f.failFor = kBob;
        QCOMPARE(qvtest::failureOf(app::purgePeers(*f.store, f.deleteChat, {kAlice, kBob, kCarol})),
                 QStringLiteral("chat not deleted"));
        // Both contacts are gone although Bob's chat failed, because the list was written before
        // the first chat was deleted.
        QCOMPARE(f.contactAddresses(), QStringList());
        QVERIFY(!f.hasAvatar(kAlice));
        // Bob's avatar would have gone after his chat, so the failure leaves it in place, and
        // Carol is not reached.
        QVERIFY(f.hasAvatar(kBob) && f.hasAvatar(kCarol));
        QCOMPARE(f.events.size(), 2);
    }

    void theOtherProfileIsLeftAlone()
    {
        PurgeFixture f;
        // The same avatar key is filled in the second profile, so a purge that ignored the profile
        // would delete this entry too.
        f.writeSecure(ProfileSlot::decoy, app::SecureStore::contactAvatarKey(kAlice), "png");
        qvtest::await(app::purgePeers(*f.store, f.deleteChat, {kAlice}));
        QCOMPARE(f.readSecure(ProfileSlot::decoy, app::SecureStore::contactAvatarKey(kAlice)), QStringLiteral("png"));
    }
};

QV_TEST_CLASS(PeerPurgeTest)
#include "peer_purge_test.moc"
