/*
 * Drives a log screen without widgets: it keeps the filter and the order, derives the visible list
 * and the label counts from the log store, and exports the selection. User changes reach
 * recompute() at once, store changes through a one-shot timer, and recompute() tells the view with
 * changed(). Levels, labels and order are saved as they are chosen; the search text is not.
 * Answers from dialogs and workers arrive in continuations that check a QPointer before they use
 * the screen, since it may be gone by then. open() has to come first, because store changes are
 * not followed and picker answers are dropped while the screen is closed.
 */
#include "tallowby/src/app_log_screen_state.h"

#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "base/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <array>

namespace tallowby {

using namespace Qt::Literals::StringLiterals;

namespace {

// The order must match the numeric values of AppLogLevel: pickLevels() offers rows by position in
// this array but reads the answer by enum value.
constexpr std::array<AppLogLevel, 4> kLevels{AppLogLevel::debug, AppLogLevel::info, AppLogLevel::warning,
                                             AppLogLevel::error};

QString two(int n)
{
    return QString::number(n).rightJustified(2, u'0');
}

// Two lines "a" and "b" become "a\nb\n". An empty list would give a lone line feed, so the callers
// turn that case away first.
QString joinedWithFinalLf(const QStringList& lines)
{
    return lines.join(u'\n') + u'\n';
}

} // namespace

AppLogScreenHost::~AppLogScreenHost() = default;

AppLogScreenState::AppLogScreenState(AppLogger& logger, AppLogScreenHost& host, base::TimerService& timers,
                                     const base::Clock& clock, Options options, QObject* parent)
    : QObject(parent), _logger(logger), _host(host), _timers(timers), _clock(clock), _o(std::move(options))
{
}

AppLogScreenState::~AppLogScreenState()
{
    close();
}

QFuture<void> AppLogScreenState::open()
{
    // A second call while open connects nothing twice; its future is ready at once, even if the
    // first load is still running.
    if (_open) {
        return QtFuture::makeReadyFuture();
    }
    _open = true;
    _connections.push_back(connect(&_logger.store(), &LogStore::changed, this, [this] { scheduleRefresh(); }));
    // Switching logging on or off alters only the subtitle, not the list, so no recompute is
    // needed.
    _connections.push_back(connect(&_logger, &AppLogger::enabledChanged, this, [this] { emit changed(); }));
    recompute();
    QPointer<AppLogScreenState> self(this);
    return _o.prefs.load().then(base::continuationContext(), [self](const std::optional<StoredLogFilter>& stored) {
        if (!self || !self->_open || !stored) {
            return;
        }
        // The current query is kept, as the user may have typed while the preferences were
        // loading. The fields are set directly instead of through applyFilter(), so what was just
        // read is not saved again.
        self->_filter = LogFilter(stored->filter.labels(), stored->filter.levels(), {}, self->_filter.query());
        self->_newestFirst = stored->newestFirst;
        self->recompute();
    });
}

void AppLogScreenState::close()
{
    _open = false;
    for (const auto& c : std::as_const(_connections)) {
        disconnect(c);
    }
    // Emptied so that a later open() starts with fresh connections. The timer goes too, which
    // cancels a refresh that is still pending.
    _connections.clear();
    _refresh.reset();
}

void AppLogScreenState::scheduleRefresh()
{
    // A running timer is left alone rather than restarted; otherwise a steady stream of entries
    // could put the refresh off forever. Changes at 0, 100 and 200 ms lead to one recompute at
    // about 250 ms.
    if (_refresh && _refresh->isActive()) {
        return;
    }
    QPointer<AppLogScreenState> self(this);
    _refresh = _timers.startOneShot(std::chrono::milliseconds(kLogRefreshMs), [self] {
        if (self && self->_open) {
            self->recompute();
        }
    });
}

void AppLogScreenState::recompute()
{
    ++_recomputes;
    const QList<LogEntry> entries = _logger.store().entries();
    // The label counts ignore the label filter.
    const LogFilter countFilter = _filter.copyWith({.labels = std::optional<QStringList>()});
    // The counts respect levels and query, so they tell how many entries each label would show.
    // With 3 matching entries tagged "a" and 2 tagged "b", a filter on "a" shows 3 rows but still
    // counts both tags. _tagOrder records each tag at its first match, an order the hash cannot
    // give.
    _labelCounts.clear();
    _tagOrder.clear();
    for (const LogEntry& e : entries) {
        if (countFilter.matches(e)) {
            if (!_labelCounts.contains(e.tag())) {
                _tagOrder.push_back(e.tag());
            }
            ++_labelCounts[e.tag()];
        }
    }
    _visible = _filter.apply(entries);
    if (_newestFirst) {
        std::reverse(_visible.begin(), _visible.end());
    }
    emit changed();
}

QString AppLogScreenState::timeSpan(const QDateTime& first, const QDateTime& last)
{
    // The ends are sorted here because subtitle() passes the first and last visible rows, which
    // run backwards when the newest come first: 14:05 and 09:30 still give 09:30–14:05.
    const QDateTime& a = first <= last ? first : last;
    const QDateTime& b = first <= last ? last : first;
    const auto hm = [](const QDateTime& t) -> QString { return two(t.time().hour()) + u':' + two(t.time().minute()); };
    if (a.date() == b.date()) {
        return hm(a) + u'\u2013' + hm(b);
    }
    const auto dm = [&hm](const QDateTime& t) -> QString {
        return two(t.date().day()) + u'.' + two(t.date().month()) + u' ' + hm(t);
    };
    return dm(a) + u" \u2013 "_s + dm(b);
}

QString AppLogScreenState::subtitle() const
{
    const QString count = QString::number(_visible.size());
    QString s = _logger.enabled() ? _o.texts.entriesTitle + u": "_s + count
                                  : _o.texts.loggingOff + u" \u00b7 "_s + count;
    if (!_visible.isEmpty()) {
        s += u" \u00b7 "_s + timeSpan(_visible.first().time(), _visible.last().time());
    }
    return s;
}

QString AppLogScreenState::levelTitle(AppLogLevel level) const
{
    switch (level) {
    case AppLogLevel::debug:
        return _o.texts.levelDebug;
    case AppLogLevel::info:
        return _o.texts.levelInfo;
    case AppLogLevel::warning:
        return _o.texts.levelWarnings;
    case AppLogLevel::error:
        return _o.texts.levelErrors;
    }
    return {};
}

QString AppLogScreenState::levelPillLabel() const
{
    if (!_filter.levels()) {
        return _o.texts.allLevels;
    }
    QStringList titles;
    // Walking kLevels gives the titles a fixed order, whatever order the filter holds the levels
    // in.
    for (AppLogLevel level : kLevels) {
        if (_filter.levels()->contains(level)) {
            titles.push_back(levelTitle(level));
        }
    }
    return titles.join(u", "_s);
}

std::optional<AppLogLevel> AppLogScreenState::levelPillLevel() const
{
    // The empty case must be caught as well, since max_element would then return the end iterator,
    // which must not be dereferenced. Otherwise the highest enum value wins: info and error give
    // error.
    if (!_filter.levels() || _filter.levels()->isEmpty()) {
        return std::nullopt;
    }
    return *std::max_element(_filter.levels()->begin(), _filter.levels()->end());
}

QStringList AppLogScreenState::shownLabels() const
{
    QStringList all = _o.labels;
    for (const QString& tag : _tagOrder) {
        if (!all.contains(tag)) {
            all.push_back(tag);
        }
    }
    QStringList shown;
    for (const QString& tag : all) {
        // A chosen label stays listed even with a count of 0, so that the user can still see it
        // and untick it in the picker.
        const bool chosen = _filter.labels() && _filter.labels()->contains(tag);
        if (_labelCounts.value(tag) > 0 || chosen) {
            shown.push_back(tag);
        }
    }
    return shown;
}

QString AppLogScreenState::labelPillLabel() const
{
    if (!_filter.labels()) {
        return _o.texts.allLabels;
    }
    QStringList chosen;
    // Goes through shownLabels() so that the pill names the labels in the same order as the
    // picker.
    for (const QString& tag : shownLabels()) {
        if (_filter.labels()->contains(tag)) {
            chosen.push_back(tag);
        }
    }
    return chosen.join(u", "_s);
}

QString AppLogScreenState::orderPillLabel() const
{
    return _newestFirst ? _o.texts.newestFirst : _o.texts.oldestFirst;
}

void AppLogScreenState::applyFilter(const LogFilter& next)
{
    // Compared before _filter is overwritten. A change of the query alone is not stored, so typing
    // in the search field causes no writes.
    const bool store = next.levels() != _filter.levels() || next.labels() != _filter.labels();
    _filter = next;
    recompute();
    if (store) {
        persist();
    }
}

void AppLogScreenState::persist()
{
    QFuture<void> saved = _o.prefs.save(_filter, _newestFirst);
    // Not waited for; a failure is logged.
    QPointer<AppLogger> logger(&_logger);
    // Holds the logger rather than this screen, so a failed save is still logged after the screen
    // has been deleted.
    saved.onFailed(base::continuationContext(), [logger](const std::exception& e) {
        if (logger) {
            logger->error(kLogScreenTag.toString(), u"storing the log filter failed"_s, QString::fromUtf8(e.what()));
        }
    });
}

void AppLogScreenState::setQuery(const QString& query)
{
    applyFilter(_filter.copyWith({.query = query}));
}

void AppLogScreenState::enterSearch()
{
    if (!_searching) {
        _searching = true;
        emit searchingChanged(true);
        emit changed();
    }
}

void AppLogScreenState::leaveSearch()
{
    if (!_searching) {
        return;
    }
    // The flag falls before the query is cleared, so listeners already see the search as ended.
    // applyFilter() recomputes and thereby emits changed(), which is why it is not emitted here.
    _searching = false;
    emit searchingChanged(false);
    applyFilter(_filter.copyWith({.query = QString()}));
}

bool AppLogScreenState::handleBack()
{
    if (_searching) {
        leaveSearch();
        return true;
    }
    return false;
}

void AppLogScreenState::toggleOrder()
{
    _newestFirst = !_newestFirst;
    recompute();
    // Saved directly, because the order is not part of LogFilter and applyFilter() would see no
    // difference to store.
    persist();
}

void AppLogScreenState::setLevels(std::optional<LogFilter::Levels> levels)
{
    // None or all four is no level filter.
    if (levels && (levels->isEmpty() || levels->size() >= static_cast<qsizetype>(kLevels.size()))) {
        levels.reset();
    }
    applyFilter(_filter.copyWith({.levels = levels}));
}

void AppLogScreenState::setLabels(std::optional<QStringList> labels)
{
    // An empty choice counts as no filter: unticking every row in pickLabels() brings all labels
    // back instead of an empty list.
    if (labels && labels->isEmpty()) {
        labels.reset();
    }
    applyFilter(_filter.copyWith({.labels = labels}));
}

QFuture<void> AppLogScreenState::pickLevels()
{
    QStringList rows;
    QList<int> selected;
    for (int i = 0; i < static_cast<int>(kLevels.size()); ++i) {
        rows.push_back(levelTitle(kLevels[i]));
        // Without a level filter all rows start ticked, which matches what the list shows.
        if (!_filter.levels() || _filter.levels()->contains(kLevels[i])) {
            selected.push_back(i);
        }
    }
    QPointer<AppLogScreenState> self(this);
    return _host.pickMany(_o.texts.levelsTitle, _o.texts.allLevels, rows, selected)
        .then(base::continuationContext(), [self](const std::optional<QList<int>>& chosen) {
            // No value means the picker was closed without confirming, so the filter stays. An
            // empty list is a confirmed choice and goes on to setLevels().
            if (!self || !self->_open || !chosen) {
                return;
            }
            LogFilter::Levels levels;
            for (AppLogLevel level : kLevels) {
                if (chosen->contains(static_cast<int>(level))) {
                    levels.push_back(level);
                }
            }
            self->setLevels(levels);
        });
}

QFuture<void> AppLogScreenState::pickLabels()
{
    const QStringList shown = shownLabels();
    QStringList rows;
    QList<int> selected;
    for (int i = 0; i < shown.size(); ++i) {
        rows.push_back(shown[i] + u"  ("_s + QString::number(_labelCounts.value(shown[i])) + u')');
        if (!_filter.labels() || _filter.labels()->contains(shown[i])) {
            selected.push_back(i);
        }
    }
    QPointer<AppLogScreenState> self(this);
    // The continuation keeps its own copy of shown: the answer holds row indexes, and new entries
    // may change shownLabels() while the picker is open.
    return _host.pickMany(_o.texts.labelsTitle, _o.texts.allLabels, rows, selected)
        .then(base::continuationContext(), [self, shown](const std::optional<QList<int>>& chosen) {
            if (!self || !self->_open || !chosen) {
                return;
            }
            QStringList tags;
            for (int i = 0; i < shown.size(); ++i) {
                if (chosen->contains(i)) {
                    tags.push_back(shown[i]);
                }
            }
            // All rows ticked becomes no filter, so labels that turn up later are shown too. A
            // fixed list of today's tags would hide them.
            self->setLabels(tags.size() == shown.size() ? std::nullopt : std::optional(tags));
        });
}

QStringList AppLogScreenState::selectionLines() const
{
    QStringList lines;
    // Read from the store and not from _visible, which may be reversed and may lag behind the
    // store until the next refresh.
    for (const LogEntry& e : _filter.apply(_logger.store().entries())) {
        lines.push_back(e.formatLine());
    }
    return lines;
}

QString AppLogScreenState::stamp() const
{
    const QDateTime now = _clock.now();
    // Padding keeps the parts at fixed widths: month 3, day 7 at 09:05 ends in 0307-0905. Exports
    // within the same minute get the same stamp.
    return QString::number(now.date().year()) + two(now.date().month()) + two(now.date().day()) + u'-' +
           two(now.time().hour()) + two(now.time().minute());
}

QString AppLogScreenState::rowTime(const LogEntry& entry)
{
    return entry.time().toString(u"HH:mm:ss.zzz"_s);
}

QString AppLogScreenState::fullTime(const LogEntry& entry)
{
    const QDateTime t = entry.time();
    return QString::number(t.date().year()) + t.toString(u"-MM-dd HH:mm:ss.zzz"_s);
}

void AppLogScreenState::setBusy(bool busy)
{
    if (_busy != busy) {
        _busy = busy;
        emit busyChanged(busy);
        emit changed();
    }
}

QFuture<void> AppLogScreenState::logged(QFuture<void> action, const QString& what)
{
    // Nobody awaits a menu action: its failure goes to the log.
    QPointer<AppLogger> logger(&_logger);
    // Handling the failure here turns it into a normal finish, so the future that run() returns
    // does not carry the std::exception on. The logger is held by itself because the screen may be
    // gone by then.
    return action.onFailed(base::continuationContext(), [logger, what](const std::exception& e) {
        if (logger) {
            logger->error(kLogScreenTag.toString(), what, QString::fromUtf8(e.what()));
        }
    });
}

QFuture<void> AppLogScreenState::run(AppLogMenuAction action)
{
    switch (action) {
    case AppLogMenuAction::shareToApp:
        return logged(shareToApp(), u"sharing the log failed"_s);
    case AppLogMenuAction::saveToFile:
        return logged(saveToFile(), u"saving the log failed"_s);
    case AppLogMenuAction::copy:
        copySelection();
        return QtFuture::makeReadyFuture();
    case AppLogMenuAction::clear:
        return logged(clear(), u"clearing the log failed"_s);
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppLogScreenState::shareToApp()
{
    // The plain this is enough: shareTo() calls the target only after checking that the screen
    // still exists and is open.
    return shareTo([this](const QString& file) { return _host.shareFile(file); });
}

QFuture<void> AppLogScreenState::saveToFile()
{
    QPointer<AppLogScreenState> self(this);
    return shareTo([self](const QString& file) {
        return self ? self->saveFileTo(file) : QtFuture::makeReadyFuture();
    });
}

QFuture<void> AppLogScreenState::shareTo(Target target)
{
    // Only one export is prepared at a time; a further request is dropped and its future is ready
    // at once. Busy covers the preparation alone and ends before the target runs, so it does not
    // span the save dialog.
    if (_busy) {
        return QtFuture::makeReadyFuture();
    }
    QPointer<AppLogScreenState> self(this);
    setBusy(true);
    QFuture<std::optional<QString>> prepared;
    if (!_filter.isActive()) {
        // The whole log file, flushed first.
        prepared = _logger.filePath().then(base::continuationContext(),
                                           [](const std::optional<QString>& path) -> std::optional<QString> {
                                               if (path && QFileInfo(*path).isFile()) {
                                                   return path;
                                               }
                                               // No value leads to the "nothing to share" toast
                                               // further down, the same way as an empty selection.
                                               return std::nullopt;
                                           });
    } else {
        // The lines are collected and encoded before the worker starts, so it receives only a path
        // and bytes and never touches the store or this object.
        const QStringList lines = selectionLines();
        if (lines.isEmpty()) {
            prepared = QtFuture::makeReadyFuture(std::optional<QString>());
        } else {
            const QString path =
                QDir(_host.temporaryFolder()).filePath(_o.fileNamePrefix + u'-' + stamp() + u".txt"_s);
            const QByteArray bytes = joinedWithFinalLf(lines).toUtf8();
            // Through a temporary name and a rename, in a worker.
            prepared = base::runIsolateTask<std::optional<QString>>(
                [](const std::pair<QString, QByteArray>& job, const base::TaskProgress&) -> std::optional<QString> {
                    base::writePrivateFile(job.first, job.second);
                    return job.first;
                },
                std::pair(path, bytes));
        }
    }
    return prepared
        .then(base::continuationContext(),
              [self](QFuture<std::optional<QString>> ready) -> QFuture<std::optional<QString>> {
                  // This step takes the future itself instead of its value, so it also runs after
                  // a failure and busy is reset either way. The next step takes the value and is
                  // skipped on failure.
                  if (self) {
                      self->setBusy(false);
                  }
                  return ready; // passes a failure on
              })
        .unwrap()
        .then(base::continuationContext(), [self, target](const std::optional<QString>& file) -> QFuture<void> {
            if (!self || !self->_open) {
                return QtFuture::makeReadyFuture(); // abandoned with the screen
            }
            if (!file) {
                self->_host.toast(self->_o.texts.nothingToShare);
                return QtFuture::makeReadyFuture();
            }
            return target(*file);
        })
        .unwrap();
}

QFuture<void> AppLogScreenState::saveFileTo(const QString& file)
{
    QString ext = QFileInfo(file).suffix();
    // The extension follows the source file: a .txt selection suggests .txt, and a file without a
    // suffix gets .log. The dialog takes it without the dot, hence mid(1) below.
    ext = ext.isEmpty() ? u".log"_s : u'.' + ext;
    QPointer<AppLogScreenState> self(this);
    const QString suggested = _o.fileNamePrefix + u'-' + stamp() + ext;
    return _host.saveLocation(suggested, kLogFileTypeLabel.toString(), ext.mid(1))
        .then(base::continuationContext(), [self, file, ext](const std::optional<QString>& chosen) -> QFuture<void> {
            if (!chosen || !self) {
                return QtFuture::makeReadyFuture();
            }
            // A typed name without a suffix gets the source's: "report" becomes "report.txt",
            // while "report.md" stays as it is.
            const QString target = QFileInfo(*chosen).suffix().isEmpty() ? *chosen + ext : *chosen;
            return self->_host.copyFile(file, target)
                .then(base::continuationContext(), [self, target](const QStringList& messages) -> QFuture<void> {
                    if (!self) {
                        return QtFuture::makeReadyFuture();
                    }
                    for (const QString& message : messages) {
                        self->_logger.log(kLogScreenTag.toString(), message);
                    }
                    // The copy is done and its messages are logged even if the screen was closed
                    // meanwhile; only the file-saved sheet is left out.
                    if (!self->_open) {
                        return QtFuture::makeReadyFuture();
                    }
                    return self->_host.showFileSaved(target);
                })
                .unwrap();
        })
        .unwrap();
}

void AppLogScreenState::copySelection()
{
    const QStringList lines = selectionLines();
    if (lines.isEmpty()) {
        _host.toast(_o.texts.nothingToShare);
        return;
    }
    // Without a filter this copies the entries of the store, whereas shareTo() hands over the log
    // file itself.
    _host.setClipboardText(joinedWithFinalLf(lines));
    _host.toast(_o.texts.copied);
}

QFuture<void> AppLogScreenState::clear()
{
    QPointer<AppLogScreenState> self(this);
    QFuture<bool> cleared = _logger.clear();
    // The store is empty at once; the file may still be going.
    recompute();
    // Taking the future itself lets this run after a failure too. result() then throws, and the
    // catch treats that like a file that was not removed.
    return cleared.then(base::continuationContext(), [self](QFuture<bool> done) {
        bool removed = false;
        try {
            removed = done.result();
        } catch (...) {
            removed = false;
        }
        if (!self || !self->_open) {
            return;
        }
        if (!removed) {
            self->_logger.log(kLogScreenTag.toString(), u"the log file could not be removed"_s);
        }
        self->recompute();
        self->_host.toast(self->_o.texts.cleared);
    });
}

} // namespace tallowby
