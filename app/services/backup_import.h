#pragma once

#include "app/models/chat_message.h"
#include "app/models/contact.h"
#include "app/models/file_task.h"
#include "app/models/ordered_map.h"
#include "app/models/vault_record.h"
#include "app/services/backup_merge.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/json.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QFuture>
#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Reading a backup file into the current profile: which of the four kinds it is,
// opening it, reading it into a payload, merging that, and applying the backup's
// settings. The sheet that shows the steps and the questions around it belong to
// the screens; everything here runs without widgets.
namespace app {

class AppFlags;
class BackupStore;
class SecureStore;

// The working folder of an import, in the private temporary folder, and the
// plaintext written into it.
inline constexpr QStringView kImportTempPrefix = u"qv_import";
inline constexpr QStringView kImportZipName = u"backup.zip";
// The working folders of the cloud copy's upload and restore.
inline constexpr QStringView kCloudSyncTempPrefix = u"qv_cloud_sync_";
inline constexpr QStringView kCloudRestoreTempPrefix = u"qv_cloud_restore_";
inline constexpr QLatin1String kImportLogTag{"[importBackup] "};
inline constexpr QLatin1String kImportHostDisposed{"import host disposed"};
inline constexpr QLatin1String kNotBackupContainer{"not a backup container"};
inline constexpr QLatin1String kNotQv1Backup{"not a quillvane backup file"};
inline constexpr QLatin1String kQv1BackupType{"quillvane_backup"};
inline constexpr QLatin1String kQv1ContactsType{"quillvane_contacts"};

enum class BackupKind
{
    sealed,    // a backup container (".qvb") under the phrase's backup key
    container, // a sealed file addressed to this identity
    zip,       // a bare archive zip
    qv1,       // anything else: a legacy JSON backup
};

// True when the file's first two bytes are "PK"; a shorter file gives false.
// (The shell's looksLikeBackupZip asks more of a file opened from outside: the
// whole local-header mark.)
// Throws base::FileSystemError when it cannot be read. Blocks on the disk.
[[nodiscard]] bool looksLikeArchiveZip(const QString& path);
// The kind of the file, the first test that holds in the order of the enum.
// Throws base::FileSystemError when it cannot be read. Blocks on the disk.
[[nodiscard]] BackupKind recognizeBackupKind(const QString& path);

// The legacy JSON backup.
struct Qv1Backup
{
    QList<Contact> contacts;
    OrderedMap<QList<ChatMessage>> chats; // lower-case peer address -> messages
    QList<VaultRecord> records;
    QList<VaultFolder> folders;
    std::optional<base::Json> settings;
};

// Reads a legacy JSON backup from its UTF-8 text. Throws base::FormatError "not a
// quillvane backup file" for a top level of another shape, or the error of the
// first element that does not read (an address that does not decode, a member
// of the wrong type); the text is never quoted.
[[nodiscard]] Qv1Backup parseQv1Backup(QByteArrayView utf8);

enum class NotBackupKind
{
    wrongProfile,
    notBackup,
};

// "NotBackupKind.wrongProfile" or "NotBackupKind.notBackup", as the log writes it.
[[nodiscard]] QString notBackupKindName(NotBackupKind kind);

// The file is not a backup this profile can open: another phrase or identity
// (`wrongProfile`), or no backup at all (`notBackup`). The cause is the text of
// the failure that led here.
class NotBackupException final : public base::Error
{
public:
    NotBackupException(NotBackupKind kind, QString cause);
    [[nodiscard]] NotBackupKind kind() const noexcept { return _kind; }
    [[nodiscard]] const QString& cause() const noexcept { return _cause; }
    void raise() const override { throw *this; }
    [[nodiscard]] NotBackupException* clone() const override { return new NotBackupException(*this); }

private:
    NotBackupKind _kind;
    QString _cause;
};

// The rows of the progress sheet. The caller gives them their titles and icons;
// the decrypt row joins the sheet only for the kinds that are opened first.
struct ImportSteps
{
    std::shared_ptr<FileTaskRow> decrypt = std::make_shared<FileTaskRow>();
    std::shared_ptr<FileTaskRow> unpack = std::make_shared<FileTaskRow>();
    std::shared_ptr<FileTaskRow> merge = std::make_shared<FileTaskRow>();
    FileTaskRows rows{unpack, merge};

    // Puts the decrypt row before the unpack row, once.
    void showDecrypt();
};

// Where the theme and the language are set: the screen's settings scope. A caller
// without one passes none, and those two keys are skipped.
struct DisplaySettingsTarget
{
    std::function<void(const QString& themeModeKey)> setThemeMode;
    std::function<void(const std::optional<QString>& localeCode)> setLocaleCode;
};

// Applies a backup's settings object: each key whose value is among those
// accepted, the others left alone; then raises the flags' revision.
void applyBackupSettings(AppFlags& flags, const base::Json& settings,
                         const std::optional<DisplaySettingsTarget>& display);

class BackupImporter final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        BackupStore& backups;
        SecureStore& secureStore;
        AppFlags& flags;
        BackupMergeStores merge;
        // The catalogue's "done of total" for the unpack row.
        std::function<QString(std::int64_t done, std::int64_t total)> progressOfTotal;
        // The backup log.
        std::function<void(const QString& line)> log;
        const base::Clock& clock;
    };

    explicit BackupImporter(Dependencies dependencies, QObject* parent = nullptr);

    // The kind of the file, read in a worker.
    [[nodiscard]] QFuture<BackupKind> recognize(const QString& path);

    // Whether nothing vouches for the file's origin, so the user must be asked
    // first: a bare zip, a legacy JSON file, or a sealed file that another address
    // sealed to this one. A sealed backup opens only with the phrase and needs no
    // question; neither does a file whose header is too damaged to say (it fails
    // to open anyway).
    [[nodiscard]] QFuture<bool> needsSourceQuestion(const QString& path, BackupKind kind);

    struct Run
    {
        QString file;
        BackupKind kind = BackupKind::qv1;
        FileTaskControls controls;
        std::shared_ptr<ImportSteps> steps;
        // Whether the screen that started the import is still there; always when empty.
        std::function<bool()> hostAlive = {};
        std::optional<DisplaySettingsTarget> display = std::nullopt;
    };

    // Opens, reads and merges the file, driving the rows through the controls.
    // Fails with FileTaskCancelled when the user cancelled before the merge,
    // NotBackupException for a file that is no backup of this profile,
    // base::Error "import host disposed" when the screen went, or the merge's
    // failure. The working folder is gone in every outcome.
    [[nodiscard]] QFuture<BackupMergeResult> run(Run run);

private:
    void log(const QString& line) const;

    Dependencies _deps;
};

// Deletes the working folders of imports, exports and the cloud copy that an
// earlier run left in `tempDir` (the private temporary folder when empty): a
// crash mid-import leaves a decrypted payload there. Only folders last changed
// before `cutoff` go, so that work this run started stays. Runs in a worker;
// every error is ignored.
QFuture<void> removeLeftoverWorkingFolders(const QDateTime& cutoff, const QString& tempDir = {});

} // namespace app
