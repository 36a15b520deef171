#pragma once

#include "tallowby/src/app_logger.h"
#include "tallowby/src/log_entry.h"
#include "tallowby/src/log_filter.h"

#include "base/clock.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tallowby {

// The log screen's texts, filled by its creator.
struct AppLogTexts
{
    QString title;
    QString searchHint;
    QString allLabels;
    QString allLevels;
    QString levelDebug;
    QString levelInfo;
    QString levelWarnings;
    QString levelErrors;
    QString shareToApp;
    QString saveToFile;
    QString copy;
    QString share;
    QString clear;
    QString cleared;
    QString copied;
    QString nothingToShare;
    QString empty;
    QString newestFirst;
    QString oldestFirst;
    QString levelsTitle;
    QString labelsTitle;
    QString entriesTitle;
    QString loggingOff;
    // The file-saved sheet's five texts.
    QString fileSavedTitle;
    QString fileSavedOpen;
    QString fileSavedShowInFolder;
    QString fileSavedClose;
    QString fileSavedOpenFailed;
};

// The tag under which the screen logs its own file copies.
inline constexpr QStringView kLogScreenTag = u"log";
// The one file type of the save dialog.
inline constexpr QStringView kLogFileTypeLabel = u"Log";
// How long entries may arrive before the list is computed again.
inline constexpr int kLogRefreshMs = 250;

// What the screen asks of the user and the desktop. The view answers with the
// kit's sheets and dialogs; tests script it.
class AppLogScreenHost
{
public:
    virtual ~AppLogScreenHost();
    // A multiple choice with an all row; the chosen row indexes, or nothing when closed without confirming.
    [[nodiscard]] virtual QFuture<std::optional<QList<int>>> pickMany(const QString& title, const QString& allLabel,
                                                                      const QStringList& rows,
                                                                      const QList<int>& selected) = 0;
    virtual void toast(const QString& text) = 0;
    virtual void setClipboardText(const QString& text) = 0;
    // The platform's save dialog with one file type; nothing when cancelled.
    [[nodiscard]] virtual QFuture<std::optional<QString>> saveLocation(const QString& suggestedName,
                                                                       const QString& typeLabel,
                                                                       const QString& extension) = 0;
    // Copies a file where the user chose, off the UI thread; gives the texts of the
    // fallbacks it took. Fails with base::FileSystemError.
    [[nodiscard]] virtual QFuture<QStringList> copyFile(const QString& source, const QString& target) = 0;
    [[nodiscard]] virtual QFuture<void> showFileSaved(const QString& path) = 0;
    // The creator's share-to-app action for a file.
    [[nodiscard]] virtual QFuture<void> shareFile(const QString& path) = 0;
    // Where the selection files go: the application's private temporary folder.
    [[nodiscard]] virtual QString temporaryFolder() = 0;
};

enum class AppLogMenuAction
{
    shareToApp,
    saveToFile,
    copy,
    clear,
};

// The log screen without widgets: the filter, the list, the label counts, the
// subtitle, the pills' texts and the exports. The list follows the store at most
// once per 250 ms and at once on every change of the filter.
class AppLogScreenState final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        AppLogTexts texts;
        // The known tags, in the order the label picker lists them.
        QStringList labels;
        QString fileNamePrefix;
        LogFilterPrefs prefs;
    };

    AppLogScreenState(AppLogger& logger, AppLogScreenHost& host, base::TimerService& timers,
                      const base::Clock& clock, Options options, QObject* parent = nullptr);
    ~AppLogScreenState() override;

    // Starts listening, computes the list, then restores the stored levels, labels and order.
    // Completes once the stored filter is applied.
    QFuture<void> open();
    // Stops listening; later answers of pickers and exports change nothing.
    void close();
    [[nodiscard]] bool isOpen() const noexcept { return _open; }

    [[nodiscard]] const AppLogTexts& texts() const noexcept { return _o.texts; }
    [[nodiscard]] const LogFilter& filter() const noexcept { return _filter; }
    [[nodiscard]] bool newestFirst() const noexcept { return _newestFirst; }
    [[nodiscard]] bool searching() const noexcept { return _searching; }
    [[nodiscard]] bool busy() const noexcept { return _busy; }
    [[nodiscard]] bool loggingEnabled() const noexcept { return _logger.enabled(); }
    [[nodiscard]] const QList<LogEntry>& visible() const noexcept { return _visible; }
    [[nodiscard]] const QHash<QString, int>& labelCounts() const noexcept { return _labelCounts; }
    [[nodiscard]] int recomputeCount() const noexcept { return _recomputes; }

    // "Entries: n" or "Logging off · n", then the time span of the shown entries.
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString levelPillLabel() const;
    // The most severe chosen level, or nothing without level filter.
    [[nodiscard]] std::optional<AppLogLevel> levelPillLevel() const;
    [[nodiscard]] QString labelPillLabel() const;
    [[nodiscard]] QString orderPillLabel() const;
    [[nodiscard]] QString levelTitle(AppLogLevel level) const;
    // The labels, then every other counted tag in order of first occurrence; only
    // those with entries or currently chosen.
    [[nodiscard]] QStringList shownLabels() const;

    void setQuery(const QString& query);
    void enterSearch();
    void leaveSearch();
    // A back request: leaves search mode (true), or lets the screen go (false).
    [[nodiscard]] bool handleBack();
    void toggleOrder();
    void setLevels(std::optional<LogFilter::Levels> levels);
    void setLabels(std::optional<QStringList> labels);
    QFuture<void> pickLevels();
    QFuture<void> pickLabels();

    // The menu actions; a failure ends the action and is logged, never dropped.
    QFuture<void> run(AppLogMenuAction action);
    QFuture<void> shareToApp();
    QFuture<void> saveToFile();
    void copySelection();
    QFuture<void> clear();

    // The matching entries of the store, oldest first, as file lines.
    [[nodiscard]] QStringList selectionLines() const;
    // The export stamp YYYYMMDD-HHMM of the clock's local time.
    [[nodiscard]] QString stamp() const;

    [[nodiscard]] static QString rowTime(const LogEntry& entry);
    [[nodiscard]] static QString fullTime(const LogEntry& entry);
    // The span between two entry times: "HH:MM–HH:MM" on one day, else "DD.MM HH:MM – DD.MM HH:MM".
    [[nodiscard]] static QString timeSpan(const QDateTime& first, const QDateTime& last);

signals:
    void changed();
    void busyChanged(bool busy);
    void searchingChanged(bool searching);

private:
    using Target = std::function<QFuture<void>(const QString& file)>;
    void recompute();
    void scheduleRefresh();
    void applyFilter(const LogFilter& next);
    void persist();
    void setBusy(bool busy);
    QFuture<void> shareTo(Target target);
    QFuture<void> saveFileTo(const QString& file);
    QFuture<void> logged(QFuture<void> action, const QString& what);

    AppLogger& _logger;
    AppLogScreenHost& _host;
    base::TimerService& _timers;
    const base::Clock& _clock;
    Options _o;
    LogFilter _filter;
    bool _newestFirst = true;
    bool _searching = false;
    bool _busy = false;
    bool _open = false;
    QList<LogEntry> _visible;
    QHash<QString, int> _labelCounts;
    QStringList _tagOrder;
    std::unique_ptr<base::Timer> _refresh;
    int _recomputes = 0;
    QList<QMetaObject::Connection> _connections;
};

} // namespace tallowby
