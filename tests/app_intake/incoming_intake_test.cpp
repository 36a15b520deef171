/*
 * Takes envelopes and sealed files in through app::intakeIncomingEnvelope and
 * app::intakeIncomingQvf and checks where they end up: in a conversation, as a vault entry or as
 * imported vault records. A test seals something as Alice or Bob, takes it in with Alice's keys
 * and x.own() as the user's address, then compares the returned destination with what the stores
 * hold. Several tests take the same item in twice, because a repeat must find the stored one
 * instead of adding another. Each of these tests builds its own IntakeFixture, so nothing carries
 * over between tests or data rows.
 */
#include "app/services/incoming_intake.h"

#include "app/models/contact.h"
#include "app/services/secure_store.h"
#include "tests/app_intake/intake_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

using app::Contact;
using app::IntakeToChat;
using app::IntakeToVault;
using app::IntakeToVaultRecords;
using qvtest::await;
using qvtest::IntakeFixture;
using qvtest::s;

namespace {

// The type and text of what a future failed with.
template <typename T> QString failureOf(QFuture<T> future)
{
    // waitForFinished rethrows what the future failed with. Handlers are tried in order, so
    // base::Error has to stay last: placed earlier it would take any of the other types that
    // derive from it.
    try {
        qvtest::settled(future).waitForFinished();
    } catch (const app::SenderBlockedException& e) {
        return e.toString();
    } catch (const app::UnknownSenderException& e) {
        return e.toString();
    } catch (const base::FormatError& e) {
        return s("FormatError: ") + e.message();
    } catch (const base::AuthenticationError& e) {
        return s("AuthenticationError: ") + e.message();
    } catch (const base::Error& e) {
        return s("Error: ") + e.message();
    }
    // Reached only when nothing was thrown; the sender checks use this text as their mark for an
    // accepted item.
    return s("no failure");
}

app::VaultRecord loginRecord(const char* title)
{
    app::VaultRecord::Init init;
    // Every record made here has the same id. The import test carries two of them and still
    // expects both to be added, so a shared id must not merge them.
    init.id = s("1-1");
    init.kind = s("login-password");
    init.title = s(title);
    init.fields.insert(s("login"), s(title));
    return app::VaultRecord(init);
}

} // namespace

class IncomingIntakeTest : public QObject
{
    Q_OBJECT

private slots:
    void routesByTheSenderThenTheOwnRecipients_data()
    {
        QTest::addColumn<QString>("sender");
        // Optional, because a missing list and an empty one are separate cases.
        QTest::addColumn<std::optional<QStringList>>("recipients");
        QTest::addColumn<QString>("peer");
        const QString me = s("qvme");
        const QString bob = s("qvbob");
        const QString carol = s("qvcarol");
        using List = std::optional<QStringList>;
        // With another sender the list plays no part: even one naming Carol and the user leads to
        // Bob.
        QTest::newRow("another sender, no list") << bob << List() << bob;
        QTest::newRow("another sender naming others") << bob << List(QStringList{carol, me}) << bob;
        // For the user's own message exactly one other recipient decides the conversation. No
        // list, an empty one, only the user, or two others all lead back to the user's own
        // address.
        QTest::newRow("own, one other") << me << List(QStringList{carol}) << carol;
        QTest::newRow("own, no list") << me << List() << me;
        QTest::newRow("own, empty list") << me << List(QStringList{}) << me;
        QTest::newRow("own, only self") << me << List(QStringList{me}) << me;
        QTest::newRow("own, two others") << me << List(QStringList{bob, carol}) << me;
        // Addresses are compared without regard to case, and the peer comes out in small letters:
        // "QVCAROL" gives "qvcarol".
        QTest::newRow("own, one other in capitals") << me << List(QStringList{s("QVCAROL")}) << carol;
        QTest::newRow("own, only self in capitals") << me << List(QStringList{s("QVME")}) << me;
    }
    void routesByTheSenderThenTheOwnRecipients()
    {
        QFETCH(QString, sender);
        QFETCH(std::optional<QStringList>, recipients);
        QFETCH(QString, peer);
        QCOMPARE(app::routeIntakePeer(s("qvme"), recipients, sender), peer);
    }

