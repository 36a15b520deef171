/*
 * Runs backup merges against the real stores of a test profile and compares what the merge reports
 * and what the stores hold afterwards, both as plain text. A case first fills the stores, then
 * builds a payload from the same fixture, merges it and compares the two texts. Most of the rules
 * sit in one table of rows, which are merged twice because a repeated merge has to change nothing.
 * Separate tests cover a large mixed payload, ledger lines, a merge that breaks off midway and the
 * refusal to start without identity or archive.
 */
#include "app/services/backup_merge.h"

#include "app/models/stored_time.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/store_graph.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <memory>

using app::BackupMergeResult;
using app::BackupPayload;
using app::ChatMessage;
using app::Contact;
using app::Tombstone;
using app::VaultFolder;
using app::VaultRecord;
using qvtest::await;

namespace {

using qvtest::s;

// The real stores of one profile over a fresh folder, the archive opened with
// Alice's keys as the start of the application opens it.
struct MergeFixture : qvtest::StoreGraph
{
    app::IdentityKeys alice = qvtest::alice();
    app::IdentityKeys bob = qvtest::bob();
    app::IdentityKeys carol = qvtest::carol();
    QStringList debug;

    // Both steps are on by default. The refusal test switches off one at a time, so that the merge
    // meets a profile without stored keys or an archive that was not opened.
    explicit MergeFixture(bool withIdentity = true, bool openArchive = true)
    {
        if (withIdentity) {
            await(f.store->saveIdentity(alice, base::SecretBytes(QByteArrayView("alpha beta"))));
        }
        if (openArchive) {
            archive->open(app::ProfileSlot::main, alice);
        }
    }

    // The body of a destructor runs before members and base classes are destroyed, so work still
    // queued in the archive finishes while the stores it uses exist.
    ~MergeFixture() { qvtest::settle(archive->queue()); }

    [[nodiscard]] app::BackupMergeStores stores()
    {
        return mergeStores([this](const QString& line) { debug << line; });
    }

    // Hands out the future itself, so that a test can look at its failure. `merge` waits on the
    // same future, and a failed merge then reaches the caller as a thrown exception.
    QFuture<BackupMergeResult> start(const BackupPayload& payload, bool canonicalize = false)
    {
        return app::mergeBackupPayload(stores(), payload, canonicalize);
    }
    BackupMergeResult merge(const BackupPayload& payload, bool canonicalize = false)
    {
        return await(start(payload, canonicalize));
    }

    // Turns the three known addresses into short names so that expected texts can be written by
    // hand. An unknown address comes back as it is and so shows up in a failed comparison.
    [[nodiscard]] QString nameOf(const QString& address) const
    {
        if (address == alice.address()) {
            return s("alice");
        }
        if (address == bob.address()) {
            return s("bob");
        }
        if (address == carol.address()) {
            return s("carol");
        }
        return address;
    }

    // Bob's or Carol's text message to Alice, or Alice's to herself; the same
    // envelope (and digest) each time it is asked for.
    [[nodiscard]] ChatMessage message(const app::IdentityKeys& peer, const char* text, std::int64_t atMs)
    {
        // The key joins address, text and time, so Bob's "hi" at 1000 becomes his address followed
        // by "/hi/1000". Changing any of the three seals a new message.
        const QString key = peer.address() + QLatin1Char('/') + s(text) + QLatin1Char('/') + QString::number(atMs);
        const auto it = sealed.constFind(key);
        if (it != sealed.constEnd()) {
            return *it;
        }
        const ChatMessage m = qvtest::textMessage(peer, alice, s(text), atMs, false);
        sealed.insert(key, m);
        return m;
    }
    // Shared by the local and the payload step of a case. Message tombstones name a message by its
    // digest, so both steps have to get the very same envelope from here.
    QHash<QString, ChatMessage> sealed;

