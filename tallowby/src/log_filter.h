#pragma once

#include "tallowby/src/log_entry.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tallowby {

// The log screen's chosen levels, labels and sort order; shared by both profiles.
inline constexpr QStringView kFilterKey = u"tallowby.filter";

// The log screen's selection: levels, labels (tags) and a search text. Sets keep
// the order in which their members were added. An absent set lets everything pass.
class LogFilter final
{
public:
    using Levels = QList<AppLogLevel>;

    // Each member left unset keeps the current value. For labels and levels a set
    // member holding nothing removes that filter.
    struct Change
    {
        std::optional<std::optional<QStringList>> labels = std::nullopt;
        std::optional<std::optional<Levels>> levels = std::nullopt;
        std::optional<QStringList> presets = std::nullopt;
        std::optional<QString> query = std::nullopt;
    };

    LogFilter() = default;
    LogFilter(std::optional<QStringList> labels, std::optional<Levels> levels, QStringList presets = {},
              QString query = {});

    [[nodiscard]] const std::optional<QStringList>& labels() const noexcept { return _labels; }
    [[nodiscard]] const std::optional<Levels>& levels() const noexcept { return _levels; }
    // Named presets: none are defined, so this plays no part in matching.
    [[nodiscard]] const QStringList& presets() const noexcept { return _presets; }
    [[nodiscard]] const QString& query() const noexcept { return _query; }
    [[nodiscard]] bool isActive() const noexcept { return _labels || _levels || !_query.isEmpty(); }

    // Level and label in their sets, and the query (any case, not trimmed) in the entry's text.
    [[nodiscard]] bool matches(const LogEntry& entry) const;
    // The matching entries in their order, as a new list.
    [[nodiscard]] QList<LogEntry> apply(const QList<LogEntry>& entries) const;
    [[nodiscard]] LogFilter copyWith(const Change& change) const;

    friend bool operator==(const LogFilter&, const LogFilter&) = default;

private:
    std::optional<QStringList> _labels;
    std::optional<Levels> _levels;
    QStringList _presets;
    QString _query;
    QString _foldedQuery;
};

struct StoredLogFilter
{
    LogFilter filter;
    bool newestFirst = true;
};

// Keeps the levels, labels and sort order of the log screen in one preference.
// The search text is never stored.
class LogFilterPrefs final
{
public:
    explicit LogFilterPrefs(QString key = kFilterKey.toString()) : _key(std::move(key)) {}

    [[nodiscard]] const QString& key() const noexcept { return _key; }
    // Fails with the preference store's failure.
    QFuture<void> save(const LogFilter& filter, bool newestFirst) const;
    // Nothing when no value is stored or it is not a JSON object.
    QFuture<std::optional<StoredLogFilter>> load() const;

    // The stored JSON text: "levels", "labels" (arrays or null), "presets" (empty), "newestFirst".
    [[nodiscard]] static QString encode(const LogFilter& filter, bool newestFirst);
    [[nodiscard]] static std::optional<StoredLogFilter> decode(const QString& text);

private:
    QString _key;
};

} // namespace tallowby
