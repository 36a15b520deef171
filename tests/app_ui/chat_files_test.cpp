/*
 * Runs the file operations of a conversation over real stores and real sealing: sealing picked,
 * dropped or captured files, offering them to the companion, and passing sealed files on to the
 * clipboard or the vault. FilesFixture assembles the services and answers from its own fields
 * where a user, a companion or a cloud download would. A test sets those fields, starts an
 * operation, presses the buttons it needs while the future is pending, and waits for it to settle.
 * It then compares the stored messages with the sealed files in the peer's folder, because the two
 * must agree after success, failure and cancellation alike.
 */
#include "app/ui/chat/chat_files.h"

#include "app/models/chat_message.h"
#include "app/services/file_digest.h"
#include "app/services/vault_notes.h"
#include "app/ui/chat/chat_style.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/app_ui/scripted_cloud_placeholders.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/text_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSemaphore>
#include <QTest>

using qvtest::ChatImportFixture;
using qvtest::s;
using qvtest::settles;

namespace {

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too, since a truncated source would make later size and
    // content checks misleading.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("writeAll: cannot write");
    }
}

// The real stores and sealing in a fresh folder, a shown window, the vault's
// incoming items, a scripted picker and a companion that answers what the test says.
struct FilesFixture
{
    ChatImportFixture t;
    app::VaultIncoming incoming;
    qvtest::ScriptedPlaceholders placeholders;
    std::optional<app::OutgoingPushResult> companion; // none: no client
    QStringList offered;
    std::optional<QString> pickerAnswer;
    QStringList opened;
    app::CloudFileOpener cloudOpener = [](const QString&) {};

    // Builds a new set on each call. The picker and cloud callbacks read the fixture's fields when
    // they run, but `companion` decides here whether offerFile exists at all, so it must be set
    // before the operation starts.
    [[nodiscard]] app::ChatFileServices services()
    {
        app::ChatFileServices services{
            t.services(), incoming, app::ChatSearchServices{*t.x.chats, *t.x.f.store, t.x.f.flags, t.x.vault.get()},
            t.x.f.clock};
        services.pickRecipient = [this](QWidget*, const app::IdentityKeys&) {
            return QtFuture::makeReadyFuture(pickerAnswer);
        };
        if (companion) {
            services.offerFile = [this](const QString& file, const QString&, const QString& name) {
                // Path and name are joined into one string, so a single comparison covers both
                // arguments and the number of offers.
                offered << file + u'|' + name;
                return QtFuture::makeReadyFuture(*companion);
            };
        }
        services.placeholders = &placeholders;
        services.openCloudFile = [this](const QString& path) { cloudOpener(path); };
        return services;
    }
    [[nodiscard]] app::OpenChatAndWait openChat()
    {
        // Opening is only recorded and finishes at once, so an operation that waits for the
        // conversation goes straight on.
        return [this](const QString& peer) {
            opened << peer;
            return QtFuture::makeReadyFuture();
        };
    }

    [[nodiscard]] QString bob() const { return t.x.bob.address(); }
    [[nodiscard]] QWidget* context() const { return t.context(); }
    [[nodiscard]] std::shared_ptr<const app::AppLocalizations> texts() const { return t.texts(); }

    [[nodiscard]] QString plainFile(const QString& name, const QByteArray& bytes = QByteArray("hello world"))
    {
        const QString path = t.x.f.dir.filePath(name);
        writeAll(path, bytes);
        return path;
    }
    [[nodiscard]] QList<app::ChatMessage> files(const QString& peer)
    {
        QList<app::ChatMessage> out;
        // Keeps the stored order, which lets a test check that several files were sealed in the
        // order they were given. Incoming files and plain texts are left out.
        for (const app::ChatMessage& m : t.x.messagesOf(peer)) {
            if (m.isFile() && m.outgoing()) {
                out << m;
            }
        }
        return out;
    }

