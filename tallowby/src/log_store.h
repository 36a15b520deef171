#pragma once

#include "tallowby/src/log_entry.h"

#include <QList>
#include <QObject>

namespace tallowby {

// The most recent entries in memory, oldest first. The only source of the log
// screen's list. Lives on the UI thread; listeners are told synchronously.
class LogStore final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kCapacity = 3000;

    explicit LogStore(QObject* parent = nullptr);

    // Appends, drops the oldest beyond the capacity, then tells listeners once.
    void add(const LogEntry& entry);
    void addAll(const QList<LogEntry>& entries);
    // Empties the store; an empty store stays silent.
    void clear();

    // A copy of the entries in insertion order; later changes do not reach it.
    [[nodiscard]] QList<LogEntry> entries() const { return _entries; }
    [[nodiscard]] qsizetype size() const noexcept { return _entries.size(); }

signals:
    void changed();

private:
    void trim();

    QList<LogEntry> _entries;
};

} // namespace tallowby
