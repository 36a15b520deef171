// The main shell's state over the application's services and fake hooks: the
// outside input it routes or holds, the clipboard scan, its tables and chords,
// the layout's profile popup, and what outlives one shell.
#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/clipboard_scan.h"
#include "app/services/identity_service.h"
#include "app/services/incoming_queues.h"
#include "app/services/main_shell_ready.h"
#include "app/services/shell_held_input.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_clipboard.h"
#include "app/ui/lock_state.h"
#include "app/ui/main_shell_state.h"
#include "app/ui/shell_input.h"
#include "app/ui/shell_keys.h"

#include "base/secret_bytes.h"
#include "tests/app_ui/chats_port_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Upper limit in milliseconds for the waits. They return as soon as their condition holds, so a
// high value only costs time when a test fails.
constexpr int kPatience = 5000;
// Twelve words, eleven of them the same. The phrase creates the rig's identity and is also the
// text that routing has to keep away from the chats, so it must count as a seed phrase in both
// places.
const QString kSeedPhrase = u"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                            u"abandon about"_s;

// A second party's keys, derived from a constant 64-byte seed without the application services.
// Tests use its address as a peer that differs from the rig's own.
app::IdentityKeys otherKeys()
{
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x07')));
}

// The view's side, as the test sets it.
struct FakePort final : app::ShellViewPort
{
    // Changing this sends no signal. A test that switches the layout sets it and then calls
    // layoutSeen() with the same value, so that the state and the port agree.
    bool isWide = true;
    bool current = true;
    QString clipboard;
    // Written by the state through open and close, and also by tests, which set it to false to
    // stand for a popup that was dismissed outside the state.
    bool popup = false;
    int popupsOpened = 0;
    QList<app::ShellNotice> notices;
    QStringList backupAsked;
    // Used only while holdName is null. Left empty, it answers the offer at once without a name.
    std::optional<QString> nameAnswer;
    // When set, the name offer stays open until the test answers.
    std::shared_ptr<QPromise<std::optional<QString>>> holdName;
    // Goes up when the question is put, not when it is answered; ShellRig::start() relies on this
    // to return while an offer is still open.
    int nameAsked = 0;

    // The recording hooks ignore their widget argument, so null is enough and the tests need no
    // window.
    QWidget* context() override { return nullptr; }
    bool wide() override { return isWide; }
    bool routeCurrent() override { return current; }
    QString clipboardText() override { return clipboard; }
    void bringToFront() override {}
    void showNotice(app::ShellNotice notice) override { notices << notice; }
    QFuture<bool> askBackupImport(const QString& fileName) override
    {
        backupAsked << fileName;
        // Answers no at once, so a backup test sees the question but no import follows.
        return QtFuture::makeReadyFuture(false);
    }
    QFuture<std::optional<QString>> askProfileName() override
    {
        ++nameAsked;
        return holdName ? holdName->future() : QtFuture::makeReadyFuture(nameAnswer);
    }
    void openProfilePopup() override
    {
        popup = true;
        ++popupsOpened;
    }
    void closeProfilePopup() override { popup = false; }
    bool profilePopupOpen() override { return popup; }
};

// What the hooks were asked.
struct Calls
{
    QStringList importedQvf;
    QStringList recipientPicker;
    // The text and whether the import was automatic: true for one found by the clipboard scan,
    // false for one the user pasted.
    QList<std::pair<QString, bool>> envelopes;
    QStringList contacts;
    QStringList transfers;
    int vaultUp = 0;
    // This flag and the two after it are answers, not records. The hooks read them at each call,
    // so a test can change them while the shell runs.
    bool inFolder = false;
    bool searching = false;
    bool hasItems = false;
};

