/*
 * Drives backup import and export, the refresh offer, the merge result sheet and the fetch of a
 * picked document, and checks both what the user sees and what the stores hold afterwards. An
 * Installation joins one set of stores, an importer over them and a window whose file dialogs
 * answer from a script. A typical test sets the dialog's answer, starts a flow, waits for a text,
 * presses a button, and then reads the flow's future and the stores. The answer has to be set
 * before the flow starts, because the dialog replies at once. The fetch tests play the platform's
 * side themselves, through a method channel on an in-process bus.
 */
#include "app/ui/backup_flows.h"

#include "app/crypto/backup_keys.h"
#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "app/services/app_flags.h"
#include "app/services/backup_import.h"
#include "app/services/scoped_folder.h"
#include "app/services/zip_directory.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/peer_avatar.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/merge_result_sheet.h"
#include "engine/messenger.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "tests/app_backup/backup_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using qvtest::await;
using qvtest::BackupFixture;

namespace {

// Creates the missing folders and replaces an existing file. A short write counts as a failure
// too, and qFatal ends the whole test program, so no test goes on with a fixture file that is
// missing or cut off.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        qFatal("writeFile failed");
    }
}

// Dialogs that answer at once with what the test set, and remember what they were asked.
class ScriptedDialogs final : public app::FileDialogBackend
{
public:
    // Shares answer, filters and asked with openFile(), so a test that reaches both kinds of
    // dialog sees the filters of the last one and a joint count.
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString& suggested,
                                                 const QList<app::FileTypeGroup>& groups) override
    {
        suggestedName = suggested;
        filters = app::fileDialogNameFilters(groups);
        ++asked;
        return QtFuture::makeReadyFuture(answer);
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>& groups) override
    {
        filters = app::fileDialogNameFilters(groups);
        ++asked;
        return QtFuture::makeReadyFuture(answer);
    }

    // Empty means the user cancelled, which is also what happens when a test sets nothing. The
    // answer is not used up: it serves each later dialog until it is changed.
    std::optional<QString> answer;
    QString suggestedName;
    QStringList filters;
    int asked = 0;
};

// One installation: its stores, its importer, and a window whose dialogs the test scripts.
struct Installation
{
    BackupFixture x;
    qvtest::ScreenWindow w;
    // Built from the stores in x and declared after them. Members are destroyed in reverse order,
    // so the importer goes before the stores it works on.
    std::unique_ptr<app::BackupImporter> importer;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();

    Installation()
    {
        importer = std::make_unique<app::BackupImporter>(app::BackupImporter::Dependencies{
            .backups = *x.backups,
            .secureStore = *x.f.store,
            .flags = x.f.flags,
            .merge = x.mergeStores(),
            .progressOfTotal = [](std::int64_t done, std::int64_t total) -> QString {
                // A plain "done/total" text, such as "3/10", that depends on no language.
                return QString::number(done) + u'/' + QString::number(total);
            },
            .log = [](const QString&) {},
            .clock = x.f.clock,
        });
        // The backend belongs to this window, so two installations in one test keep their dialogs
        // apart. The pointer is shared, which lets the test read back what the flow asked.
        app::FileDialogs::of(w.widget.get()).setBackend(dialogs);
    }

    [[nodiscard]] app::BackupFlowServices services()
    {
        // Names the same stores, flags and clock that the importer was built with, so a test can
        // check through x what a flow changed.
        return {*importer, *x.backups, x.f.flags, *x.f.store, x.f.clock};
    }
    [[nodiscard]] QWidget* context() const { return w.widget.get(); }

    // Presses the shown button with the label once it is there.
    bool press(const QString& label) const
    {
        mosswick::KitButton* button = nullptr;
        // The assignment inside the condition keeps the button that the successful poll found.
        // Sheets appear some time after a flow starts, so a single look could come too early.
        if (!qvtest::waitUntil([&]() { return (button = qvtest::visibleButton(context(), label)) != nullptr; })) {
            return false;
        }
        button->body()->click();
        return true;
    }
    [[nodiscard]] bool waitForText(const QString& text) const
    {
        return qvtest::waitUntil([&]() { return qvtest::showsText(context(), text); });
    }
    // The flow's answer; false when it did not end.
    template <typename T> T finish(QFuture<T> future) const
    {
        // result() would block on an unfinished future, so it is read only after the wait
        // succeeded; a timeout gives T{} instead. A flow that ended with an exception throws it
        // from here.
        return qvtest::waitUntil([&]() { return future.isFinished(); }) ? future.result() : T{};
    }

