/*
 * Imports sealed files through the app's sheets and checks what the user sees as well as what
 * remains on disk and in the stores. The usual course is to seal a file, start importQvf, wait for
 * its sheet, press a button and let the returned future settle. The future stays open while a
 * sheet waits for the user, so a test has to answer or close the sheet first. Its result is the
 * sender's address when the user jumps to the message, and empty when the sheet is just closed,
 * the import fails or the vault is opened.
 */
#include "app/generated/app_localizations.h"
#include "app/models/file_task.h"
#include "app/ui/chat/qvf_import.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using qvtest::await;
using qvtest::ChatImportFixture;
using qvtest::s;
using qvtest::settles;

namespace {

// A file that cannot be opened reads as empty, just like an empty one. Comparing with non-empty
// bytes therefore also proves that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. A failed check here marks the test as failed but returns only
// from this helper, so the calling test runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The sheet's "Decrypt to folder…" once the import sheet shows.
bool chooseDecrypt(ChatImportFixture& t)
{
    // The button is pressed only if the sheet appeared, so false can mean that either one was
    // missing.
    return t.sheet("IntakeSheet") && t.press(t.texts()->qvfDecryptAction());
}

} // namespace

class QvfImportTest final : public QObject
{
    Q_OBJECT

private slots:
    void aFileForSomeoneElseCannotBeDecrypted()
    {
        ChatImportFixture t;
        // Carol is the only recipient, so alice, who imports the file, has no way to decrypt it.
        const QString path = t.x.sealedFile(t.x.bob, {t.x.carol.address()}, QByteArray("for carol"));
        auto done = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(t.context(), t.texts()->decryptFailedDetails()); }));
        QVERIFY(t.press(t.texts()->closeLabel()));
        QVERIFY(settles(done));
        QCOMPARE(done.result(), std::nullopt);
        QVERIFY(t.x.summaries().isEmpty());
    }

    void aFileThatIsNoSealedFileFailsToOpen()
    {
        ChatImportFixture t;
        const QString path = t.x.f.dir.filePath(s("notes.qvf"));
        writeAll(path, QByteArray("QVF1 but nothing after it"));
        // Created before the import starts, so that the line about the failed read is captured.
        qvtest::CapturedLog log;
        auto done = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(t.context(), t.texts()->fileOpenFailed()); }));
        QVERIFY(!log.linesStartingWith(app::kQvfReadFailedLine).isEmpty());
        QVERIFY(t.press(t.texts()->closeLabel()));
        QVERIFY(settles(done));
        QCOMPARE(done.result(), std::nullopt);
    }

    void theSameFileTwiceJumpsToTheFirstMessage()
    {
        ChatImportFixture t;
        const QString bob = t.x.bob.address();
        const QString path = t.x.sealedFile(t.x.bob, {t.x.own()}, QByteArray("report"));
        auto first = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QWidget* sheet = t.sheet("IntakeSheet");
        QVERIFY(sheet);
        const auto texts = t.texts();
        const QList<app::IntakeRow> rows = ChatImportFixture::rowsOf(sheet);
        // The checks below go by position, so a new row in between would shift them. This file has
        // no note; where there is one, its row comes last, as the vault test expects.
        QCOMPARE(rows.size(), 5); // From, To, Date, File name, Size
        QCOMPARE(rows[3], (app::IntakeRow{texts->qvfImportFileName(), s("report.txt")}));
        QCOMPARE(rows[4].first, texts->qvfImportSize());
        // Closes the sheet without choosing anything. The message is stored all the same, so
        // importing does not wait for the user's choice.
        mosswick::closeSheet(sheet);
        QVERIFY(settles(first));
        QCOMPARE(first.result(), std::nullopt);
        const QList<app::ChatMessage> stored = t.x.messagesOf(bob);
        QCOMPARE(stored.size(), 1);

        // The second import must find the message of the first: it points the highlight at that id
        // and adds neither a message nor a file.
        auto second = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QVERIFY(t.sheet("IntakeSheet"));
        QVERIFY(t.press(texts->goToMessageAction()));
        QVERIFY(settles(second));
        QCOMPARE(second.result(), std::optional(bob));
        QCOMPARE(t.highlight.pending.value(), std::optional(app::ChatHighlightRequest{stored.first().id(), bob}));
        QCOMPARE(t.x.messagesOf(bob).size(), 1);
        QCOMPARE(t.x.peerFiles(bob).size(), 1);
    }

    void aFileToOneselfGoesToTheVaultWithItsNoteTrimmed()
    {
        ChatImportFixture t;
        const QString plain = t.x.f.dir.filePath(s("plain.txt"));
        writeAll(plain, QByteArray("memo"));
        const QString path = t.x.f.dir.filePath(s("self.qvf"));
        app::QvfSealOptions options;
        // The spaces around the note are there to be trimmed: "  hi  " has to show as "hi" in the
        // sheet's last row.
        options.note = s("  hi  ");
        app::encryptQvf(plain, s("memo.txt"), path, {t.x.own()}, t.x.alice, options);

        auto done = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QWidget* sheet = t.sheet("IntakeSheet");
        QVERIFY(sheet);
        const auto texts = t.texts();
        QCOMPARE(ChatImportFixture::rowsOf(sheet).last(), (app::IntakeRow{texts->qvfImportNote(), s("hi")}));
        QVERIFY(t.press(texts->goToVaultAction()));
        QVERIFY(settles(done));
        QCOMPARE(done.result(), std::nullopt);
        QVERIFY(t.vaultRequests.pendingOpen.value().has_value());
        QVERIFY(!t.vaultRequests.pendingOpen.value()->isEmpty());
        QVERIFY(t.x.summaries().isEmpty());
    }

    void aBlockedSenderLeavesNoCopy()
    {
        ChatImportFixture t;
        // Awaited so that the block is in place before the import looks at the sender.
        await(t.x.f.store->setAddressBlocked(t.x.bob.address(), true));
        const QString path = t.x.sealedFile(t.x.bob, {t.x.own()}, QByteArray("spam"));
        auto done = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QVERIFY(
            qvtest::waitUntil([&]() { return qvtest::showsText(t.context(), t.texts()->blockedSenderRejected()); }));
        QVERIFY(t.press(t.texts()->closeLabel()));
        QVERIFY(settles(done));
        QVERIFY(t.x.peerFiles(t.x.bob.address()).isEmpty());
        QVERIFY(t.x.summaries().isEmpty());
    }

    // A damaged last chunk fails after the sheet chose a file to replace: that file
    // keeps its bytes and nothing else is left in its folder.
    void aFailedDecryptionKeepsTheChosenFile()
    {
        ChatImportFixture t;
        const QString path = t.x.sealedFile(t.x.bob, {t.x.own()}, QByteArray(5000, 'x'));
        QByteArray sealed = readAll(path);
        // Flipping one bit always changes the byte, whereas writing a fixed value could happen to
        // match it. The length stays the same, so the damage shows only when the contents are
        // decrypted.
        sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 0x01);
        writeAll(path, sealed);
        QDir target(t.x.f.dir.filePath(s("chosen")));
        QVERIFY(target.mkpath(s(".")));
        const QString existing = target.filePath(s("report.txt"));
        writeAll(existing, QByteArray("keep me"));
        t.dialogs->answer = existing;

        auto done = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QVERIFY(chooseDecrypt(t));
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(t.context(), t.texts()->decryptFailedDetails()); }));
        QVERIFY(t.press(t.texts()->closeLabel()));
        QVERIFY(settles(done));
        QCOMPARE(t.dialogs->suggestions, QStringList{s("report.txt")});
        QCOMPARE(readAll(existing), QByteArray("keep me"));
        // Hidden files are listed too, so a leftover temporary file with a dot name would be
        // noticed.
        QCOMPARE(target.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{s("report.txt")});
    }

    void aCancelledDecryptionKeepsTheChosenFile()
    {
        ChatImportFixture t;
        const QString path = t.x.sealedFile(t.x.bob, {t.x.own()}, QByteArray(300'000, 'y'));
        QDir target(t.x.f.dir.filePath(s("chosen")));
        QVERIFY(target.mkpath(s(".")));
        const QString existing = target.filePath(s("report.txt"));
        writeAll(existing, QByteArray("keep me"));
        // Already true before the worker starts, so the outcome does not depend on how fast it
        // runs.
        auto cancelled = std::make_shared<std::atomic<bool>>(true);
        auto done = app::decryptQvfInWorker(path, existing, t.x.alice, {}, cancelled);
        QVERIFY(settles(done));
        // The exception is kept in the future and thrown again here, so settling alone does not
        // reveal it.
        QVERIFY_THROWS_EXCEPTION(app::FileTaskCancelled, done.waitForFinished());
        QCOMPARE(readAll(existing), QByteArray("keep me"));
        QCOMPARE(target.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{s("report.txt")});
    }

    void decryptingToAChosenFile_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("dialog cancelled: nothing written") << false;
        QTest::newRow("chosen: written and offered") << true;
    }
    void decryptingToAChosenFile()
    {
        QFETCH(bool, choose);
        ChatImportFixture t;
        // The name stored in the file carries folder parts. The dialog must be offered only the
        // last part, "x.txt", so that the name cannot lead out of the chosen folder.
        const QString path = t.x.sealedFile(t.x.bob, {t.x.own()}, QByteArray("contents"), s("../../x.txt"));
        QDir target(t.x.f.dir.filePath(s("chosen")));
        QVERIFY(target.mkpath(s(".")));
        // Without an answer the dialog acts as cancelled, and the target folder has to stay empty.
        if (choose) {
            t.dialogs->answer = target.filePath(s("x.txt"));
        }
        auto done = app::importQvf(t.context(), t.services(), t.x.alice, path);
        QVERIFY(chooseDecrypt(t));
        if (choose) {
            // The file-saved sheet offers the written file; it goes without a choice.
            mosswick::KitButton* open = nullptr;
            QVERIFY(qvtest::waitUntil([&]() {
                return (open = qvtest::visibleButton(t.context(), t.texts()->mediaOpenAction())) != nullptr;
            }));
            // The button stands in for the sheet that contains it. The import's future settles
            // only after this sheet is gone.
            mosswick::closeSheet(open);
        }
        QVERIFY(settles(done));
        QCOMPARE(t.dialogs->suggestions, QStringList{s("x.txt")});
        QCOMPARE(target.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 choose ? QStringList{s("x.txt")} : QStringList());
        if (choose) {
            QCOMPARE(readAll(target.filePath(s("x.txt"))), QByteArray("contents"));
        }
    }
};

QV_TEST_CLASS(QvfImportTest)
#include "qvf_import_test.moc"
