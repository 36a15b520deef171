#pragma once

#include "app/services/scoped_secure_storage.h"
#include "base/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// What a store may keep between its jobs of the secure storage: the decoded value
// of an entry, for as long as the entry's file is the very file it was read from or
// written to. Every write of an entry renames a new file into place whose first
// bytes hold fresh random nonces, so any change made elsewhere (the passkey
// window's engine, a backup import, another process) shows in the file's stamp.
namespace app {

struct StorageFileStamp
{
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    QByteArray head; // the first bytes: the sealed name's random nonce among them

    [[nodiscard]] bool operator==(const StorageFileStamp&) const = default;
};

// The stamp of the entry `key` of the slot, or nothing when it has no file. Only
// inside a transaction of `scoped`, so that no write comes between.
[[nodiscard]] std::optional<StorageFileStamp> storageFileStamp(const ScopedSecureStorage& scoped, const QString& key);

// "[" + the texts joined by "," + "]".
[[nodiscard]] QByteArray joinJsonTexts(const QList<QByteArray>& texts);

// The JSON text of a list whose elements' compact texts are kept in `texts`: only
// elements without a text (an empty one) are encoded again.
template <typename T> [[nodiscard]] QByteArray encodeJsonList(const QList<T>& items, QList<QByteArray>& texts)
{
    texts.resize(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (texts[i].isEmpty()) {
            texts[i] = base::dumpJson(items[i].toJson());
        }
    }
    return joinJsonTexts(texts);
}

// Keeps at most `capacity` entries; the one put longest ago goes first.
template <typename T> class StoredValueCache final
{
public:
    explicit StoredValueCache(qsizetype capacity = 4) : _capacity(capacity) {}

    // Takes out the kept value of the entry when its file still carries `stamp`;
    // the caller puts it back once it is written again or left unchanged.
    [[nodiscard]] std::optional<T> take(const QString& storedName, const std::optional<StorageFileStamp>& stamp)
    {
        const auto it = _entries.find(storedName);
        if (it == _entries.end()) {
            return std::nullopt;
        }
        std::optional<T> value;
        if (stamp && it->stamp == *stamp) {
            value.emplace(std::move(it->value));
        }
        forget(storedName);
        return value;
    }
    void put(const QString& storedName, const std::optional<StorageFileStamp>& stamp, T value)
    {
        forget(storedName);
        if (!stamp) {
            return;
        }
        _entries.insert(storedName, Entry{*stamp, std::move(value)});
        _order.append(storedName);
        while (_order.size() > _capacity) {
            _entries.remove(_order.takeFirst());
        }
    }
    void forget(const QString& storedName)
    {
        if (_entries.remove(storedName) > 0) {
            _order.removeOne(storedName);
        }
    }
    void clear()
    {
        _entries.clear();
        _order.clear();
    }

private:
    struct Entry
    {
        StorageFileStamp stamp;
        T value;
    };
    qsizetype _capacity;
    QHash<QString, Entry> _entries;
    QList<QString> _order;
};

} // namespace app
