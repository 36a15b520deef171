/*
 * Feeds envelopes to the import and checks both what the user is shown and what is left behind:
 * the sheet or card, the future's result, stored messages and pending requests to open a chat or a
 * vault section. A test builds an envelope from a sender to an address, with record metadata if
 * needed, and starts the import as pasted or scanned. Where a sheet or notice is expected, the
 * test presses its button before it waits for the result. The fixture holds the store, the vault
 * and the request slots that both sides share. The row, highlight and summary helpers are also
 * tested directly.
 */
#include "app/generated/app_localizations.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/chat/envelope_import.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QTimeZone>

using qvtest::await;
using qvtest::ChatImportFixture;
using qvtest::s;
using qvtest::settles;

namespace {

// A one-time code without a secret: the import skips it.
app::VaultRecord badCode(const char* id)
{
    app::VaultRecord::Init init;
    init.id = s(id);
    init.kind = s("totp");
    init.title = s("Code");
    // The field is present but holds one space, so looking only for a missing or empty secret
    // would let this record through.
    init.fields.insert(s("secret"), s(" "));
    return app::VaultRecord(init);
}

// The title also serves as the login value, so the same two arguments give the same id and fields
// each time. The tests rely on this to send a record that the vault already has.
app::VaultRecord login(const char* id, const char* title)
{
    app::VaultRecord::Init init;
    init.id = s(id);
    init.kind = s("login-password");
    init.title = s(title);
    init.fields.insert(s("login"), s(title));
    return app::VaultRecord(init);
}

// The encoded bytes become a string because the envelope helper takes its metadata as text.
QString recordsMeta(const QList<app::VaultRecord>& records)
{
    return QString::fromUtf8(app::VaultRecordsMeta::of(records).encode());
}

} // namespace

class EnvelopeImportTest final : public QObject
{
    Q_OBJECT

private slots:
    // The first intake stores the message without any window. Both imports then meet a message
    // that already exists: the scan stays silent, while the paste shows the sheet and leads to the
    // stored message.
    void anEnvelopeAlreadyStoredShowsOnlyWhenPasted()
    {
        ChatImportFixture t;
        const QString bob = t.x.bob.address();
        const QString armored = qvtest::IntakeFixture::envelope(t.x.bob, t.x.own(), s("  hello  "));
        const app::EnvelopeIntake first = await(app::intakeIncomingEnvelope(t.x.services(), armored, t.x.alice));
        // std::get throws if the envelope went anywhere but to a chat, so this line also checks
        // the destination. The id is kept to compare with the highlight request below.
        const QString messageId = std::get<app::IntakeToChat>(first.destination).result.messageId;

        auto scanned = app::importEnvelope(t.context(), t.services(), armored, t.x.alice, true);
        QVERIFY(settles(scanned));
        QCOMPARE(scanned.result(), std::nullopt);
        // After a silent scan there may be no top window at all, so both that and a window without
        // the sheet pass.
        QVERIFY(!t.window.top() || !t.window.top()->findChild<QWidget*>(s("IntakeSheet")));

        auto pasted = app::importEnvelope(t.context(), t.services(), armored, t.x.alice);
        QWidget* sheet = t.sheet("IntakeSheet");
        QVERIFY(sheet);
        const auto texts = t.texts();
        const QList<app::IntakeRow> rows = ChatImportFixture::rowsOf(sheet);
        // The rows are From, To, Date and the note. Only the label of From is compared, and the
        // date row is not compared here; metaRows checks both in full.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].first, texts->qvfImportFrom());
        QCOMPARE(rows[1], (app::IntakeRow{texts->qvfImportTo(), texts->qvfSenderYou()}));
        // The envelope was written with two spaces on each side of the text, and the row shows it
        // trimmed.
        QCOMPARE(rows[3], (app::IntakeRow{texts->qvfImportNote(), s("hello")}));
        QVERIFY(t.press(texts->goToMessageAction()));
        QVERIFY(settles(pasted));
        // The result is the address of the chat to open, while the message to point out travels
        // separately in the highlight slot.
        QCOMPARE(pasted.result(), std::optional(bob));
        QCOMPARE(t.highlight.pending.value(), std::optional(app::ChatHighlightRequest{messageId, bob}));
        // Three passes of the same envelope, one intake and two imports, leave a single message.
        QCOMPARE(t.x.messagesOf(bob).size(), 1);
    }

