#pragma once

#include "app/models/file_task.h"
#include "app/models/vault_record.h"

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
class VaultStore;

inline constexpr QStringView kVaultFilesTag = u"[vault_files] ";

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
    void failed(int index, const QString& recordId, const QString& detail);
    [[nodiscard]] bool userCancelled() const;

    VaultFileServices _s;
    std::optional<QString> _folderId;
    QList<VaultSaveItem> _items;
    std::function<bool()> _mounted;
    QString _failedText;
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

} // namespace app
