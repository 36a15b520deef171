#include "app/ui/composer/emoji_picker_screen.h"

#include "app/services/emoji_preferences.h"
#include "app/ui/composer/composer_icons.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/adaptive_page.h"
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/emoji/emoji_dataset.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace Qt::StringLiterals;
using mosswick::EmojiCategory;
using mosswick::SkinTone;

constexpr double kCellBase = 44;
constexpr int kGridPadding = 8;
constexpr int kGridSideInset = 12;
constexpr std::chrono::milliseconds kLongPressDelay{500};

const QList<EmojiCategory>& allCategories()
{
    static const QList<EmojiCategory> list{EmojiCategory::recent,  EmojiCategory::smileys,    EmojiCategory::animals,
                                           EmojiCategory::foods,   EmojiCategory::activities, EmojiCategory::travel,
                                           EmojiCategory::objects, EmojiCategory::symbols,    EmojiCategory::flags};
    return list;
}

const mosswick::Icon& categoryIcon(EmojiCategory category)
{
    switch (category) {
    case EmojiCategory::recent:
        return icons::schedule();
    case EmojiCategory::smileys:
        return icons::moodOutlined();
    case EmojiCategory::animals:
        return icons::pets();
    case EmojiCategory::foods:
        return icons::restaurant();
    case EmojiCategory::activities:
        return icons::emojiEvents();
    case EmojiCategory::travel:
        return icons::directionsCar();
    case EmojiCategory::objects:
        return icons::lightbulbOutlined();
    case EmojiCategory::symbols:
        return icons::hashTag();
    case EmojiCategory::flags:
        return icons::flagOutlined();
    }
    return icons::moodOutlined();
}

QFont emojiFont(double size)
{
    QFont font;
    font.setFamilies({u"Noto Color Emoji"_s});
    font.setPixelSize(std::max(1, int(std::round(size))));
    return font;
}

// A section header that opens the category menu.
class SectionHeader final : public QWidget
{
public:
    SectionHeader(const QString& title, std::function<void()> onTap) : _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(mosswick::listSectionHeader(title));
        setAccessibleName(title);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    std::function<void()> _onTap;
};