    // Seals without the question; the progress sheet closes by itself unless a row failed.
    QFuture<void> seal(const QStringList& paths, app::EncryptOptions options = {.confirm = false})
    {
        QList<app::SourceEntry> entries;
        for (const QString& path : paths) {
            // No display name is given, so the message takes its name from the path.
            entries << app::SourceEntry{std::nullopt, path};
        }
        return app::encryptFilesFor(context(), services(), entries, t.x.alice, bob(), s("Bob"), options);
    }
    [[nodiscard]] bool shows(const QString& text) const
    {
        // Waits for the text to appear. To check that a text is absent, the tests call
        // qvtest::showsText directly, which looks once and does not use up the whole waiting time.
        return qvtest::waitUntil([&]() { return qvtest::showsText(context(), text); });
    }
};

} // namespace

class ChatFilesTest final : public QObject
{
    Q_OBJECT

private slots:
    // -- The question

    void theQuestionNamesOneFileOrCountsSeveral_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void theQuestionNamesOneFileOrCountsSeveral()
    {
        QFETCH(int, count);
        FilesFixture f;
        QStringList paths{f.plainFile(s("report.pdf"))};
        if (count == 2) {
            paths << f.plainFile(s("notes.txt"));
        }
        // The empty options replace seal()'s own default of confirm = false, so the question is
        // asked here.
        auto done = f.seal(paths, {});
        const auto texts = f.texts();
        QVERIFY(f.shows(count == 1 ? texts->encryptFileQuestion() : texts->encryptFilesQuestion()));
        QVERIFY(f.shows(count == 1 ? texts->encryptFileMessage(s("report.pdf"), s("Bob"))
                                   : texts->encryptFilesMessage(2, s("Bob"))));
        QVERIFY(f.t.press(texts->noLabel()));
        QVERIFY(settles(done));
        // Declining must leave neither a message nor a sealed file, and one can exist without the
        // other, so both are checked.
        QVERIFY(f.files(f.bob()).isEmpty());
        QVERIFY(f.t.x.peerFiles(f.bob()).isEmpty());
    }

    void theQuestionIsSkippedWhenAskedNotTo_data()
    {
        QTest::addColumn<bool>("preference");
        QTest::newRow("preference") << true;
        QTest::newRow("confirm false") << false;
    }
    void theQuestionIsSkippedWhenAskedNotTo()
    {
        QFETCH(bool, preference);
        FilesFixture f;
        if (preference) {
            f.t.x.f.flags.setSkipEncryptFileConfirm();
        }
        // Each row leaves one reason to skip. With the preference set, confirm is true and the
        // setting alone suppresses the question; in the other row the setting is untouched and
        // confirm is false.
        auto done = f.seal({f.plainFile(s("a.txt"))}, {.confirm = preference});
        QVERIFY(settles(done));
        QCOMPARE(f.files(f.bob()).size(), 1);
    }

    void dontShowAgainIsKeptOnlyWithYes_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void dontShowAgainIsKeptOnlyWithYes()
    {
        QFETCH(bool, yes);
        FilesFixture f;
        auto done = f.seal({f.plainFile(s("a.txt"))}, {});
        QAbstractButton* box = nullptr;
        // The question opens asynchronously, so the box may be missing or still hidden at first.
        // The lambda stores the pointer that is used after the wait.
        QVERIFY(qvtest::waitUntil([&]() {
            box = f.context()->findChild<QAbstractButton*>(s("dontShowAgain"));
            return box && box->isVisible();
        }));
        QCOMPARE(box->accessibleName(), f.texts()->dontShowAgain());
        box->click();
        QVERIFY(f.t.press(yes ? f.texts()->yesLabel() : f.texts()->noLabel()));
        QVERIFY(settles(done));
        // Ticking the box alone stores nothing. If "no" kept it as well, later files would be
        // sealed without a question by a user who had just declined.
        QCOMPARE(f.t.x.f.flags.skipEncryptFileConfirm(), yes);
        QCOMPARE(f.files(f.bob()).size(), yes ? 1 : 0);
    }

    // -- Sealing