    void haveContacts(const QList<Contact>& contacts) { await(f.store->saveContacts(contacts)); }
    // Goes through `importMerge` and saves no contact, so a profile can hold a chat whose peer is
    // not among the contacts. Several rows rely on that.
    void haveMessages(const app::IdentityKeys& peer, const QList<ChatMessage>& messages)
    {
        (void)await(chats->importMerge(app::OrderedMap<QList<ChatMessage>>{{peer.address(), messages}}));
    }
    void haveRecords(const QList<VaultRecord>& records)
    {
        for (const VaultRecord& r : records) {
            await(vault->upsert(r));
        }
    }
    void haveTombstones(const QList<Tombstone>& tombstones) { await(archive->addTombstones(tombstones)); }

    // What the stores hold, in one comparable text.
    [[nodiscard]] QString state()
    {
        // Conversations, records and folders are sorted, so their order in the stores does not
        // count. Contacts and the messages inside a chat keep the order the stores return, which
        // makes that order part of the comparison. A section with nothing in it keeps its label,
        // hence the two spaces in "records:  | folders: ".
        QStringList parts;
        QStringList contacts;
        for (const Contact& c : await(f.store->loadContacts())) {
            // A contact without an update time shows as -1, which cannot be mistaken for one of
            // the times used in the tests.
            contacts << c.name() + QLatin1Char('(') + nameOf(c.address()) + QLatin1Char(',') +
                            QString::number(c.updatedAt().value_or(-1)) + QLatin1Char(')');
        }
        parts << s("contacts: ") + contacts.join(QLatin1Char(' '));
        QStringList conversations;
        for (const app::ChatSummary& summary : await(chats->chats(alice.address()))) {
            QStringList texts;
            for (const ChatMessage& m : await(chats->messages(summary.peer))) {
                texts << m.text();
            }
            conversations << nameOf(summary.peer) + QLatin1Char('[') + texts.join(QLatin1Char(',')) +
                                 QLatin1Char(']');
        }
        conversations.sort();
        parts << s("chats: ") + conversations.join(QLatin1Char(' '));
        QStringList avatars;
        for (const app::IdentityKeys* who : {&alice, &bob, &carol}) {
            // Asks for the picture of each of the three identities whether or not it is a contact,
            // so a picture left behind by a deleted contact would appear in the text.
            if (const auto bytes = await(f.store->contactAvatar(who->address()))) {
                avatars << nameOf(who->address()) + QLatin1Char('=') + QString::fromUtf8(*bytes);
            }
        }
        parts << s("avatars: ") + avatars.join(QLatin1Char(' '));
        QStringList records;
        // A note is shown by its text, since the tests never give it an id. Other records show id
        // and title, so "r1:B" tells that r1 now has the incoming title.
        for (const VaultRecord& r : await(vault->records())) {
            const QString text = r.kind() == s("text-note") ? QString(s("note:") + r.fields().value(s("text")))
                                                             : QString(r.id() + QLatin1Char(':') + r.title());
            records << text;
        }
        records.sort();
        parts << s("records: ") + records.join(QLatin1Char(' '));
        QStringList folders;
        for (const VaultFolder& folder : await(vault->folders())) {
            folders << folder.name();
        }
        folders.sort();
        parts << s("folders: ") + folders.join(QLatin1Char(' '));
        return parts.join(QStringLiteral(" | "));
    }

    // The counts, then the change list.
    [[nodiscard]] QString describe(const BackupMergeResult& r) const
    {
        // Items stay in the order the merge reports them, so that order is checked too. Parts that
        // are zero or missing are left out: one new message for Bob gives "updated bob c=Bob m=1",
        // without a "d=".
        QStringList items;
        for (const app::BackupMergeItem& item : r.items) {
            if (const auto* peer = std::get_if<app::PeerMergeItem>(&item)) {
                items << changeText(peer->change) + QLatin1Char(' ') + nameOf(peer->peer) +
                             (peer->contact ? s(" c=") + peer->contact->name() : QString()) +
                             (peer->messages ? s(" m=") + QString::number(peer->messages) : QString()) +
                             (peer->deleted ? s(" d=") + QString::number(peer->deleted) : QString());
            } else {
                // `std::get` throws if the item holds another alternative, so a further kind of
                // item would need its own branch before this one.
                const auto& record = std::get<app::VaultMergeItem>(item);
                items << changeText(record.change) + s(" record ") + record.record.id();
            }
        }
        return QStringLiteral("changed=%1 added=%2 updated=%3 deleted=%4 messages=%5 vault+%6 vault~%7 vaultData=%8")
                   .arg(int(r.changed))
                   .arg(r.added)
                   .arg(r.updated)
                   .arg(r.deleted)
                   .arg(r.messagesAdded)
                   .arg(r.vaultAdded)
                   .arg(r.vaultUpdated)
                   .arg(int(r.hasVaultData)) +
               s(" [") + items.join(s("; ")) + QLatin1Char(']');
    }

