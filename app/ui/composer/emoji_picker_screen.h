#pragma once

#include "mosswick/src/emoji/emoji_catalogue.h"
#include "mosswick/src/emoji/skin_tone.h"

#include <QFuture>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace base {
class Timer;
class TimerService;
} // namespace base

namespace mosswick {
class EmojiDataset;
class EmojiData;
} // namespace mosswick

class QLineEdit;
class QScrollArea;

namespace app {

class RecentEmojisService;
class SkinToneService;

struct EmojiPickerL10n
{
    QString searchHint;
    QString searchResults;
    QString nothingFound;
    QString skinToneSheetTitle;
    QString closeTooltip;
    // A category without a name shows its value's name.
    QMap<mosswick::EmojiCategory, QString> categoryNames;
};

// One cell of a grid: the text it shows (toned where it takes a tone), its name, and
// for an emoji that takes a tone its plain form (a long press chooses the tone).
struct EmojiGridItem
{
    QString text;
    QString name;
    QString plain;
};

// The picker's logic without widgets: the sections and their cells, the search that
// settles 120 ms after the last change, picks and tone choices.
class EmojiPickerState final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSearchDelay{120};

    EmojiPickerState(mosswick::EmojiDataset& dataset, RecentEmojisService& recents, SkinToneService& tones,
                     base::TimerService& timers, QLocale locale, QObject* parent = nullptr);
    ~EmojiPickerState() override;

    // Loads the dataset, the recents and the tone; ready afterwards.
    void start();
    [[nodiscard]] bool ready() const { return _ready; }

    void setSearchText(const QString& text);
    [[nodiscard]] const QString& settledQuery() const { return _query; }
    [[nodiscard]] bool searching() const { return !_query.trimmed().isEmpty(); }

    [[nodiscard]] QList<mosswick::EmojiCategory> availableCategories() const;
    [[nodiscard]] QList<EmojiGridItem> items(mosswick::EmojiCategory category) const;
    [[nodiscard]] QList<EmojiGridItem> searchResults() const;
    [[nodiscard]] mosswick::SkinTone tone() const { return _tone; }

    // Stores the pick in the recents, then announces it.
    void pick(const QString& emoji);
    // Stores the tone, then picks the emoji in it.
    void chooseTone(const QString& plain, mosswick::SkinTone tone);

    // Columns of a grid in a picker of this width at this text scale: 6 to 14.
    [[nodiscard]] static int columnsFor(double width, double textScale);

signals:
    void changed();
    void picked(const QString& emoji);

private:
    [[nodiscard]] EmojiGridItem itemOf(const mosswick::EmojiData& entry) const;

    mosswick::EmojiDataset& _dataset;
    RecentEmojisService& _recents;
    SkinToneService& _tones;
    base::TimerService& _timers;
    QLocale _locale;
    std::unique_ptr<base::Timer> _debounce;
    QString _typed;
    QString _query;
    QStringList _recentList;
    mosswick::SkinTone _tone = mosswick::SkinTone::none;
    bool _ready = false;
};

// A section's cells as one painted grid.
class EmojiGrid final : public QWidget
{
    Q_OBJECT

public:
    EmojiGrid(QList<EmojiGridItem> items, std::function<void(const EmojiGridItem&)> onTap,
              std::function<void(const EmojiGridItem&)> onLongPress, QWidget* parent = nullptr);
    void setColumns(int columns);
    [[nodiscard]] int columns() const { return _columns; }
    [[nodiscard]] const QList<EmojiGridItem>& items() const { return _items; }
    // Where a cell lies in the grid.
    [[nodiscard]] QRect cellRect(int index) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] int indexAt(QPoint point) const;
    [[nodiscard]] double cellSize() const;

    QList<EmojiGridItem> _items;
    std::function<void(const EmojiGridItem&)> _onTap;
    std::function<void(const EmojiGridItem&)> _onLongPress;
    int _columns = 8;
    int _pressed = -1;
    std::unique_ptr<base::Timer> _longPress;
    bool _longPressed = false;
};

// The picker: a search field over the sections (recents first) or the search results.
class EmojiPickerScreen final : public QWidget
{
    Q_OBJECT

public:
    EmojiPickerScreen(EmojiPickerL10n l10n, EmojiPickerState& state, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* searchField() const { return _search; }
    // Tall enough for a few rows of every section in a centred dialog.
    [[nodiscard]] QSize sizeHint() const override { return {480, 640}; }

signals:
    // The picker is done: an emoji, or nothing.
    void finished(const std::optional<QString>& emoji);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void openToneSheet(const QString& plain);
    void openCategoryMenu(mosswick::EmojiCategory current);
    void jumpTo(mosswick::EmojiCategory category);
    [[nodiscard]] QString nameOf(mosswick::EmojiCategory category) const;
    [[nodiscard]] QWidget* grid(QList<EmojiGridItem> items);

    EmojiPickerL10n _l10n;
    QPointer<EmojiPickerState> _state;
    QLineEdit* _search = nullptr;
    QScrollArea* _scroll = nullptr;
    QMap<mosswick::EmojiCategory, QPointer<QWidget>> _headers;
    QList<QPointer<EmojiGrid>> _grids;
    int _measuredWidth = 0;
};

struct EmojiPickerServices
{
    RecentEmojisService& recents;
    SkinToneService& tones;
};

// Opens the picker (a centred dialog in a wide window, else a full page) and gives the
// picked emoji, or nothing.
QFuture<std::optional<QString>> showEmojiPickerScreen(QWidget* context, const EmojiPickerL10n& l10n,
                                                      EmojiPickerServices services);

} // namespace app
