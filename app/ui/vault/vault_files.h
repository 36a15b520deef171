#pragma once

#include "app/models/file_task.h"
#include "app/models/vault_record.h"
#include "app/ui/chat/cloud_files.h"
#include "base/errors.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace base {
class Clock;
} // namespace base

// Files kept inside the vault: each one sealed to the profile's own address as a
// blob of the archive, named by its file record's id; the record holds the name,
// the size and the SHA-256 of the plain file.
namespace app {

class AppLocalizations;
class ArchiveStore;
class AudioRecorderService;
struct RecordingResult;
class SecureStore;
struct VaultSendServices;
class VaultIncoming;
class VaultStore;

inline constexpr QStringView kVaultFilesTag = u"[vault_files] ";

// A file in the private temporary folder (a decrypted or captured copy), deleted
// when still there once the last holder lets it go, whatever the outcome.
class VaultTempFile final
{
public:
    explicit VaultTempFile(QString path) : _path(std::move(path)) {}
    VaultTempFile(const VaultTempFile&) = delete;
    VaultTempFile& operator=(const VaultTempFile&) = delete;
    ~VaultTempFile();
    [[nodiscard]] const QString& path() const noexcept { return _path; }

private:
    QString _path;
};

// One file to seal: the name the record and the sealed file get, the plain file,
// and what runs once its record is stored.
struct VaultSaveItem
{
    QString name;
    QString source;
    std::function<QFuture<void>()> onSaved = {};
};

// One dropped or pasted file.
struct VaultDropItem
{
    QString name;
    QString path;
};

struct VaultFileServices
{
    VaultStore& store;
    ArchiveStore& archive;
    const base::Clock& clock;
    // Shows a path in the file manager, selected; throws when it cannot.
    std::function<void(const QString& path)> reveal = {};
    // Sources in cloud-synced folders whose data is not local yet are fetched first.
    const CloudPlaceholders* placeholders = &systemCloudPlaceholders();
    CloudFileOpener openCloudFile = readFirstByte;
};

// The work of one batch as the progress sheet runs it, without widgets: the
// items one after another, each hashed and sealed in a worker and then stored as
// a file record; a cancel stops the item under way within one chunk and leaves
// no blob and no record of it.
class VaultFileBatch final : public QObject
{
    Q_OBJECT

public:
    VaultFileBatch(VaultFileServices services, std::optional<QString> folderId, QList<VaultSaveItem> items,
                   std::function<bool()> mounted, const AppLocalizations& texts, QObject* parent = nullptr);
    ~VaultFileBatch() override;

    [[nodiscard]] const FileTaskRows& rows() const noexcept { return _rows; }
    // The task of the sheet.
    [[nodiscard]] QFuture<void> run(FileTaskControls controls);
    [[nodiscard]] bool cancelled() const noexcept { return _cancelled; }
    // The first item's record when the batch held one item and was not cancelled.
    [[nodiscard]] std::optional<QString> result() const;

private:
    [[nodiscard]] QFuture<void> step(int index);
    [[nodiscard]] QFuture<std::optional<QString>> encryptAndUpsert(int index);
    [[nodiscard]] QFuture<std::optional<QString>> sealAndUpsert(int index);
    void failed(int index, const QString& recordId, const QString& detail);
    [[nodiscard]] bool userCancelled() const;