    [[nodiscard]] int contactCount() { return int(await(x.f.store->loadContacts()).size()); }
};

// A backup in the older form: plain JSON with a type and one contact, Bob. It is not encrypted, so
// no key shows where it came from, and that is why the import asks before using it.
QByteArray legacyContacts(const BackupFixture& x)
{
    base::Json root = base::Json::object();
    root["type"] = "quillvane_contacts";
    root["contacts"] = base::Json::array({app::Contact(x.bob.address(), u"Bob"_s).toJson()});
    return base::dumpJson(root);
}

} // namespace

class BackupFlowsTest final : public QObject
{
    Q_OBJECT

private slots:
    void importFailuresAreToldInTheirSheets_data()
    {
        QTest::addColumn<int>("source"); // 0 one byte, 1 another phrase, 2 a zip of another identity
        QTest::addColumn<QString>("message");
        QTest::newRow("one byte") << 0 << u"This is not a Quillvane file"_s;
        QTest::newRow("another phrase")
            << 1 << u"This backup was created by a different profile: it can only be restored with the same seed phrase."_s;
    }
    void importFailuresAreToldInTheirSheets()
    {
        QFETCH(int, source);
        QFETCH(QString, message);
        Installation a;
        QString file;
        if (source == 0) {
            file = a.x.path("p.qvb");
            writeFile(file, "P");
        } else {
            file = a.x.path("other.qvb");
            writeFile(a.x.path("plain"), "PK\x03\x04 not really");
            // The key comes from 64 bytes of 'z' and not from this installation's phrase. The file
            // is therefore well formed but can't be opened here, which is the case the second
            // message is about.
            const base::SecretBytes other = app::deriveBackupKeys(base::SecretBytes(QByteArray(64, 'z'))).backupKey();
            app::encryptQvc(other.view(), a.x.path("plain"), u"b.zip"_s, file, a.x.f.clock);
        }
        // The file comes from the open dialog, whose filters offer backups and all files.
        a.dialogs->answer = file;
        auto imported = app::importBackup(a.context(), a.services());
        if (source == 0) {
            // Read as a legacy JSON backup, which nothing vouches for.
            QVERIFY(a.press(a.w.texts()->continueAction()));
        }
        QVERIFY(a.waitForText(message));
        QCOMPARE(a.dialogs->filters, (QStringList{u"Quillvane Backup (*.qvb)"_s, u"All files (*)"_s}));
        QVERIFY(a.press(a.w.texts()->closeLabel()));
        // Once the failure sheet is closed the flow ends with a plain false and not with an
        // exception.
        QCOMPARE(a.finish(imported), false);
    }

    void aPickCancelledImportsNothing()
    {
        Installation a;
        a.dialogs->answer = std::nullopt;
        QCOMPARE(a.finish(app::importBackupWithSourceChoice(a.context(), a.services())), false);
        // One question and no more: the cancelled dialog is not opened a second time.
        QCOMPARE(a.dialogs->asked, 1);
    }

    void unverifiedFilesAreImportedOnlyAfterYes_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void unverifiedFilesAreImportedOnlyAfterYes()
    {
        QFETCH(bool, yes);
        Installation a;
        const QString file = a.x.path("contacts.json");
        writeFile(file, legacyContacts(a.x));
        // Raised beforehand so that the last check can tell the cases apart: still set after
        // Cancel, cleared after Continue.
        a.x.f.flags.setRestoreOfferPending(true);
        // The path is given, so the flow needs no open dialog; the scripted answer is left empty.
        auto imported = app::importBackup(a.context(), a.services(), {.source = file});
        const auto texts = a.w.texts();
        QVERIFY(a.waitForText(texts->backupUnverifiedTitle()));
        QVERIFY(a.waitForText(texts->backupUnverifiedMessage()));
        QVERIFY(a.press(yes ? texts->continueAction() : texts->cancel()));
        if (yes) {
            QVERIFY(a.waitForText(texts->backupChangesApplied()));
            QVERIFY(a.waitForText(u"Bob"_s));
            QVERIFY(a.press(texts->gotIt()));
        }
        QCOMPARE(a.finish(imported), yes);
        // The file holds one contact and the store starts with none, so the count is 1 after a
        // merge and 0 after a refusal.
        QCOMPARE(a.contactCount(), yes ? 1 : 0);
        // Only a merged backup ends the pending restore offer.
        QCOMPARE(a.x.f.flags.restoreOfferPending(), !yes);
    }