// The tone chooser: one round cell per tone, the current one ringed.
class ToneRow final : public QWidget
{
public:
    ToneRow(QString plain, SkinTone current) : _plain(std::move(plain)), _current(current)
    {
        setObjectName(u"skin_tone_row"_s);
    }
    [[nodiscard]] QSize sizeHint() const override { return {6 * 56, int(48 * mosswick::textScaleOf(this)) + 4}; }
    [[nodiscard]] QRectF cell(int index) const
    {
        const double s = 48 * mosswick::textScaleOf(this);
        const double gap = std::max(8.0, (width() - 6 * s) / 5);
        const double x = index * (s + gap);
        return QRectF(layoutDirection() == Qt::RightToLeft ? width() - x - s : x, 2, s, s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(emojiFont(28 * mosswick::textScaleOf(this)));
        for (int i = 0; i < 6; ++i) {
            const QRectF r = cell(i);
            if (SkinTone(i) == _current) {
                p.setPen(QPen(mosswick::AppColors::primaryOf(this), 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
            }
            p.setPen(mosswick::AppTheme::of(this).textTheme.bodyLarge.resolvedColor());
            p.drawText(r, Qt::AlignCenter, mosswick::applySkinTone(_plain, SkinTone(i)));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        for (int i = 0; i < 6; ++i) {
            if (cell(i).contains(event->position())) {
                mosswick::closeSheetWith(this, i);
                return;
            }
        }
    }

private:
    QString _plain;
    SkinTone _current;
};

} // namespace

EmojiPickerState::EmojiPickerState(mosswick::EmojiDataset& dataset, RecentEmojisService& recents,
                                   SkinToneService& tones, base::TimerService& timers, QLocale locale, QObject* parent)
    : QObject(parent), _dataset(dataset), _recents(recents), _tones(tones), _timers(timers), _locale(std::move(locale)),
      _ready(dataset.loaded())
{
    connect(&tones, &SkinToneService::toneChanged, this, [this](SkinTone tone) {
        _tone = tone;
        emit changed();
    });
}

EmojiPickerState::~EmojiPickerState() = default;

void EmojiPickerState::start()
{
    _dataset.ensureLoaded();
    _recentList = _recents.load();
    _tone = _tones.load();
    _ready = true;
    emit changed();
}

void EmojiPickerState::setSearchText(const QString& text)
{
    _typed = text;
    _debounce = _timers.startOneShot(kSearchDelay, [this] {
        if (_query != _typed) {
            _query = _typed;
            emit changed();
        }
    });
}

QList<EmojiCategory> EmojiPickerState::availableCategories() const
{
    QList<EmojiCategory> out;
    if (!_recentList.isEmpty()) {
        out << EmojiCategory::recent;
    }
    for (EmojiCategory category : allCategories()) {
        if (category != EmojiCategory::recent && !_dataset.byCategory().value(category).isEmpty()) {
            out << category;
        }
    }
    return out;
}

EmojiGridItem EmojiPickerState::itemOf(const mosswick::EmojiData& entry) const
{
    if (entry.hasSkinTone()) {
        return {mosswick::applySkinTone(entry.emoji(), _tone), entry.name(), entry.emoji()};
    }
    return {entry.emoji(), entry.name(), {}};
}

QList<EmojiGridItem> EmojiPickerState::items(EmojiCategory category) const
{
    QList<EmojiGridItem> out;
    if (category == EmojiCategory::recent) {
        // Recents show what was stored, toned or not.
        for (const QString& text : _recentList) {
            const std::optional<mosswick::EmojiData> entry = _dataset.bySymbol(text);
            out.append({text, entry ? entry->name() : text, {}});
        }
        return out;
    }
    for (const mosswick::EmojiData& entry : _dataset.byCategory().value(category)) {
        out.append(itemOf(entry));
    }
    return out;
}

QList<EmojiGridItem> EmojiPickerState::searchResults() const
{
    QList<EmojiGridItem> out;
    for (const mosswick::EmojiData& entry : _dataset.search(_query, _locale)) {
        out.append(itemOf(entry));
    }
    return out;
}

void EmojiPickerState::pick(const QString& emoji)
{
    _recents.push(emoji);
    emit picked(emoji);
}

void EmojiPickerState::chooseTone(const QString& plain, SkinTone tone)
{
    _tones.set(tone);
    pick(mosswick::applySkinTone(plain, tone));
}

int EmojiPickerState::columnsFor(double width, double textScale)
{
    const double usable = width - 2 * kGridSideInset - 2 * kGridPadding;
    return std::clamp(int(std::floor(usable / (kCellBase * textScale))), 6, 14);
}

EmojiGrid::EmojiGrid(QList<EmojiGridItem> items, std::function<void(const EmojiGridItem&)> onTap,
                     std::function<void(const EmojiGridItem&)> onLongPress, QWidget* parent)
    : QWidget(parent), _items(std::move(items)), _onTap(std::move(onTap)), _onLongPress(std::move(onLongPress))
{
    setObjectName(u"emoji_grid"_s);
    setMouseTracking(false);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void EmojiGrid::setColumns(int columns)
{
    if (columns != _columns) {
        _columns = columns;
        updateGeometry();
        update();
    }
}

double EmojiGrid::cellSize() const
{
    return double(width() - 2 * kGridPadding) / std::max(1, _columns);
}

int EmojiGrid::heightForWidth(int width) const
{
    const qsizetype rows = (_items.size() + _columns - 1) / std::max(1, _columns);
    const double cell = double(width - 2 * kGridPadding) / std::max(1, _columns);
    return int(std::ceil(rows * cell)) + 2 * kGridPadding;
}

QSize EmojiGrid::sizeHint() const
{
    return {400, heightForWidth(std::max(width(), 100))};
}

QRect EmojiGrid::cellRect(int index) const
{
    const double cell = cellSize();
    const int row = index / std::max(1, _columns);
    int column = index % std::max(1, _columns);
    if (layoutDirection() == Qt::RightToLeft) {
        column = _columns - 1 - column;
    }
    return QRectF(kGridPadding + column * cell, kGridPadding + row * cell, cell, cell).toAlignedRect();
}

int EmojiGrid::indexAt(QPoint point) const
{
    const double cell = cellSize();
    if (cell <= 0 || point.x() < kGridPadding || point.y() < kGridPadding) {
        return -1;
    }
    int column = int((point.x() - kGridPadding) / cell);
    const int row = int((point.y() - kGridPadding) / cell);
    if (column >= _columns) {
        return -1;
    }
    if (layoutDirection() == Qt::RightToLeft) {
        column = _columns - 1 - column;
    }
    const int index = row * _columns + column;
    return index < _items.size() ? index : -1;
}

void EmojiGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor item = mosswick::ListColors::item(this);
    p.setPen(QPen(item, 1));
    p.setBrush(item);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const double scale = mosswick::textScaleOf(this);
    p.setFont(emojiFont(28 * scale));
    p.setPen(mosswick::AppTheme::of(this).textTheme.bodyLarge.resolvedColor());
    const QRect dirty = event->rect();
    for (int i = 0; i < _items.size(); ++i) {
        const QRect r = cellRect(i);
        if (r.intersects(dirty)) {
            if (i == _pressed) {
                p.save();
                p.setPen(Qt::NoPen);
                p.setBrush(mosswick::withAlpha(mosswick::onSurfaceOf(this), 0.1));
                p.drawRoundedRect(QRectF(r), 8, 8);
                p.restore();
            }
            p.drawText(r, Qt::AlignCenter, _items[i].text);
        }
    }
}

void EmojiGrid::mousePressEvent(QMouseEvent* event)
{
    _pressed = indexAt(event->position().toPoint());
    _longPressed = false;
    update();
    if (_pressed >= 0 && !_items[_pressed].plain.isEmpty() && _onLongPress) {
        const int index = _pressed;
        _longPress = mosswick::KitContext::of(this).timers().startOneShot(kLongPressDelay, [this, index] {
            if (_pressed == index) {
                _longPressed = true;
                _pressed = -1;
                update();
                _onLongPress(_items[index]);
            }
        });
    }
}

void EmojiGrid::mouseReleaseEvent(QMouseEvent* event)
{
    _longPress.reset();
    const int index = indexAt(event->position().toPoint());
    const bool tap = !_longPressed && index >= 0 && index == _pressed;
    _pressed = -1;
    update();
    if (tap && _onTap) {
        _onTap(_items[index]);
    }
}

bool EmojiGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAt(help->pos());
        if (index >= 0) {
            QToolTip::showText(help->globalPos(), _items[index].name, this, cellRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

EmojiPickerScreen::EmojiPickerScreen(EmojiPickerL10n l10n, EmojiPickerState& state, QWidget* parent)
    : QWidget(parent), _l10n(std::move(l10n)), _state(&state)
{
    setObjectName(u"emoji_picker"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget;
    bar->setFixedHeight(mosswick::kToolbarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(0);
    auto* close = new mosswick::AppIconButton(mosswick::icons::close(), _l10n.closeTooltip,
                                              [this] { emit finished(std::nullopt); });
    close->setObjectName(u"emoji_picker_close"_s);
    row->addWidget(close);
    mosswick::AppBarSearchField::Options search;
    search.hint = _l10n.searchHint;
    search.padding = QMargins(0, 8, 12, 8);
    auto* field = new mosswick::AppBarSearchField(search);
    _search = field->lineEdit();
    _search->setObjectName(u"emoji_search"_s);
    row->addWidget(field, 1);
    layout->addWidget(bar);
    _scroll = new QScrollArea;
    _scroll->setObjectName(u"emoji_body"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(_scroll, 1);
    connect(_search, &QLineEdit::textChanged, &state, &EmojiPickerState::setSearchText);
    connect(&state, &EmojiPickerState::changed, this, &EmojiPickerScreen::rebuild);
    connect(&state, &EmojiPickerState::picked, this, [this](const QString& emoji) { emit finished(emoji); });
    rebuild();
}

QString EmojiPickerScreen::nameOf(EmojiCategory category) const
{
    if (const auto it = _l10n.categoryNames.constFind(category); it != _l10n.categoryNames.cend()) {
        return *it;
    }
    static const char* const names[] = {"recent", "smileys", "animals", "foods", "activities",
                                        "travel", "objects", "symbols", "flags"};
    return QString::fromLatin1(names[int(category)]);
}

QWidget* EmojiPickerScreen::grid(QList<EmojiGridItem> items)
{
    QPointer<EmojiPickerState> state = _state;
    auto* g = new EmojiGrid(
        std::move(items),
        [state](const EmojiGridItem& item) {
            if (state) {
                state->pick(item.text);
            }
        },
        [this](const EmojiGridItem& item) { openToneSheet(item.plain); });
    const int width = _measuredWidth > 0 ? _measuredWidth : (window() ? window()->width() : 400);
    g->setColumns(EmojiPickerState::columnsFor(width, mosswick::textScaleOf(this)));
    _grids << g;
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kGridSideInset, 0, kGridSideInset, 0);
    layout->addWidget(g);
    return box;
}

void EmojiPickerScreen::rebuild()
{
    const int scrollTop = _scroll->verticalScrollBar()->value();
    _headers.clear();
    _grids.clear();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 6, 0, 16);
    column->setSpacing(0);
    if (!_state || !_state->ready()) {
        auto* spinner = new mosswick::CircularSpinner(36, 4);
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else if (_state->searching()) {
        const QList<EmojiGridItem> results = _state->searchResults();
        if (results.isEmpty()) {
            auto* none = new mosswick::TextView(_l10n.nothingFound);
            none->setObjectName(u"emoji_nothing_found"_s);
            none->setAlignment(Qt::AlignCenter);
            none->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyMedium; });
            auto* box = new QWidget;
            auto* l = new QVBoxLayout(box);
            l->setContentsMargins(24, 24, 24, 24);
            l->addWidget(none);
            column->addWidget(box);
        } else {
            column->addWidget(mosswick::listSectionHeader(_l10n.searchResults));
            column->addWidget(grid(results));
        }
        column->addStretch(1);
    } else {
        bool first = true;
        for (EmojiCategory category : _state->availableCategories()) {
            QList<EmojiGridItem> items = _state->items(category);
            if (items.isEmpty()) {
                continue;
            }
            if (!first) {
                column->addSpacing(6);
            }
            first = false;
            auto* header = new SectionHeader(nameOf(category), [this, category] { openCategoryMenu(category); });
            header->setObjectName(u"emoji_section_"_s + QString::number(int(category)));
            _headers.insert(category, header);
            column->addWidget(header);
            column->addWidget(grid(std::move(items)));
        }
        column->addStretch(1);
    }
    body->setAutoFillBackground(false);
    _scroll->setWidget(body);
    _scroll->verticalScrollBar()->setValue(scrollTop);
}

void EmojiPickerScreen::resizeEvent(QResizeEvent*)
{
    _measuredWidth = width();
    for (const QPointer<EmojiGrid>& g : _grids) {
        if (g) {
            g->setColumns(EmojiPickerState::columnsFor(_measuredWidth, mosswick::textScaleOf(this)));
        }
    }
}

void EmojiPickerScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), mosswick::ListColors::background(this));
}

void EmojiPickerScreen::openToneSheet(const QString& plain)
{
    const QString title = _l10n.skinToneSheetTitle;
    const SkinTone current = _state ? _state->tone() : SkinTone::none;
    QPointer<EmojiPickerState> state = _state;
    mosswick::showAppBottomSheet<int>(this, [title, plain, current](QWidget*) {
        auto* column = new QWidget;
        auto* l = new QVBoxLayout(column);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto* heading = new mosswick::TextView(title);
        heading->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleMedium; });
        l->addWidget(heading);
        l->addSpacing(12);
        l->addWidget(new ToneRow(plain, current));
        return new mosswick::AppBottomSheetBody(column, QMargins(16, 8, 16, 0));
    }).then(base::continuationContext(), base::whileAlive(this, [state, plain](const std::optional<int>& tone) {
                if (state && tone && *tone >= 0 && *tone < 6) {
                    state->chooseTone(plain, SkinTone(*tone));
                }
            }));
}