    void aStoredFileIsTheSealedFileAsWritten()
    {
        FilesFixture f;
        auto done = f.seal({f.plainFile(s("report.pdf"), QByteArray(300000, 'x'))});
        QVERIFY(settles(done));
        const QList<app::ChatMessage> stored = f.files(f.bob());
        QCOMPARE(stored.size(), 1);
        const app::ChatMessage& m = stored.first();
        QCOMPARE(m.fileName(), std::optional(s("report.pdf")));
        // The size is that of the plain file. The sealed file on disk has a different length, so
        // it must not be taken from there.
        QCOMPARE(m.fileSize(), std::optional<std::int64_t>(300000));
        // No companion is set, so nobody has taken the file yet and it waits to be handed over.
        QVERIFY(m.awaitsHandoff());
        const QString sealed = f.t.x.archive->resolveQvf(f.bob(), *m.qvfName());
        // The digest covers the sealed bytes on disk, not the plain content, so it can be checked
        // without opening the file.
        QCOMPARE(m.armorSha(), qvtest::await(app::fileSha256(sealed)));
        // Sealed for the contact and for the user.
        QCOMPARE(app::readQvfInfo(sealed, f.t.x.bob).name, s("report.pdf"));
        // The user can open the file too, but only Bob is listed as a recipient.
        QCOMPARE(app::readQvfInfo(sealed, f.t.x.alice).to, std::optional(QStringList{f.bob()}));
    }

    void droppedFilesImportTheSealedOneAndSealTheOthers()
    {
        FilesFixture f;
        const QString carol = f.t.x.carol.address();
        // Sealed by Carol for this user, so it has to be recognised by its content and imported,
        // although it was dropped into Bob's conversation together with two plain files.
        const QString incoming = f.t.x.sealedFile(f.t.x.carol, {f.t.x.own()}, QByteArray("from carol"));
        auto done = app::handleDroppedFiles(f.context(), f.services(), f.t.x.alice, f.openChat(),
                                            {incoming, f.plainFile(s("a.txt")), f.plainFile(s("b.txt"))}, f.bob(),
                                            s("Bob"));
        // The sealed file is dealt with first. Its intake sheet must be answered before the
        // question about the two plain files appears, so these presses cannot be swapped.
        QVERIFY(f.t.sheet("IntakeSheet"));
        QVERIFY(f.t.press(f.texts()->goToMessageAction()));
        QVERIFY(f.t.press(f.texts()->yesLabel()));
        QVERIFY(settles(done));
        QCOMPARE(f.opened, QStringList{carol});
        QCOMPARE(f.t.x.messagesOf(carol).size(), 1);
        const QList<app::ChatMessage> sealed = f.files(f.bob());
        // The plain files still go to Bob, although the import opened Carol's conversation in
        // between.
        QCOMPARE(sealed.size(), 2);
        QCOMPARE(sealed[0].fileName(), std::optional(s("a.txt")));
        QCOMPARE(sealed[1].fileName(), std::optional(s("b.txt")));
    }

    void aFileGoneBeforeItsTurnFailsItsRowAndTheRestGoOn()
    {
        FilesFixture f;
        // The path is only named and never written, so opening it fails when its turn comes, after
        // a.txt has been sealed.
        const QString gone = f.t.x.f.dir.filePath(s("gone.txt"));
        auto done = f.seal({f.plainFile(s("a.txt")), gone, f.plainFile(s("c.txt"))});
        QVERIFY(f.shows(f.texts()->fileOpenFailed()));
        QVERIFY(f.shows(f.texts()->encryptedCountOfTotal(2, 3)));
        // A failed row keeps the progress sheet open so that the user can read it. Without this
        // press the operation would not finish.
        QVERIFY(f.t.press(f.texts()->closeLabel()));
        QVERIFY(settles(done));
        QCOMPARE(f.files(f.bob()).size(), 2);
    }

