#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace app {

// A map from text keys that keeps insertion order, as the stored JSON objects do.
// Replacing the value of a key keeps its place. Copies share their data until one
// of them changes (the containers inside are implicitly shared).
template <typename V> class OrderedMap final
{
public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        for (const Entry& e : entries) {
            insert(e.first, e.second);
        }
    }
    explicit OrderedMap(const QList<Entry>& entries)
    {
        for (const Entry& e : entries) {
            insert(e.first, e.second);
        }
    }

    [[nodiscard]] qsizetype size() const { return _entries.size(); }
    [[nodiscard]] bool isEmpty() const { return _entries.isEmpty(); }
    [[nodiscard]] bool contains(const QString& key) const { return _index.contains(key); }
    // The value of `key`, or nullptr; valid until the map changes.
    [[nodiscard]] const V* find(const QString& key) const
    {
        const auto it = _index.constFind(key);
        return it == _index.constEnd() ? nullptr : &_entries.at(*it).second;
    }
    [[nodiscard]] V value(const QString& key, const V& fallback = V()) const
    {
        const V* v = find(key);
        return v ? *v : fallback;
    }
    [[nodiscard]] const QList<Entry>& entries() const { return _entries; }
    [[nodiscard]] QStringList keys() const
    {
        QStringList out;
        out.reserve(_entries.size());
        for (const Entry& e : _entries) {
            out.append(e.first);
        }
        return out;
    }

    void insert(const QString& key, V value)
    {
        const auto it = _index.constFind(key);
        if (it != _index.constEnd()) {
            _entries[*it].second = std::move(value);
            return;
        }
        _index.insert(key, _entries.size());
        _entries.append(Entry(key, std::move(value)));
    }

    bool remove(const QString& key)
    {
        const auto it = _index.constFind(key);
        if (it == _index.constEnd()) {
            return false;
        }
        const qsizetype at = *it;
        _entries.removeAt(at);
        _index.remove(key);
        for (qsizetype i = at; i < _entries.size(); ++i) {
            _index[_entries.at(i).first] = i;
        }
        return true;
    }

    [[nodiscard]] auto begin() const { return _entries.cbegin(); }
    [[nodiscard]] auto end() const { return _entries.cend(); }

    // Equal entries in equal order.
    [[nodiscard]] bool operator==(const OrderedMap& other) const { return _entries == other._entries; }

private:
    QList<Entry> _entries;
    QHash<QString, qsizetype> _index;
};

} // namespace app