    static QString changeText(app::SyncChange change)
    {
        // The switch has no default, so compilers can warn when an enumerator is added without a
        // text here. The empty return is reached only by a value that none of the cases names.
        switch (change) {
        case app::SyncChange::added:
            return s("added");
        case app::SyncChange::updated:
            return s("updated");
        case app::SyncChange::deleted:
            return s("deleted");
        }
        return {};
    }
};

// The creation time is fixed at 1000, so two records with one id differ only in title and update
// time, and the update time is what decides between them.
VaultRecord record(const char* id, const char* title, std::int64_t updatedMs)
{
    return VaultRecord({.id = s(id),
                        .kind = s("login-password"),
                        .title = s(title),
                        .createdAt = app::localTimeFromMs(1000, "createdAt"),
                        .updatedAt = app::localTimeFromMs(updatedMs, "updatedAt")});
}

// The name equals the id, so the folder text of `state`, which prints names, can be read as ids.
VaultFolder folder(const char* id)
{
    return VaultFolder({.id = s(id),
                        .name = s(id),
                        .createdAt = app::localTimeFromMs(1000, "createdAt"),
                        .updatedAt = app::localTimeFromMs(1000, "updatedAt")});
}

// Avatars, tombstones, ledger lines and the vault read error are not parameters. They keep their
// defaults until a test sets them on the returned payload.
BackupPayload payloadOf(QList<Contact> contacts = {}, app::OrderedMap<QList<ChatMessage>> chats = {},
                        QList<VaultRecord> records = {}, QList<VaultFolder> folders = {})
{
    return BackupPayload{.contacts = std::move(contacts),
                         .chats = std::move(chats),
                         .settings = std::nullopt,
                         .records = std::move(records),
                         .folders = std::move(folders)};
}

// One row: what the profile holds, what arrives, what the merge reports and what
// the stores hold afterwards.
struct MergeCase
{
    // Runs first and fills the stores that the merge will find.
    std::function<void(MergeFixture&)> local;
    // Runs on the same fixture after `local`, so it can name messages that were sealed there and
    // get the same digests.
    std::function<BackupPayload(MergeFixture&)> payload;
};

} // namespace

// Lets a case pass through a test table column and `QFETCH`. The macro specializes a template of
// Qt and has to stand outside any namespace.
Q_DECLARE_METATYPE(MergeCase)

