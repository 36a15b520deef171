#pragma once

#include "tallowby/src/app_log_screen_state.h"

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractScrollArea;
class QStackedWidget;

namespace mosswick {
class AppBar;
class AppBarSearchField;
class PrimaryFab;
} // namespace mosswick

namespace tallowby {

// What the screen's creator adds: the share-to-app action, the export names'
// prefix, and the save dialog (the platform's own when empty).
struct AppLogScreenDelegate
{
    std::function<QFuture<void>(QWidget* context, const QString& file)> shareFile;
    // Named filter presets; none are defined.
    QStringList presets;
    QString fileNamePrefix;
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& suggestedName,
                                                  const QString& typeLabel, const QString& extension)>
        saveLocation;
};

namespace detail {
class LogList;
class PillRow;
class ViewHost;
} // namespace detail

// The log as a page: the bar with its subtitle or the search field, the filter
// pills, the list of entries and the share button. It knows nothing of the
// application: its creator hands it the logger, the texts, the labels and the delegate.
class AppLogScreen final : public QWidget
{
    Q_OBJECT

public:
    AppLogScreen(AppLogger& logger, AppLogScreenDelegate delegate, AppLogTexts texts, QStringList labels,
                 base::TimerService& timers, const base::Clock& clock, QWidget* parent = nullptr);
    ~AppLogScreen() override;

    [[nodiscard]] AppLogScreenState& state() const { return *_state; }
    // The entry sheet of a shown row.
    void openEntry(int row);
    [[nodiscard]] QWidget* pillRow() const;
    [[nodiscard]] mosswick::AppBar* bar() const { return _bar; }
    // The visible rows' widget (rows are painted as they scroll into view).
    [[nodiscard]] QAbstractScrollArea* list() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    [[nodiscard]] QString shownSubtitle() const;
    void updateSearchMode(bool searching);
    void openShareMenu();
    void openMoreMenu();
    void placeFab();

    std::unique_ptr<detail::ViewHost> _host;
    AppLogScreenState* _state;
    AppLogScreenDelegate _delegate;
    mosswick::AppBar* _bar = nullptr;
    QWidget* _barBox = nullptr;
    mosswick::AppBarSearchField* _search = nullptr;
    detail::PillRow* _pills = nullptr;
    QStackedWidget* _body = nullptr;
    detail::LogList* _list = nullptr;
    mosswick::PrimaryFab* _fab = nullptr;
    bool _backHandlerSet = false;
};

} // namespace tallowby