// Each lambda holds its own share of the records, so they stay valid in copies of the hooks and
// for as long as the shell's state keeps them.
app::ShellHooks recordingHooks(const std::shared_ptr<Calls>& calls)
{
    app::ShellHooks hooks;
    hooks.importQvf = [calls](QWidget*, const QString& path, const app::IdentityKeys&) {
        calls->importedQvf << path;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    };
    // Appends the paths to one flat list, so two calls with one path each look the same as one
    // call with two.
    hooks.routeDroppedFilesOutsideChat = [calls](QWidget*, const app::IdentityKeys&, const QStringList& paths,
                                                 app::OpenChat) { calls->recipientPicker << paths; };
    hooks.importEnvelope = [calls](QWidget*, const QString& text, const app::IdentityKeys&, bool automatic) {
        calls->envelopes.push_back({text, automatic});
        return QtFuture::makeReadyFuture(std::optional<QString>());
    };
    hooks.previewParsedAddress = [calls](QWidget*, const app::ParsedAddress& address, app::OpenChat) {
        calls->contacts << address.address;
    };
    hooks.vault.addFromTransfer = [calls](QWidget*, const QString& text) {
        calls->transfers << text;
        return QtFuture::makeReadyFuture();
    };
    hooks.vault.up = [calls]() {
        ++calls->vaultUp;
        // Reports success whatever inFolder says; the test has to clear that flag itself to leave
        // the folder.
        return true;
    };
    hooks.vault.inFolder = [calls]() { return calls->inFolder; };
    hooks.vault.searching = [calls]() { return calls->searching; };
    hooks.vault.hasItems = [calls]() { return calls->hasItems; };
    return hooks;
}

// A shell's state over one engine's services with an identity, and its fake view.
struct ShellRig
{
    std::unique_ptr<qvtest::ApplicationFixture> f = std::make_unique<qvtest::ApplicationFixture>(true, false);
    FakePort port;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::unique_ptr<app::MainShellState> state;
    std::optional<app::IdentityKeys> keys;

    // Waits for the identity, so it exists before a test seeds input or starts a shell, and
    // sealed() can use the keys at once.
    ShellRig() { keys = qvtest::await(f->s().identity().createIdentity(base::SecretBytes(kSeedPhrase.toUtf8()))); }
    ~ShellRig()
    {
        // The state works on the services that the fixture owns, so it has to go first.
        state.reset();
        f.reset();
    }
    app::ApplicationServices& s() const { return f->s(); }

    // A started shell; true once its keys are loaded and (without a lock) the
    // steps after the first frame ran: the name offer asked, the scan looked.
    bool start()
    {
        // The assignment builds the new state before it destroys the previous one. A test that
        // starts twice therefore detaches the first shell beforehand.
        state = std::make_unique<app::MainShellState>(s().mainShellServices(), recordingHooks(calls));
        // Both values are taken before the start, because the running shell changes the counter
        // and may change the flags. On a second start the counter is already above zero, so the
        // wait compares with the earlier number instead of with 0.
        const int asked = port.nameAsked;
        const bool asks =
            !s().lockState().isVisible() && !s().flags().nameOfferAsked() && !s().flags().displayName();
        state->start(port);
        // Runs the event loop until the keys are there and the expected offer was put. Where no
        // offer is due, as behind a lock, waiting for one would run into the timeout. A timeout
        // answers false, so callers wrap start() in QVERIFY.
        return QTest::qWaitFor(
            [this, asked, asks]() { return state->keys().has_value() && (!asks || port.nameAsked > asked); },
            kPatience);
    }
    // Writes into the fixture's directory and replaces a file of the same name. The local QFile
    // closes when the function returns, so the bytes are on disk before the path is used.
    QString file(const QString& name, const QByteArray& bytes) const
    {
        const QString path = f->dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    // Encrypts to the rig's own address, so the rig's keys can open the result. The inner name is
    // kept and the outer one gets a suffix: x.QVB becomes x.QVB.qvf on disk.
    QString sealed(const QString& innerName) const
    {
        const QString source = file(u"source.txt"_s, "inner");
        const QString path = f->dir.filePath(innerName + u".qvf"_s);
        app::encryptQvf(source, innerName, path, {keys->address()}, *keys);
        return path;
    }
};

// A key press with Ctrl; the last member is true for a press and false for a release.
app::ShellKey ctrl(int key, quint32 scanCode = 0)
{
    return {key, Qt::ControlModifier, scanCode, true};
}

} // namespace

class MainShellTest final : public QObject
{
    Q_OBJECT

private slots:
    // -- Held input

