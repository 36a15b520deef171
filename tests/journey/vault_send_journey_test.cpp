// Records and files go from the vault to a contact: a login shared from its card
// with "Send to conversation…" lands in Bob's conversation as an outgoing message;
// a file record sent the same way becomes a pending file there; an image record
// opens in the viewer.
#include "tests/journey/journey.h"

#include "app/crypto/envelope.h"
#include "app/models/chat_message.h"
#include "app/models/contact.h"
#include "app/models/stored_time.h"
#include "app/services/app_flags.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_tab.h"
#include "app/services/vault_store.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Fixed so that each run signs in with the same twelve words.
const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Both times are one constant, so records made here differ only in the arguments given. No folder
// is set.
app::VaultRecord record(const QString& id, const QString& kind, const QString& title, const app::VaultFieldMap& fields)
{
    return app::VaultRecord(app::VaultRecord::Init{
        .id = id,
        .kind = kind,
        .title = title,
        .fields = fields,
        .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
        .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u"),
    });
}

// A file record whose blob is the bytes sealed to the profile.
void storeFile(app::ApplicationServices& s, const QString& home, const QString& id, const QString& name,
               const QByteArray& bytes)
{
    // The temporary file is named after the id, not the display name, so ids must be valid file
    // names.
    const QString plain = QDir(home).filePath(id);
    QFile file(plain);
    // A short write counts as a failure too. qFatal ends the run, whereas a failed QVERIFY in a
    // helper would only return from the helper and let the test go on.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("storeFile: cannot write");
    }
    // Closing flushes QFile's buffer; a text as short as "the plan" could otherwise still be
    // missing when the archive is given the path.
    file.close();
    // Awaited before the plain file is removed. The blob takes the same id as the record below,
    // which is what ties the two together.
    qvtest::await(s.archive().saveVaultFile(plain, name, id));
    QFile::remove(plain);
    app::VaultFieldMap fields;
    fields.insert(u"name"_s, name);
    // The size is kept as decimal text of the plain byte count: "the plan" gives "8".
    fields.insert(u"size"_s, QString::number(bytes.size()));
    qvtest::await(s.vault().upsert(record(id, u"file"_s, name, fields)));
}

// Taps the vault's row of the record with the title.
bool openRow(const QString& title)
{
    QAbstractButton* row = nullptr;
    // Rows may appear some time after a record is stored, so the widgets are searched again until
    // one matches or the patience runs out. With duplicate titles the first match wins.
    const bool found = QTest::qWaitFor(
        [&]() {
            for (QWidget* w : QApplication::allWidgets()) {
                auto* button = qobject_cast<QAbstractButton*>(w);
                if (button && button->isVisible() && button->accessibleName() == title &&
                    w->objectName() == u"vaultRecordRow"_s) {
                    row = button;
                    return true;
                }
            }
            return false;
        },
        journey::kPatienceMs);
    if (found) {
        // Clicked outside the polled condition, so the tap happens once.
        row->click();
    }
    return found;
}

} // namespace

// One test whose stages build on each other: the message indices checked later count on what
// earlier stages sent.
class VaultSendJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    void cleanup()
    {
        // Runs after a failed check as well; the report needs the journey still alive, so it comes
        // before the reset.
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void recordsAndFilesGoToAContact()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        const QString bob = qvtest::bob().address();
        QVERIFY(j.signIn(kPhrase, [&bob](app::ApplicationServices& first) {
            first.flags().setDisplayName(u"Ada"_s);
            first.flags().setClipboardAutoDecrypt(false);
            first.flags().setUiTab(app::ShellTab::vault);
            qvtest::await(first.secureStore().saveContacts({app::Contact(bob, u"Bob"_s)}));
            // The picker offers the conversations there are.
            const app::IdentityKeys own = qvtest::await(first.secureStore().loadKeyPair());
            // This greeting is message 0 of the conversation, so the shared login is expected at
            // index 1 and the file at index 2.
            qvtest::await(first.chats().addOutgoing(app::encryptEnvelope(u"Hello"_s, bob, own), bob, u"Hello"_s));
            app::VaultFieldMap login;
            login.insert(u"site"_s, u"mail.example.org"_s);
            login.insert(u"login"_s, u"ada@example.org"_s);
            login.insert(u"password"_s, u"correct-horse-battery"_s);
            qvtest::await(first.vault().upsert(record(u"mail"_s, u"login-password"_s, u"Mail"_s, login)));
        }));
        // Taken after signIn, whose restart replaces the services that the seeding callback
        // received.
        app::ApplicationServices& s = j.services();
        QVERIFY(j.waitFor(u"VaultScreen"_s));
        // Wide: the rail's tabs stay in reach beside an open conversation.
        j.view()->window()->resize(1000, 800);
        storeFile(s, j.home(), u"plan"_s, u"plan.txt"_s, "the plan");
        // The bytes are no image: the last stage checks only that the viewer opens, not that a
        // picture is decoded.
        storeFile(s, j.home(), u"cat"_s, u"cat.png"_s, "not really a png");

        // The login, from its card, to Bob.
        QVERIFY(openRow(u"Mail"_s));
        QVERIFY(j.click(u"vaultCardShare"_s));
        QVERIFY(j.click(u"Send to conversation…"_s));
        QVERIFY(j.waitFor(u"ChatSearchScreen"_s));
        QVERIFY(j.click(u"Bob"_s));
        QVERIFY(j.waitFor(u"ChatScreen"_s));
        QVERIFY(j.waitFor(u"MessageBubble"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"vaultRecordCard"_s), journey::kPatienceMs);
        QList<app::ChatMessage> messages = qvtest::await(s.chats().messages(bob));
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages[1].outgoing());
        // A message without meta yields an empty string here, so the check fails instead of
        // reading an empty optional.
        QVERIFY(messages[1].meta().value_or(QString()).contains(u"qv-records"_s));

        // The file record, the same way: a file waiting in Bob's conversation.
        QVERIFY(j.click(u"Vault"_s));
        QVERIFY(j.waitFor(u"VaultScreen"_s));
        QVERIFY(openRow(u"plan.txt"_s));
        QVERIFY(j.click(u"vaultCardShare"_s));
        QVERIFY(j.click(u"Send to conversation…"_s));
        QVERIFY(j.waitFor(u"ChatSearchScreen"_s));
        QVERIFY(j.click(u"Bob"_s));
        QVERIFY(j.waitFor(u"ChatScreen"_s));
        // The count is read afresh on each try until the file's message arrives; the list fetched
        // earlier is a snapshot and is replaced below.
        QTRY_COMPARE_WITH_TIMEOUT(qvtest::await(s.chats().messages(bob)).size(), 3, journey::kPatienceMs);
        messages = qvtest::await(s.chats().messages(bob));
        QCOMPARE(messages[2].fileName(), std::optional(u"plan.txt"_s));
        QVERIFY(messages[2].awaitsHandoff());
        QVERIFY(j.waitFor(u"BubbleFileRow"_s));

        // The image record opens in the viewer.
        QVERIFY(j.click(u"Vault"_s));
        QVERIFY(j.waitFor(u"VaultScreen"_s));
        QVERIFY(openRow(u"cat.png"_s));
        QVERIFY(j.click(u"vaultCardMedia"_s));
        QVERIFY(j.waitFor(u"MediaViewerScaffold"_s));
    }
};

QV_TEST_CLASS(VaultSendJourneyTest)
#include "vault_send_journey_test.moc"