    void aFailedSealingFailsItsRowAndLeavesNothingBehind()
    {
        FilesFixture f;
        // Has to exist before the sealing starts, or the failure line would be missed.
        const qvtest::CapturedLog log;
        // A folder opens but does not read.
        const QString folder = f.t.x.f.dir.filePath(s("folder.bin"));
        QVERIFY(QDir().mkpath(folder));
        auto done = f.seal({folder, f.plainFile(s("b.txt"))});
        QVERIFY(qvtest::waitUntil([&]() {
            for (const auto* view : f.context()->findChildren<mosswick::TextView*>()) {
                // Only the beginning is compared, because the detail that follows depends on the
                // system's error. Formatting the message with an empty detail gives that
                // beginning.
                if (view->isVisible() && view->text().startsWith(f.texts()->encryptionError(QString()))) {
                    return true;
                }
            }
            return false;
        }));
        QVERIFY(f.t.press(f.texts()->closeLabel()));
        QVERIFY(settles(done));
        QCOMPARE(log.linesStartingWith(app::kEncryptFailedLine).size(), 1);
        const QList<app::ChatMessage> stored = f.files(f.bob());
        QCOMPARE(stored.size(), 1);
        // The folder holds exactly the file that b.txt's message refers to, so the failed attempt
        // left no partial file beside it.
        QCOMPARE(f.t.x.peerFiles(f.bob()), QStringList{*stored.first().qvfName()});
    }

