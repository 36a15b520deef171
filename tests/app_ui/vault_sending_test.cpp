/*
 * Runs the vault's send, open, play, export and capture flows from end to end and checks what they
 * leave in the stores, the conversation and the private temporary folder. SendFixture joins real
 * stores to scripted edges: the recipient picker, the companion's answer, the file manager and the
 * media players. The service bundles it builds refer back to it, so it must outlive any flow that
 * a test has started. Tests set the scripted answers first, start a flow directly or by tapping a
 * card, wait for its future, then compare the ordered event log, Bob's messages and a listing of
 * temporary files taken beforehand.
 */
#include "app/crypto/envelope.h"
#include "app/crypto/envelope_parse.h"
#include "app/models/chat_message.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/chat/audio_play_chip.h"
#include "app/ui/chat/chat_files.h"
#include "app/ui/vault/vault_files.h"
#include "app/ui/vault/vault_media.h"
#include "app/ui/vault/vault_record_card.h"
#include "app/ui/vault/vault_record_menus.h"
#include "app/ui/vault/vault_record_share.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_media_player.h"
#include "tests/support/test_main.h"

#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"

#include <QDir>
#include <QPromise>
#include <QTest>
#include <QTimer>

using qvtest::s;
using qvtest::settles;

namespace {

// A file that can't be opened reads as an empty array, so a comparison with the expected content
// fails instead of stopping the run.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, since callers pass paths such as `plain/F1` whose folder may not
// exist yet. Failure ends the process: a QVERIFY here would leave this helper alone and let the
// test carry on with half a setup.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too, so no test works on truncated content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("writeAll: cannot write");
    }
}

