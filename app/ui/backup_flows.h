#pragma once

#include "app/models/file_task.h"
#include "app/services/backup_import.h"
#include "app/services/backup_merge.h"

#include <QDateTime>
#include <QFuture>
#include <QLatin1String>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

// The roads a user walks with backup files: restoring one into the profile,
// saving one, the offer to save a fresh one, and the question whether to go on
// without restoring.
namespace base {
class Clock;
class TimerService;
} // namespace base

namespace app {

class AppFlags;
class AppLocalizations;
class BackupStore;
class ScopedFolder;
class SecureStore;

inline constexpr QLatin1String kExportLogTag{"[exportBackup] "};
inline constexpr QLatin1String kBackupTypeLabel{"Quillvane Backup"};
inline constexpr QLatin1String kBackupExtension{"qvb"};
// The colour of the error icon of the backup's error sheet.
inline constexpr QRgb kBackupErrorColor = 0xFFDE3B3B;

// What the backup flows stand on.
struct BackupFlowServices
{
    BackupImporter& importer;
    BackupStore& backups;
    AppFlags& flags;
    // The pictures of the contacts in the result sheet.
    SecureStore& secureStore;
    // The date in the name of a new backup.
    const base::Clock& clock;
};

struct ImportOptions
{
    // The file to import; none: the open dialog asks for one.
    std::optional<QString> source = std::nullopt;
    // The caller made the file itself (the cloud restore's zip), so nobody is asked
    // whether to trust a file whose origin nothing checks.
    bool sourceVouched = false;
};

// Restores a backup into the current profile behind the progress sheet and shows
// what changed; true when a backup was merged and its result shown. Files whose
// origin nothing checks are imported only after the user agreed. Every failure is
// told in a sheet of its own and none escapes.
QFuture<bool> importBackup(QWidget* context, const BackupFlowServices& services, ImportOptions options = {});
// The import with the open dialog: the choice of source on this platform.
QFuture<bool> importBackupWithSourceChoice(QWidget* context, const BackupFlowServices& services);

// Asks where to save, writes the backup there and shows where it went; true when
// one was written. Every failure ends in the log and the `fileSaveFailed` sheet.
QFuture<bool> exportBackup(QWidget* context, const BackupFlowServices& services, bool shareChoice = false);
// The path ending in exactly one ".qvb", whatever the case of those it had.
[[nodiscard]] QString ensureQvbExtension(const QString& path);
// The local date as "yyyy-MM-dd", the name of a backup taken now.
[[nodiscard]] QString exportFileName(const QDateTime& now);

// Once, when backups were saved before but none of them sealed: offers to save a fresh one.
QFuture<void> maybeOfferBackupRefresh(QWidget* context, const BackupFlowServices& services);
// The message with one Continue button: true only for the button or Enter.
QFuture<bool> showBackupProceedSheet(QWidget* context, const QString& message);

// The rows of the import's progress sheet with their titles and icons; the decrypt
// row only for the kinds that are opened first.
[[nodiscard]] std::shared_ptr<ImportSteps> makeImportSteps(const AppLocalizations& texts, BackupKind kind);
// The warning before a file whose origin nothing checks: true when the user goes on.
QFuture<bool> askUnverifiedBackupSource(QWidget* context);

// The import's error: the message, the optional detail and one close button.
QFuture<void> showBackupError(QWidget* context, const QString& message, const std::optional<QString>& detail = {});
// The merge-result sheet with the backup's texts.
QFuture<void> showImportResult(QWidget* context, SecureStore& secureStore, const BackupMergeResult& result);

// The fetch step of a picked document that the platform hands over by reference:
// the local copy, or none when there is none. Checks every 300 ms whether the user
// cancelled; then stops the copy and fails with FileTaskCancelled.
QFuture<std::optional<QString>> fetchPickedDocument(ScopedFolder& folder, base::TimerService& timers,
                                                    const QString& reference, std::optional<std::int64_t> size,
                                                    std::shared_ptr<FileTaskRow> row, FileTaskControls controls);

} // namespace app