    void aCommandLineFileWaitsForTheUnlockAndOpensOnce()
    {
        ShellRig rig;
        const QString path = rig.sealed(u"note.txt"_s);
        // Seeded before a shell exists, as a path from the command line would be, and locked
        // before the start, so the shell meets both on its first look.
        rig.s().incomingFiles().seed({path});
        auto lock = rig.s().lockState().present(false);
        QVERIFY(rig.start());
        // The path moves from the incoming queue into the held input, which belongs to the
        // services, and no import has begun.
        QTRY_COMPARE_WITH_TIMEOUT(rig.s().heldInput().files(), QStringList{path}, kPatience);
        QVERIFY(rig.calls->importedQvf.isEmpty());
        lock->release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->importedQvf, QStringList{path}, kPatience);
        QVERIFY(rig.s().heldInput().files().isEmpty());
        // A second flush after the unlock finds nothing held; the import count of 1 shows that the
        // first one removed the path.
        qvtest::await(rig.state->flushDeferredInput());
        QCOMPARE(rig.calls->importedQvf.size(), 1);
    }

    void onePathForwardedTwiceInTheBackgroundOpensOnce()
    {
        ShellRig rig;
        const QString path = rig.file(u"photo.jpg"_s, "jpeg bytes");
        QVERIFY(rig.start());
        // No lock is up in this test: being inactive is enough for the shell to hold what arrives.
        rig.state->onLifecycle(Qt::ApplicationInactive);
        rig.s().incomingFiles().seed({path, path});
        // Two equal paths collapse into one while held, so a single entry goes to the recipient
        // picker on return.
        QTRY_COMPARE_WITH_TIMEOUT(rig.s().heldInput().files(), QStringList{path}, kPatience);
        rig.state->onLifecycle(Qt::ApplicationActive);
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->recipientPicker, QStringList{path}, kPatience);
    }

    // A shared text waits behind the lock and comes back as a share; a clipboard
    // text held the same way stays a clipboard text (never a pending share).
    void heldTextKeepsItsFlag()
    {
        ShellRig rig;
        QVERIFY(rig.start());
        auto lock = rig.s().lockState().present(false);
        rig.state->onIncomingShare(u"see you at noon"_s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.s().heldInput().text().has_value(), kPatience);
        // The second member marks a share. It must survive the wait, because the flush decides by
        // it whether the text may become a pending share.
        QCOMPARE(*rig.s().heldInput().text(), (app::HeldText{u"see you at noon"_s, true}));
        lock->release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state->pendingShare().value(), std::optional(u"see you at noon"_s), kPatience);
        QCOMPARE(rig.state->currentTab(), app::ShellTab::chats);

        // The share stays in its slot until someone takes it. Without this clear, the last check
        // would see the earlier text and not the result of the second flush.
        rig.state->pendingShare().clear();
        rig.s().heldInput().holdText(u"copied words"_s, false);
        qvtest::await(rig.state->flushDeferredInput());
        QVERIFY(!rig.s().heldInput().text());
        QVERIFY(!rig.state->pendingShare().value());
    }

    void filesGoBeforeTextBeforeTheClipboard()
    {
        ShellRig rig;
        QVERIFY(rig.start());
        const QString path = rig.file(u"a.pdf"_s, "%PDF");
        // Sealed to the rig's own address and put on the clipboard, so the scan would have
        // something to import if it ran too early.
        const QString armor = app::encryptEnvelope(u"hi"_s, rig.keys->address(), *rig.keys);
        rig.port.clipboard = armor;
        auto lock = rig.s().lockState().present(false);
        rig.s().heldInput().holdFile(path);
        rig.s().heldInput().holdText(u"later"_s, true);
        // Each unlock in this test handles one kind of input: the file first, the text on the
        // second unlock, the clipboard on the third. The checks in between show that the later
        // kinds are still waiting.
        lock->release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->recipientPicker, QStringList{path}, kPatience);
        QCOMPARE(rig.s().heldInput().text()->text, u"later"_s);
        QVERIFY(rig.calls->envelopes.isEmpty());

        // Nothing new arrives between the unlocks, so what comes out now was left over from the
        // first one.
        lock = rig.s().lockState().present(false);
        lock->release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state->pendingShare().value(), std::optional(u"later"_s), kPatience);
        QVERIFY(rig.calls->envelopes.isEmpty());

        lock = rig.s().lockState().present(false);
        lock->release();
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->envelopes.size(), 1, kPatience);
    }

    // -- Routing

    void linksGoTheirWay_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("kind");
        const QString other = otherKeys().address();
        QTest::newRow("wake") << u"qvshare://wake"_s << int(app::LinkRouteKind::pollQueues);
        QTest::newRow("mailbox ping") << u"qv://ipc"_s << int(app::LinkRouteKind::awaitUnlock);
        // A file or content link is dropped quietly, unlike the last row's notAnAddress, for which
        // a shell shows a notice.
        QTest::newRow("file") << u"file:///etc/passwd"_s << int(app::LinkRouteKind::ignore);
        QTest::newRow("content") << u"content://media/1"_s << int(app::LinkRouteKind::ignore);
        QTest::newRow("otpauth") << u"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV"_s
                                 << int(app::LinkRouteKind::transferText);
        QTest::newRow("address") << (u"qv:"_s + other) << int(app::LinkRouteKind::contact);
        QTest::newRow("nonsense") << u"https://example.org/x"_s << int(app::LinkRouteKind::notAnAddress);
    }
    void linksGoTheirWay()
    {
        QFETCH(QString, link);
        QFETCH(int, kind);
        // The enum travels as int through the data table, so both sides are compared as int.
        QCOMPARE(int(app::routeLink(link).kind), kind);
    }

    void openedFilesGoTheirWay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        // Empty bytes ask for a sealed file with this inner name, other bytes for a plain file,
        // and an empty name for a path that was never written.
        QTest::newRow("sealed note") << u"note.txt"_s << QByteArray() << int(app::OpenedFileKind::sealedFile);
        // The kind follows the name inside the seal, in either letter case: on disk this file is
        // x.QVB.qvf, yet it counts as a backup and not as a sealed file.
        QTest::newRow("sealed backup, upper case") << u"x.QVB"_s << QByteArray() << int(app::OpenedFileKind::backup);
        // Eight bytes: the four of the zip local header signature, then four of filler.
        QTest::newRow("zip") << u"b.zip"_s << QByteArray("PK\x03\x04rest", 8) << int(app::OpenedFileKind::backup);
        QTest::newRow("other") << u"c.txt"_s << QByteArray("plain") << int(app::OpenedFileKind::other);
        QTest::newRow("missing") << u""_s << QByteArray() << int(app::OpenedFileKind::missing);
    }
    void openedFilesGoTheirWay()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        ShellRig rig;
        // Stands when the row has no name: nothing creates this file, so the suffix alone must not
        // make it a sealed file.
        QString path = rig.f->dir.filePath(u"gone.qvf"_s);
        if (!name.isEmpty()) {
            path = bytes.isEmpty() ? rig.sealed(name) : rig.file(name, bytes);
        }
        QCOMPARE(int(app::classifyOpenedFile(path, &*rig.keys)), kind);
    }

    void aMissingFileAndABackupAsk()
    {
        ShellRig rig;
        QVERIFY(rig.start());
        qvtest::await(rig.state->onIncomingFile(rig.f->dir.filePath(u"gone.qvf"_s)));
        // Compares the whole list, so a missing file gives exactly one notice and no further one.
        QCOMPARE(rig.port.notices, QList{app::ShellNotice::fileOpenFailed});
        qvtest::await(rig.state->onIncomingFile(rig.sealed(u"x.QVB"_s)));
        // The question names the outer file, although the inner name is what made it a backup.
        QCOMPARE(rig.port.backupAsked, QStringList{u"x.QVB.qvf"_s});
        rig.state->onDeepLink(u"https://example.org/x"_s);
        QCOMPARE(rig.port.notices.last(), app::ShellNotice::linkNoValidAddress);
    }

    void droppedNamesAreCutAtBothSlashes()
    {
        // Both separators are cut on whichever platform the test runs, so a Windows path also
        // loses its folders on Linux.
        QCOMPARE(app::droppedFileName(u"C:\\Users\\me\\a.txt"_s), u"a.txt"_s);
        QCOMPARE(app::droppedFileName(u"/home/me/b.txt"_s), u"b.txt"_s);
        QCOMPARE(app::droppedFileName(u"c.txt"_s), u"c.txt"_s);
    }

    // -- The seed phrase never reaches a conversation

    void aSeedPhraseNeverReachesTheChats()
    {
        QCOMPARE(app::routeText(kSeedPhrase, false, false).kind, app::TextRouteKind::nothing);
        // Upper case, and in the next check surrounding blanks and a line break, do not hide the
        // phrase.
        QCOMPARE(app::routeText(kSeedPhrase.toUpper(), true, false).kind, app::TextRouteKind::nothing);
        QCOMPARE(app::routePaste(u"  "_s + kSeedPhrase + u"\n"_s).kind, app::PasteRouteKind::nothing);
        // The counterpart with the same flags as the upper-case check: an ordinary text becomes a
        // pending share, so it was the phrase that stopped the other one.
        QCOMPARE(app::routeText(u"hello there"_s, true, false).kind, app::TextRouteKind::pendingShare);

        ShellRig rig;
        QVERIFY(rig.start());
        rig.state->selectTab(app::ShellTab::chats);
        // Puts each word on its own line, as when copied from a list. The copy is needed because
        // replace() changes the string in place.
        const QString lines = QString(kSeedPhrase).replace(u' ', u'\n');
        rig.port.clipboard = lines;
        // The chord counts as handled although nothing is pasted; an unhandled key would be left
        // to whoever comes next.
        QVERIFY(rig.state->handleKey(ctrl(Qt::Key_V), false));
        rig.state->onIncomingShare(kSeedPhrase);
        rig.state->scanClipboard();
        // The text is remembered as seen even though it was refused, so the same clipboard is not
        // taken for something new.
        QCOMPARE(rig.s().clipboardScan().lastSeen(), std::optional(lines));
        QVERIFY(!rig.state->pendingPaste().value());
        QVERIFY(!rig.state->pendingShare().value());
    }

    // A seed phrase shared or pasted reaches no composer; another text goes
    // through the request values to the conversation on screen.
    void aSeedPhraseReachesNoComposer()
    {
        ShellRig rig;
        QVERIFY(rig.start());
        qvtest::FakeChatsPort chatsView;
        app::ChatStore& chats = rig.s().chats();
        // A real chats tab on a fake view. It receives the shell's own request slots, so whatever
        // the shell lets through would show up here as a page. As a later local it is destroyed
        // before the view and the rig it refers to.
        app::ChatsScreenState tab(
            app::ChatsScreenServices{chats, rig.s().secureStore(),
                                     [&chats](const QString& peer) { return chats.deleteChat(peer); }},
            app::ChatsScreenInputs{rig.keys->address(), rig.state->pendingOpen(), rig.state->pendingShare(),
                                   rig.state->pendingPaste(), rig.state->chatsSelection(), rig.state->chatsFilter()},
            chatsView);
        tab.start();
        chatsView.runFrames();
        const QString peer = otherKeys().address();
        // Opens a conversation first. It gives a paste its target and makes the page count 1, the
        // baseline for the checks below.
        rig.s().chatNav().requestOpen(peer);
        QTRY_COMPARE_WITH_TIMEOUT(chatsView.pages.size(), size_t(1), kPatience);
        QCOMPARE(rig.state->currentTab(), app::ShellTab::chats);

        rig.port.clipboard = kSeedPhrase;
        QVERIFY(rig.state->handleKey(ctrl(Qt::Key_V), false));
        rig.state->onIncomingShare(kSeedPhrase);
        // Still the one page, and no recipient question: neither the paste nor the share got past
        // the shell.
        QCOMPARE(chatsView.pages.size(), size_t(1));
        QCOMPARE(chatsView.recipientAsked, 0);

        rig.port.clipboard = u"see you at noon"_s;
        QVERIFY(rig.state->handleKey(ctrl(Qt::Key_V), false));
        // The ordinary text opens a second page for the same peer, with the text as its initial
        // content. No recipient is asked for, because a conversation is already on screen.
        QTRY_COMPARE_WITH_TIMEOUT(chatsView.pages.size(), size_t(2), kPatience);
        QCOMPARE(chatsView.pages.back().peer, peer);
        QCOMPARE(chatsView.pages.back().initialText, std::optional(u"see you at noon"_s));
        QCOMPARE(chatsView.recipientAsked, 0);
    }

    // -- The clipboard scan

    void theScanRoutesArmorOnce()
    {
        ShellRig rig;
        // Set before the start, so that the scan which follows the keys finds it without a call
        // from the test.
        rig.port.clipboard = app::encryptEnvelope(u"hi"_s, rig.keys->address(), *rig.keys);
        QVERIFY(rig.start());
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->envelopes.size(), 1, kPatience); // the scan after the keys
        QCOMPARE(rig.calls->envelopes.first().second, true);
        // An explicit scan and a return to the foreground both meet the same text again, and the
        // count stays at 1.
        rig.state->scanClipboard();
        rig.state->onLifecycle(Qt::ApplicationActive);
        QCOMPARE(rig.calls->envelopes.size(), 1);
    }

    void aPastedArmorIsNotScannedAgain()
    {
        ShellRig rig;
        rig.s().flags().setClipboardAutoDecrypt(false); // the first scan after the keys skips
        QVERIFY(rig.start());
        rig.s().flags().setClipboardAutoDecrypt(true);
        // Ctrl+V depends on the tab; on the chats it goes through the paste route, which this test
        // needs.
        rig.state->selectTab(app::ShellTab::chats);
        rig.port.clipboard = app::encryptEnvelope(u"hi"_s, rig.keys->address(), *rig.keys);
        QVERIFY(rig.state->handleKey(ctrl(Qt::Key_V), false));
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->envelopes.size(), 1, kPatience);
        // False because the user pasted it. The scans that follow must treat the same text as
        // known, or the envelope would be imported twice.
        QCOMPARE(rig.calls->envelopes.first().second, false);
        rig.state->scanClipboard();
        rig.state->onLifecycle(Qt::ApplicationActive);
        QCOMPARE(rig.calls->envelopes.size(), 1);
    }

    void theScanIsSkippedWhileThePreferenceIsOff()
    {
        ShellRig rig;
        rig.s().flags().setClipboardAutoDecrypt(false);
        rig.port.clipboard = app::encryptEnvelope(u"hi"_s, rig.keys->address(), *rig.keys);
        QVERIFY(rig.start());
        // The offer shows that the steps after the keys have begun. The explicit scan then checks
        // the preference itself, not just the automatic run.
        QTRY_COMPARE_WITH_TIMEOUT(rig.port.nameAsked, 1, kPatience);
        rig.state->scanClipboard();
        QVERIFY(rig.calls->envelopes.isEmpty());
    }

    // While the name offer asks, the scan waits; after the answer it runs.
    void theScanWaitsForTheNameOffer()
    {
        ShellRig rig;
        rig.port.holdName = std::make_shared<QPromise<std::optional<QString>>>();
        // The promise has to be in place and started before the shell asks, since the port hands
        // out its future at that moment.
        rig.port.holdName->start();
        rig.port.clipboard = app::encryptEnvelope(u"hi"_s, rig.keys->address(), *rig.keys);
        // Returns although the offer is unanswered, because start() waits for the question only.
        QVERIFY(rig.start());
        QVERIFY(rig.state->nameOfferShowing());
        rig.state->scanClipboard();
        QVERIFY(rig.calls->envelopes.isEmpty());
        // Blanks around the name are trimmed before it is stored: " Ada " becomes "Ada".
        rig.port.holdName->addResult(std::optional(u" Ada "_s));
        rig.port.holdName->finish();
        // No further call is made here; the answer itself lets the waiting scan run.
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->envelopes.size(), 1, kPatience);
        QVERIFY(!rig.state->nameOfferShowing());
        QCOMPARE(rig.s().flags().displayName(), std::optional(u"Ada"_s));
        QVERIFY(rig.s().flags().nameOfferAsked());
    }

    // -- Layout and the profile popup

    void theProfileTabFollowsTheLayout()
    {
        ShellRig rig;
        // Saved before the start, so the shell opens with the profile as its current tab.
        rig.s().flags().setUiTab(app::ShellTab::profile);
        QVERIFY(rig.start());
        // The first layout is wide. The profile has no page there, so the vault is shown in its
        // place while the current tab stays the profile. The popup stays closed, since nobody
        // asked for it in this session.
        rig.state->layoutSeen(true);
        QCOMPARE(rig.state->currentTab(), app::ShellTab::profile);
        QCOMPARE(rig.state->shownTab(), app::ShellTab::vault);
        QCOMPARE(rig.state->bar().shownTab, app::ShellTab::vault);
        QVERIFY(!rig.port.popup);

        rig.port.isWide = false;
        rig.state->layoutSeen(false);
        QCOMPARE(rig.state->shownTab(), app::ShellTab::profile);
        QVERIFY(!rig.port.popup);

        rig.port.isWide = true;
        // The profile was on screen in the narrow layout, so widening carries it over into the
        // popup; the first wide layout above did not open one.
        rig.state->layoutSeen(true);
        QVERIFY(rig.port.popup);

        rig.port.isWide = false;
        // Going narrow turns the popup back into the tab. The saved tab is the profile throughout,
        // so changing the layout does not overwrite the choice.
        rig.state->layoutSeen(false);
        QVERIFY(!rig.port.popup);
        QCOMPARE(rig.state->shownTab(), app::ShellTab::profile);
        QCOMPARE(rig.s().flags().uiTab(), std::optional(app::ShellTab::profile));

        // On the wide layout the profile destination opens the popup and keeps the tab.
        rig.port.isWide = true;
        rig.state->layoutSeen(true);
        rig.state->selectTab(app::ShellTab::vault);
        // Closes the popup that the switch to wide had opened; otherwise the check after
        // selectTab() would pass without the tab doing anything.
        rig.port.popup = false;
        rig.state->selectTab(app::ShellTab::profile);
        QVERIFY(rig.port.popup);
        QCOMPARE(rig.state->currentTab(), app::ShellTab::vault);
    }

    void insideAFolderTheNarrowBarGoesAndBackGoesUp()
    {
        // shellBar() works from its input alone, so this part needs no shell. The current tab
        // keeps its default, for which the bottom bar holds the vault sections.
        app::ShellBarInput in;
        in.wide = false;
        in.keysLoaded = true;
        in.vaultInFolder = true;
        app::ShellBar bar = app::shellBar(in);
        QVERIFY(bar.hideNavigation);
        QCOMPARE(bar.leading, app::ShellBarLeading::back);
        QCOMPARE(bar.bottom, app::ShellBarBottom::none);
        // The same input outside the folder: navigation returns and the sections replace the empty
        // bottom.
        in.vaultInFolder = false;
        bar = app::shellBar(in);
        QVERIFY(!bar.hideNavigation);
        QCOMPARE(bar.bottom, app::ShellBarBottom::vaultSections);
        in.currentTab = app::ShellTab::chats;
        in.wide = true;
        QVERIFY(app::shellBar(in).hideBar);
        QVERIFY(!app::shellBar(in).limitWidth);

        ShellRig rig;
        QVERIFY(rig.start());
        rig.calls->inFolder = true;
        // Escape is handled only inside a folder, where it calls the vault's up hook once. Outside
        // it the answer is false, which leaves the key to others.
        QVERIFY(rig.state->handleKey({Qt::Key_Escape, Qt::NoModifier, 0, true}, false));
        QCOMPARE(rig.calls->vaultUp, 1);
        rig.calls->inFolder = false;
        QVERIFY(!rig.state->handleKey({Qt::Key_Escape, Qt::NoModifier, 0, true}, false));
    }

    // -- Chords

    void chords_data()
    {
        // The columns come in the order in which the rows stream their values. QFETCH matches by
        // name, so renaming one here means renaming the variable in chords() too.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<quint32>("scanCode");
        QTest::addColumn<bool>("press");
        QTest::addColumn<bool>("inText");
        QTest::addColumn<bool>("cutBuffer");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("chord");
        const int ctrlMod = int(Qt::ControlModifier);
        const int vault = int(app::ShellTab::vault);
        const int chats = int(app::ShellTab::chats);
        // chords() sets no record or chat count, so the context keeps its defaults and the search
        // has nothing to look through in either tab.
        QTest::newRow("Ctrl+F without records") << int(Qt::Key_F) << ctrlMod << 0u << true << false << false << false
                                                << vault << int(app::ShellChord::none);
        QTest::newRow("Ctrl+F without chats") << int(Qt::Key_F) << ctrlMod << 0u << true << false << false << false
                                              << chats << int(app::ShellChord::none);
        // In a text field the chord is left alone, so the field can select its own text; the next
        // row differs only in that flag.
        QTest::newRow("Ctrl+A in a field")
            << int(Qt::Key_A) << ctrlMod << 0u << true << true << false << false << vault << int(app::ShellChord::none);
        QTest::newRow("Ctrl+A on the list") << int(Qt::Key_A) << ctrlMod << 0u << true << false << false << false
                                            << vault << int(app::ShellChord::vaultSelectAll);
        // Depends on the cut buffer flag as well as on the vault tab.
        QTest::newRow("Ctrl+V with a cut buffer") << int(Qt::Key_V) << ctrlMod << 0u << true << false << true << false
                                                  << vault << int(app::ShellChord::pasteIntoFolder);
        QTest::newRow("Ctrl+V on the chats") << int(Qt::Key_V) << ctrlMod << 0u << true << false << false << false
                                             << chats << int(app::ShellChord::pasteIntoChats);
        // The US "C" key gives a Cyrillic letter under a Russian layout.
        QTest::newRow("Ctrl at the C key, Russian") << 0x0421 << ctrlMod << 54u << true << false << false << false
                                                    << vault << int(app::ShellChord::copySelection);
        // The extra Shift does not prevent the match, and the chord works away from the vault too.
        QTest::newRow("Ctrl+comma") << int(Qt::Key_Comma) << int(Qt::ControlModifier | Qt::ShiftModifier) << 0u << true
                                    << false << false << false << chats << int(app::ShellChord::settingsTab);
        // The same key without Shift, but as a release: acting on both would run a chord twice for
        // one stroke.
        QTest::newRow("key-up") << int(Qt::Key_Comma) << ctrlMod << 0u << false << false << false << false << vault
                                << int(app::ShellChord::none);
        QTest::newRow("locked") << int(Qt::Key_F1) << 0 << 0u << true << false << false << true << vault
                                << int(app::ShellChord::none);
        // The cut buffer is full here, so the missing Ctrl is the only reason that nothing is
        // pasted.
        QTest::newRow("a letter alone") << int(Qt::Key_V) << 0 << 0u << true << false << true << false << vault
                                        << int(app::ShellChord::none);
    }
    void chords()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(quint32, scanCode);
        QFETCH(bool, press);
        QFETCH(bool, inText);
        QFETCH(bool, cutBuffer);
        QFETCH(bool, locked);
        QFETCH(int, tab);
        QFETCH(int, chord);
        // Fields not set here keep their defaults. The rows share loaded keys and an active
        // selection of two, which the copy row needs in order to have something to copy.
        app::ShellKeyContext c;
        c.keysLoaded = true;
        c.lockVisible = locked;
        c.focusInTextField = inText;
        c.cutBufferHasItems = cutBuffer;
        c.shownTab = static_cast<app::ShellTab>(tab);
        c.vaultSelectionActive = true;
        c.vaultSelectionCount = 2;
        const app::ShellKey pressed{key, Qt::KeyboardModifiers(modifiers), scanCode, press};
        QCOMPARE(int(app::shellChord(pressed, c)), chord);
    }

    // -- Life

    void theNextShellOpensWhatArrivedAfterTheLastOne()
    {
        ShellRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.s().mainShellReady().value());
        // Ends this shell's part while its object still exists. The ready value belongs to the
        // services and stays true, so it does not tell whether a shell is attached.
        rig.state->detach();
        QVERIFY(rig.s().mainShellReady().value());
        const QString path = rig.file(u"later.txt"_s, "text");
        rig.s().incomingFiles().seed({path});
        // With no shell attached the path stays in the incoming queue, neither held nor opened,
        // until the second start picks it up.
        QCOMPARE(rig.s().incomingFiles().pending(), QStringList{path});
        QVERIFY(rig.calls->recipientPicker.isEmpty());
        QVERIFY(rig.start());
        QTRY_COMPARE_WITH_TIMEOUT(rig.calls->recipientPicker, QStringList{path}, kPatience);
    }

    void aMissingOperationLogsOnceAndAnswersEmpty()
    {
        // Has to exist before the first call, or the lines to be checked would be missed.
        const qvtest::CapturedLog log(qvtest::CapturedLog::Kinds::all);
        app::ShellHooks hooks;
        const app::ShellHooks copy = hooks;
        // No operation was assigned to these hooks, so the calls run on the built-in fallbacks.
        QVERIFY(!qvtest::await(copy.chatSearch(nullptr, otherKeys())).has_value());
        // A default-constructed QFuture is cancelled and has no result, so the fallback must
        // return a finished future with an empty value for callers to await.
        QVERIFY(!copy.chatSearch(nullptr, otherKeys()).isCanceled());
        QCOMPARE(copy.chatsFilterBar(), nullptr);
        QCOMPARE(copy.vault.hasItems(), false);
        // The two chatSearch calls leave one line between them, and vault.hasItems leaves none: it
        // just answers false.
        QCOMPARE(log.lines(), (QStringList{u"[MainShell] not built yet: ChatSearchScreen"_s,
                                           u"[MainShell] not built yet: chatsFilterBar"_s}));
    }

    void requestsTakenOnceEachTime()
    {
        ShellRig rig;
        QVERIFY(rig.start());
        rig.s().chatNav().requestOpen(u"qv1peer"_s);
        QCOMPARE(rig.state->pendingOpen().value(), std::optional(u"qv1peer"_s));
        // The shell moves the request from the services into its own slot. If it stayed behind, a
        // later shell could open the same chat again.
        QVERIFY(!rig.s().chatNav().pendingOpen.value());
        QSignalSpy notified(&rig.state->pendingOpen(), &app::RequestSlotSignals::changed);
        // Asks for the same peer while the slot still holds it. The value does not change, yet the
        // signal must come, or a second tap on one chat would do nothing.
        rig.s().chatNav().requestOpen(u"qv1peer"_s);
        QVERIFY(notified.count() >= 1);
        QCOMPARE(rig.state->currentTab(), app::ShellTab::chats);
    }
};

// As with the lock tests, the moc include below provides the meta-object through which QTest finds
// the slots and their _data functions.
QV_TEST_CLASS(MainShellTest)
#include "main_shell_test.moc"
