/*
 * Decides which log entries pass by level, label and search text, and keeps the choice between
 * runs as JSON in the preference store. LogFilter has no method that changes it in place:
 * copyWith() builds a new one through the constructor, which removes repeats and folds the query
 * again. Throughout, an absent set passes everything, whereas a present but empty one passes
 * nothing. LogFilterPrefs turns a filter into text and back; on the way the presets and the query
 * are dropped.
 */
#include "tallowby/src/log_filter.h"

#include "base/errors.h"
#include "base/json.h"
#include "base/preference_store.h"

#include <QPromise>

namespace tallowby {

namespace {

constexpr auto kStoreFilterFailed = u"The log filter could not be stored";
constexpr std::array<AppLogLevel, 4> kAllLevels{AppLogLevel::debug, AppLogLevel::info, AppLogLevel::warning,
                                                AppLogLevel::error};

// Keeps the first of equal items in place: error, info, error becomes error, info. Nothing stays
// nothing, as it differs in meaning from an empty list.
template<typename T>
std::optional<QList<T>> withoutRepeats(const std::optional<QList<T>>& items)
{
    if (!items) {
        return std::nullopt;
    }
    QList<T> unique;
    for (const T& item : *items) {
        if (!unique.contains(item)) {
            unique.append(item);
        }
    }
    return unique;
}

} // namespace

// _foldedQuery is made from the member _query, not from the parameter that was moved from, so
// _query must stay declared before it.
LogFilter::LogFilter(std::optional<QStringList> labels, std::optional<Levels> levels, QStringList presets,
                     QString query)
    : _labels(withoutRepeats(labels)), _levels(withoutRepeats(levels)), _presets(std::move(presets)),
      _query(std::move(query)), _foldedQuery(_query.toLower())
{
}

bool LogFilter::matches(const LogEntry& entry) const
{
    if (_levels && !_levels->contains(entry.level())) {
        return false;
    }
    if (_labels && !_labels->contains(entry.tag())) {
        return false;
    }
    if (_query.isEmpty()) {
        return true;
    }
    // The text is folded here for each entry, the query once in the constructor.
    return entry.text().toLower().contains(_foldedQuery);
}

QList<LogEntry> LogFilter::apply(const QList<LogEntry>& entries) const
{
    QList<LogEntry> out;
    if (!isActive()) {
        out = entries;
        return out;
    }
    for (const LogEntry& entry : entries) {
        if (matches(entry)) {
            out.append(entry);
        }
    }
    return out;
}

LogFilter LogFilter::copyWith(const Change& change) const
{
    return LogFilter(change.labels ? *change.labels : _labels, change.levels ? *change.levels : _levels,
                     change.presets.value_or(_presets), change.query.value_or(_query));
}

QString LogFilterPrefs::encode(const LogFilter& filter, bool newestFirst)
{
    base::Json object = base::Json::object();
    if (filter.levels()) {
        base::Json levels = base::Json::array();
        for (AppLogLevel level : *filter.levels()) {
            levels.push_back(base::toJson(appLogLevelName(level)));
        }
        object["levels"] = std::move(levels);
    } else {
        object["levels"] = nullptr;
    }
    object["labels"] = filter.labels() ? base::toJson(*filter.labels()) : base::Json(nullptr);
    object["presets"] = base::Json::array();
    object["newestFirst"] = newestFirst;
    return base::dumpJsonString(object);
}

// Text that does not parse or is not an object gives nothing; a wrong part inside an object is
// passed over. Unknown level names are skipped, a label that is not a string is kept as its JSON
// text (7 becomes "7"), and levels or labels that are not arrays mean no such filter.
std::optional<StoredLogFilter> LogFilterPrefs::decode(const QString& text)
{
    base::Json value;
    try {
        value = base::parseJson(text.toUtf8(), QStringLiteral("log filter"));
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    std::optional<LogFilter::Levels> levels;
    if (const auto it = value.find("levels"); it != value.end() && it->is_array()) {
        levels.emplace();
        for (const auto& element : *it) {
            if (!element.is_string()) {
                continue;
            }
            const QString name = base::toQString(element.get_ref<const std::string&>());
            for (AppLogLevel level : kAllLevels) {
                if (name == appLogLevelName(level)) {
                    levels->append(level);
                }
            }
        }
    }
    std::optional<QStringList> labels;
    if (const auto it = value.find("labels"); it != value.end() && it->is_array()) {
        labels.emplace();
        for (const auto& element : *it) {
            labels->append(element.is_string() ? base::toQString(element.get_ref<const std::string&>())
                                               : base::toQString(element.dump()));
        }
    }
    const auto flag = value.find("newestFirst");
    // Anything but a stored false means newest first, so a missing or mistyped flag gives the
    // default.
    const bool newestFirst = !(flag != value.end() && flag->is_boolean() && !flag->get<bool>());
    return StoredLogFilter{LogFilter(std::move(labels), std::move(levels)), newestFirst};
}

// The work is done before the return, so the future comes back finished; a false from setString()
// and an exception both end up inside it.
QFuture<void> LogFilterPrefs::save(const LogFilter& filter, bool newestFirst) const
{
    QPromise<void> promise;
    promise.start();
    try {
        if (!base::PreferenceStore::instance().setString(_key, encode(filter, newestFirst))) {
            throw base::StorageError(QString::fromUtf16(kStoreFilterFailed));
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return promise.future();
}

QFuture<std::optional<StoredLogFilter>> LogFilterPrefs::load() const
{
    QPromise<std::optional<StoredLogFilter>> promise;
    promise.start();
    std::optional<StoredLogFilter> stored;
    if (const auto text = base::PreferenceStore::instance().getString(_key)) {
        stored = decode(*text);
    }
    promise.addResult(std::move(stored));
    promise.finish();
    return promise.future();
}

} // namespace tallowby