    void aFileTheCallerMadeIsNotAskedAbout()
    {
        Installation a;
        const QString file = a.x.path("contacts.json");
        writeFile(file, legacyContacts(a.x));
        // The same kind of file as in the test above, but vouched for by the caller, which takes
        // the question away.
        auto imported = app::importBackup(a.context(), a.services(), {.source = file, .sourceVouched = true});
        QVERIFY(a.waitForText(a.w.texts()->backupChangesApplied()));
        // Looked at while the result sheet is up, that is, after the point where the question
        // would have come.
        QVERIFY(!qvtest::showsText(a.context(), a.w.texts()->backupUnverifiedTitle()));
        QVERIFY(a.press(a.w.texts()->gotIt()));
        QCOMPARE(a.finish(imported), true);
    }

    // Saved in one installation, restored in a fresh one of the same phrase.
    void aBackupComesBackInAFreshInstallation()
    {
        Installation a;
        a.x.haveMessage();
        await(a.x.f.store->upsertContact(app::Contact(a.x.bob.address(), u"Bob Stone"_s)));
        // A fixed time, used for both created and updated, keeps the record the same on each run.
        const QDateTime made = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        await(a.x.vault->upsert(
            app::VaultRecord({.id = u"r1"_s, .kind = u"login"_s, .title = u"Mail"_s, .createdAt = made, .updatedAt = made})));
        // The archive works through a queue, so it is settled before the state of the backup is
        // read.
        qvtest::settle(a.x.archive->queue());
        // Paired with the same check after the export: unsaved changes call for attention, and a
        // successful export ends that.
        QVERIFY(await(a.x.backups->needsAttention()));
        // Chosen without an extension; the export adds it, so the file is looked for as "My
        // Backup.qvb" further down.
        a.dialogs->answer = a.x.path("saved/My Backup");
        QDir().mkpath(a.x.path("saved"));
        auto exported = app::exportBackup(a.context(), a.services());
        QCOMPARE(a.finish(exported), true);
        // The proposed name is made from the fixture's clock, so the test can work out the exact
        // name instead of matching a pattern.
        QCOMPARE(a.dialogs->suggestedName, app::exportFileName(QDateTime::fromMSecsSinceEpoch(a.x.f.clock.nowMs())) +
                                               u".qvb"_s);
        const QString file = a.x.path("saved/My Backup.qvb");
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(!await(a.x.backups->needsAttention()));
        QVERIFY(a.waitForText(a.w.texts()->fileSavedTitle()));

        // Has its own stores, window and dialogs. Nothing but the file passes from the first
        // installation to this one.
        Installation b;
        b.dialogs->answer = file;
        auto first = app::importBackup(b.context(), b.services());
        QVERIFY(b.waitForText(b.w.texts()->backupChangesApplied()));
        QVERIFY(qvtest::showsText(b.context(), u"Bob Stone"_s));
        QVERIFY(b.press(b.w.texts()->gotIt()));
        QCOMPARE(b.finish(first), true);
        const QList<app::Contact> contacts = await(b.x.f.store->loadContacts());
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.first().address(), a.x.bob.address());
        QCOMPARE(contacts.first().name(), u"Bob Stone"_s);
        // The message that haveMessage() put into the first installation is now found under Bob's
        // address.
        QCOMPARE(await(b.x.chats->messages(a.x.bob.address())).size(), 1);
        const auto records = await(b.x.vault->records());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().title(), u"Mail"_s);

        // Importing the same file again must add nothing: the sheet says there were no changes.
        // The answer is still true, because it tells that the merge ran and not that it changed
        // something.
        auto again = app::importBackup(b.context(), b.services(), {.source = file});
        QVERIFY(b.waitForText(b.w.texts()->backupNoChanges()));
        QVERIFY(b.press(b.w.texts()->gotIt()));
        QCOMPARE(b.finish(again), true);
    }

    // What a merge changed, row by row: a contact by its name, else by its short
    // address, with only the counts that are not 0; in the sheet each avatar stands
    // whole in its row, in either direction.
    void mergeResultRowsNameTheirContacts()
    {
        // English runs left to right and Arabic right to left, so the rows are laid out in both
        // directions. Each round gets new stores and a new window.
        for (const char16_t* language : {u"en", u"ar"}) {
            BackupFixture x;
            qvtest::ScreenWindow w(400, language);
            const QString bob = x.bob.address();
            const QString carol = qvtest::carol().address();
            app::BackupMergeResult result;
            result.changed = true;
            result.items.append(app::PeerMergeItem{
                .change = app::SyncChange::added, .peer = bob, .contact = app::Contact(bob, u"Bob Stone"_s), .messages = 3});
            // No contact, so the title falls back to the short address. With 0 messages and 2
            // deleted, the subtitle must speak of the deletions alone.
            result.items.append(app::PeerMergeItem{
                .change = app::SyncChange::updated, .peer = carol, .contact = std::nullopt, .messages = 0, .deleted = 2});
            const auto texts = w.texts();
            const auto rows = app::mergeResultRows(result, *texts, *x.f.store, w.widget.get());
            QCOMPARE(rows.size(), std::size_t(2));
            QCOMPARE(rows[0].title, u"Bob Stone"_s);
            QCOMPARE(rows[0].subtitle, texts->importResultMessages(3));
            QCOMPARE(rows[1].title, app::shortAddress(carol));
            QCOMPARE(rows[1].subtitle, texts->syncMessagesDeleted(2));

            (void)app::showMergeResultSheet(w.widget.get(), *x.f.store, result, u"Changed"_s, u"Unchanged"_s);
            QList<app::PeerAvatar*> avatars;
            QVERIFY(qvtest::waitUntil([&]() {
                // Looked up again on each poll, because the sheet builds its rows after the call
                // returns. The size is tested first, which keeps the two index reads within the
                // list.
                avatars = w.widget->findChildren<app::PeerAvatar*>();
                return avatars.size() == 2 && avatars[0]->isVisible() && avatars[1]->isVisible();
            }));
            for (const app::PeerAvatar* avatar : avatars) {
                // geometry() is in the parent's coordinates and the parent's rect() starts at (0,
                // 0), so the two can be compared directly. An avatar pushed past either edge of
                // its row fails here.
                QVERIFY(avatar->parentWidget()->rect().contains(avatar->geometry()));
            }
        }
    }

    void exportNamesEndInOneQvb_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("bare") << u"/b/2026-01-02"_s << u"/b/2026-01-02.qvb"_s;
        QTest::newRow("kept") << u"/b/x.qvb"_s << u"/b/x.qvb"_s;
        // Of the three endings .QVB, .qvb and .Qvb the last two are dropped. The first stays and
        // keeps its own case.
        QTest::newRow("three times, mixed case") << u"/b/x.QVB.qvb.Qvb"_s << u"/b/x.QVB"_s;
        // Another extension counts as part of the name: it is kept and .qvb goes after it.
        QTest::newRow("another extension") << u"/b/notes.txt"_s << u"/b/notes.txt.qvb"_s;
        QTest::newRow("upper case kept") << u"/b/X.QVB"_s << u"/b/X.QVB"_s;
    }
    void exportNamesEndInOneQvb()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QCOMPARE(app::ensureQvbExtension(chosen), written);
    }

    void exportFailuresChangeNothing_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("dialog cancelled") << true;
        QTest::newRow("folder not writable") << false;
    }
    void exportFailuresChangeNothing()
    {
        QFETCH(bool, cancelled);
        Installation a;
        a.x.haveMessage();
        qvtest::settle(a.x.archive->queue());
        // Read after the archive has settled, so the changes made by the setup are already counted
        // and a later difference can come only from the export.
        const std::int64_t changes = a.x.f.flags.backupChangeCount();
        // A regular file stands where the chosen path needs a folder, so "blocked/backup.qvb"
        // can't be created on any platform or with any user's rights.
        const QString blocked = a.x.path("blocked");
        writeFile(blocked, "a file, not a folder");
        a.dialogs->answer = cancelled ? std::nullopt : std::optional(blocked + u"/backup"_s);
        auto exported = app::exportBackup(a.context(), a.services());
        // A failed write is told to the user. A cancelled dialog is the user's own choice, so
        // there is no message to wait for.
        if (!cancelled) {
            QVERIFY(a.waitForText(a.w.texts()->fileSaveFailed()));
        }
        QCOMPARE(a.finish(exported), false);
        // A backup that was not written must not count as one: the changes stay counted and no
        // backup time is set.
        QCOMPARE(a.x.f.flags.backupChangeCount(), changes);
        QVERIFY(!a.x.f.flags.lastBackupAt());
        QVERIFY(!QFileInfo::exists(blocked + u"/backup.qvb"_s));
    }

    void theRefreshOfferShowsOnce_data()
    {
        QTest::addColumn<bool>("exportIt");
        QTest::newRow("not now") << false;
        QTest::newRow("export") << true;
    }
    void theRefreshOfferShowsOnce()
    {
        QFETCH(bool, exportIt);
        Installation a;
        // Backups were taken before, none of them sealed.
        a.x.f.flags.prefs().setInt(u"last_backup_at"_s, 1000);
        QVERIFY(a.x.f.flags.backupRefreshOfferDue());
        // With Export the flow goes on to the save dialog, which is cancelled there. No backup is
        // made, yet the offer must still count as shown.
        a.dialogs->answer = std::nullopt;
        auto offered = app::maybeOfferBackupRefresh(a.context(), a.services());
        const auto texts = a.w.texts();
        QVERIFY(a.waitForText(texts->backupRefreshOfferTitle()));
        QVERIFY(a.press(exportIt ? texts->backupExportAction() : texts->notNow()));
        QTRY_VERIFY_WITH_TIMEOUT(offered.isFinished(), 10000);
        QCOMPARE(a.dialogs->asked, exportIt ? 1 : 0);
        QVERIFY(!a.x.f.flags.backupRefreshOfferDue());
        auto again = app::maybeOfferBackupRefresh(a.context(), a.services());
        // Checked without letting the event loop run: an offer that is not due gives a finished
        // future at once and opens no sheet.
        QVERIFY(again.isFinished());
    }

    void theProceedSheetAnswers_data()
    {
        QTest::addColumn<int>("key"); // 0: the button
        QTest::addColumn<bool>("answer");
        QTest::newRow("button") << 0 << true;
        QTest::newRow("enter") << int(Qt::Key_Return) << true;
        QTest::newRow("escape") << int(Qt::Key_Escape) << false;
    }
    void theProceedSheetAnswers()
    {
        QFETCH(int, key);
        QFETCH(bool, answer);
        qvtest::ScreenWindow w;
        const QString message = w.texts()->restoreBackupLaterMessage();
        auto shown = app::showBackupProceedSheet(w.widget.get(), message);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), message), 5000);
        if (key == 0) {
            qvtest::visibleButton(w.widget.get(), w.texts()->continueAction())->body()->click();
        } else {
            // The key goes straight to the sheet's shortcut object, so the outcome doesn't depend
            // on which widget or window has the focus.
            auto* keys = w.widget->findChild<mosswick::PrimaryActionShortcuts*>();
            QVERIFY(keys != nullptr);
            QVERIFY(keys->handleKey(key, false));
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown.isFinished(), 5000);
        // Escape ends the sheet with the answer false, so the caller needs no separate case for a
        // dismissed sheet.
        QCOMPARE(shown.result(), answer);
    }

    void aPickedDocumentIsFetched()
    {
        engine::MessageBus bus;
        engine::MethodChannel native(bus.host(), app::kScopedFolderChannel.toString());
        // Plays the platform's side. It holds the channel by reference because it also calls back
        // over it to report progress.
        native.setMethodCallHandler([&native](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == u"copyReadDoc"_s) {
                engine::EncodableMap progress;
                progress.insert(engine::EncodableValue(u"total"_s), engine::EncodableValue(std::int64_t(1000)));
                progress.insert(engine::EncodableValue(u"copied"_s), engine::EncodableValue(std::int64_t(250)));
                // Sent before the copy is answered, while the fetch is still listening: 250 of
                // 1000 bytes is the 0.25 looked for below.
                native.invokeMethod(u"onReadDocProgress"_s, engine::EncodableValue(progress));
                result.success(engine::EncodableValue(u"/tmp/copy.qvb"_s));
            } else {
                // Other calls get an empty success, so the app's side is not left waiting for a
                // reply.
                result.success();
            }
        });
        app::ScopedFolder folder(bus.app());
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        auto row = std::make_shared<app::FileTaskRow>();
        QList<double> progress;
        app::FileTaskControls controls;
        controls.cancelled = []() { return false; };
        // Notes the progress at each change, because the row itself ends at 1.0 and no longer
        // shows the steps in between.
        controls.changed = [&progress, row]() { progress << row->progress; };
        auto fetched = app::fetchPickedDocument(folder, timers, u"content://doc/1"_s, 10, row, controls);
        QTRY_VERIFY_WITH_TIMEOUT(fetched.isFinished(), 5000);
        QCOMPARE(fetched.result(), std::optional(u"/tmp/copy.qvb"_s));
        QCOMPARE(row->state, app::FileTaskState::done);
        // The fetch was started with 10, but the row ends with the total of 1000 that the platform
        // reported.
        QCOMPARE(row->size, std::optional<qint64>(1000));
        QVERIFY(progress.contains(0.25));
        QCOMPARE(row->progress, 1.0);
    }

    void aFetchIsCancelledWithinItsCheck()
    {
        engine::MessageBus bus;
        engine::MethodChannel native(bus.host(), app::kScopedFolderChannel.toString());
        int cancels = 0;
        // Holds the reply to the copy, so the copy stays open for as long as the test wants.
        std::optional<engine::MethodResult> copying;
        native.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == u"copyReadDoc"_s) {
                copying = std::move(result); // the copy runs until it is cancelled
            } else {
                // Any call other than the copy is counted as the cancel. It is answered first and
                // then ends the copy that was held back, so copying must be set by then.
                ++cancels;
                result.success();
                copying->success(engine::EncodableValue(QString()));
            }
        });
        app::ScopedFolder folder(bus.app());
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        auto row = std::make_shared<app::FileTaskRow>();
        bool cancelled = false;
        app::FileTaskControls controls;
        controls.cancelled = [&cancelled]() { return cancelled; };
        controls.changed = []() {};
        auto fetched = app::fetchPickedDocument(folder, timers, u"content://doc/1"_s, std::nullopt, row, controls);
        // The copy has to be under way before time moves on; otherwise the cancel would have no
        // reply to finish.
        QTRY_VERIFY_WITH_TIMEOUT(copying.has_value(), 5000);
        // A check that finds no cancel must leave the fetch running. The next 300 ms step, after
        // the flag is set, has to end it.
        timers.advance(std::chrono::milliseconds(300));
        QVERIFY(!fetched.isFinished());
        cancelled = true;
        timers.advance(std::chrono::milliseconds(300));
        QTRY_VERIFY_WITH_TIMEOUT(fetched.isFinished(), 5000);
        // Waiting on a failed future throws its exception again, so a cancel reaches the caller as
        // FileTaskCancelled and not as an empty path.
        QVERIFY_THROWS_EXCEPTION(app::FileTaskCancelled, fetched.waitForFinished());
        // The cancel travels over the bus and may arrive after the fetch has already ended, hence
        // the wait.
        QTRY_COMPARE_WITH_TIMEOUT(cancels, 1, 5000);
        // The copy's own answer still arrives, and takes the progress handler away.
        QTRY_VERIFY_WITH_TIMEOUT(!folder.hasProgressHandler(), 5000);
    }
};

QV_TEST_CLASS(BackupFlowsTest)
#include "backup_flows_test.moc"