    VaultFileServices _s;
    std::optional<QString> _folderId;
    QList<VaultSaveItem> _items;
    std::function<bool()> _mounted;
    QString _failedText;
    QString _cloudFailedText;
    FileTaskRows _rows;
    FileTaskControls _controls;
    // Raised on the UI thread, read by the workers between chunks.
    std::shared_ptr<std::atomic_bool> _cancelFlag = std::make_shared<std::atomic_bool>(false);
    std::optional<QString> _first;
    bool _cancelled = false;
};

// Saves the items into the folder behind the progress sheet ("Saving files…"):
// the new record's id when the batch held one item and was not cancelled.
QFuture<std::optional<QString>> saveVaultFilesWithSheet(QWidget* context, const VaultFileServices& services,
                                                        const std::optional<QString>& folderId,
                                                        QList<VaultSaveItem> items);
// Dropped files into the folder, as saveVaultFilesWithSheet.
QFuture<std::optional<QString>> addVaultDroppedFiles(QWidget* context, const VaultFileServices& services,
                                                     const QList<VaultDropItem>& items,
                                                     const std::optional<QString>& folderId);
// The drop items of paths: each one's name is its last path element.
[[nodiscard]] QList<VaultDropItem> vaultDropItemsOf(const QStringList& paths);
// The sandbox container a dropped path came from, or "none".
[[nodiscard]] QString vaultDropContainer(const QString& path);

// Shows the record's sealed blob selected in the file manager; nothing is decrypted.
QFuture<void> revealVaultFile(QWidget* context, const VaultFileServices& services, const VaultRecord& record);
// The record's blob when it is on the device; else none, after an information sheet
// ("The file is not on this device") has been closed.
QFuture<std::optional<QString>> vaultBlobOrExplain(QWidget* context, const VaultFileServices& services,
                                                   const VaultRecord& record);
// Asks where to save the file record's file and decrypts it there under a progress sheet.
QFuture<void> exportVaultFileRecord(QWidget* context, const VaultFileServices& services, SecureStore& secure,
                                    const VaultRecord& record);
// Lets the user pick a conversation, decrypts the file record into the private
// temporary folder, closes the route it was started from, opens the conversation
// and seals the copy there for the peer as an outgoing file message. The decrypted
// copy is deleted in every outcome.
QFuture<void> sendVaultFileToPeer(QWidget* context, const VaultFileServices& services, const VaultSendServices& send,
                                  const VaultRecord& record);

// Saves what waits in the incoming list into the folder: notes as text-note
// records, files behind one progress sheet, each item's after-save step run;
// then the list is emptied. The new record's id when exactly one item waited.
QFuture<std::optional<QString>> saveVaultIncoming(QWidget* context, const VaultFileServices& services,
                                                  VaultIncoming& incoming, const std::optional<QString>& folderId);

// Records one clip in the recorder sheet once the microphone may be used; without
// a microphone it says how to allow one. None when nothing was recorded.
QFuture<std::optional<RecordingResult>> recordAudioViaSheet(QWidget* context, const AudioRecorderService& recorder);
// "voice_20250301_094502.m4a" for a recording that came back at that local time.
[[nodiscard]] QString vaultVoiceRecordingName(const QDateTime& at);
// Records a clip and saves it into the folder as a file record; the recording is
// deleted afterwards. The new record's id, or none.
QFuture<std::optional<QString>> recordVaultAudio(QWidget* context, const VaultFileServices& services,
                                                 const AudioRecorderService& recorder,
                                                 const std::optional<QString>& folderId);
// Saves files made for the purpose (a paste's temporary copies) into the folder
// and deletes them afterwards, saved or not. The new id when there was one file.
QFuture<std::optional<QString>> saveVaultTempFiles(QWidget* context, const VaultFileServices& services,
                                                   const QList<VaultDropItem>& files,
                                                   const std::optional<QString>& folderId);

// A platform refused what was asked of it; the code says what ("permission_denied").
class PlatformError : public base::Error
{
public:
    PlatformError(QString code, QString message);
    [[nodiscard]] const QString& code() const noexcept { return _code; }
    void raise() const override { throw *this; }
    [[nodiscard]] PlatformError* clone() const override { return new PlatformError(*this); }

private:
    QString _code;
};

// A file the user picked: where it is and the name it goes by.
struct VaultPickedFile
{
    QString path;
    QString name;
};

// The open dialog for one image file (the image types under "Photo"); none when
// the user cancels or the dialog fails, which is reported.
QFuture<std::optional<VaultPickedFile>> pickImageFromGalleryOrDisk(QWidget* context);
// Logs a failed pick and tells the user: a refused access offers the system's
// settings, anything else is an error sheet.
void reportPickFailure(QWidget* context, const std::exception_ptr& error);

} // namespace app