    // A contact's envelope lands in its conversation; the same armor again, with
    // its lines broken differently, is the stored message.
    void contactEnvelopeLandsOnceInItsConversation()
    {
        IntakeFixture x;
        const QString bob = x.bob.address();
        await(x.f.store->saveContacts({Contact(bob, s("Bob"))}));
        const QString armored = IntakeFixture::envelope(x.bob, x.own(), s("hello"));

        // The armor is found inside surrounding text, which does not become part of the message.
        const app::EnvelopeIntake first =
            await(app::intakeIncomingEnvelope(x.services(), s("see: ") + armored + s(" bye"), x.alice));
        QCOMPARE(first.sender, bob);
        QCOMPARE(first.content.text, s("hello"));
        const auto* chat = std::get_if<IntakeToChat>(&first.destination);
        QVERIFY(chat);
        QVERIFY(chat->result.isNew);
        QCOMPARE(chat->result.peer, bob);
        const QList<app::ChatMessage> stored = x.messagesOf(bob);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].text(), s("hello"));
        QVERIFY(!stored[0].outgoing());
        // Only the armor itself is kept, without the "see: " and " bye" around it.
        QCOMPARE(stored[0].armored(), armored);

        QString rewrapped = armored;
        // Changes both the line ends and the indentation, as a mail program might, while the
        // payload stays the same.
        rewrapped.replace(QLatin1Char('\n'), s("\r\n  "));
        const app::EnvelopeIntake again = await(app::intakeIncomingEnvelope(x.services(), rewrapped, x.alice));
        const auto* second = std::get_if<IntakeToChat>(&again.destination);
        QVERIFY(second);
        QVERIFY(!second->result.isNew);
        // The repeat answers with the id of the message already stored, so a caller can still lead
        // the user to it.
        QCOMPARE(second->result.messageId, chat->result.messageId);
        QCOMPARE(x.messagesOf(bob).size(), 1);
        // The duplicate still asks for the peer's name.
        QCOMPARE(x.nameQueries, (QStringList{bob, bob}));
        // Another sender's message makes no contact.
        QCOMPARE(await(x.f.store->loadContacts()).size(), 1);
    }

    void sendersAreCheckedBeforeAnythingIsStored_data()
    {
        QTest::addColumn<bool>("contactsOnly");
        QTest::addColumn<bool>("isContact");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("fromSelf");
        QTest::addColumn<QString>("failure"); // with <bob> for Bob's address
        QTest::newRow("unknown, open intake") << false << false << false << false << s("no failure");
        QTest::newRow("unknown, contacts only")
            << true << false << false << false << s("UnknownSenderException(<bob>)");
        QTest::newRow("contact, contacts only") << true << true << false << false << s("no failure");
        // A block outweighs being a contact. In the next row both checks would refuse Bob, and the
        // block is the one reported.
        QTest::newRow("blocked contact") << false << true << true << false << s("SenderBlockedException(<bob>)");
        QTest::newRow("blocked, contacts only")
            << true << false << true << false << s("SenderBlockedException(<bob>)");
        // The user needs no contact entry for their own address, even when only contacts are let
        // in.
        QTest::newRow("self, contacts only") << true << false << false << true << s("no failure");
    }
    void sendersAreCheckedBeforeAnythingIsStored()
    {
        QFETCH(bool, contactsOnly);
        QFETCH(bool, isContact);
        QFETCH(bool, blocked);
        QFETCH(bool, fromSelf);
        QFETCH(QString, failure);
        IntakeFixture x;
        const QString bob = x.bob.address();
        x.f.flags.setContactsOnlyIntake(contactsOnly);
        if (isContact) {
            await(x.f.store->saveContacts({Contact(bob, s("Bob"))}));
        }
        if (blocked) {
            await(x.f.store->setAddressBlocked(bob, true));
        }
        const app::IdentityKeys& sender = fromSelf ? x.alice : x.bob;
        // Bob writes to the user, while the user's own envelope goes to Carol, so that it belongs
        // to a conversation and not to the vault.
        const QString armored = IntakeFixture::envelope(sender, fromSelf ? x.carol.address() : x.own(), s("hi"));
        // The self-sent copy goes to Carol's conversation; Bob's to Bob's.
        const QString peer = fromSelf ? x.carol.address() : bob;
        // Bob's address belongs to the fixture, which does not exist yet when the rows are built.
        failure.replace(s("<bob>"), bob);

        QCOMPARE(failureOf(app::intakeIncomingEnvelope(x.services(), armored, x.alice)), failure);
        // The file is sealed to the user in every row, so the same sender goes through the second
        // way in and must meet the same answer.
        const QString path = x.sealedFile(sender, {x.own()}, QByteArray("data"));
        const app::QvfInfo info = app::readQvfInfo(path, x.alice);
        QCOMPARE(failureOf(app::intakeIncomingQvf(x.services(), info, x.own(), path)), failure);

        // Accepted from Bob, the envelope and the file make two messages; from the user, only the
        // envelope reaches Carol's conversation, which makes one. A refusal leaves none.
        const bool accepted = failure == s("no failure");
        // Bob's file joins his conversation; the user's own file to themselves goes to the vault.
        QCOMPARE(x.messagesOf(peer).size(), accepted ? (fromSelf ? 1 : 2) : 0);
        QCOMPARE(x.summaries().isEmpty(), !accepted);
        QVERIFY(QFileInfo::exists(path)); // the given file stays where it was
        // A refused sender must not even cause a name lookup.
        QCOMPARE(x.nameQueries.isEmpty(), !accepted);
    }

    // The user's own message to one other address, re-imported: an outgoing
    // message of that conversation, and the recipient becomes a contact.
    void ownMessageToOneRecipientMakesAContact_data()
    {
        QTest::addColumn<bool>("capitals"); // the address as the user may have typed it
        QTest::newRow("as stored") << false;
        QTest::newRow("in capitals") << true;
    }
    void ownMessageToOneRecipientMakesAContact()
    {
        QFETCH(bool, capitals);
        IntakeFixture x;
        const QString carol = x.carol.address();
        // Bob is there first, so the test also shows that the new contact is added behind the
        // existing ones and does not replace the list.
        await(x.f.store->saveContacts({Contact(x.bob.address(), s("Bob"))}));
        const QString typed = capitals ? carol.toUpper() : carol;
        const app::EnvelopeIntake in = await(app::intakeIncomingEnvelope(
            x.services(), IntakeFixture::envelope(x.alice, typed, s("to carol")), x.alice));
        const auto* chat = std::get_if<IntakeToChat>(&in.destination);
        QVERIFY(chat);
        // The typed capitals must not open a second conversation: the peer is the address in its
        // stored form.
        QCOMPARE(chat->result.peer, carol);
        const QList<app::ChatMessage> stored = x.messagesOf(carol);
        QCOMPARE(stored.size(), 1);
        QVERIFY(stored[0].outgoing());
        const QList<Contact> contacts = await(x.f.store->loadContacts());
        QCOMPARE(contacts.size(), 2);
        QCOMPARE(contacts[1].address(), carol);
        // Nothing in the envelope names Carol, so the contact starts without a name.
        QCOMPARE(contacts[1].name(), QString());
        QVERIFY(contacts[1].updatedAt().has_value());
    }

    void noteToOneselfGoesToTheVaultOnce()
    {
        IntakeFixture x;
        const QString armored = IntakeFixture::envelope(x.alice, x.own(), s("remember the milk"));
        const app::EnvelopeIntake first = await(app::intakeIncomingEnvelope(x.services(), armored, x.alice));
        const auto* note = std::get_if<IntakeToVault>(&first.destination);
        QVERIFY(note);
        QVERIFY(note->result.added);
        const app::EnvelopeIntake again = await(app::intakeIncomingEnvelope(x.services(), armored, x.alice));
        // std::get throws if the repeat went anywhere but the vault, so this line checks the
        // destination as well.
        QVERIFY(!std::get<IntakeToVault>(again.destination).result.added);
        // A note to oneself must not open a conversation with oneself.
        QVERIFY(x.summaries().isEmpty());
        const QList<app::VaultRecord> records = await(x.vault->records());
        // Counts the text notes alone, so other kinds of record in the vault would not disturb the
        // result.
        QCOMPARE(std::count_if(records.cbegin(), records.cend(),
                               [](const app::VaultRecord& r) { return r.kind() == s("text-note"); }),
                 1);
    }

    void recordsCarriedToOneselfAreImportedOnce()
    {
        IntakeFixture x;
        app::VaultRecord::Init note;
        note.id = s("1-2");
        note.kind = s("text-note");
        note.fields.insert(s("text"), s("hi"));
        // The records travel in the envelope's meta, beside its text. The order of login, note,
        // login puts the two logins apart on purpose of the check on kinds below.
        const QString meta = QString::fromUtf8(
            app::VaultRecordsMeta::of({loginRecord("Mail"), app::VaultRecord(note), loginRecord("Bank")}).encode());
        const QString armored = IntakeFixture::envelope(x.alice, x.own(), s("records"), meta);

        const app::EnvelopeIntake first = await(app::intakeIncomingEnvelope(x.services(), armored, x.alice));
        const auto* records = std::get_if<IntakeToVaultRecords>(&first.destination);
        QVERIFY(records);
        // Three records but two kinds: each kind is named once, with the login first.
        QCOMPARE(records->kinds, (QStringList{s("login-password"), s("text-note")}));
        QCOMPARE(records->result.addedIds.size(), 3);

        const app::EnvelopeIntake again = await(app::intakeIncomingEnvelope(x.services(), armored, x.alice));
        const auto& second = std::get<IntakeToVaultRecords>(again.destination);
        // The second time all three records are recognised and reported as existing, and none is
        // added.
        QVERIFY(second.result.addedIds.isEmpty());
        QCOMPARE(second.result.existingIds.size(), 3);
    }

    void badRecordsMetaImportsNothing()
    {
        IntakeFixture x;
        // The envelope itself is sound and opens; the import stops at the meta, whose version is
        // 2.
        const QString armored = IntakeFixture::envelope(
            x.alice, x.own(), s("records"), s(R"({"type":"qv-records","data":{"v":2,"records":[]}})"));
        QCOMPARE(failureOf(app::intakeIncomingEnvelope(x.services(), armored, x.alice)),
                 s("FormatError: bad-version"));
        QVERIFY(await(x.vault->records()).isEmpty());
    }

    void damagedEnvelopesStoreNothing_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("failurePrefix");
        QTest::newRow("no armor") << 0 << s("FormatError: Missing armor markers");
        // A changed payload and an envelope sealed to someone else both fail as authentication
        // errors.
        QTest::newRow("changed payload") << 1 << s("AuthenticationError");
        QTest::newRow("for someone else") << 2 << s("AuthenticationError");
        QTest::newRow("cut short") << 3 << s("FormatError");
    }
    void damagedEnvelopesStoreNothing()
    {
        QFETCH(int, damage);
        QFETCH(QString, failurePrefix);
        IntakeFixture x;
        QString text = IntakeFixture::envelope(x.bob, x.own(), s("hello"));
        // The first character after the opening line, where the body starts.
        const qsizetype body = text.indexOf(QLatin1Char('\n')) + 1;
        switch (damage) {
        case 0:
            text = s("hello there");
            break;
        case 1: {
            const qsizetype at = text.indexOf(app::kArmorEnd) - 6;
            // Picks a letter that surely differs from the one there: A becomes B, and anything
            // else becomes A.
            text[at] = text[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
            break;
        }
        case 2:
            text = IntakeFixture::envelope(x.bob, x.carol.address(), s("hello"));
            break;
        default:
            // Keeps the opening line and 20 characters of the body and puts the end marker back,
            // so the markers are in place and the payload is what falls short.
            text = text.left(body + 20) + s("\n") + app::kArmorEnd;
        }
        // Some rows give just the kind of error, so the rest of the message is left open.
        QVERIFY(failureOf(app::intakeIncomingEnvelope(x.services(), text, x.alice)).startsWith(failurePrefix));
        QVERIFY(x.summaries().isEmpty());
        QVERIFY(x.nameQueries.isEmpty());
    }

    // A sealed file for a conversation is kept as an encrypted copy in the peer's
    // folder; the same file again leaves one copy.
    void sealedFileLandsOnceInItsConversation()
    {
        IntakeFixture x;
        const QString bob = x.bob.address();
        // The sealed name tries to climb out of its folder; the copy must still be found in Bob's
        // folder, under the name the archive lists.
        const QString path = x.sealedFile(x.bob, {x.own()}, QByteArray(5000, 'z'), s("../../etc/report.txt"));
        const app::QvfInfo info = app::readQvfInfo(path, x.alice);

        const app::IntakeDestination first = await(app::intakeIncomingQvf(x.services(), info, x.own(), path));
        const auto* chat = std::get_if<IntakeToChat>(&first);
        QVERIFY(chat);
        QVERIFY(chat->result.isNew);
        const QStringList copies = x.peerFiles(bob);
        QCOMPARE(copies.size(), 1);
        QFile original(path);
        QFile copy(QDir(x.archive->peerDir(bob)).filePath(copies[0]));
        QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        // The copy equals the sealed file byte for byte, so the archive holds it still encrypted.
        QCOMPARE(copy.readAll(), original.readAll());
        const QList<app::ChatMessage> stored = x.messagesOf(bob);
        QCOMPARE(stored.size(), 1);
        // The message refers to its file by the name of the copy, not by the sealed name, so the
        // two must stay in step.
        QCOMPARE(stored[0].qvfName(), std::optional<QString>(copies[0]));
        // This is the size of the content, the 5000 bytes sealed above, not that of the sealed
        // file on disk.
        QCOMPARE(stored[0].fileSize(), std::optional<std::int64_t>(5000));
        // A file message has no armor text; its content is in the archived copy.
        QVERIFY(stored[0].armored().isEmpty());

        const app::IntakeDestination again = await(app::intakeIncomingQvf(x.services(), info, x.own(), path));
        QVERIFY(!std::get<IntakeToChat>(again).result.isNew);
        QCOMPARE(std::get<IntakeToChat>(again).result.messageId, chat->result.messageId);
        // Same list as before: the repeat neither adds a copy nor renames the first one.
        QCOMPARE(x.peerFiles(bob), copies);
        QCOMPARE(x.messagesOf(bob).size(), 1);
        // Only the new file asked for the name.
        QCOMPARE(x.nameQueries, QStringList{bob});
    }

    void sealedFileToOneselfGoesToTheVault()
    {
        IntakeFixture x;
        const QString path = x.sealedFile(x.alice, {x.own()}, QByteArray("mine"), s("mine.txt"));
        const app::QvfInfo info = app::readQvfInfo(path, x.alice);
        const app::IntakeDestination first = await(app::intakeIncomingQvf(x.services(), info, x.own(), path));
        QVERIFY(std::get<IntakeToVault>(first).result.added);
        // The vault takes the content without moving or removing the file it was given.
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(x.summaries().isEmpty());
        const app::IntakeDestination again = await(app::intakeIncomingQvf(x.services(), info, x.own(), path));
        QVERIFY(!std::get<IntakeToVault>(again).result.added);
    }

    // A sealed file that cannot be read for hashing stores nothing.
    void unreadableSealedFileStoresNothing()
    {
        IntakeFixture x;
        const QString path = x.sealedFile(x.bob, {x.own()}, QByteArray("x"));
        // Read while the file still exists, so that the failure below comes from the intake and
        // not from reading the info.
        const app::QvfInfo info = app::readQvfInfo(path, x.alice);
        QVERIFY(QFile::remove(path));
        // The prefix fits only the plain base::Error branch of failureOf, since the texts for
        // format and authentication errors begin differently.
        QVERIFY(failureOf(app::intakeIncomingQvf(x.services(), info, x.own(), path)).startsWith(s("Error")));
        QVERIFY(x.summaries().isEmpty());
        // No partial copy may stay behind in the peer's folder either.
        QVERIFY(x.peerFiles(x.bob.address()).isEmpty());
    }
};

QV_TEST_CLASS(IncomingIntakeTest)
#include "incoming_intake_test.moc"