class BackupMergeTest : public QObject
{
    Q_OBJECT

private slots:
    // The result column is the text of `describe`, the after column that of `state`. Where a row
    // compares times, the numbers are chosen to sit just on or clearly beside the limit.
    void merges_data()
    {
        QTest::addColumn<MergeCase>("rows");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("after");

        const auto nothing = [](MergeFixture&) {};

        // The new contact also gets a chat, which shows as "bob[]" although no message arrived. Of
        // the three pictures, Bob's is taken because his contact was added by this same merge.
        QTest::newRow("new contact with its avatar and an empty chat")
            << MergeCase{nothing,
                         [](MergeFixture& m) {
                             BackupPayload p = payloadOf({Contact(m.bob.address(), s("Bob"), false, 1000)});
                             p.avatars.insert(m.bob.address(), "B");
                             p.avatars.insert(m.alice.address(), "A"); // the own picture is taken too
                             p.avatars.insert(m.carol.address(), "C"); // no contact: ignored
                             return p;
                         }}
            << s("changed=1 added=1 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=0 [added bob c=Bob]")
            << s("contacts: Bob(bob,1000) | chats: bob[] | avatars: alice=A bob=B | records:  | folders: ");

        // Both times are 5000. On a tie the incoming side wins, so a local contact is kept only
        // when it is strictly newer.
        QTest::newRow("equal time, another name: the incoming contact wins")
            << MergeCase{[](MergeFixture& m) { m.haveContacts({Contact(m.bob.address(), s("Bob"), false, 5000)}); },
                         [](MergeFixture& m) {
                             return payloadOf({Contact(m.bob.address(), s("Robert"), false, 5000)});
                         }}
            << s("changed=1 added=0 updated=1 deleted=0 messages=0 vault+0 vault~0 vaultData=0 [updated bob c=Robert]")
            << s("contacts: Robert(bob,5000) | chats: bob[] | avatars:  | records:  | folders: ");

        // 4000 is below 5000, so neither the name nor the flag of the incoming contact is taken
        // and nothing is reported.
        QTest::newRow("older incoming contact: the local one stays")
            << MergeCase{[](MergeFixture& m) { m.haveContacts({Contact(m.bob.address(), s("Bob"), false, 5000)}); },
                         [](MergeFixture& m) { return payloadOf({Contact(m.bob.address(), s("Rob"), true, 4000)}); }}
            << s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=0 []")
            << s("contacts: Bob(bob,5000) | chats: bob[] | avatars:  | records:  | folders: ");

        // Contact and tombstone both carry 5000, so an equal time still counts as covered by the
        // deletion. The avatar follows its contact and is dropped too.
        QTest::newRow("contact of a chat deleted here later: dropped with its avatar")
            << MergeCase{[](MergeFixture& m) { m.haveTombstones({Tombstone::chat(m.bob.address(), 5000)}); },
                         [](MergeFixture& m) {
                             BackupPayload p = payloadOf({Contact(m.bob.address(), s("Bob"), false, 5000)});
                             p.avatars.insert(m.bob.address(), "B");
                             return p;
                         }}
            << s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=0 []")
            << s("contacts:  | chats:  | avatars:  | records:  | folders: ");

        // "hi" is held already and "yo" stands twice in the payload, so one message is counted.
        // The count of updated contacts stays 0 although the item says "updated bob", because the
        // item stands for the whole peer and here its chat is what changed.
        QTest::newRow("messages already held are not added twice")
            << MergeCase{[](MergeFixture& m) {
                             m.haveContacts({Contact(m.bob.address(), s("Bob"), false, 1000)});
                             m.haveMessages(m.bob, {m.message(m.bob, "hi", 1000)});
                         },
                         [](MergeFixture& m) {
                             return payloadOf({}, {{m.bob.address(),
                                                    {m.message(m.bob, "hi", 1000), m.message(m.bob, "yo", 2000),
                                                     m.message(m.bob, "yo", 2000)}}});
                         }}
            << s("changed=1 added=0 updated=0 deleted=0 messages=1 vault+0 vault~0 vaultData=0 [updated bob c=Bob m=1]")
            << s("contacts: Bob(bob,1000) | chats: bob[hi,yo] | avatars:  | records:  | folders: ");

        // The tombstone is from time 1 and the message from 2000. A later message time does not
        // help, because a message tombstone works by digest alone. No empty chat is left for Bob
        // either.
        QTest::newRow("a message deleted here is not brought back")
            << MergeCase{[](MergeFixture& m) {
                             const ChatMessage gone = m.message(m.bob, "gone", 2000);
                             m.haveTombstones({Tombstone::message(m.bob.address(), gone.armorSha(), 1)});
                         },
                         [](MergeFixture& m) {
                             return payloadOf({}, {{m.bob.address(), {m.message(m.bob, "gone", 2000)}}});
                         }}
            << s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=0 []")
            << s("contacts:  | chats:  | avatars:  | records:  | folders: ");

        // Again the digest decides: the tombstone from time 1 removes the message from 9000, while
        // the older message, which it does not name, stays.
        QTest::newRow("a message tombstone removes its message whatever its time")
            << MergeCase{[](MergeFixture& m) {
                             m.haveMessages(m.bob, {m.message(m.bob, "old", 1000), m.message(m.bob, "new", 9000)});
                         },
                         [](MergeFixture& m) {
                             BackupPayload p = payloadOf();
                             p.tombstones.addAll(
                                 {Tombstone::message(m.bob.address(), m.message(m.bob, "new", 9000).armorSha(), 1)});
                             return p;
                         }}
            << s("changed=1 added=0 updated=0 deleted=1 messages=0 vault+0 vault~0 vaultData=0 [updated bob d=1]")
            << s("contacts:  | chats: bob[old] | avatars:  | records:  | folders: ");

        // At 5000 the tombstone covers the message from 1000 and the contact from 3000, but not
        // the message from 9000. The deleted count of 2 is one contact plus one message, while
        // "d=1" in the item counts messages only. Carol, who is not named, is untouched.
        QTest::newRow("a chat tombstone removes older messages, the contact and its avatar")
            << MergeCase{[](MergeFixture& m) {
                             m.haveContacts({Contact(m.bob.address(), s("Bob"), false, 3000),
                                             Contact(m.carol.address(), s("Carol"), false, 3000)});
                             await(m.f.store->saveContactAvatar(m.bob.address(), "B"));
                             m.haveMessages(m.bob, {m.message(m.bob, "old", 1000), m.message(m.bob, "new", 9000)});
                         },
                         [](MergeFixture& m) {
                             BackupPayload p = payloadOf();
                             p.tombstones.addAll({Tombstone::chat(m.bob.address(), 5000)});
                             return p;
                         }}
            << s("changed=1 added=0 updated=0 deleted=2 messages=0 vault+0 vault~0 vaultData=0 [deleted bob c=Bob d=1]")
            << s("contacts: Carol(carol,3000) | chats: bob[new] | avatars:  | records:  | folders: ");

        // The tombstone at 5000 covers the contact and the message from 4000, so only the message
        // from 6000 is added. The deleted count stays 0 because the profile held nothing to
        // delete. Adding first and deleting afterwards would report changes that cancel each
        // other.
        QTest::newRow("the payload's deletions go first: what they cover is not added")
            << MergeCase{nothing,
                         [](MergeFixture& m) {
                             BackupPayload p = payloadOf({Contact(m.bob.address(), s("Bob"), false, 4000)},
                                                         {{m.bob.address(),
                                                           {m.message(m.bob, "before", 4000),
                                                            m.message(m.bob, "after", 6000)}}});
                             p.avatars.insert(m.bob.address(), "B");
                             p.tombstones.addAll({Tombstone::chat(m.bob.address(), 5000)});
                             return p;
                         }}
            << s("changed=1 added=0 updated=0 deleted=0 messages=1 vault+0 vault~0 vaultData=0 [updated bob m=1]")
            << s("contacts:  | chats: bob[after] | avatars:  | records:  | folders: ");

        // Both tombstones are from 500, so the incoming one says nothing new, and the message from
        // 1000 lies after either of them.
        QTest::newRow("a payload tombstone no newer than the local one is not applied again")
            << MergeCase{[](MergeFixture& m) {
                             m.haveMessages(m.bob, {m.message(m.bob, "kept", 1000)});
                             m.haveTombstones({Tombstone::chat(m.bob.address(), 500)});
                         },
                         [](MergeFixture& m) {
                             BackupPayload p = payloadOf();
                             p.tombstones.addAll({Tombstone::chat(m.bob.address(), 500)});
                             return p;
                         }}
            << s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=0 []")
            << s("contacts:  | chats: bob[kept] | avatars:  | records:  | folders: ");

        // Record and tombstone share the time 5000, and the deletion wins the tie as it does for
        // contacts. The vault flag is still 1, because the payload carries a record even though
        // none was stored.
        QTest::newRow("a record deleted here is not revived")
            << MergeCase{[](MergeFixture& m) { m.haveTombstones({Tombstone::record(s("r1"), 5000)}); },
                         [](MergeFixture&) { return payloadOf({}, {}, {record("r1", "A", 5000)}); }}
            << s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=1 []")
            << s("contacts:  | chats:  | avatars:  | records:  | folders: ");

        // r1 goes from 1000 to 2000 and is replaced, r2 at 3000 is newer than the incoming 2000
        // and stays, r3 is unknown and added. Added records are listed before updated ones,
        // whatever their order in the payload.
        QTest::newRow("the newer record wins, an unknown one is added")
            << MergeCase{[](MergeFixture& m) { m.haveRecords({record("r1", "A", 1000), record("r2", "C", 3000)}); },
                         [](MergeFixture&) {
                             return payloadOf({}, {},
                                              {record("r1", "B", 2000), record("r2", "X", 2000),
                                               record("r3", "N", 1000)});
                         }}
            << s("changed=1 added=0 updated=0 deleted=0 messages=0 vault+1 vault~1 vaultData=1 "
                 "[added record r3; updated record r1]")
            << s("contacts:  | chats:  | avatars:  | records: r1:B r2:C r3:N | folders: ");

        // A tombstone as old as the record, 1000 against 1000, is enough to delete it. The vault
        // flag is 0 because the payload has a deletion but neither records nor folders.
        QTest::newRow("a record tombstone from the other side deletes the record")
            << MergeCase{[](MergeFixture& m) { m.haveRecords({record("r1", "A", 1000), record("r2", "B", 1000)}); },
                         [](MergeFixture&) {
                             BackupPayload p = payloadOf();
                             p.tombstones.addAll({Tombstone::record(s("r1"), 1000)});
                             return p;
                         }}
            << s("changed=1 added=0 updated=0 deleted=1 messages=0 vault+0 vault~0 vaultData=0 [deleted record r1]")
            << s("contacts:  | chats:  | avatars:  | records: r2:B | folders: ");

        // The folder is stored, yet `changed` stays 0. Only the vault flag tells that the payload
        // held something for the vault.
        QTest::newRow("folders alone are saved but change nothing counted")
            << MergeCase{nothing, [](MergeFixture&) { return payloadOf({}, {}, {}, {folder("f1")}); }}
            << s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=1 []")
            << s("contacts:  | chats:  | avatars:  | records:  | folders: f1");

        // The message sits under Alice's own address. It is counted as an added vault record and
        // not as a message, it opens no chat, and it has no item in the change list. The folder
        // "Notes" comes with it.
        QTest::newRow("messages to oneself become notes")
            << MergeCase{nothing,
                         [](MergeFixture& m) {
                             return payloadOf({}, {{m.alice.address(), {m.message(m.alice, "a note", 2000)}}});
                         }}
            << s("changed=1 added=0 updated=0 deleted=0 messages=0 vault+1 vault~0 vaultData=1 []")
            << s("contacts:  | chats:  | avatars:  | records: note:a note | folders: Notes");
    }

