#pragma once

#include "app/models/ordered_map.h"
#include "base/json_fwd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Deletion records that outlive backups and the cloud copy: a later import of an
// older copy must not bring back what was deleted.
namespace app {

// The wire text is the name.
enum class TombstoneKind
{
    msg,    // one message of a conversation
    chat,   // a whole conversation
    record, // a vault record
    folder, // a vault folder
};

[[nodiscard]] QString tombstoneKindText(TombstoneKind kind);

class Tombstone final
{
public:
    // `peer` only for messages.
    Tombstone(TombstoneKind kind, QString subject, std::optional<QString> peer, std::int64_t at);

    [[nodiscard]] static Tombstone message(const QString& peer, const QString& armorSha, std::int64_t at);
    [[nodiscard]] static Tombstone chat(const QString& peer, std::int64_t at);
    [[nodiscard]] static Tombstone record(const QString& id, std::int64_t at);
    [[nodiscard]] static Tombstone folder(const QString& id, std::int64_t at);

    // Nothing when `object` is not a readable tombstone; never throws.
    [[nodiscard]] static std::optional<Tombstone> fromJson(const base::Json& object);
    [[nodiscard]] base::Json toJson() const;

    // kind "/" peer (or nothing) "/" subject.
    [[nodiscard]] QString mergeKey() const;

    [[nodiscard]] TombstoneKind kind() const { return _kind; }
    // The message's digest, the conversation's peer address, or the record or folder id.
    [[nodiscard]] const QString& subject() const { return _subject; }
    [[nodiscard]] const std::optional<QString>& peer() const { return _peer; }
    // Milliseconds since the epoch.
    [[nodiscard]] std::int64_t at() const { return _at; }

    [[nodiscard]] bool operator==(const Tombstone&) const = default;

private:
    TombstoneKind _kind;
    QString _subject;
    std::optional<QString> _peer;
    std::int64_t _at;
};

// At most one tombstone per merge key, the newest deletion winning, in insertion order.
class TombstoneSet final
{
public:
    explicit TombstoneSet(const QList<Tombstone>& tombstones = {});

    // Elements that are not readable tombstones are skipped; never throws.
    [[nodiscard]] static TombstoneSet fromJson(const base::Json& array);
    // Sorted by merge key (UTF-16 code units).
    [[nodiscard]] base::Json toJson() const;

    [[nodiscard]] QList<Tombstone> items() const;
    [[nodiscard]] bool isEmpty() const { return _byKey.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return _byKey.size(); }

    // A tombstone takes its key when the key is new or held with an earlier time
    // (keeping its place). Answers whether anything changed.
    bool addAll(const QList<Tombstone>& tombstones);

    // Deleted by a tombstone of the message itself, or of its conversation at or after `atMs`.
    [[nodiscard]] bool coversMessage(const QString& peer, const QString& armorSha, std::int64_t atMs) const;
    // The tombstones of this set that `other` lacks or holds with an earlier time.
    [[nodiscard]] QList<Tombstone> newerThan(const TombstoneSet& other) const;

private:
    OrderedMap<Tombstone> _byKey;
};

} // namespace app
