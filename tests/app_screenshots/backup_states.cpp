// Backups and storage: the import's progress sheet while it decrypts, the warning
// before a file nothing vouches for, the error of a backup of another phrase, the
// result of an import, the storage screen with files whose record was deleted, and
// the data page.
#include "app/entry/application_services.h"
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/identity_service.h"
#include "app/services/secure_store.h"
#include "app/services/vault_store.h"
#include "app/ui/backup_flows.h"
#include "app/ui/data_screen.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/settings/settings_screen.h"
#include "app/ui/storage_usage_screen.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app_screenshots/application_stage.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using qvshots::applicationOf;

// Creates the parent folder first, because QFile::open does not create folders. An existing file
// is truncated, so the length afterwards is exactly `size` bytes of filler.
void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray(size, 'x'));
    }
}

app::VaultRecord record(const QString& id, const QString& kind, const QString& title, app::VaultFieldMap fields = {})
{
    // One fixed moment serves as both creation and update time, so the records do not vary with
    // the day of the run.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    return app::VaultRecord(
        app::VaultRecord::Init{.id = id, .kind = kind, .title = title, .fields = std::move(fields), .createdAt = at,
                               .updatedAt = at});
}

// A conversation's files, a vault file and two blobs whose records were deleted.
void seedArchive(app::ApplicationServices& a)
{
    app::VaultFieldMap file;
    file.insert(u"name"_s, u"passport-scan.pdf"_s);
    // The record's id "passport" is the stem of passport.qvf below, which ties that file to it.
    // The other two .qvf files have no record and are the orphans: 860,000 + 5,300,000 = 6,160,000
    // of the 8,560,000 bytes in this folder.
    qvtest::await(a.vault().upsert(record(u"passport"_s, u"file"_s, u"Passport"_s, file)));
    const QDir files(a.archive().vaultFilesDir());
    writeFile(files.filePath(u"passport.qvf"_s), 2'400'000);
    writeFile(files.filePath(u"old-contract.qvf"_s), 860'000);
    writeFile(files.filePath(u"holiday-photo.qvf"_s), 5'300'000);
    // Written to the archive's root, outside the folder of vault files, so it is no orphan of the
    // vault.
    writeFile(QDir(a.archive().root()).filePath(u"meta.qv1e"_s), 3'000);
}

} // namespace

QV_SCREEN_STATE(importProgressSheet, "import-progress-sheet")
{
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    const auto steps = app::makeImportSteps(*texts, app::BackupKind::sealed);
    // The step is set by hand, as no import runs: a progress of 0.4 stands for 19,200,000 of the
    // 48,000,000 bytes.
    steps->decrypt->state = app::FileTaskState::working;
    steps->decrypt->size = 48'000'000;
    steps->decrypt->progress = 0.4;
    // A task that never ends, so that the sheet stays up for the picture.
    auto running = std::make_shared<QPromise<void>>();
    // A QPromise destroyed before it finishes cancels its future, which would end the task. The
    // stage and the lambda therefore both hold it.
    running->start();
    stage.keep(running);
    (void)app::runFileTaskSheet(w, steps->rows, [running](app::FileTaskControls) { return running->future(); },
                                texts->importProgressTitle());
}

QV_SCREEN_STATE(importUnverifiedWarning, "import-unverified-warning")
{
    (void)app::askUnverifiedBackupSource(stage.window());
}

QV_SCREEN_STATE(importErrorSheet, "import-error-sheet")
{
    QWidget* w = stage.window();
    (void)app::showBackupError(w, app::l10n(w)->backupWrongProfile());
}

QV_SCREEN_STATE(importResultSheet, "import-result-sheet")
{
    // A whole application is built for this sheet because showImportResult takes a secure store.
    app::ApplicationServices& a = applicationOf(stage);
    app::BackupMergeResult result;
    result.changed = true;
    // Borrows the address of a test identity; the name Ann Lee comes from the Contact made with
    // it.
    const QString ann = qvtest::bob().address();
    result.items.append(app::PeerMergeItem{
        .change = app::SyncChange::added, .peer = ann, .contact = app::Contact(ann, u"Ann Lee"_s), .messages = 12});
    app::VaultFieldMap login;
    login.insert(u"login"_s, u"ann@example.org"_s);
    result.items.append(app::VaultMergeItem{app::SyncChange::updated, record(u"r1"_s, u"login"_s, u"Mail"_s, login)});
    result.items.append(app::VaultMergeItem{app::SyncChange::added, record(u"r2"_s, u"note"_s, u"Door codes"_s)});
    // The error stands beside merged items, the case of an import that succeeded in part.
    result.vaultReadError = u"records.qv1e: authentication failed"_s;
    (void)app::showImportResult(stage.window(), a.secureStore(), result);
}

QV_SCREEN_STATE(storageUsageOrphans, "storage-usage-orphans")
{
    app::ApplicationServices& a = applicationOf(stage);
    // The files have to exist before the screen is made, so that its report counts them. The
    // report arrives later, hence the wait at the end.
    seedArchive(a);
    auto* screen = new app::StorageUsageScreen(a.dataScreenServices().storage, false);
    stage.page()->addWidget(screen);
    (void)qvtest::waitUntil([screen]() { return screen->state().report().has_value(); });
}

QV_SCREEN_STATE(dataScreen, "data-screen")
{
    app::ApplicationServices& a = applicationOf(stage);
    seedArchive(a);
    // Bumped before the page is built, so that the page starts out with the change already noted.
    a.flags().bumpBackupChange();
    // The wait below takes a byte count above zero as the sign that the statistics have arrived,
    // so it depends on the archive having been seeded.
    app::DataScreen* screen = qvshots::showDataScreen(stage, a);
    (void)qvtest::waitUntil([screen]() { return screen->state().stats().bytes > 0; });
}