    // Runs one row, then merges its payload again. The vault flag of the second run is worked out
    // from the payload's records and folders. For messages to oneself it therefore falls from 1 to
    // 0, since the note exists by then and the payload has no records or folders of its own.
    void merges()
    {
        QFETCH(MergeCase, rows);
        QFETCH(QString, result);
        QFETCH(QString, after);
        MergeFixture m;
        rows.local(m);
        const BackupPayload payload = rows.payload(m);
        QCOMPARE(m.describe(m.merge(payload)), result);
        QCOMPARE(m.state(), after);
        // A second run over the same payload finds nothing to do.
        QCOMPARE(m.describe(m.merge(payload)),
                 s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=%1 []")
                     .arg(int(!payload.records.isEmpty() || !payload.folders.isEmpty())));
        // The report alone could claim that nothing was done, so the stores themselves are
        // compared as well.
        QCOMPARE(m.state(), after);
    }

    // Everything at once over a profile that holds things the payload never names.
    void secondMergeOfTheSamePayloadChangesNothing()
    {
        MergeFixture m;
        // Carol, her message and the record "mine" do not occur in the payload. They have to come
        // through both merges as they are.
        m.haveContacts({Contact(m.carol.address(), s("carol"), false, 1000),
                        Contact(m.bob.address(), s("Bob"), false, 1000)});
        m.haveMessages(m.carol, {m.message(m.carol, "local only", 1500)});
        m.haveMessages(m.bob, {m.message(m.bob, "hi", 1000), m.message(m.bob, "doomed", 1200)});
        // "shared" is older here than in the payload, 1000 against 2000, and will be replaced.
        m.haveRecords({record("mine", "Mine", 1000), record("shared", "Old", 1000)});

        // Bob twice at one time: the later entry is the one kept.
        BackupPayload p = payloadOf({Contact(m.bob.address(), s("Bob B"), false, 2000),
                                     Contact(m.bob.address(), s("Bobby"), true, 2000)},
                                    {{m.bob.address(), {m.message(m.bob, "hi", 1000), m.message(m.bob, "new", 3000)}},
                                     {m.alice.address(), {m.message(m.alice, "to self", 2500)}}},
                                    {record("shared", "New", 2000), record("theirs", "Theirs", 1000)},
                                    {folder("f1")});
        p.avatars.insert(m.bob.address(), "B");
        // The message tombstone hits "doomed" in spite of its time 9. No record "gone" exists in
        // the profile, so the second tombstone adds nothing to the counts.
        p.tombstones.addAll({Tombstone::message(m.bob.address(), m.message(m.bob, "doomed", 1200).armorSha(), 9),
                             Tombstone::record(s("gone"), 9)});
        // An error met while the payload's vault part was read does not stop the merge. It is
        // handed on in the result for the caller to show.
        p.vaultReadError = s("unreadable");

        // Of Bob's two messages only "new" is added. The two vault additions are the note made
        // from "to self" and the record "theirs", but only the record has an item.
        const BackupMergeResult first = m.merge(p);
        QCOMPARE(m.describe(first), s("changed=1 added=0 updated=1 deleted=1 messages=1 vault+2 vault~1 vaultData=1 "
                                      "[updated bob c=Bobby m=1 d=1; added record theirs; updated record shared]"));
        QCOMPARE(first.vaultReadError, std::optional<QString>(s("unreadable")));
        const QString after = m.state();
        // The sort goes by character code, which puts the capital letter of "Notes" before "f1".
        QCOMPARE(after, s("contacts: Bobby(bob,2000) carol(carol,1000) | chats: bob[hi,new] carol[local only] | "
                          "avatars: bob=B | records: mine:Mine note:to self shared:New theirs:Theirs | folders: Notes f1"));
        // One line for each phase, in the order they run: deletions first, the vault last. The
        // exact "0 ms" can be expected only while the time being measured stands still. `debug` is
        // never cleared, so this comparison has to come before the second merge.
        QCOMPARE(m.debug, (QStringList{s("[backupMerge] tombstones: 0 ms"), s("[backupMerge] contacts: 0 ms"),
                                       s("[backupMerge] chats: 0 ms"), s("[backupMerge] vault: 0 ms")}));

        const BackupMergeResult second = m.merge(p);
        // The vault flag is still 1 because it speaks of the payload, which carries records and a
        // folder, and not of changes.
        QCOMPARE(m.describe(second),
                 s("changed=0 added=0 updated=0 deleted=0 messages=0 vault+0 vault~0 vaultData=1 []"));
        QCOMPARE(m.state(), after);
    }

