// The log screen: its list, search, wrapped pills, an entry's sheet and the empty list.
#include "app/generated/localizations_scope.h"
#include "app/ui/app_log_screen.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/preference_store.h"
#include "tests/support/temp_dir.h"

#include <QLineEdit>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using tallowby::AppLogLevel;
using tallowby::LogEntry;

// A logger of the picture's own (no file) and a preference store for the filter,
// which stands in for the process's until the picture is taken.
struct LogStage
{
    std::shared_ptr<qvtest::TempDir> dir = std::make_shared<qvtest::TempDir>();
    std::shared_ptr<base::PreferenceStore> prefs;
    std::shared_ptr<tallowby::AppLogger> logger;
    app::AppLogScreen* screen = nullptr;
};

// Gives microseconds, as the log entries take them: milliseconds since the epoch times 1000. The
// date is fixed and the time is local, so at(9, 5, 2, 120) reads as 09:05:02.120 in any time zone.
std::int64_t at(int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(2026, 12, 17), QTime(hour, minute, second, ms)).toMSecsSinceEpoch() * 1000;
}

LogStage logScreen(qvshots::Stage& stage, bool withEntries = true)
{
    LogStage s;
    // The folder is kept apart from the store because the store has just a path into it and
    // doesn't hold it.
    stage.keep(s.dir);
    s.prefs = std::make_shared<base::PreferenceStore>(s.dir->filePath(u"prefs.json"_s));
    stage.keep(s.prefs);
    base::PreferenceStore::setInstanceForTesting(s.prefs.get());
    // A shared pointer runs its deleter even when it holds null. Handing this one to the stage
    // therefore resets the process-wide store when the stage lets go of what it keeps.
    stage.keep(std::shared_ptr<void>(nullptr, [](void*) { base::PreferenceStore::setInstanceForTesting(nullptr); }));
    tallowby::LogFileSinkOptions options;
    // Without a directory the sink has nowhere to write, so the entries stay in memory.
    options.directoryProvider = [] { return std::optional<QString>(); };
    s.logger = std::make_shared<tallowby::AppLogger>(std::make_unique<tallowby::LogFileSink>(options),
                                                     [](const LogEntry&) {});
    stage.keep(s.logger);
    if (withEntries) {
        // The entries go in from oldest to newest, 09:05 to 17:40. The last one is the error with
        // a stack, which logEntrySheet opens as entry 0.
        s.logger->add(LogEntry(at(9, 5, 2, 120), AppLogLevel::info, u"app"_s, u"Started, build 240"_s));
        s.logger->add(LogEntry(at(9, 5, 3, 8), AppLogLevel::debug, u"security"_s,
                               u"[Lock] relock in 300 s after the window was left"_s));
        s.logger->add(LogEntry(at(11, 42, 17, 431), AppLogLevel::warning, u"chat"_s,
                               u"A message from an unknown sender was kept aside until you accept contacts"_s));
        s.logger->add(LogEntry(at(14, 8, 59, 900), AppLogLevel::info, u"vault"_s, u"Vault saved: 128 records"_s));
        s.logger->add(LogEntry(at(17, 40, 0, 1), AppLogLevel::error, u"backup"_s,
                               u"[CloudSync] upload of the archive failed; it is tried again at the next change"_s,
                               u"StorageError: the server answered 503"_s, u"#0      CloudSync::push\n#1      main"_s));
    }
    const std::shared_ptr<const app::AppLocalizations> l10n = app::l10n(stage.window());
    s.screen = new app::AppLogScreen(*s.logger, base::QtTimerService::instance(), base::SystemClock::instance(), *l10n);
    stage.page()->addWidget(s.screen);
    return s;
}

} // namespace

QV_SCREEN_STATE(logList, "log-list")
{
    logScreen(stage);
}

QV_SCREEN_STATE(logEmpty, "log-empty")
{
    logScreen(stage, false);
}

QV_SCREEN_STATE(logSearch, "log-search")
{
    LogStage s = logScreen(stage);
    // Search has to be entered first, since the field looked up below belongs to it.
    s.screen->screen()->state().enterSearch();
    if (auto* edit = s.screen->findChild<QLineEdit*>(u"appLogSearchEdit"_s)) {
        // Of the five entries just the backup one contains this word, written CloudSync with a
        // capital S.
        edit->setText(u"sync"_s);
    }
}

QV_SCREEN_STATE(logWrappedPills, "log-wrapped-pills")
{
    LogStage s = logScreen(stage);
    tallowby::AppLogScreenState& state = s.screen->screen()->state();
    // The levels leave out error and the labels leave out backup, so the newest entry drops out on
    // both counts and the other four remain.
    state.setLevels(tallowby::LogFilter::Levels{AppLogLevel::debug, AppLogLevel::info, AppLogLevel::warning});
    state.setLabels(QStringList{u"app"_s, u"security"_s, u"chat"_s, u"vault"_s});
    // Turns the list round from its starting order, in which entry 0 is the newest.
    state.toggleOrder();
}

QV_SCREEN_STATE(logEntrySheet, "log-entry-sheet")
{
    LogStage s = logScreen(stage);
    // The newest entry: the error with its stack.
    s.screen->screen()->openEntry(0);
}
