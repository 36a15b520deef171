/*
 * Holds a bounded list of entries: both ways of adding append at the end and let trim() cut the
 * front before changed() goes out.
 */
#include "tallowby/src/log_store.h"

namespace tallowby {

LogStore::LogStore(QObject* parent) : QObject(parent) {}

void LogStore::add(const LogEntry& entry)
{
    _entries.append(entry);
    trim();
    emit changed();
}

void LogStore::addAll(const QList<LogEntry>& entries)
{
    _entries.append(entries);
    trim();
    emit changed();
}

void LogStore::clear()
{
    if (_entries.isEmpty()) {
        return;
    }
    _entries.clear();
    emit changed();
}

void LogStore::trim()
{
    if (_entries.size() > kCapacity) {
        // With 2,990 entries plus 50 new ones there are 3,040, so the first 40 go.
        _entries.remove(0, _entries.size() - kCapacity);
    }
}

} // namespace tallowby