    // The same payload is merged with and without canonicalizing. Only the run that asks for it
    // may touch the ledger.
    void ledgersAreRebuiltOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("canonicalize");
        QTest::newRow("import") << false;
        QTest::newRow("cloud pull") << true;
    }
    void ledgersAreRebuiltOnlyWhenAsked()
    {
        QFETCH(bool, canonicalize);
        MergeFixture m;
        m.haveMessages(m.bob, {m.message(m.bob, "here", 1000)});
        // Lets the archive finish its queued work, so that the ledger line of the message just
        // added is there to be read.
        qvtest::settle(m.archive->queue());
        const QList<base::Json> before = await(m.archive->readLedger(m.bob.address()));
        QCOMPARE(before.size(), qsizetype(1));

        BackupPayload p = payloadOf();
        // The payload has a ledger line for "there" but not the message itself, so a reported
        // change can come only from the ledger.
        p.ledgerLines.insert(m.bob.address(),
                             {app::ledgerLineFor(m.alice, m.message(m.bob, "there", 2000), &m.f.clock)});
        // With canonicalizing the ledger grows from one line to two and that counts as a change.
        // Without it the incoming line is ignored.
        QCOMPARE(m.merge(p, canonicalize).changed, canonicalize);
        QCOMPARE(await(m.archive->readLedger(m.bob.address())).size(), canonicalize ? qsizetype(2) : qsizetype(1));
        // In the rebuilt case the line is already in place, so the second run has nothing to add.
        QVERIFY(!m.merge(p, canonicalize).changed);
    }

    // A store that fails midway ends the merge; what was done stays, nothing the
    // payload does not name is lost, and the same merge run again completes it.
    void failedMergeIsCompletedByTheNextRun()
    {
        MergeFixture m;
        m.haveContacts({Contact(m.carol.address(), s("Carol"), false, 1000)});
        m.haveMessages(m.bob, {m.message(m.bob, "kept", 1000), m.message(m.bob, "doomed", 1200)});
        m.haveRecords({record("r1", "A", 1000), record("gone", "G", 1000)});
        BackupPayload p = payloadOf({Contact(m.bob.address(), s("Bob"), false, 1000)},
                                    {{m.bob.address(), {m.message(m.bob, "new", 3000)}}}, {record("r2", "B", 1000)});
        // One deletion for a chat and one for the vault. Chat deletions run first, so the failure
        // below falls between the two.
        p.tombstones.addAll({Tombstone::message(m.bob.address(), m.message(m.bob, "doomed", 1200).armorSha(), 9),
                             Tombstone::record(s("gone"), 1000)});

        // The vault's records cannot be read: the merge stops at the vault's deletions.
        const QString recordsFile = m.f.pathOf(app::ProfileSlot::main, s("vault_records_v1"));
        const QString aside = recordsFile + s(".aside");
        QVERIFY(QFile::rename(recordsFile, aside));
        QVERIFY(QDir().mkdir(recordsFile));
        try {
            (void)m.merge(p);
            QFAIL("the merge did not fail");
        } catch (const base::Error&) {
        }
        // The folder has to go first, because `QFile::rename` does not replace something that
        // already has the new name.
        QVERIFY(QDir().rmdir(recordsFile));
        QVERIFY(QFile::rename(aside, recordsFile));
        // The tombstones wait for the deletions they stand for.
        QCOMPARE(await(m.archive->tombstones()).size(), qsizetype(0));
        // "doomed" is gone, but "gone" still stands, and neither Bob's contact nor "new" has
        // arrived, since additions come after all deletions.
        QCOMPARE(m.state(), s("contacts: Carol(carol,1000) | chats: bob[kept] | avatars:  | "
                              "records: gone:G r1:A | folders: "));

        // Only the remaining work is counted: the deleted count is 1 for the record, as the
        // message went in the first run. With the tombstones not yet stored, the payload's
        // deletions still count as new and are applied again.
        QCOMPARE(m.describe(m.merge(p)),
                 s("changed=1 added=1 updated=0 deleted=1 messages=1 vault+1 vault~0 vaultData=1 "
                   "[added bob c=Bob m=1; deleted record gone; added record r2]"));
        QCOMPARE(m.state(), s("contacts: Bob(bob,1000) Carol(carol,1000) | chats: bob[kept,new] | avatars:  | "
                              "records: r1:A r2:B | folders: "));
        // Both tombstones are stored now that both deletions have been carried out.
        QCOMPARE(await(m.archive->tombstones()).size(), qsizetype(2));
    }

    void refusesWithoutIdentityOrArchive_data()
    {
        QTest::addColumn<bool>("identity");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("failure");
        // Here the archive is opened with Alice's keys, but they were never saved, so the missing
        // identity alone causes the refusal.
        QTest::newRow("no identity") << false << true << s("Identity keys are not stored");
        QTest::newRow("archive not open") << true << false << s("ArchiveStore not initialized");
    }
    void refusesWithoutIdentityOrArchive()
    {
        QFETCH(bool, identity);
        QFETCH(bool, archive);
        QFETCH(QString, failure);
        MergeFixture m(identity, archive);
        BackupPayload p = payloadOf({Contact(m.bob.address(), s("Bob"), false, 1000)});
        // Uses `start`, because the failure is read from the future and not caught as an
        // exception.
        QCOMPARE(qvtest::failureOf(m.start(p)), failure);
        // The refusal comes before the first write: the payload's contact was not saved.
        QCOMPARE(await(m.f.store->loadContacts()).size(), qsizetype(0));
    }
};

QV_TEST_CLASS(BackupMergeTest)
#include "backup_merge_test.moc"