void EmojiPickerScreen::openCategoryMenu(EmojiCategory current)
{
    if (!_state || _state->availableCategories().isEmpty()) {
        return;
    }
    std::vector<QWidget*> items;
    for (EmojiCategory category : _state->availableCategories()) {
        mosswick::AppBottomSheetMenuItem::Options o;
        o.icon = categoryIcon(category);
        o.label = nameOf(category);
        o.result = QVariant(int(category));
        if (category == current) {
            o.color = mosswick::AppColors::primaryOf(this);
        }
        items.push_back(new mosswick::AppBottomSheetMenuItem(o));
    }
    mosswick::showAppBottomSheet<int>(this, [items](QWidget*) {
        return new mosswick::AppBottomSheetMenu(items);
    }).then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<int>& category) {
                if (category) {
                    jumpTo(EmojiCategory(*category));
                }
            }));
}

void EmojiPickerScreen::jumpTo(EmojiCategory category)
{
    const QPointer<QWidget> header = _headers.value(category);
    if (!header) {
        return;
    }
    QScrollBar* bar = _scroll->verticalScrollBar();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(mosswick::KitContext::of(this).disableAnimations() ? 0 : 220);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(std::min(bar->maximum(), header->y()));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QFuture<std::optional<QString>> showEmojiPickerScreen(QWidget* context, const EmojiPickerL10n& l10n,
                                                      EmojiPickerServices services)
{
    const auto build = [l10n, services](QWidget* host) -> QWidget* {
        auto* state = new EmojiPickerState(mosswick::EmojiDataset::instance(), services.recents, services.tones,
                                           mosswick::KitContext::of(host).timers(), QLocale());
        auto* screen = new EmojiPickerScreen(l10n, *state);
        state->setParent(screen);
        QObject::connect(screen, &EmojiPickerScreen::finished, screen, [screen](const std::optional<QString>& emoji) {
            if (emoji) {
                mosswick::closeSheetWith(screen, *emoji);
            } else {
                mosswick::closeSheet(screen);
            }
        });
        // The grid shows after the first frame; the search field then takes the focus.
        QMetaObject::invokeMethod(
            screen,
            [state, screen] {
                state->start();
                screen->searchField()->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
        return screen;
    };
    return mosswick::showPageOrCenteredDialog<QString>(context, build);
}

} // namespace app
