/*
 * Runs the storage report and the data screen against real stores in a BackupFixture, with only
 * the file dialogs, the folder opener and the contact card replaced by stubs. DataRig ties these
 * together: it builds the reporter and importer from the fixture and hands them out through
 * storage() and services(). Some tests use the state classes alone, others show the screen and
 * press its buttons or chords. Reports and reloads finish asynchronously, so results are polled
 * with a timeout, and the archive's queue is settled before its contents are relied on.
 */
#include "app/ui/data_screen.h"

#include "app/services/app_flags.h"
#include "app/services/backup_import.h"
#include "app/services/backup_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/storage_usage_screen.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_view.h"
#include "base/secure_storage.h"
#include "tests/app_backup/backup_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/memory_key_source.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using qvtest::await;
using qvtest::BackupFixture;

namespace {

// Creates the folder if needed and replaces any earlier file. The exact size matters because tests
// compare byte totals, so a short write counts as a failure and aborts the run.
void writeFile(const QString& path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QByteArray(size, 'x')) != size) {
        qFatal("writeFile failed");
    }
}

// The id is what links a record to its file: the record "kept" owns "kept.qvf" in the vault
// folder. The name is what the storage list shows for it.
app::VaultRecord fileRecord(const QString& id, const QString& name)
{
    app::VaultRecord::Init init;
    init.id = id;
    init.kind = u"file"_s;
    init.title = name;
    init.fields.insert(u"name"_s, name);
    return app::VaultRecord(init);
}

// Answers save and open requests at once with the same scripted value. An empty answer stands for
// a dialog that was cancelled, and the count shows how many dialogs a flow really opened.
class ScriptedDialogs final : public app::FileDialogBackend
{
public:
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString&, const QList<app::FileTypeGroup>&) override
    {
        ++asked;
        return QtFuture::makeReadyFuture(answer);
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>&) override
    {
        ++asked;
        return QtFuture::makeReadyFuture(answer);
    }
    std::optional<QString> answer;
    int asked = 0;
};

// One profile's real stores, the screens' services over them, and a window.
struct DataRig
{
    // Must stay the first member: the reporter and importer below are initialised from its stores,
    // and members are built in the order they are declared.
    BackupFixture x;
    app::StorageReporter reporter{app::StorageReporter::Dependencies{
        .archive = *x.archive,
        .vault = *x.vault,
        .chats = *x.chats,
        .flags = x.f.flags,
        .log = [](const QString&) {},
    }};
    app::BackupImporter importer{app::BackupImporter::Dependencies{
        .backups = *x.backups,
        .secureStore = *x.f.store,
        .flags = x.f.flags,
        .merge = x.mergeStores(),
        .progressOfTotal = [](std::int64_t, std::int64_t) { return QString(); },
        .log = [](const QString&) {},
        .clock = x.f.clock,
    }};
    app::ShortcutOwners saves;
    app::DataScreenImportSlot importSlot;
    app::ChatHighlight highlight;
    app::ChatNav chatNav;
    // Shared with the window's FileDialogs, so a test can change the answer or read the count
    // after the screen has been created.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    QStringList cardsShown;
    // Looked up at each call through the lambda in services(), so a test may replace it even after
    // the screen has its services.
    std::function<void(const QString&)> reveal = [](const QString&) {};
    // Last, so that the screens go before the services they were given.
    qvtest::ScreenWindow w;

    explicit DataRig(int width = 400) : w(width) { app::FileDialogs::of(w.widget.get()).setBackend(dialogs); }

