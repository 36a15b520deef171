/*
 * Exercises the contact edit call, which hands the stored list to a callback and stores what the
 * callback returns. An empty optional must leave the revision and the backup change count alone, a
 * returned list must raise both by one, and a callback that throws must leave the stored list in
 * place. Counters are read after a first save and compared by difference.
 */
#include "app/services/secure_store.h"

#include "tests/app/sealing_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::Contact;
using qvtest::await;

// The contacts' one read-change-write for changes that depend on what is stored.
class SecureStoreContactsTest : public QObject
{
    Q_OBJECT

private slots:
    void editWritesOnlyWhatItAnswers()
    {
        qvtest::StateFixture f;
        const QString bob = qvtest::bob().address();
        const QString carol = qvtest::carol().address();
        await(f.store->saveContacts({Contact(bob, QStringLiteral("Bob"))}));
        const std::int64_t revision = f.store->contactsRevision().value();
        const std::int64_t changes = f.flags.backupChangeCount();

        // The future holds false when the callback declines; the counters read above show that
        // this did not count as a change.
        QVERIFY(!await(f.store->editContacts([](const QList<Contact>&) { return std::nullopt; })));
        QCOMPARE(f.store->contactsRevision().value(), revision);
        QCOMPARE(f.flags.backupChangeCount(), changes);

        QStringList seen;
        QVERIFY(await(f.store->editContacts([carol, &seen](const QList<Contact>& stored) {
            for (const Contact& c : stored) {
                seen << c.name();
            }
            // The returned list replaces the stored one as a whole, so Bob has to be in it next to
            // Carol.
            QList<Contact> next = stored;
            next.append(Contact(carol, QStringLiteral("Carol")));
            return std::optional<QList<Contact>>(next);
        })));
        QCOMPARE(seen, QStringList{QStringLiteral("Bob")});
        QCOMPARE(await(f.store->loadContacts()),
                 (QList<Contact>{Contact(bob, QStringLiteral("Bob")), Contact(carol, QStringLiteral("Carol"))}));
        QCOMPARE(f.store->contactsRevision().value(), revision + 1);
        QCOMPARE(f.flags.backupChangeCount(), changes + 1);
    }

    // An edit that fails leaves the stored list as it was.
    void failingEditKeepsTheList()
    {
        qvtest::StateFixture f;
        const QString bob = qvtest::bob().address();
        await(f.store->saveContacts({Contact(bob, QStringLiteral("Bob"))}));
        // The return type is written out because a body that only throws would deduce void.
        const QString failure = qvtest::failureOf(f.store->editContacts(
            [](const QList<Contact>&) -> std::optional<QList<Contact>> { throw base::FormatError(QStringLiteral("no")); }));
        QCOMPARE(failure, QStringLiteral("no"));
        QCOMPARE(await(f.store->loadContacts()), QList<Contact>{Contact(bob, QStringLiteral("Bob"))});
    }
};

QV_TEST_CLASS(SecureStoreContactsTest)
#include "secure_store_contacts_test.moc"