    // The second file is a placeholder whose download the test holds while it cancels.
    void cancellingDuringTheSecondLeavesTheFirstStoredAndTheThirdUntouched()
    {
        FilesFixture f;
        const QString first = f.plainFile(s("a.txt"));
        const QString second = f.plainFile(s("b.txt"));
        const QString third = f.plainFile(s("c.txt"));
        // Marks the file as not yet downloaded, so the sealing has to call the cloud opener before
        // it can read it.
        f.placeholders.dataless << second;
        // The flag is atomic and shared because the opener runs on another thread, while this one
        // keeps clicking. The lambda holds its own references, so both objects live as long as it
        // does.
        auto entered = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<QSemaphore>();
        f.cloudOpener = [entered, release](const QString&) {
            entered->store(true);
            release->acquire();
        };
        auto done = f.seal({first, second, third});
        // Once the opener has been entered, a.txt is finished and the second file is in progress.
        // Cancelling earlier could hit the first file.
        QVERIFY(qvtest::waitUntil([&]() { return entered->load(); }));
        auto* cancel = f.context()->findChild<mosswick::SecondaryButton*>(s("fileTaskCancel"));
        QVERIFY(cancel);
        cancel->body()->click();
        QVERIFY(f.shows(f.texts()->vaultBatchCancelQuestion()));
        QVERIFY(f.t.press(f.texts()->yesLabel()));
        // Released only after the cancellation was confirmed, so the sealing finds it when the
        // download returns. In the other order b.txt might be stored first.
        release->release();
        QVERIFY(settles(done));
        const QList<app::ChatMessage> stored = f.files(f.bob());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().fileName(), std::optional(s("a.txt")));
        // One sealed file for one message: the cancelled second file left nothing in the folder.
        // The sources are checked next, since cancelling must not touch the user's own files.
        QCOMPARE(f.t.x.peerFiles(f.bob()), QStringList{*stored.first().qvfName()});
        QVERIFY(QFileInfo::exists(second));
        QVERIFY(QFileInfo::exists(third));
    }

    // A capture is a temporary copy: gone however the operation ends; the user's own file stays.
    void aCaptureIsDeletedWhateverHappensAPickedFileNever_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("capture");
        QTest::addColumn<bool>("kept");
        QTest::newRow("capture sealed") << s("sealed") << true << false;
        QTest::newRow("capture failed") << s("failed") << true << false;
        QTest::newRow("capture declined") << s("declined") << true << false;
        QTest::newRow("picked sealed") << s("sealed") << false << true;
        QTest::newRow("picked failed") << s("failed") << false << true;
        QTest::newRow("picked declined") << s("declined") << false << true;
    }
    void aCaptureIsDeletedWhateverHappensAPickedFileNever()
    {
        // Three outcomes are crossed with two kinds of source. `kept` depends on the kind alone,
        // which is the rule being tested.
        QFETCH(QString, outcome);
        QFETCH(bool, capture);
        QFETCH(bool, kept);
        FilesFixture f;
        const QString source = f.plainFile(s("capture_1.jpg"));
        // A peer that is no address fails the operation.
        const QString peer = outcome == s("failed") ? s("qv1notanaddress") : f.bob();
        const bool ask = outcome == s("declined");
        // A capture goes through encryptFileFor, which takes charge of the temporary copy and has
        // to delete it. Picked paths go through encryptFilesFor, which only reads them.
        QFuture<void> done = capture ? app::encryptFileFor(f.context(), f.services(), f.t.x.alice, s("photo.jpg"),
                                                           peer, s("Bob"), source, ask)
                                     : app::encryptFilesFor(f.context(), f.services(), {{std::nullopt, source}},
                                                            f.t.x.alice, peer, s("Bob"), {.confirm = ask});
        if (ask) {
            QVERIFY(f.t.press(f.texts()->noLabel()));
        }
        // Settling means that the future has finished, whether with success or with an error, so
        // one check serves the failed rows as well.
        QVERIFY(settles(done));
        QCOMPARE(QFileInfo::exists(source), kept);
    }

    void aFailedStoreLeavesNoSealedFileBehind()
    {
        FilesFixture f;
        // The conversation's stored value cannot be replaced: a folder stands where it goes.
        QVERIFY(QDir().mkpath(f.t.x.f.pathOf(app::ProfileSlot::main, app::kChatMessagesKeyPrefix.toString() + f.bob())));
        auto done = f.seal({f.plainFile(s("a.txt")), f.plainFile(s("b.txt"))});
        QVERIFY(settles(done));
        QVERIFY(done.isValid());
        bool failed = false;
        try {
            // waitForFinished() rethrows an error stored in the future. settles() returned true
            // above although the operation failed, so this is what tells the two apart.
            done.waitForFinished();
        } catch (const base::Error&) {
            failed = true;
        }
        QVERIFY(failed);
        // Sealing worked and storing the message did not. The sealed file has to be taken back, or
        // it would remain in the folder without a message that refers to it.
        QVERIFY(f.t.x.peerFiles(f.bob()).isEmpty());
    }

    // -- Routing and the companion

    void outsideAConversationThePickerChoosesWhere_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("vault root") << s("vault-root");
        QTest::newRow("vault") << s("vault");
        QTest::newRow("contact") << s("bob");
    }
    void outsideAConversationThePickerChoosesWhere()
    {
        QFETCH(QString, answer);
        FilesFixture f;
        f.t.x.f.flags.setSkipEncryptFileConfirm();
        // The two vault answers are fixed words, while a contact is given by address, so "bob" is
        // translated before the picker returns it.
        f.pickerAnswer = answer == s("bob") ? f.bob() : answer;
        const QString file = f.plainFile(s("a.txt"));
        auto routed = app::routeDroppedFilesOutsideChat(f.context(), f.services(), f.t.x.alice, f.openChat(), {file});
        QVERIFY(settles(routed));
        // True says that the files went to the vault. For a contact the result is false, and the
        // function has already opened the conversation and sealed the file.
        QCOMPARE(routed.result(), answer != s("bob"));
        if (answer == s("bob")) {
            QCOMPARE(f.opened, QStringList{f.bob()});
            QCOMPARE(f.files(f.bob()).size(), 1);
            QVERIFY(!f.incoming.items());
            return;
        }
        // The vault only receives a notice of the waiting file here. Nothing is sealed or copied
        // by the routing itself.
        QVERIFY(f.incoming.items());
        const app::VaultIncomingItem item = f.incoming.items()->first();
        QCOMPARE(item.path, file);
        QCOMPARE(item.label, s("a.txt"));
        // The path is the user's own file and must not be deleted after saving, unlike the staged
        // copy of a message.
        QVERIFY(!item.tempCopy);
        // The two answers set different flags: "vault-root" asks to open the root, "vault" asks to
        // save at once. Each row also checks that the other flag stays unset.
        QCOMPARE(f.incoming.openRoot(), answer == s("vault-root"));
        QCOMPARE(f.incoming.saveNow(), answer == s("vault"));
        QVERIFY(f.opened.isEmpty());
    }

    void theCompanionsAnswerDecidesTheMessagesState_data()
    {
        QTest::addColumn<int>("answer"); // 0 accepted, 1 no_chat, 2 rejected, 3 no client
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("accepted") << 0 << true << QString();
        QTest::newRow("no chat") << 1 << false << s("noChat");
        QTest::newRow("rejected") << 2 << false << s("rejected");
        QTest::newRow("no client") << 3 << false << QString();
    }
    void theCompanionsAnswerDecidesTheMessagesState()
    {
        QFETCH(int, answer);
        QFETCH(bool, delivered);
        QFETCH(QString, sheet);
        FilesFixture f;
        // The index is the row's `answer`. Row 3 has no entry, so `companion` stays empty and no
        // offer is made.
        const app::OutgoingPushResult answers[] = {{true, std::nullopt},
                                                   {false, s("no_chat")},
                                                   {false, s("send_error")}};
        if (answer < 3) {
            f.companion = answers[answer];
        }
        auto done = f.seal({f.plainFile(s("a.txt"))});
        QVERIFY(settles(done));
        const QList<app::ChatMessage> stored = f.files(f.bob());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().delivered(), delivered);
        // A file is either delivered or still waiting. A refusal must leave it waiting, so that it
        // can be handed over by hand later.
        QCOMPARE(stored.first().awaitsHandoff(), !delivered);
        if (answer < 3) {
            // The companion gets the sealed file under its stored name, not the plain file.
            // Comparing the whole list also shows that it was offered only once.
            QCOMPARE(f.offered, QStringList{f.t.x.archive->resolveQvf(f.bob(), *stored.first().qvfName()) + u'|' +
                                            *stored.first().qvfName()});
        }
        const auto texts = f.texts();
        if (sheet == s("noChat")) {
            QVERIFY(f.shows(texts->parluneNoChatWithPeer()));
        } else if (sheet == s("rejected")) {
            QVERIFY(f.shows(texts->parlunePushRejected()));
        } else {
            // Lets queued events run first, so that a wrongly shown notice has a chance to appear
            // before its absence is checked.
            QCoreApplication::processEvents();
            QVERIFY(!qvtest::showsText(f.context(), texts->parluneNoChatWithPeer()));
            QVERIFY(!qvtest::showsText(f.context(), texts->parlunePushRejected()));
        }
    }

    // -- Sealed files in conversations

    void copyingHandsOverOncePendingOutgoingFilesOnly()
    {
        FilesFixture f;
        QVERIFY(settles(f.seal({f.plainFile(s("report.pdf"))})));
        app::ChatMessage message = f.files(f.bob()).first();
        auto copied = app::copyQvfToClipboard(f.context(), f.services(), message, f.bob());
        QVERIFY(settles(copied));
        QVERIFY(copied.result());
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data && data->hasUrls());
        const QString copy = data->urls().first().toLocalFile();
        // The copy is named after the original file, while the folder named by the message id
        // keeps equal names from different messages apart.
        QCOMPARE(copy, QDir(mosswick::appTempDir()).filePath(s("qv_handoff/") + message.id() + s("/report.pdf.qvf")));
        // Some file managers read this format instead of the plain list of addresses: the action
        // on the first line, then the encoded file address.
        QCOMPARE(QString::fromUtf8(data->data(app::kCopiedFilesMime.toString())),
                 s("copy\n") + QString::fromUtf8(QUrl::fromLocalFile(copy).toEncoded()));
        // Marking is a separate call after the copy. Handed over does not mean delivered, so the
        // second flag has to stay false.
        QVERIFY(settles(app::markQvfHandedOff(f.services(), f.bob(), message)));
        message = f.files(f.bob()).first();
        QVERIFY(message.handedOff());
        QVERIFY(!message.delivered());
        // The second call gets a message that is already marked and must change nothing, which the
        // comparison of the whole message shows.
        QVERIFY(settles(app::markQvfHandedOff(f.services(), f.bob(), message)));
        QCOMPARE(f.files(f.bob()).first(), message);
    }

    void handOffCopiesStayInTheirMessagesFolders_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("plain") << s("1700000000000-12") << s("report.pdf") << s("1700000000000-12/report.pdf.qvf");
        QTest::newRow("same name") << s("1700000000000-13") << s("report.pdf") << s("1700000000000-13/report.pdf.qvf");
        // Only the last part of the name is used, so the steps upwards disappear and the copy
        // stays in folder 1-1.
        QTest::newRow("climbing name") << s("1-1") << s("../../x.pdf") << s("1-1/x.pdf.qvf");
        QTest::newRow("dotted climb") << s("1-2") << s("a.b/../../c") << s("1-2/c.qvf");
        // A name can be cut down to its last part, but an id has to identify the message. One with
        // a separator is therefore refused with nullopt instead of being shortened to an id that
        // might belong to another message.
        QTest::newRow("climbing id") << s("../1") << s("a.pdf") << QString();
        QTest::newRow("slash id") << s("a/b") << s("a.pdf") << QString();
    }
    void handOffCopiesStayInTheirMessagesFolders()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        app::ChatMessage message(app::ChatMessage::Init{.id = id, .fileName = name, .qvfName = s("x.qvf")});
        const std::optional<QString> path = app::handoffCopyPath(s("/tmp/qv"), message);
        if (expected.isEmpty()) {
            QVERIFY(!path);
        } else {
            QCOMPARE(path, std::optional(s("/tmp/qv/qv_handoff/") + expected));
        }
    }

    void aMissingSealedFileIsToldAndNotMarked()
    {
        FilesFixture f;
        QVERIFY(settles(f.seal({f.plainFile(s("report.pdf"))})));
        const app::ChatMessage message = f.files(f.bob()).first();
        // Removed behind the store's back: the message still refers to a file that no longer
        // exists.
        QVERIFY(QFile::remove(f.t.x.archive->resolveQvf(f.bob(), *message.qvfName())));
        auto menu = app::chatFileMenuItems(f.context(), f.services(), f.t.x.alice, message, f.bob());
        // The menu is built from the message and does not look at the disk, so its entries are
        // there as usual and the loss is reported when one is used.
        QCOMPARE(menu.size(), 3);
        QCOMPARE(menu[2]->label(), f.texts()->showInFolder());
        QVERIFY(!app::revealQvf(f.context(), f.services(), message, f.bob()));
        QVERIFY(f.shows(f.texts()->fileMissingOnDevice()));
        // A failed attempt must not count as a handover, or the file would no longer be shown as
        // waiting.
        QVERIFY(f.files(f.bob()).first().awaitsHandoff());
        // The items were never given to a menu, so the test owns and deletes them.
        qDeleteAll(menu);
    }

    void theVaultsStagingNameKeepsOnlyAPlainExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << s("notes") << s("qv_to_vault_7-1");
        // The ending is kept in lower case, so report.PDF gives .pdf. An ending of 11 letters or
        // one with a space is dropped entirely, not shortened or repaired.
        QTest::newRow("pdf") << s("report.PDF") << s("qv_to_vault_7-1.pdf");
        QTest::newRow("long") << s("a.abcdefghijk") << s("qv_to_vault_7-1");
        QTest::newRow("odd") << s("a.p df") << s("qv_to_vault_7-1");
    }
    void theVaultsStagingNameKeepsOnlyAPlainExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const app::ChatMessage message(app::ChatMessage::Init{.id = s("7-1"), .fileName = name, .qvfName = s("x.qvf")});
        QCOMPARE(app::vaultStagingName(message), std::optional(expected));
    }

    void stagingForTheVaultKeepsTheMessageUntilTheVaultSaves()
    {
        FilesFixture f;
        // The name has no ending, so the staged file is expected to be called by the prefix and
        // the message id alone.
        QVERIFY(settles(f.seal({f.plainFile(s("notes"), QByteArray("my notes"))})));
        const app::ChatMessage message = f.files(f.bob()).first();
        auto staged = app::stageMessageForVault(f.context(), f.services(), f.t.x.alice, message, f.bob());
        QVERIFY(settles(staged));
        QVERIFY(staged.result());
        QVERIFY(f.incoming.items());
        const app::VaultIncomingItem item = f.incoming.items()->first();
        QCOMPARE(QFileInfo(item.path).fileName(), s("qv_to_vault_") + message.id());
        // Staging writes an opened copy for the vault to take over. The flag tells the vault that
        // this file is temporary, in contrast to a file the user dropped.
        QVERIFY(item.tempCopy);
        QCOMPARE(item.label, s("notes"));
        QFile staging(item.path);
        QVERIFY(staging.open(QIODevice::ReadOnly));
        QCOMPARE(staging.readAll(), QByteArray("my notes"));
        QCOMPARE(f.files(f.bob()).size(), 1);
        // The message is deleted only by this callback, after the vault has saved the content.
        // Deleting it during staging would lose the file if the user gave up before saving.
        QVERIFY(settles(item.onSaved()));
        QVERIFY(f.files(f.bob()).isEmpty());
        f.incoming.clear();
    }

    void theCardNamesSenderAndRecipientByDirection()
    {
        FilesFixture f;
        QVERIFY(settles(f.seal({f.plainFile(s("report.pdf"))})));
        const app::ChatMessage outgoing = f.files(f.bob()).first();
        // Built by hand and never stored. It has no size, which also covers the card without a
        // size row.
        const app::ChatMessage incoming(app::ChatMessage::Init{
            .id = s("9-9"), .outgoing = false, .at = outgoing.at(), .fileName = s("in.pdf"), .qvfName = s("y.qvf")});
        const auto texts = f.texts();
        for (const app::ChatMessage& message : {outgoing, incoming}) {
            auto closed = app::showChatFileCard(f.context(), f.services(), {}, f.t.x.alice, message, f.bob());
            QWidget* card = f.t.sheet("chatFileCard");
            QVERIFY(card);
            QStringList rows;
            // Each row is flattened to "title=value", so the position, the title and the value are
            // checked in one comparison.
            for (auto* row : card->findChildren<mosswick::SettingsListRow*>(s("ChatFileCardRow"))) {
                rows << row->options().title + u'=' + row->options().value.value_or(QString());
            }
            const QString you = texts->qvfSenderYou();
            // No contacts are passed to the card either, so both sides derive the peer's title
            // from the address alone.
            const QString peer = app::chatTitle({}, f.bob());
            // The sender's row comes first for either direction. Only the values change places: an
            // outgoing file goes from the user to the peer, an incoming one the other way.
            QCOMPARE(rows.at(0), texts->qvfImportFrom() + u'=' + (message.outgoing() ? you : peer));
            QCOMPARE(rows.at(1), texts->qvfImportTo() + u'=' + (message.outgoing() ? peer : you));
            QVERIFY(rows.contains(texts->qvfImportFileName() + u'=' + *message.fileName()));
            // The size row must be left out when the size is unknown, rather than shown empty or
            // as zero.
            QCOMPARE(rows.join(u'\n').contains(texts->qvfImportSize()), message.fileSize().has_value());
            QVERIFY(!rows.join(u'\n').contains(texts->qvfImportNote()));
            // The card's future finishes only when its sheet closes. It is waited for here so that
            // the first card is gone before the next one is looked up by the same name.
            mosswick::closeSheet(card);
            QVERIFY(settles(closed));
        }
    }
};

QV_TEST_CLASS(ChatFilesTest)
#include "chat_files_test.moc"