    [[nodiscard]] app::StorageUsageServices storage()
    {
        // The stub only notes the id and reports that it is done at once; no card is opened.
        return {reporter, *x.f.store, *x.vault, highlight, chatNav, [this](QWidget*, const QString& id) {
                    cardsShown << id;
                    return QtFuture::makeReadyFuture();
                }};
    }
    [[nodiscard]] app::DataScreenServices services()
    {
        return {.flows = {importer, *x.backups, x.f.flags, *x.f.store, x.f.clock},
                .archive = *x.archive,
                .saveShortcuts = saves,
                .importSlot = importSlot,
                .storage = storage(),
                .revealFolder = [this](const QString& folder) { reveal(folder); }};
    }
    // The layout's widget becomes the owner of the screen. The returned pointer is for looking at
    // it, and stays valid until the rig goes or the test deletes the screen.
    template <class T> T* show(T* screen)
    {
        w.layout()->addWidget(screen);
        screen->show();
        return screen;
    }
    bool press(const QString& label) const
    {
        mosswick::KitButton* button = nullptr;
        // The button may appear only after an asynchronous step, so the search is repeated. The
        // lambda stores what it finds in button, which is therefore not null once the wait
        // succeeds.
        if (!qvtest::waitUntil(
                [&]() { return (button = qvtest::visibleButton(w.widget.get(), label)) != nullptr; })) {
            return false;
        }
        button->body()->click();
        return true;
    }
    [[nodiscard]] bool waitForText(const QString& text) const
    {
        return qvtest::waitUntil([&]() { return qvtest::showsText(w.widget.get(), text); });
    }
    // An orphan blob and a vault file with its record, and Bob's ledger.
    void haveFiles()
    {
        x.haveMessage();
        // No record is ever stored for "gone", which is what makes these 300 bytes an orphan. The
        // 700 bytes of "kept" below do have one.
        writeFile(QDir(x.archive->vaultFilesDir()).filePath(u"gone.qvf"_s), 300);
        await(x.vault->upsert(fileRecord(u"kept"_s, u"photo.jpg"_s)));
        writeFile(QDir(x.archive->vaultFilesDir()).filePath(u"kept.qvf"_s), 700);
        qvtest::settle(x.archive->queue());
    }
};

// Skips hidden rows with the same name, since a row may still exist as a widget without being
// shown. Null means that no such row is visible, which tests also use to prove that one has gone.
mosswick::SettingsListRow* rowNamed(const QWidget* root, const QString& name)
{
    for (auto* row : root->findChildren<mosswick::SettingsListRow*>(name)) {
        if (row->isVisible()) {
            return row;
        }
    }
    return nullptr;
}

} // namespace

class DataScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    // The orphan's id can only come from its file name, as it has no record, while the listed
    // photo takes its name from the record. At 700 bytes the photo sorts ahead of the 300-byte
    // orphan.
    void storageReportNamesItsEntries()
    {
        DataRig r;
        r.haveFiles();
        app::StorageUsageState state(r.storage());
        QSignalSpy changed(&state, &app::StorageUsageState::changed);
        (void)state.reload();
        QTRY_VERIFY_WITH_TIMEOUT(state.report().has_value(), 10000);
        const app::StorageReport& report = *state.report();
        QCOMPARE(report.orphanBytes, std::int64_t(300));
        QCOMPARE(report.orphans().size(), 1);
        QCOMPARE(report.orphans().first().recordId, std::optional(u"gone"_s));
        // Only a lower bound is checked here, whereas the orphan total above has to be exactly
        // 300.
        QVERIFY(report.vaultBytes >= 700);
        QCOMPARE(state.listed().first().name, u"photo.jpg"_s);
    }

    void onlyTheLargestFilesAreListed()
    {
        DataRig r;
        for (int i = 0; i < 60; ++i) {
            // Sizes run from 100 to 159 bytes, all different, so the order by size is unambiguous
            // and the first listed entry must be the 159-byte file.
            writeFile(QDir(r.x.archive->vaultFilesDir()).filePath(u"orphan-%1.qvf"_s.arg(i)), 100 + i);
        }
        app::StorageUsageState state(r.storage());
        (void)state.reload();
        QTRY_VERIFY_WITH_TIMEOUT(state.report().has_value(), 10000);
        QCOMPARE(state.report()->entries.size(), 60);
        QCOMPARE(state.listed().size(), app::kStorageListedEntries);
        QCOMPARE(state.listed().first().size, std::int64_t(159));
        // The total covers all 60 files, 60 * 100 + 1770 = 7770 bytes, and not just those that
        // made the shortened list.
        std::int64_t all = 0;
        for (int i = 0; i < 60; ++i) {
            all += 100 + i;
        }
        QCOMPARE(state.report()->orphanBytes, all);
    }

    // Deleting needs two presses, the button and then the yes to the question. Afterwards both the
    // screen and the disk are checked, because the row could vanish while the file stayed.
    void orphansAreShownAndDeletedTogether()
    {
        DataRig r;
        r.haveFiles();
        auto* screen = r.show(new app::StorageUsageScreen(r.storage(), false));
        const auto texts = r.w.texts();
        QVERIFY(r.waitForText(texts->storageOrphanSubtitle()));
        QVERIFY(rowNamed(screen, u"storageOrphans"_s) != nullptr);
        QVERIFY(r.press(texts->storageDeleteOrphans()));
        QVERIFY(r.waitForText(texts->storageDeleteOrphansQuestion()));
        QVERIFY(r.press(texts->yesLabel()));
        // The report is empty until it has loaded, so it is tested before being read. Waiting for
        // busy to end as well makes sure the deletion has fully finished.
        QTRY_VERIFY_WITH_TIMEOUT(screen->state().report() && screen->state().report()->orphanBytes == 0 &&
                                     !screen->state().busy(),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(screen, u"storageOrphans"_s) == nullptr, 5000);
        QVERIFY(qvtest::visibleButton(screen, texts->storageDeleteOrphans()) == nullptr);
        QVERIFY(!QFileInfo::exists(QDir(r.x.archive->vaultFilesDir()).filePath(u"gone.qvf"_s)));
        // The file with a record must survive: the joint deletion may touch orphans only.
        QVERIFY(QFileInfo::exists(QDir(r.x.archive->vaultFilesDir()).filePath(u"kept.qvf"_s)));
    }

    void aVaultFileGoesWithItsRecord()
    {
        DataRig r;
        r.haveFiles();
        app::StorageUsageState state(r.storage());
        (void)state.reload();
        QTRY_VERIFY_WITH_TIMEOUT(state.report().has_value(), 10000);
        // A copy, because deleting changes the list that this entry was taken from.
        const app::StorageEntry kept = state.listed().first();
        QCOMPARE(kept.kind, app::StorageEntryKind::vaultFile);
        auto deleted = state.deleteEntry(kept);
        // Polling keeps the event loop running while the deletion works. The waitForFinished below
        // then returns at once, and serves to rethrow a stored error so that the test can print
        // its text.
        QTRY_VERIFY_WITH_TIMEOUT(deleted.isFinished(), 10000);
        try {
            deleted.waitForFinished();
        } catch (const base::Error& e) {
            QFAIL(qPrintable(e.toString()));
        }
        QVERIFY(!state.busy());
        QVERIFY(await(r.x.vault->records()).isEmpty());
        // The tombstone is read from the archive, so the queue is settled first to let pending
        // work land.
        qvtest::settle(r.x.archive->queue());
        // Removing the record must leave a tombstone under its id, alongside the record and its
        // list entry disappearing.
        bool tombstoned = false;
        for (const app::Tombstone& t : await(r.x.archive->tombstones()).items()) {
            tombstoned = tombstoned || t.subject() == u"kept"_s;
        }
        QVERIFY(tombstoned);
        for (const app::StorageEntry& entry : state.listed()) {
            QVERIFY(entry.recordId != std::optional(u"kept"_s));
        }
    }

    void saveChordExportsOnceWhileBusy()
    {
        DataRig r;
        r.haveFiles();
        // The chosen name has no extension. The export adds it, which is why the test looks for
        // backup.qvb at the end.
        r.dialogs->answer = r.x.path("backup");
        r.show(new app::DataScreen(r.services()));
        // Showing the screen is enough to register its save chord; nothing has to be focused or
        // pressed.
        QCOMPARE(r.saves.size(), std::size_t(1));
        QVERIFY(r.saves.trigger());
        // The chord is still reported as handled while busy, although no second dialog opens, as
        // the count of 1 below shows.
        QVERIFY(r.saves.trigger()); // the screen is busy: nothing more starts
        QVERIFY(r.waitForText(r.w.texts()->fileSavedTitle()));
        QCOMPARE(r.dialogs->asked, 1);
        QVERIFY(QFileInfo::exists(r.x.path("backup.qvb")));
    }

    void everyDataChangeReloads()
    {
        DataRig r;
        r.x.haveMessage();
        qvtest::settle(r.x.archive->queue());
        // Its revisions are those of flags of its own, so that no other change reloads meanwhile.
        app::DataScreenState state(*r.x.archive, *r.x.backups, r.w.flags);
        QSignalSpy changed(&state, &app::DataScreenState::changed);
        r.w.flags.bumpBackupChange();
        r.w.flags.bumpBackupChange();
        // The generation counts reloads as they start, so both are visible here before the event
        // loop has run.
        QCOMPARE(state.reloadGeneration(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1 && state.stats().bytes > 0, 10000);
        // One or two signals are accepted: the first reload may be overtaken by the second and
        // then has nothing to announce.
        QVERIFY(changed.count() <= 2);
        QVERIFY(state.backupDot());
    }

    // The first reload asks whether there is anything to back up, and its answer is
    // held back until a later reload (a data change) has applied its own: the late
    // answer must not take the dot away again.
    void aLateAnswerOfAnEarlierReloadIsDropped()
    {
        DataRig r;
        // Flags with no backup taken and no change counted, and a secure store whose
        // key comes only when the test lets it.
        app::AppFlags& flags = r.w.flags;
        auto key = std::make_shared<qvtest::MemoryKeySource>();
        key->holdReads = true;
        // A separate folder keeps this storage, with its withheld key, apart from the rig's own
        // secure store, which stays usable.
        base::SecureStorage storage(r.x.path("held-secure"), key);
        app::SecureStore store(r.x.f.scope, flags, storage, r.x.f.clock, [](bool) {}, [](const QString&) {});
        app::BackupStore backups(app::BackupStore::Dependencies{
            .archive = *r.x.startup,
            .flags = flags,
            .secureStore = store,
            .passkeys = *r.x.passkeys,
            .chats = *r.x.chats,
            .clock = r.x.f.clock,
        });
        app::DataScreenState state(*r.x.archive, backups, flags);

        QFuture<void> first = state.reload();
        // One read means that the first reload has reached the key and is stuck there. Without
        // this wait the change below might come first, and the late answer would not be tested.
        QTRY_COMPARE_WITH_TIMEOUT(key->reads, 1, 5000);
        flags.bumpBackupChange();
        // The dot appears while the key is still withheld, so it is the later reload that set it.
        QTRY_VERIFY_WITH_TIMEOUT(state.backupDot(), 5000);
        key->release();
        // The first reload has to finish completely before the last check, otherwise the dot would
        // be seen before the old answer had its chance to remove it.
        QVERIFY(qvtest::waitUntil([&]() { return first.isFinished(); }));
        QVERIFY(state.backupDot());
    }

    // An exception from the folder opener must end as a message on the screen and leave it idle,
    // so that an export can still be started afterwards.
    void anUnopenableFolderLeavesTheScreenUsable()
    {
        DataRig r;
        r.reveal = [](const QString&) { throw base::FileSystemError(u"no file manager"_s); };
        auto* screen = r.show(new app::DataScreen(r.services()));
        const auto texts = r.w.texts();
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(screen, u"dataOpenFolder"_s) != nullptr, 5000);
        rowNamed(screen, u"dataOpenFolder"_s)->options().onTap();
        QVERIFY(r.waitForText(texts->fileOpenFailed()));
        QVERIFY(r.press(texts->closeLabel()));
        r.dialogs->answer = std::nullopt;
        // The message has to be gone before the next row is tapped, so that the export begins from
        // the plain screen.
        QTRY_VERIFY_WITH_TIMEOUT(!qvtest::showsText(r.w.widget.get(), texts->fileOpenFailed()), 5000);
        rowNamed(screen, u"dataExport"_s)->options().onTap();
        // Exactly one dialog: the failed attempt to open the folder asked for none, and the export
        // is let in. The empty answer cancels it, after which busy must drop again.
        QTRY_COMPARE_WITH_TIMEOUT(r.dialogs->asked, 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->state().busy(), 5000);
    }

    // The slot works only while a screen is there to fill it: run() is false before, true while
    // the screen is shown and false again after it is deleted.
    void theOpenChordBelongsToTheShownScreen()
    {
        DataRig r;
        r.dialogs->answer = std::nullopt;
        QVERIFY(!r.importSlot.run());
        auto* screen = r.show(new app::DataScreen(r.services()));
        QVERIFY(r.importSlot.run());
        QTRY_COMPARE_WITH_TIMEOUT(r.dialogs->asked, 1, 5000);
        delete screen;
        QVERIFY(!r.importSlot.run());
        // Deleting the screen must take its save chord out as well, or the owners would keep an
        // entry for a screen that no longer exists.
        QCOMPARE(r.saves.size(), std::size_t(0));
    }
};

QV_TEST_CLASS(DataScreenTest)
#include "data_screen_test.moc"
