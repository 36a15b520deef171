#pragma once

#include "app/models/vault_record.h"
#include "app/services/vault_store.h"

#include "base/clock.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

// What the buffer holds: ids only, so items deleted meanwhile are skipped at paste time.
struct VaultClipboardItem
{
    bool cut = false;
    QStringList folderIds;
    QStringList recordIds;
};

// The application's own cut-and-copy buffer for vault folders and records (never
// the system clipboard). Pasting a cut moves the items into the target folder;
// pasting a copy duplicates them, folder trees included, with new ids and copied
// file blobs. A target of nothing is the root. UI thread only.
class VaultClipboard final : public QObject
{
    Q_OBJECT

public:
    // The archive's copy of one record's file blob to another record id.
    using CopyBlob = std::function<QFuture<void>(const QString& fromRecordId, const QString& toRecordId)>;

    VaultClipboard(VaultStore& store, CopyBlob copyBlob, const base::Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] const std::optional<VaultClipboardItem>& item() const noexcept { return _item; }

    // With both lists empty these leave the buffer as it was.
    void copy(const QString& recordId) { set(false, {}, {recordId}); }
    void cut(const QString& recordId) { set(true, {}, {recordId}); }
    void copyFolder(const QString& folderId) { set(false, {folderId}, {}); }
    void cutFolder(const QString& folderId) { set(true, {folderId}, {}); }
    void copyItems(const QStringList& folderIds = {}, const QStringList& recordIds = {})
    {
        set(false, folderIds, recordIds);
    }
    void cutItems(const QStringList& folderIds = {}, const QStringList& recordIds = {})
    {
        set(true, folderIds, recordIds);
    }
    void clear();

    // A folder cannot go into itself or below itself; the root is never refused.
    [[nodiscard]] static bool blocksMoveInto(const QList<VaultFolder>& folders, const QStringList& folderIds,
                                             const std::optional<QString>& target);
    // Only a cut buffer can be refused; a copy may go into its own tree.
    [[nodiscard]] bool blocksPasteInto(const QList<VaultFolder>& folders, const std::optional<QString>& target) const;

    // A refused cut keeps the buffer; a failure ends the paste at that item, keeps
    // what was pasted before and keeps the buffer.
    [[nodiscard]] QFuture<void> pasteInto(const std::optional<QString>& target);
    // False when refused (nothing changed).
    [[nodiscard]] QFuture<bool> moveItems(const QStringList& folderIds, const QStringList& recordIds,
                                          const std::optional<QString>& target);

signals:
    void changed();

private:
    void set(bool cut, const QStringList& folderIds, const QStringList& recordIds);
    [[nodiscard]] QFuture<void> pasteAll(const QStringList& folderIds, const QStringList& recordIds, bool move,
                                         const std::optional<QString>& target);
    [[nodiscard]] QFuture<void> pasteRecord(const QString& recordId, bool move, const std::optional<QString>& target);
    [[nodiscard]] QFuture<void> pasteFolder(const QString& folderId, bool move, const std::optional<QString>& target);
    [[nodiscard]] QFuture<void> copyFolderTree(const QList<VaultFolder>& folders, const QString& folderId,
                                               const std::optional<QString>& target);
    [[nodiscard]] QFuture<void> copyRecord(const VaultRecord& record, const std::optional<QString>& folder,
                                           const QDateTime& now);
    [[nodiscard]] QDateTime now() const;

    VaultStore& _store;
    CopyBlob _copyBlob;
    const base::Clock& _clock;
    std::optional<VaultClipboardItem> _item;
};

} // namespace app
