#pragma once

#include <QFuture>
#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// How much of the device the profile's archive folder takes, file by file: the
// files of conversations and of the vault, files that nothing refers to any more
// ("orphans"), and the service files; and the deletion of one such file in the
// way its kind requires.
namespace app {

class AppFlags;
class ArchiveStore;
class ChatStore;
class VaultStore;

inline constexpr QLatin1String kOrphanDeleteFailed{"[StorageReport] orphan delete failed: "};

enum class StorageEntryKind
{
    chatFile,
    vaultFile,
    orphan,
};

struct StorageEntry
{
    StorageEntryKind kind = StorageEntryKind::orphan;
    std::int64_t size = 0;
    QString name{}; // the message's file name, the record's name or title, or the file's own name
    QString file{};
    std::optional<QString> peer{};      // chat files and orphans of peer folders
    std::optional<QString> messageId{}; // chat files
    std::optional<QString> recordId{};  // vault files and vault orphans
    std::optional<QString> folderId{};  // vault files
    [[nodiscard]] bool operator==(const StorageEntry&) const = default;
};

struct StorageReport
{
    QList<StorageEntry> entries; // largest first
    std::int64_t chatBytes = 0;
    std::int64_t vaultBytes = 0;
    std::int64_t orphanBytes = 0;
    std::int64_t serviceBytes = 0;

    [[nodiscard]] QList<StorageEntry> orphans() const;
    [[nodiscard]] std::int64_t totalBytes() const { return chatBytes + vaultBytes + orphanBytes + serviceBytes; }
};

class StorageReporter final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        ArchiveStore& archive;
        VaultStore& vault;
        ChatStore& chats;
        AppFlags& flags;
        // The storage log.
        std::function<void(const QString& line)> log;
    };

    explicit StorageReporter(Dependencies dependencies, QObject* parent = nullptr);

    // Walks the archive folder in a worker and classifies every file. The empty
    // report when the archive is not opened or its folder is missing.
    [[nodiscard]] QFuture<StorageReport> buildStorageReport();

    // An orphan: the file goes (a failure is logged and skipped). A vault file: its
    // record goes with a tombstone and the blob, or the blob alone when no record
    // is left. A chat file: its message goes with a tombstone and the file.
    [[nodiscard]] QFuture<void> deleteStorageEntry(const StorageEntry& entry);

private:
    void log(const QString& line) const;

    Dependencies _deps;
};

} // namespace app
