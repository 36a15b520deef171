#pragma once

#include "app/models/chat_message.h"
#include "app/models/ordered_map.h"
#include "base/clock.h"
#include "base/serial_queue.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

// Beside the vault store: the notes folder that takes what the user sent to
// themselves, the items waiting to be saved into the vault, and the records sent
// to web sites most recently.
namespace app {

class AppFlags;
class ChatStore;
class VaultArchive;
class VaultStore;

inline constexpr QStringView kVaultRecentSentKey = u"vault_recent_sent";
inline constexpr qsizetype kVaultRecentsMax = 20;

struct VaultNotesResult
{
    QString folderId;
    bool added = false;
    [[nodiscard]] bool operator==(const VaultNotesResult&) const = default;
};

// "<year>-<MM>-<dd> <HH>:<mm>" of the time in local time.
[[nodiscard]] QString vaultNotesDateTitle(const QDateTime& time);

class VaultNotes final : public QObject
{
    Q_OBJECT

public:
    // The catalogue text `notesChatTitle` in the current language.
    using NotesTitle = std::function<QFuture<QString>()>;
    using DebugLog = std::function<void(const QString& line)>;

    VaultNotes(VaultStore& vault, VaultArchive& archive, ChatStore& chats, AppFlags& flags, const base::Clock& clock,
               NotesTitle notesTitle, DebugLog debugLog, QObject* parent = nullptr);
    ~VaultNotes() override;

    // The notes folder, made when there is none.
    [[nodiscard]] QFuture<QString> folderId();
    QFuture<VaultNotesResult> addNote(const QString& text, const QDateTime& createdAt,
                                      const std::optional<QDateTime>& editedAt = std::nullopt);
    QFuture<VaultNotesResult> addFile(const QString& sealedFile, const QDateTime& createdAt, bool move,
                                      const QString& displayName, std::int64_t size);
    // Turns the conversation with oneself into notes and files, then deletes it;
    // answers how many were added.
    QFuture<int> absorbChat(const QList<ChatMessage>& messages, const QString& peer, const QString& conversationDir);

private:
    QFuture<QString> folderIdNow();
    QFuture<VaultNotesResult> addNoteNow(const QString& text, const QDateTime& createdAt,
                                         const std::optional<QDateTime>& editedAt);
    QFuture<VaultNotesResult> addFileNow(const QString& sealedFile, const QDateTime& createdAt, bool move,
                                         const QString& displayName, std::int64_t size);
    void debug(const QString& line) const;

    VaultStore& _vault;
    VaultArchive& _archive;
    ChatStore& _chats;
    AppFlags& _flags;
    const base::Clock& _clock;
    NotesTitle _notesTitle;
    DebugLog _debugLog;
    base::SerialQueue _queue; // one notes folder, one duplicate check at a time
};

struct VaultIncomingItem
{
    enum class Kind
    {
        file,
        note,
    };
    Kind kind = Kind::note;
    QString label{};                          // note title or file name
    std::function<QFuture<void>()> onSaved{}; // run after the item was saved
    QString path{};                           // file: the file to save
    bool tempCopy = false;                    // file: owned by the list, deleted with it
    QString text{};                           // note: its text
};

// The items waiting to be saved into the vault; one per engine, kept across a profile switch.
class VaultIncoming final : public QObject
{
    Q_OBJECT

public:
    explicit VaultIncoming(QObject* parent = nullptr);
    ~VaultIncoming() override;

    // Nothing when no item waits; never an empty list.
    [[nodiscard]] const std::optional<QList<VaultIncomingItem>>& items() const noexcept { return _items; }
    [[nodiscard]] bool openRoot() const noexcept { return _openRoot; }
    [[nodiscard]] bool saveNow() const noexcept { return _saveNow; }

    // Discards the current items (their temporary copies are deleted in the background).
    void set(const QList<VaultIncomingItem>& items, bool openRoot = false, bool saveNow = false);
    void clear();

signals:
    void itemsChanged();

private:
    void deleteTempCopies();

    std::optional<QList<VaultIncomingItem>> _items;
    bool _openRoot = false;
    bool _saveNow = false;
};

// The records the site login sent most recently, newest first, in the profile's preferences.
class VaultRecents final
{
public:
    VaultRecents(AppFlags& flags, const base::Clock& clock);

    [[nodiscard]] OrderedMap<QDateTime> load() const;
    void markSent(const QString& recordId);

    [[nodiscard]] static QStringList encode(const OrderedMap<QDateTime>& sent);
    [[nodiscard]] static OrderedMap<QDateTime> decode(const QStringList& texts);

private:
    AppFlags& _flags;
    const base::Clock& _clock;
};

} // namespace app