    // Both reasons for rejection are crossed with both sources. A false "blocked" still means a
    // rejected sender: the contacts-only setting is then on, and Bob was never saved as a contact.
    void rejectedSendersLeaveNothing_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("fromAutoScan");
        QTest::newRow("blocked, scanned") << true << true;
        QTest::newRow("blocked, pasted") << true << false;
        QTest::newRow("not a contact, scanned") << false << true;
        QTest::newRow("not a contact, pasted") << false << false;
    }
    void rejectedSendersLeaveNothing()
    {
        QFETCH(bool, blocked);
        QFETCH(bool, fromAutoScan);
        ChatImportFixture t;
        if (blocked) {
            await(t.x.f.store->setAddressBlocked(t.x.bob.address(), true));
        } else {
            t.x.f.flags.setContactsOnlyIntake(true);
        }
        const QString armored = qvtest::IntakeFixture::envelope(t.x.bob, t.x.own(), s("hi"));
        auto done = app::importEnvelope(t.context(), t.services(), armored, t.x.alice, fromAutoScan);
        // Only a paste tells the user why nothing arrived, and that notice has to be closed. A
        // scan shows nothing to press, so the test goes straight to the result.
        if (!fromAutoScan) {
            const auto texts = t.texts();
            QVERIFY(qvtest::waitUntil([&]() {
                return qvtest::showsText(t.context(),
                                         blocked ? texts->blockedSenderRejected() : texts->unknownSenderRejected());
            }));
            QVERIFY(t.press(texts->closeLabel()));
        }
        QVERIFY(settles(done));
        QCOMPARE(done.result(), std::nullopt);
        // A rejected sender must leave no trace: no chat in the list, no files for the peer and no
        // request to highlight a message.
        QVERIFY(t.x.summaries().isEmpty());
        QVERIFY(t.x.peerFiles(t.x.bob.address()).isEmpty());
        QVERIFY(!t.highlight.pending.value());
    }

    void aDamagedEnvelopeIsLoggedAndToldWhenPasted()
    {
        ChatImportFixture t;
        // The envelope itself is whole but addressed to Carol, so importing it as Alice fails at
        // decryption.
        const QString armored = qvtest::IntakeFixture::envelope(t.x.bob, t.x.carol.address(), s("not for Alice"));
        // Created before the import starts, so that the failure line is captured.
        qvtest::CapturedLog log;
        auto done = app::importEnvelope(t.context(), t.services(), armored, t.x.alice);
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(t.context(), t.texts()->decryptFailedDetails()); }));
        QVERIFY(!log.linesStartingWith(app::kEnvelopeIntakeFailedLine).isEmpty());
        QVERIFY(t.press(t.texts()->closeLabel()));
        QVERIFY(settles(done));
        QCOMPARE(done.result(), std::nullopt);
    }

    void metaRows_data()
    {
        QTest::addColumn<bool>("withRecipients");
        QTest::addColumn<bool>("fromSelf");
        QTest::newRow("no recipients: From and Date") << false << false;
        QTest::newRow("note to self: You") << true << true;
    }
    void metaRows()
    {
        QFETCH(bool, withRecipients);
        QFETCH(bool, fromSelf);
        ChatImportFixture t;
        // Bob is saved as a contact so that From shows his name instead of his address.
        await(t.x.f.store->saveContacts({app::Contact(t.x.bob.address(), s("Bob"))}));
        // The time is built in the system zone but passed on as UTC, so 09:07 comes out only if
        // the rows convert it back to local time. The 31 seconds are cut off, not rounded up to
        // 09:08.
        const QDateTime sent(QDate(2024, 3, 5), QTime(9, 7, 31), QTimeZone::systemTimeZone());
        const QString sender = fromSelf ? t.x.own() : t.x.bob.address();
        // Without a recipient list there is no To row at all, rather than an empty one.
        const auto recipients = withRecipients ? std::optional(QStringList{t.x.own()}) : std::nullopt;
        const QList<app::IntakeRow> rows =
            await(app::intakeMetaRows(t.context(), *t.x.f.store, t.x.alice, recipients, sender, sent.toUTC()));
        const auto texts = t.texts();
        QList<app::IntakeRow> expected{{texts->qvfImportFrom(), fromSelf ? texts->qvfSenderYou() : s("Bob")}};
        if (withRecipients) {
            expected.append({texts->qvfImportTo(), texts->qvfSenderYou()});
        }
        expected.append({texts->qvfImportDate(), s("05.03.2024, 09:07")});
        QCOMPARE(rows, expected);
    }

    void aBlankTextShowsNoMessageRow()
    {
        ChatImportFixture t;
        // Spaces, a line break and a tab count as no text, so the sheet must not show an empty
        // message row.
        const QString armored = qvtest::IntakeFixture::envelope(t.x.alice, t.x.own(), s(" \n\t "));
        auto done = app::importEnvelope(t.context(), t.services(), armored, t.x.alice);
        QWidget* sheet = t.sheet("IntakeSheet");
        QVERIFY(sheet);
        const QList<app::IntakeRow> rows = ChatImportFixture::rowsOf(sheet);
        // A note to oneself names no other recipient: From and Date only.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().first, t.texts()->qvfImportDate());
        // A note to oneself goes to the vault's notes folder.
        QVERIFY(t.press(t.texts()->goToVaultAction()));
        QVERIFY(settles(done));
        QCOMPARE(done.result(), std::nullopt);
        // The optional is checked first because the next line reads through it, and a failed
        // QVERIFY leaves the test.
        QVERIFY(t.vaultRequests.pendingOpen.value().has_value());
        QVERIFY(!t.vaultRequests.pendingOpen.value()->isEmpty());
    }

    void recordsAllRejected_data()
    {
        QTest::addColumn<bool>("oneKind");
        QTest::newRow("one kind: its section") << true;
        QTest::newRow("several kinds: the root") << false;
    }
    void recordsAllRejected()
    {
        QFETCH(bool, oneKind);
        ChatImportFixture t;
        app::VaultRecord::Init passkey;
        passkey.id = s("p-1");
        passkey.kind = s("passkey");
        passkey.title = s("Key");
        passkey.fields.insert(s("rpId"), s("example.org"));
        // The first record is always a code without a secret. The second is another one, or a
        // passkey with little more than its rpId, which is skipped as well.
        const QString meta = recordsMeta({badCode("c-1"), oneKind ? badCode("c-2") : app::VaultRecord(passkey)});
        const QString armored = qvtest::IntakeFixture::envelope(t.x.alice, t.x.own(), s("records"), meta);
        auto done = app::importEnvelope(t.context(), t.services(), armored, t.x.alice);
        QWidget* sheet = t.sheet("IntakeSheet");
        QVERIFY(sheet);
        const auto texts = t.texts();
        // The summary is the last row, and it appears even though nothing was saved: 0 added and 2
        // rejected.
        QCOMPARE(ChatImportFixture::rowsOf(sheet).last(),
                 (app::IntakeRow{texts->vaultRecordsImportedRow(), s("Saved to Vault: 0, skipped: 2")}));
        QVERIFY(t.press(texts->goToVaultAction()));
        QVERIFY(settles(done));
        // Two codes share a kind, so the request names that section and leaves pendingOpen unset.
        // With a passkey among them no single section fits, and the request goes through
        // pendingOpen to the root.
        if (oneKind) {
            QCOMPARE(t.vaultRequests.pendingOpenKind.value(), std::optional(s("totp")));
            QVERIFY(!t.vaultRequests.pendingOpen.value());
        } else {
            QCOMPARE(t.vaultRequests.pendingOpen.value(), std::optional(QString()));
        }
    }

    // The record is stored beforehand, so both imports find it existing. A scan then does nothing
    // visible, while a paste opens the record's card directly, with no sheet to press.
    void oneExistingRecordOpensItsCard()
    {
        ChatImportFixture t;
        const QString armored =
            qvtest::IntakeFixture::envelope(t.x.alice, t.x.own(), s("records"), recordsMeta({login("l-1", "Mail")}));
        (void)await(app::intakeIncomingEnvelope(t.x.services(), armored, t.x.alice));
        // The id is read back from the vault, not assumed to be the one in the envelope, and is
        // compared with the card shown.
        const QString id = await(t.x.vault->records()).first().id();

        auto scanned = app::importEnvelope(t.context(), t.services(), armored, t.x.alice, true);
        QVERIFY(settles(scanned));
        QVERIFY(t.cardsShown.isEmpty());

        auto pasted = app::importEnvelope(t.context(), t.services(), armored, t.x.alice);
        QVERIFY(settles(pasted));
        QCOMPARE(t.cardsShown, QStringList{id});
        // Besides the card, the section of the record's kind is requested.
        QCOMPARE(t.vaultRequests.pendingOpenKind.value(), std::optional(s("login-password")));
    }

    // The first envelope stores l-1. The second carries l-1 and l-2, so one record is existing and
    // one is new, and the sheet lists both.
    void addedAndExistingRecordsAreListedWithoutSummary()
    {
        ChatImportFixture t;
        const QString first =
            qvtest::IntakeFixture::envelope(t.x.alice, t.x.own(), s("records"), recordsMeta({login("l-1", "Mail")}));
        (void)await(app::intakeIncomingEnvelope(t.x.services(), first, t.x.alice));
        const QString both = qvtest::IntakeFixture::envelope(t.x.alice, t.x.own(), s("records"),
                                                             recordsMeta({login("l-1", "Mail"), login("l-2", "Bank")}));
        auto done = app::importEnvelope(t.context(), t.services(), both, t.x.alice);
        QWidget* sheet = t.sheet("VaultRecordsReceivedSheet");
        QVERIFY(sheet);
        QCOMPARE(sheet->findChildren<QWidget*>(s("VaultRecordsReceivedRow")).size(), 2);
        // The list of records takes the place of the label and value rows, so there is no count of
        // saved and skipped.
        QVERIFY(ChatImportFixture::rowsOf(sheet).isEmpty());
        QVERIFY(t.press(t.texts()->goToVaultAction()));
        QVERIFY(settles(done));
        // Both records are logins, so one section fits them. A card opens by itself only for a
        // single record, as in the test above.
        QCOMPARE(t.vaultRequests.pendingOpenKind.value(), std::optional(s("login-password")));
        QVERIFY(t.cardsShown.isEmpty());
    }

    // Asking twice for the same message must notify twice. A slot that ignored a value equal to
    // the current one would lose the second jump.
    void aRepeatedHighlightNotifiesTwice()
    {
        app::ChatHighlight highlight;
        int requests = 0;
        QObject::connect(&highlight.pending, &app::RequestSlotSignals::changed, [&]() {
            // Counts only the notices that carry a request, so that one sent for an emptied slot
            // would not add to the number.
            if (highlight.pending.value()) {
                ++requests;
            }
        });
        highlight.request(s("m-1"), s("peer"));
        highlight.request(s("m-1"), s("peer"));
        QCOMPARE(requests, 2);
        // Taking the request returns it and empties the slot, so it is handled once.
        QCOMPARE(highlight.pending.take(), std::optional(app::ChatHighlightRequest{s("m-1"), s("peer")}));
        QVERIFY(!highlight.pending.value());
    }

    // Existing and rejected records are added up as skipped: 1 existing and 2 rejected give 3.
    // When the sum is zero, that part of the text is left out.
    void summaryTexts_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all saved") << 3 << 0 << 0 << s("Saved to Vault: 3");
        QTest::newRow("existing count as skipped") << 1 << 1 << 2 << s("Saved to Vault: 1, skipped: 3");
    }
    void summaryTexts()
    {
        QFETCH(int, added);
        QFETCH(int, existing);
        QFETCH(int, rejected);
        QFETCH(QString, expected);
        app::VaultRecordsImportResult result;
        for (int i = 0; i < added; ++i) {
            result.addedIds << QString::number(i);
        }
        for (int i = 0; i < existing; ++i) {
            // The prefix keeps these ids apart from the added ones: with one of each, the lists
            // hold "0" and "e0".
            result.existingIds << s("e") + QString::number(i);
        }
        result.rejectedCount = rejected;
        qvtest::ScreenWindow window;
        QCOMPARE(app::vaultRecordsImportSummary(*window.texts(), result), expected);
    }
};

QV_TEST_CLASS(EnvelopeImportTest)
#include "envelope_import_test.moc"