// What lies in the private temporary folder, by name.
QStringList tempFiles()
{
    // Hidden files are listed so that a copy with a leading dot is counted too. QDir sorts by name
    // unless told otherwise, which lets a listing from before a flow be compared directly with one
    // from after it.
    return QDir(mosswick::appTempDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A camera that is ready at once and writes a small picture when asked.
class FakeCamera final : public app::CaptureDevice
{
public:
    // The signal waits for the next pass of the event loop, so a listener connected right after
    // `start` still hears it. With `this` as the timer's context, a camera destroyed first emits
    // nothing.
    void start(app::VideoFrameView*) override
    {
        QTimer::singleShot(0, this, [this]() { emit ready(); });
    }
    void takePhoto(const QString& file) override
    {
        // The file must be on disk before the signal goes out, because a directly connected
        // listener runs inside `emit` and may read or delete it at once.
        writeAll(file, "picture");
        emit captured(file);
    }
    // Nothing is written yet; the path is kept for `stopRecording`, which creates the file and
    // reports it.
    void startRecording(const QString& file) override { _file = file; }
    void stopRecording() override
    {
        writeAll(_file, "film");
        emit captured(_file);
    }

private:
    QString _file;
};

// The real stores and sealing of Alice's profile in a fresh folder, a shown window,
// a scripted picker, a fake companion, fake players and the vault's own services.
struct SendFixture
{
    // Declared first because `clipboard` is built from the vault and clock inside it. Members are
    // destroyed in reverse order, so this one also outlives everything below that refers to it.
    qvtest::ChatImportFixture t;
    app::VaultIncoming incoming;
    app::ChatNav chatNav;
    app::VaultClipboard clipboard{
        *t.x.vault, [](const QString&, const QString&) { return QtFuture::makeReadyFuture(); }, t.x.f.clock};
    // The picker hook reads this when it is called, so it must be set before a send reaches the
    // picker. Left unset, the picker answers with no recipient.
    std::optional<QString> pickerAnswer;
    // One answer serves both the message push and the file offer. The hooks copy it when they are
    // called, so a change made after that has no effect on a future already handed out.
    app::OutgoingPushResult companion;
    // What happened, in order: "open <peer>", "push", "closed" (the card).
    QStringList events;
    // The paths the file manager was asked to show.
    QStringList revealed;
    // Its factory goes to the viewer and the play chip through `media()`, so `players.last()` lets
    // a test see which path was loaded.
    qvtest::FakeMediaPlayers players;

    // The slot also signals when it holds no value, for instance after a request was taken, so a
    // line is logged just for a request that is set. The lambda keeps `this`, as do the hooks
    // below, so the fixture must stay where it was built.
    SendFixture()
    {
        QObject::connect(&chatNav.pendingOpen, &app::RequestSlotSignals::changed, [this]() {
            if (chatNav.pendingOpen.value()) {
                events << s("open ") + *chatNav.pendingOpen.value();
            }
        });
    }

    [[nodiscard]] QWidget* context() const { return t.context(); }
    [[nodiscard]] QString bob() const { return t.x.bob.address(); }

    [[nodiscard]] app::ChatFileServices chatFiles()
    {
        app::ChatFileServices files{t.services(), incoming,
                                    app::ChatSearchServices{*t.x.chats, *t.x.f.store, t.x.f.flags, t.x.vault.get()},
                                    t.x.f.clock};
        // Adds nothing to `events`, unlike the push hook in `send()`. That is why a sent file is
        // expected to leave just the "open" line.
        files.offerFile = [this](const QString&, const QString&, const QString&) {
            return QtFuture::makeReadyFuture(companion);
        };
        return files;
    }
    // Replaces the three outward steps of a send: choosing the recipient, telling the companion
    // and sealing a file. The store, the conversations and the navigation stay the fixture's own,
    // so their effects can be read back.
    [[nodiscard]] app::VaultSendServices send()
    {
        app::VaultSendServices services{*t.x.f.store, *t.x.chats, chatNav, t.x.f.clock};
        services.pickRecipient = [this](QWidget*, const app::IdentityKeys&) {
            return QtFuture::makeReadyFuture(pickerAnswer);
        };
        // The returned future is also kept in `pushed`, so that a test can attach its own
        // continuation after the sender has attached one.
        services.push = [this](const QString&, const app::ChatMessage&) {
            events << s("push");
            pushed = QtFuture::makeReadyFuture(companion);
            return pushed;
        };
        // Goes through the real file encryption, so a bad peer address fails here as it would in
        // use. `chatFiles()` is called at sealing time, and the bundle therefore carries the offer
        // hook of this fixture.
        services.sealFileFor = [this](QWidget* root, const app::IdentityKeys& keys, const QString& name,
                                      const QString& peer, const QString& title, const QString& source) {
            return app::encryptFileFor(root, chatFiles(), keys, name, peer, title, source, false);
        };
        return services;
    }
    [[nodiscard]] app::VaultFileServices files() { return {*t.x.vault, *t.x.archive, t.x.f.clock, {}}; }
    [[nodiscard]] app::VaultMediaServices media()
    {
        return {*t.x.archive, *t.x.f.store,
                app::MediaViewerServices{t.x.timers, players.factory(), [](const QString&) { return true; }}};
    }
    // The reveal hook notes the path in place of starting a file manager, and the last member is a
    // fresh `send()`, so sending from a card's menu ends up in the same event log as a direct
    // send.
    [[nodiscard]] app::VaultRecordMenuServices menus()
    {
        return {*t.x.vault,
                clipboard,
                *t.x.archive,
                *t.x.f.store,
                t.x.f.clock,
                nullptr,
                [this](const QString& path) { revealed << path; },
                send()};
    }

    // The id is fixed, so two calls in one fixture would write the same record. It is in the store
    // before it is returned, and callers can compare against it directly.
    [[nodiscard]] app::VaultRecord login()
    {
        app::VaultFieldMap fields;
        fields.insert(s("site"), s("example.org"));
        fields.insert(s("login"), s("alice"));
        fields.insert(s("password"), s("hunter2"));
        return store(
            app::VaultRecord::Init{.id = s("L1"), .kind = s("login-password"), .title = s("Mail"), .fields = fields});
    }
    // A file record of `bytes` named `name`, its blob sealed to Alice.
    [[nodiscard]] app::VaultRecord fileRecord(const QString& name, const QByteArray& bytes, const QString& id = s("F1"))
    {
        const QString plain = t.x.f.dir.filePath(s("plain/") + id);
        writeAll(plain, bytes);
        qvtest::await(t.x.archive->saveVaultFile(plain, name, id));
        // With the plain source gone, content that a test reads back later must have come out of
        // the sealed blob.
        QFile::remove(plain);
        app::VaultFieldMap fields;
        fields.insert(s("name"), name);
        fields.insert(s("size"), QString::number(bytes.size()));
        return store(app::VaultRecord::Init{.id = id, .kind = s("file"), .title = name, .fields = fields});
    }
    app::VaultRecord store(app::VaultRecord::Init init)
    {
        // Both times are overwritten with the fixture's clock, whatever the caller had put in
        // `init`.
        init.createdAt = t.x.f.clock.now();
        init.updatedAt = init.createdAt;
        const app::VaultRecord record(init);
        qvtest::await(t.x.vault->upsert(record));
        return record;
    }

    // Opens the record's card with its share and media hooks; the card is returned once shown.
    [[nodiscard]] app::VaultRecordCard* card(const app::VaultRecord& record)
    {
        app::VaultRecordCardHooks hooks;
        // Captured by value in the hook below, because the hook runs on a later tap, long after
        // this function's locals are gone.
        const app::VaultRecordMenuServices shared = menus();
        hooks.share = [this, shared](QWidget* from, const app::VaultRecord& r, std::function<void()> close) {
            app::showVaultRecordShareMenu(from, shared, r, [this, close]() {
                // Logged before `close()` is called, so the line marks the moment the menu asks
                // for the card to go. Whether the card has really gone must be checked separately.
                events << s("closed");
                close();
            });
        };
        const app::VaultMediaServices m = media();
        hooks.audioChip = [m](const app::VaultRecord& r) -> QWidget* { return new app::VaultAudioPlayChip(m, r); };
        hooks.openMedia = [this, m](QWidget* from, const app::VaultRecord& r) {
            // The future is kept so that a test can wait for an opening that began inside a tap,
            // where nothing is returned to it.
            opening = app::openVaultMediaRecord(from, m, r);
        };
        app::showVaultRecordCard(context(), {*t.x.vault, t.x.f.clock, hooks}, record);
        app::VaultRecordCard* shown = nullptr;
        (void)qvtest::waitUntil([&]() {
            for (auto* c : t.window.widget->findChildren<app::VaultRecordCard*>()) {
                // The id is compared because a card closed shortly before can still be in the
                // widget tree. Without it, the second card in `mediaFromTheCard` could be mistaken
                // for the first.
                if (c->isVisible() && c->state().record().id() == record.id()) {
                    shown = c;
                }
            }
            return shown != nullptr;
        });
        return shown;
    }
    // Taps the chip or menu item with the object name, once it shows.
    [[nodiscard]] bool tap(const char* name) const
    {
        QWidget* found = nullptr;
        if (!qvtest::waitUntil([&]() {
                // Cleared on every poll, since a widget seen in the last round may have been
                // deleted while the event loop ran.
                found = nullptr;
                for (auto* w : t.window.widget->findChildren<QWidget*>(QString::fromLatin1(name))) {
                    if (w->isVisible() && w->isEnabled()) {
                        found = w;
                    }
                }
                return found != nullptr;
            })) {
            return false;
        }
        // Menu items and kit buttons are wrappers whose click belongs to an inner part, so they
        // are tried first. A plain Qt button, such as a chip, is clicked itself.
        if (auto* item = qobject_cast<mosswick::AppBottomSheetMenuItem*>(found)) {
            item->row()->click();
        } else if (auto* button = qobject_cast<mosswick::KitButton*>(found)) {
            button->body()->click();
        } else if (auto* chip = qobject_cast<QAbstractButton*>(found)) {
            chip->click();
        } else {
            return false;
        }
        return true;
    }

    // Set by the card's media hook and replaced at the next tap, so a test must settle one opening
    // before it starts another.
    QFuture<void> opening;
    QFuture<app::OutgoingPushResult> pushed;
};

} // namespace

// Each test builds its own SendFixture, so no record, event or answer passes from one to the next.
// A slot ending in `_data` fills the rows for the slot of the same name, which Qt then runs once
// per row.
class VaultSendingTest final : public QObject
{
    Q_OBJECT

private slots:
    // Sharing a login from its card: sealed for Bob with the records' meta, stored as
    // his outgoing message; the card closes, then the conversation opens, then the push.
    void aLoginSharedFromItsCardLandsInTheConversation()
    {
        SendFixture f;
        f.pickerAnswer = f.bob();
        const app::VaultRecord login = f.login();
        // Guarded because closing the sheet may delete the card. The later check accepts either
        // outcome, a card gone or one merely hidden.
        QPointer<app::VaultRecordCard> card = f.card(login);
        QVERIFY(card);
        QVERIFY(f.tap("vaultCardShare"));
        QVERIFY(f.tap("vaultSendToPeer"));
        // The whole list is compared while polling, so a wrong order or an extra event never
        // matches and ends in a timeout that prints the difference.
        QTRY_COMPARE_WITH_TIMEOUT(f.events, (QStringList{s("closed"), s("open ") + f.bob(), s("push")}), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!card || !card->isVisible(), 10000);
        const QList<app::ChatMessage> messages = f.t.x.messagesOf(f.bob());
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].outgoing());
        QVERIFY(!messages[0].delivered());
        const auto texts = f.t.texts();
        // The expected text is made with the same catalogue and locale as the window's, so the
        // check holds whatever language the test runs in.
        QCOMPARE(messages[0].text(), app::vaultRecordsText(*texts, f.context()->locale(), {login}));
        const std::optional<app::VaultRecordsMeta> meta = app::VaultRecordsMeta::parse(messages[0].meta());
        QVERIFY(meta);
        QCOMPARE(meta->records.size(), 1);
        // Bob opens it; so does Alice, always a recipient too.
        const app::EnvelopeContent opened = app::decryptEnvelope(messages[0].armored(), f.t.x.bob);
        // The sealed text and meta must equal those stored beside them, or the sender's
        // conversation would show something other than what Bob reads.
        QCOMPARE(opened.text, messages[0].text());
        QCOMPARE(opened.meta, messages[0].meta());
        QCOMPARE(app::decryptEnvelope(messages[0].armored(), f.t.x.alice).text, messages[0].text());
    }

    // What the companion makes of the push decides the sheet, shown after the
    // conversation opened; the message stays listed whatever it said.
    void theCompanionsAnswerIsToldAfterTheConversationOpened_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("sheet"); // catalogue key shown, empty: none
        // A refusal without a reason stays silent, while the same `false` with "no_chat" or
        // "send_error" brings up a sheet. The reason, not the flag alone, decides.
        QTest::newRow("no companion") << false << QString() << QString();
        QTest::newRow("no chat") << false << s("no_chat") << s("noChat");
        QTest::newRow("refused") << false << s("send_error") << s("rejected");
        QTest::newRow("taken") << true << QString() << QString();
    }
    void theCompanionsAnswerIsToldAfterTheConversationOpened()
    {
        QFETCH(bool, accepted);
        QFETCH(QString, reason);
        QFETCH(QString, sheet);
        SendFixture f;
        f.pickerAnswer = f.bob();
        // An empty cell stands for no reason at all and becomes nullopt, which differs from a
        // reason that is an empty string. Set before the send, because the push hook copies it.
        f.companion = {accepted, reason.isEmpty() ? std::nullopt : std::optional<QString>(reason)};
        auto sent = app::sendVaultRecordsToPeer(f.context(), f.send(), {f.login()});
        QVERIFY(settles(sent));
        QCOMPARE(f.events, (QStringList{s("open ") + f.bob(), s("push")}));
        // After the sending's own answer to the push.
        QVERIFY(settles(f.pushed.then(base::continuationContext(), [](const app::OutgoingPushResult&) {})));
        const auto texts = f.t.texts();
        // The navigator counts the root page as well, so a depth of 2 means one sheet and a depth
        // of 1 means none.
        const int sheets = mosswick::Navigator::rootOf(f.context()).depth() - 1;
        QCOMPARE(sheets, sheet.isEmpty() ? 0 : 1);
        if (!sheet.isEmpty()) {
            const QString shown = sheet == u"noChat" ? texts->parluneNoChatWithPeer() : texts->parlunePushRejected();
            QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(f.context(), shown), 10000);
        }
        QCOMPARE(f.t.x.messagesOf(f.bob()).size(), 1);
    }

    // File records never travel in an envelope: only files leaves nothing to send.
    void onlyFileRecordsSendNothing()
    {
        SendFixture f;
        // A recipient is ready on purpose: the empty result can then be put down to the kind of
        // record and not to a picker without an answer.
        f.pickerAnswer = f.bob();
        auto sent = app::sendVaultRecordsToPeer(f.context(), f.send(), {f.fileRecord(s("a.txt"), "plain")});
        // The notice is dismissed before the future is waited for, so the test also holds when the
        // sending ends no sooner than its notice.
        QVERIFY(f.t.press(f.t.texts()->closeLabel()));
        QVERIFY(settles(sent));
        QVERIFY(f.events.isEmpty());
        QVERIFY(f.t.x.messagesOf(f.bob()).isEmpty());
    }

    // A file record sent to Bob: sealed anew for him as an outgoing file message in
    // his opened conversation; no decrypted copy stays behind.
    void aFileRecordSentLeavesOnlyTheSealedMessage()
    {
        SendFixture f;
        f.pickerAnswer = f.bob();
        // Taken before the record is made, so that making it is covered by the comparison at the
        // end as well.
        const QStringList before = tempFiles();
        const app::VaultRecord record = f.fileRecord(s("report.pdf"), "the report");
        auto sent = app::sendVaultFileToPeer(f.context(), f.files(), f.send(), record);
        QVERIFY(settles(sent));
        QCOMPARE(f.events, QStringList{s("open ") + f.bob()});
        const QList<app::ChatMessage> messages = f.t.x.messagesOf(f.bob());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].fileName(), s("report.pdf"));
        const QStringList sealed = f.t.x.peerFiles(f.bob());
        QCOMPARE(sealed.size(), 1);
        const QString out = f.t.x.f.dir.filePath(s("bob-opens.bin"));
        // Opening with Bob's identity shows that the file was sealed for him and not just copied
        // from Alice's vault blob. The output goes to the fixture's folder, where it doesn't
        // disturb the count of temporary files.
        app::decryptQvf(QDir(f.t.x.archive->peerDir(f.bob())).filePath(sealed[0]), out, f.t.x.bob);
        QCOMPARE(readAll(out), QByteArray("the report"));
        QCOMPARE(tempFiles(), before);
    }

    // The decrypted copy goes whatever ends the send: a seal that fails (a peer no
    // key can be made for) or the screen closed while the copy is made.
    void aSendThatEndsEarlyLeavesNoCopy_data()
    {
        QTest::addColumn<bool>("closeScreen");
        QTest::newRow("seal fails") << false;
        QTest::newRow("screen closed") << true;
    }
    void aSendThatEndsEarlyLeavesNoCopy()
    {
        QFETCH(bool, closeScreen);
        SendFixture f;
        // Each row breaks the send at one point. With Bob as peer the sealing could succeed, so
        // closing the screen is what ends it; with a string that is no address, the sealing itself
        // fails.
        f.pickerAnswer = closeScreen ? f.bob() : s("qv1notanaddress");
        const QStringList before = tempFiles();
        // Three mebibytes, 3145728 bytes, give the decryption enough work for its progress to be
        // seen before it ends.
        const app::VaultRecord record = f.fileRecord(s("big.bin"), QByteArray(3 * 1024 * 1024, 'x'));
        // A child of the window stands in for the screen that started the send. It can be deleted
        // by itself while the window and its sheets live on.
        auto* screen = new QWidget(f.context());
        screen->show();
        const qvtest::CapturedLog log;
        auto sent = app::sendVaultFileToPeer(screen, f.files(), f.send(), record);
        if (closeScreen) {
            // As soon as the decryption shows its progress.
            QVERIFY(qvtest::waitUntil(
                [&]() { return sent.isFinished() || qvtest::showsText(f.context(), f.t.texts()->decryptingFile()); }));
            // Deleted outright, without a closing step, so the send has to notice that its
            // starting widget is gone and still finish and clean up.
            delete screen;
        }
        // A failed seal may leave its row standing until the sheet is closed.
        QVERIFY(qvtest::waitUntil([&]() {
            // Tried on each poll, because it isn't known beforehand whether or when a close button
            // will show; the loop ends with the future.
            if (auto* close = qvtest::visibleButton(f.context(), f.t.texts()->closeLabel())) {
                close->body()->click();
            }
            return sent.isFinished();
        }));
        // Polled, since the copy may be removed shortly after the future has finished.
        QTRY_COMPARE_WITH_TIMEOUT(tempFiles(), before, 10000);
        QVERIFY(f.t.x.messagesOf(f.bob()).isEmpty());
        // In the other row the screen is already deleted, and a second delete would be undefined.
        if (!closeScreen) {
            delete screen;
        }
    }

    // A name from another person never leads a temporary file out of the private
    // folder nor onto another record's file.
    void temporaryNamesStayInThePrivateFolder_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // empty: none
        // The name is built from prefix, record id and extension; the rest of the stored name is
        // dropped. "x.jpg" and "../../x.jpg" under F1 therefore both give `qv_vault_view_F1.jpg`.
        QTest::newRow("plain") << s("F1") << s("x.jpg") << s("qv_vault_view_F1.jpg");
        QTest::newRow("climbing") << s("F1") << s("../../x.jpg") << s("qv_vault_view_F1.jpg");
        // What follows the last dot here is "/pg". A slash can't be part of an extension, so the
        // name goes without one instead of being refused.
        QTest::newRow("slash in extension") << s("F1") << s("x.j/../../pg") << s("qv_vault_view_F1");
        QTest::newRow("long extension") << s("F1") << s("x.abcdefghijk") << s("qv_vault_view_F1");
        QTest::newRow("upper case") << s("F1") << s("x.JPG") << s("qv_vault_view_F1.jpg");
        QTest::newRow("no extension") << s("F1") << s("notes") << s("qv_vault_view_F1");
        // The id is part of the name itself and has no fallback, so an id with a path gives no
        // name at all.
        QTest::newRow("id with a path") << s("../F1") << s("x.jpg") << QString();
    }
    void temporaryNamesStayInThePrivateFolder()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        app::VaultFieldMap fields;
        fields.insert(s("name"), name);
        // The record needs no store or fixture, as the name is worked out from its id and fields
        // alone.
        const app::VaultRecord record(app::VaultRecord::Init{.id = id, .kind = s("file"), .fields = fields});
        QCOMPARE(app::vaultMediaTempName(app::kVaultViewPrefix, record),
                 expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
    }

    // "../../x.jpg" opened, played and sent: every copy made in the private folder, gone afterwards.
    void aClimbingNameIsOpenedPlayedAndSentInThePrivateFolder()
    {
        SendFixture f;
        f.pickerAnswer = f.bob();
        const QStringList before = tempFiles();
        const app::VaultRecord record = f.fileRecord(s("../../x.jpg"), "picture");
        // Opened.
        auto opened = app::openVaultMediaRecord(f.context(), f.media(), record);
        // The viewer is recognised by its object name. The opening future is settled later, after
        // the viewer has been popped.
        QVERIFY(qvtest::waitUntil([&]() { return f.t.window.widget->findChild<QWidget*>(s("MediaViewerScaffold")); }));
        QCOMPARE(tempFiles(), before); // read into memory first
        f.t.window.root().maybePop();
        QVERIFY(settles(opened));
        // Played.
        {
            app::VaultAudioPlayChip chip(f.media(), record);
            // Giving a widget a parent hides it, so `show` has to come after this.
            chip.setParent(f.context());
            chip.show();
            // The player exists and has a path once the copy is made, so this one wait covers both
            // the decryption and the loading.
            QTRY_VERIFY_WITH_TIMEOUT(f.players.last() && !f.players.last()->loadedPath.isEmpty(), 10000);
            const QFileInfo played(f.players.last()->loadedPath);
            QCOMPARE(played.absolutePath(), QDir(mosswick::appTempDir()).absolutePath());
            QCOMPARE(played.fileName(), s("qv_vault_play_F1.jpg"));
            // Taken off the window before the block ends, since the chip lives on the stack and
            // must not be owned by a parent.
            chip.setParent(nullptr);
        }
        // Compared without polling: the played copy must be gone by the time the chip's block has
        // ended.
        QCOMPARE(tempFiles(), before);
        // Sent.
        auto sent = app::sendVaultFileToPeer(f.context(), f.files(), f.send(), record);
        QVERIFY(settles(sent));
        QCOMPARE(f.t.x.messagesOf(f.bob()).size(), 1);
        QCOMPARE(tempFiles(), before);
        // The raw name joined to the private folder points two levels above it. Nothing may have
        // been written there by the three steps.
        QVERIFY(!QFileInfo::exists(QDir(mosswick::appTempDir()).filePath(s("../../x.jpg"))));
    }

    // A file record's share menu shows its sealed file selected in the file manager,
    // under this platform's words; nothing is decrypted.
    void aFileRecordsMenuShowsItsSealedFileInTheFolder()
    {
        SendFixture f;
        const QStringList before = tempFiles();
        const app::VaultRecord record = f.fileRecord(s("report.pdf"), "the report");
        QVERIFY(f.card(record));
        QVERIFY(f.tap("vaultCardShare"));
        // Looked up by hand before the tap, because the label has to be read while the menu is
        // still open.
        mosswick::AppBottomSheetMenuItem* item = nullptr;
        QVERIFY(qvtest::waitUntil([&]() {
            item = f.t.window.widget->findChild<mosswick::AppBottomSheetMenuItem*>(s("vaultShowInFolder"));
            return item && item->isVisible();
        }));
        QCOMPARE(item->label(), s("Show in folder"));
        QVERIFY(f.tap("vaultShowInFolder"));
        // The path must be the archive's own sealed file, and the unchanged temporary folder below
        // shows that no plain copy was made for it.
        QTRY_COMPARE_WITH_TIMEOUT(f.revealed, QStringList{f.t.x.archive->vaultFile(record.id())}, 10000);
        QCOMPARE(tempFiles(), before);
    }

    // Exporting writes the plain file where the user chose; a missing blob says so and writes nothing.
    void exportingAFileRecord_data()
    {
        QTest::addColumn<bool>("blobDeleted");
        QTest::newRow("on the device") << false;
        QTest::newRow("blob gone") << true;
    }
    void exportingAFileRecord()
    {
        QFETCH(bool, blobDeleted);
        SendFixture f;
        const app::VaultRecord record = f.fileRecord(s("notes.txt"), "my notes");
        if (blobDeleted) {
            // The record stays in the store, so the export starts normally and finds out about the
            // blob by itself.
            QVERIFY(QFile::remove(f.t.x.archive->vaultFile(record.id())));
        }
        const QString target = f.t.x.f.dir.filePath(s("out/notes.txt"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The scripted save dialog answers with this path. Its folder is made beforehand, as a
        // real dialog would hand over a path in an existing folder.
        f.t.dialogs->answer = target;
        auto exported = app::exportVaultFileRecord(f.context(), f.files(), *f.t.x.f.store, record);
        if (blobDeleted) {
            QVERIFY(qvtest::waitUntil(
                [&]() { return qvtest::showsText(f.context(), f.t.texts()->fileMissingOnDevice()); }));
            QVERIFY(f.t.press(f.t.texts()->closeLabel()));
            QVERIFY(settles(exported));
            // No suggestion means the dialog was not asked: the blob is looked for before the user
            // has to choose a place.
            QVERIFY(f.t.dialogs->suggestions.isEmpty());
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QVERIFY(qvtest::waitUntil([&]() { return QFileInfo::exists(target); }));
        QCOMPARE(readAll(target), QByteArray("my notes"));
        QCOMPARE(f.t.dialogs->suggestions, QStringList{s("notes.txt")});
    }

    // A camera photo is stored under the time it was taken; the capture goes, saved or not.
    void aCameraPhotoIsStoredAndItsCaptureDeleted_data()
    {
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("saved") << false;
        QTest::newRow("save fails") << true;
    }
    void aCameraPhotoIsStoredAndItsCaptureDeleted()
    {
        QFETCH(bool, saveFails);
        SendFixture f;
        // Local time with single-digit month, day, hour, minute and second, which shows the zero
        // padding: 9:07:03 becomes `090703` in the expected name.
        f.t.x.f.clock.setMs(QDateTime(QDate(2025, 3, 5), QTime(9, 7, 3), Qt::LocalTime).toMSecsSinceEpoch());
        const QStringList before = tempFiles();
        app::VaultFileServices files = f.files();
        // A closed archive cannot seal: the item fails.
        std::unique_ptr<app::ArchiveStore> closed;
        // The pointer is declared outside this block because `used` refers to the store it holds,
        // and the store must live until the add has settled.
        if (saveFails) {
            closed = std::make_unique<app::ArchiveStore>(
                f.t.x.f.dir.filePath(s("other")), f.t.x.f.clock, f.t.x.timers,
                []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        }
        const app::VaultFileServices used{files.store, saveFails ? *closed : files.archive, files.clock, {}};
        auto added = app::addVaultFileRecord(f.context(), used, std::nullopt, app::VaultFilePick::photo,
                                             []() { return std::make_unique<FakeCamera>(); });
        // The tap waits for an enabled shutter, and that wait runs the event loop through which
        // the fake camera reports that it is ready.
        QVERIFY(f.tap("cameraShutter"));
        if (saveFails) {
            QVERIFY(f.t.press(f.t.texts()->closeLabel()));
        }
        QVERIFY(settles(added));
        // Checked right after settling and without polling, so in both rows the capture must be
        // deleted before the future finishes.
        QCOMPARE(tempFiles(), before);
        const QList<app::VaultRecord> records = qvtest::await(f.t.x.vault->records());
        if (saveFails) {
            // A failed save ends with an empty result and no record, not with an exception through
            // the future.
            QCOMPARE(added.result(), std::nullopt);
            QVERIFY(records.isEmpty());
            return;
        }
        QCOMPARE(records.size(), 1);
        QCOMPARE(added.result(), records[0].id());
        QCOMPARE(records[0].title(), s("photo_20250305_090703.jpg"));
    }

    // An image record opens in the viewer from its card; a video's copy goes when
    // the card closes while it is being made.
    void mediaFromTheCard()
    {
        SendFixture f;
        const QStringList before = tempFiles();
        app::VaultRecordCard* card = f.card(f.fileRecord(s("cat.png"), "png bytes"));
        QVERIFY(card);
        QVERIFY(f.tap("vaultCardMedia"));
        QVERIFY(qvtest::waitUntil([&]() { return f.t.window.widget->findChild<QWidget*>(s("MediaViewerScaffold")); }));
        QCOMPARE(tempFiles(), before);
        f.t.window.root().maybePop();
        QVERIFY(settles(f.opening));
        // Closed before the second record's card is opened. The next lookup goes by record id, so
        // it doesn't matter if this card lingers.
        mosswick::closeSheet(card);

        QPointer<app::VaultRecordCard> video =
            f.card(f.fileRecord(s("clip.mp4"), QByteArray(3 * 1024 * 1024, 'v'), s("F2")));
        QVERIFY(video);
        QVERIFY(f.tap("vaultCardMedia"));
        // Deleted directly after the tap, with no wait between them, so that the large copy is
        // still being made when its card goes.
        delete video.data();
        // The opening has to finish even though the widget it started from no longer exists.
        QVERIFY(settles(f.opening));
        QTRY_COMPARE_WITH_TIMEOUT(tempFiles(), before, 10000);
    }

    // An audio record's chip on its card plays a "qv_vault_play_" copy, deleted when the card closes.
    void anAudioRecordsChipPlaysACopy()
    {
        SendFixture f;
        const QStringList before = tempFiles();
        QPointer<app::VaultRecordCard> card = f.card(f.fileRecord(s("voice.m4a"), "sound"));
        QVERIFY(card);
        QVERIFY(card->findChild<app::VaultAudioPlayChip*>());
        // No tap comes before this: the chip makes its copy and loads it as soon as its card is
        // shown.
        QTRY_VERIFY_WITH_TIMEOUT(f.players.last() && !f.players.last()->loadedPath.isEmpty(), 10000);
        const QString played = f.players.last()->loadedPath;
        QVERIFY(QFileInfo(played).fileName().startsWith(app::kVaultPlayPrefix.toString()));
        QCOMPARE(readAll(played), QByteArray("sound"));
        mosswick::closeSheet(card);
        // The card has to be destroyed, not just hidden, before the copy is expected to go.
        QTRY_VERIFY_WITH_TIMEOUT(!card, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tempFiles(), before, 10000);
    }
};

// The generated moc source is included below because a Q_OBJECT class defined in a .cpp file needs
// its meta-object code in the same translation unit.
QV_TEST_CLASS(VaultSendingTest)
#include "vault_sending_test.moc"
