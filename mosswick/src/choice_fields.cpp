/*
 * Draws the kit's select boxes and, on top of them, a three-part date field and a single-choice
 * field that both take their values from bottom sheets. A tap or a gained focus opens a sheet, the
 * picked value returns through a future, and the continuation stores it, refreshes the boxes and
 * calls onChanged. The date field keeps its progress in one DateParts, which decides the choices
 * offered, the picker that comes next and whether a full date can be reported. Setting a value
 * from code updates the display without calling onChanged. Continuations run on the application
 * object and hold the field through a QPointer, because it may be destroyed while a sheet is open.
 */
#include "mosswick/src/choice_fields.h"

#include "base/futures.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include "base/clock.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

// The path is parsed on the first call, and all select boxes then share the one icon.
const Icon& keyboardArrowDownIcon()
{
    static const Icon icon = Icon::fromPath(u"M7.41 8.59L12 13.17l4.59-4.58L18 10l-6 6-6-6 1.41-1.41z"_s);
    return icon;
}

} // namespace

// --- DateParts -------------------------------------------------------------

DateParts DateParts::of(const QDate& date)
{
    // Expects a valid date: QDate returns 0 for the parts of an invalid one, and a part holding 0
    // counts as set, not as still to be chosen.
    return {date.day(), date.month(), date.year()};
}

int DateParts::daysInMonth() const
{
    if (!month) {
        return 31;
    }
    // Day 1 exists in every month, so the probe date is valid whatever day is held. February
    // without a year gives 29, and with 2023 it gives 28.
    return QDate(year.value_or(2000), *month, 1).daysInMonth();
}

// Has to run after the month or year changes and before date() is read. For example, day 31 with
// month 4 becomes 30, and day 29 with month 2 becomes 28 once the year is 2023. An unset day stays
// unset.
void DateParts::keepDayValid()
{
    if (day && *day > daysInMonth()) {
        day = daysInMonth();
    }
}

// Gives nothing for a combination that is not a real date, such as day 31 in month 2, as well as
// for missing parts. The members are public, so keepDayValid() may not have run.
std::optional<QDate> DateParts::date() const
{
    if (!complete()) {
        return std::nullopt;
    }
    const QDate d(*year, *month, *day);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

// The day comes first whenever it is missing, even if the month or year is already set. A complete
// date also leads back to the day.
DateParts::Picker DateParts::nextPicker() const
{
    if (day && !month) {
        return Picker::month;
    }
    if (day && month && !year) {
        return Picker::year;
    }
    return Picker::day;
}

// Both ends are included, so the list has kYearChoiceSpan + 1 entries: 2024 gives 2024 down to
// 1904, which is 121 years.
QList<int> yearChoices(int currentYear)
{
    QList<int> years;
    for (int y = currentYear; y >= currentYear - kYearChoiceSpan; --y) {
        years.push_back(y);
    }
    return years;
}

// --- AppSelectBox ----------------------------------------------------------

AppSelectBox::AppSelectBox(std::optional<QString> value, QString hint, std::function<void()> onTap, bool hasError,
                           QWidget* parent)
    : TapTarget(parent), _value(std::move(value)), _hint(std::move(hint)), _hasError(hasError)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without a handler the click signal stays unconnected, so an empty function is never called.
    if (onTap) {
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }
    // The accessible name follows the visible text, so each setter that can change that text sets
    // it again.
    setAccessibleName(shownText());
}

void AppSelectBox::setValue(const std::optional<QString>& value)
{
    _value = value;
    setAccessibleName(shownText());
    update();
}

void AppSelectBox::setHint(const QString& hint)
{
    _hint = hint;
    setAccessibleName(shownText());
    update();
}

void AppSelectBox::setHasError(bool hasError)
{
    _hasError = hasError;
    update();
}

// An empty string counts as no value. Text, text colour and accessible name all depend on this
// test, directly or through shownText().
bool AppSelectBox::showsHint() const
{
    return !_value || _value->isEmpty();
}

QString AppSelectBox::shownText() const
{
    return showsHint() ? _hint : *_value;
}

// The width is the padding, the unelided text and the arrow box. The height is the text line plus
// 24 of vertical padding, but at least the arrow box's 32: a line height of 24 gives 48. Both
// follow the theme and the text scale found from this widget.
QSize AppSelectBox::sizeHint() const
{
    const TextStyle style = AppTheme::of(this).textTheme.bodyLarge;
    const double scale = textScaleOf(this);
    const int text = static_cast<int>(std::ceil(std::max(style.lineHeight(scale), double(kSelectBoxSuffixBox.height()) -
                                                                                     kSelectBoxContentPadding.top() -
                                                                                     kSelectBoxContentPadding.bottom())));
    const int w = kSelectBoxContentPadding.left() + static_cast<int>(std::ceil(oneLineWidth(shownText(), style, scale))) +
                  kSelectBoxSuffixBox.width() + kSelectBoxContentPadding.right();
    return {w, std::max(kSelectBoxSuffixBox.height(), text + kSelectBoxContentPadding.top() + kSelectBoxContentPadding.bottom())};
}

// Leaves no room for text, so a layout may squeeze the box to 12 + 32 = 44 wide. paintEvent() then
// elides the text.
QSize AppSelectBox::minimumSizeHint() const
{
    return {kSelectBoxContentPadding.left() + kSelectBoxSuffixBox.width(), sizeHint().height()};
}

void AppSelectBox::paintEvent(QPaintEvent*)
{
    FormFieldDecorationOptions o;
    o.hasError = _hasError;
    o.contentPadding = kSelectBoxContentPadding;
    o.suffixIconConstraints = kSelectBoxSuffixBox;
    const InputDecoration d = appFormFieldDecoration(this, o);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BorderSide side = d.border;
    // The pen is centred on the path, so insetting by half its width keeps the whole border inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(side.width / 2, side.width / 2, -side.width / 2, -side.width / 2);
    const QPainterPath path = roundedPath(r, CornerRadii::all(kSelectBoxRadius));
    p.fillPath(path, d.fillColor);
    // The hover or press tint goes over the fill but under the border and text, which keep their
    // own colours.
    if (const double overlay = stateLayerOpacity(); overlay > 0) {
        p.fillPath(path, withAlpha(onSurfaceOf(this), overlay));
    }
    p.setPen(QPen(side.color, side.width));
    p.drawPath(path);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QMargins pad = kSelectBoxContentPadding;
    const int suffix = kSelectBoxSuffixBox.width();
    // The padding is not symmetric (12 at the start, 4 at the end), so a right-to-left layout
    // mirrors the boxes by hand: the arrow starts at x = 4 and the text at 4 + 32 = 36.
    const QRect suffixBox(rtl ? pad.right() : width() - pad.right() - suffix, (height() - suffix) / 2, suffix, suffix);
    const double icon = 24;
    keyboardArrowDownIcon().paint(p, QRectF(QPointF(suffixBox.center()) - QPointF(icon / 2 - 0.5, icon / 2 - 0.5), QSizeF(icon, icon)),
                                  AppColors::primaryOf(this), layoutDirection());
    const TextStyle style = AppTheme::of(this).textTheme.bodyLarge;
    const QFont font = style.font(textScaleOf(this), shownText());
    // Clamped because the widget can be narrower than its padding and arrow together, and a
    // negative width must not reach the text box or the elision.
    const int textWidth = std::max(0, width() - pad.left() - pad.right() - suffix);
    const QRect textBox(rtl ? pad.right() + suffix : pad.left(), 0, textWidth, height());
    p.setFont(font);
    p.setPen(showsHint() ? onSurfaceVariantOf(this) : onSurfaceOf(this));
    const QString text = QFontMetrics(font).elidedText(shownText(), Qt::ElideRight, textWidth);
    p.drawText(textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, text);
}

// --- AppPickerFocus --------------------------------------------------------

AppPickerFocus::AppPickerFocus(std::function<QFuture<void>()> onOpen, std::function<bool()> shouldOpen, QWidget* child,
                               QWidget* parent)
    : QWidget(parent), _onOpen(std::move(onOpen)), _shouldOpen(std::move(shouldOpen))
{
    // Reached by a form's focus moves, never by Tab.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
}

// Focus is only a trigger here: it is given up again on the next event loop pass, whether or not a
// picker opens. A focus that arrives while an opening is in progress does nothing more.
void AppPickerFocus::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (_opening) {
        return;
    }
    QPointer<AppPickerFocus> self(this);
    if (_shouldOpen && _shouldOpen()) {
        // Set before the timer is queued, so a second focus event that arrives before the timer
        // fires cannot queue another opening.
        _opening = true;
        // Deferred so that the focus does not change while its own focus-in event is still being
        // delivered. The timer is bound to this widget and does not fire once the widget is gone,
        // so the pointer needs no check inside.
        QTimer::singleShot(0, this, [self] {
            self->clearFocus();
            QFuture<void> opened = self->_onOpen ? self->_onOpen() : base::readyFuture();
            // Taking the future itself, not its result, makes this run after a failure too, so the
            // flag cannot stay set. The wrapper may have been destroyed by then, hence the check.
            opened.then(qApp, [self](QFuture<void> f) {
                if (self) {
                    self->_opening = false;
                }
                // The future has already finished, so this does not block. It rethrows a stored
                // exception into the continuation's own future, and comes last so that the flag is
                // already reset.
                f.waitForFinished();
            });
        });
    } else {
        QTimer::singleShot(0, this, [self] { self->clearFocus(); });
    }
}

// --- choice grid -----------------------------------------------------------

namespace {

// One choice of the grid. Its selected state is fixed at construction, since a click closes the
// sheet and the next opening builds new cells.
class GridCell final : public TapTarget
{
public:
    GridCell(const ChoiceGridCell& cell, bool selected) : _text(cell.text), _selected(selected)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(cell.text);
        setCheckable(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel of inset keeps the 1 pixel outline within the cell.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath path = roundedPath(r, CornerRadii::all(kChoiceCellRadius));
        const ColorScheme& s = AppTheme::of(this).colorScheme;
        const QColor primary = QColor::fromRgba(AppColors::primary);
        if (_selected) {
            p.fillPath(path, withAlpha(primary, kChoiceCellSelectedAlpha));
        }
        if (const double overlay = stateLayerOpacity(); overlay > 0) {
            p.fillPath(path, withAlpha(onSurfaceOf(this), overlay));
        }
        // A scheme without an outlineVariant holds 0 there, which would draw a transparent line,
        // so onSurface takes its place.
        p.setPen(QPen(_selected ? primary : QColor::fromRgba(s.outlineVariant ? s.outlineVariant : s.onSurface), 1));
        p.drawPath(path);
        TextStyle style = AppTheme::of(this).textTheme.bodyLarge;
        if (_selected) {
            style = style.withWeight(600);
        }
        p.setFont(style.font(textScaleOf(this), _text));
        p.setPen(_selected ? primary : onSurfaceOf(this));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, _text);
    }

private:
    QString _text;
    bool _selected;
};

// Lays out equal cells row by row and derives its height from its width. The constructor raises
// the columns to at least 1 and replaces a ratio that is not positive with 1, because both are
// used as divisors.
class ChoiceGrid final : public QWidget
{
public:
    ChoiceGrid(const QList<ChoiceGridCell>& cells, int columns, double ratio, std::optional<int> current)
        : _columns(std::max(1, columns)), _ratio(ratio > 0 ? ratio : 1)
    {
        for (const ChoiceGridCell& c : cells) {
            auto* cell = new GridCell(c, current && *current == c.value);
            cell->setParent(this);
            const int value = c.value;
            // The cell passes itself as the context for closing, so the grid needs no reference to
            // the sheet. The value sent here is what the future of showChoiceGrid() delivers.
            connect(cell, &QAbstractButton::clicked, cell, [cell, value] { closeSheetWith(cell, value); });
            _cells.push_back(cell);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        // Rounds up so that a partly filled last row counts. At width 320 with 7 columns and ratio
        // 1.1, 31 cells make 5 rows of about 35.3, plus 4 gaps of 8, which gives 209.
        const int rows = static_cast<int>((_cells.size() + _columns - 1) / _columns);
        return rows == 0 ? 0 : static_cast<int>(std::ceil(rows * cellHeight(width) + (rows - 1) * kChoiceGridGap));
    }
    [[nodiscard]] QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    [[nodiscard]] const QList<GridCell*>& cells() const { return _cells; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const double w = cellWidth(width());
        const double h = cellHeight(width());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (int i = 0; i < _cells.size(); ++i) {
            const int row = i / _columns;
            int col = i % _columns;
            if (rtl) {
                // Right-to-left layouts mirror the columns, so with 7 columns the first cell lands
                // in column 6. The row order does not change.
                col = _columns - 1 - col;
            }
            const double x = col * (w + kChoiceGridGap);
            const double y = row * (h + kChoiceGridGap);
            // Positions are computed as fractions and rounded per cell, so rounding errors do not
            // add up along a row.
            _cells[i]->setGeometry(QRectF(x, y, w, h).toRect());
        }
    }

private:
    [[nodiscard]] double cellWidth(int width) const
    {
        // The gaps lie only between columns, one fewer than there are columns. A width smaller
        // than the gaps gives 0 instead of a negative cell.
        return std::max(0.0, (width - (_columns - 1) * double(kChoiceGridGap)) / _columns);
    }
    [[nodiscard]] double cellHeight(int width) const { return cellWidth(width) / _ratio; }

    int _columns;
    double _ratio;
    QList<GridCell*> _cells;
};

// The title above the grid, the grid at most 360 high (it scrolls beyond).
class ChoiceGridBody final : public QWidget
{
public:
    ChoiceGridBody(const QString& title, ChoiceGrid* grid) : _grid(grid)
    {
        _title = new TextView(title, this);
        _title->setStyleProvider([](const QWidget* w) {
            const TextStyle s = AppTheme::of(w).textTheme.titleMedium;
            return s.color ? s : s.withColor(onSurfaceOf(w));
        });
        _scroll = new QScrollArea(this);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setWidgetResizable(true);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->viewport()->setAutoFillBackground(false);
        // Hands the grid over to the scroll area and also turns on its background fill, so the
        // fill has to be switched off after this call.
        _scroll->setWidget(grid);
        // The sheet's surface shows through (a scroll area fills its widget otherwise).
        grid->setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        // Only the grid is capped, never the title. At width 360, 121 years in 4 columns with
        // ratio 2 need 31 rows of 42 and 30 gaps of 8, or 1542, so the grid is shown 360 high and
        // scrolls.
        return titleHeight(width) + std::min(kChoiceGridMaxHeight, _grid->heightForWidth(width));
    }
    [[nodiscard]] QSize sizeHint() const override { return {360, heightForWidth(360)}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int th = titleHeight(width());
        // The title is inset by 4 on its starting side only. The 12 removed from its height is the
        // gap above the grid that titleHeight() includes, so the two numbers must change together.
        _title->setGeometry(layoutDirection() == Qt::RightToLeft ? 0 : 4, 0, std::max(0, width() - 4),
                            th - 12);
        _scroll->setGeometry(0, th, width(), std::max(0, height() - th));
    }

private:
    [[nodiscard]] int titleHeight(int width) const { return _title->heightForWidth(std::max(1, width - 4)) + 12; }

    ChoiceGrid* _grid;
    TextView* _title;
    QScrollArea* _scroll;
};

} // namespace

QFuture<std::optional<int>> showChoiceGrid(QWidget* context, const QString& title, const QList<ChoiceGridCell>& cells,
                                           int columns, double aspectRatio, std::optional<int> current)
{
    // The builder captures copies, so it does not depend on the caller's list or title still
    // existing when it runs.
    return showAppBottomSheet<int>(context, [title, cells, columns, aspectRatio, current](QWidget*) -> QWidget* {
        auto* grid = new ChoiceGrid(cells, columns, aspectRatio, current);
        return new AppBottomSheetBody(new ChoiceGridBody(title, grid), kStandardSheetInset);
    });
}

// --- AppDateField ----------------------------------------------------------

AppDateField::AppDateField(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    if (_o.value) {
        _parts = DateParts::of(*_o.value);
    }
    // Any error text that is present marks the boxes here, even an empty one. AppSelectField
    // treats an empty text as no error.
    const bool error = _o.errorText.has_value();
    // The boxes start empty, and showParts() fills them at the end of the constructor, so the
    // formatting lives in one place.
    _day = new AppSelectBox(std::nullopt, _o.labels.day, [this] { (void)openPicker(DateParts::Picker::day); }, error);
    _month = new AppSelectBox(std::nullopt, _o.labels.month, [this] { (void)openPicker(DateParts::Picker::month); }, error);
    _year = new AppSelectBox(std::nullopt, _o.labels.year, [this] { (void)openPicker(DateParts::Picker::year); }, error);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kDateBoxGap);
    layout->addWidget(_day);
    layout->addWidget(_month, 1);
    layout->addWidget(_year);
    // The wrapper opens a picker only while a part is missing. With a complete date, focus is just
    // released, and the parts are changed by tapping a box.
    _focus = new AppPickerFocus([this] { return openNextPicker(); }, [this] { return !_parts.complete(); }, row);
    FormFieldFrame::Options f;
    f.label = _o.label;
    f.errorText = _o.errorText;
    f.requiredErrorText = _o.requiredErrorText;
    f.errorMaxLines = kFieldErrorMaxLines;
    _frame = new FormFieldFrame(f, _focus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_frame);
    // A form that focuses this field reaches the wrapper, whose focus-in event opens the next
    // picker.
    setFocusProxy(_focus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    showParts();
    updateWidths();
}

int AppDateField::fixedBoxWidth(const QString& label, const QString& sample) const
{
    const TextStyle style = AppTheme::of(this).textTheme.bodyLarge;
    const double scale = textScaleOf(this);
    // The box itself uses 12 + 32 + 4 = 48 beside its text, so the extra 56 leaves 8 to spare and
    // neither the label nor the sample is elided.
    return static_cast<int>(std::ceil(std::max(oneLineWidth(label, style, scale), oneLineWidth(sample, style, scale)))) +
           kDateBoxExtraWidth;
}

void AppDateField::updateWidths()
{
    _day->setFixedWidth(fixedBoxWidth(_o.labels.day, u"31"_s));
    _year->setFixedWidth(fixedBoxWidth(_o.labels.year, u"0000"_s));
}

void AppDateField::changeEvent(QEvent* event)
{
    // The theme and text scale are looked up from this widget, so a new palette or parent can
    // change the measured widths. The month box needs no update because it stretches.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        updateWidths();
    }
    QWidget::changeEvent(event);
}

AppSelectBox* AppDateField::box(DateParts::Picker which) const
{
    switch (which) {
    case DateParts::Picker::day:
        return _day;
    case DateParts::Picker::month:
        return _month;
    case DateParts::Picker::year:
        return _year;
    }
    return _day;
}

void AppDateField::setValue(const std::optional<QDate>& value)
{
    // A value equal to the current date is skipped. While parts are missing, date() is empty, so
    // any given date replaces a partial entry.
    if (!value || _parts.date() == value) {
        return;
    }
    _parts = DateParts::of(*value);
    showParts();
}

void AppDateField::setErrorText(const std::optional<QString>& error)
{
    _o.errorText = error;
    for (AppSelectBox* b : {_day, _month, _year}) {
        b->setHasError(error.has_value());
    }
    _frame->setErrorText(error);
}

void AppDateField::showParts()
{
    auto text = [](const std::optional<int>& v, int width) -> std::optional<QString> {
        if (!v) {
            return std::nullopt;
        }
        // Only the month is padded: 3 shows as "03", while day 3 shows as "3". An unset part
        // passes no value, so its box shows the hint.
        return width > 0 ? u"%1"_s.arg(*v, width, 10, QLatin1Char('0')) : QString::number(*v);
    };
    _day->setValue(text(_parts.day, 0));
    _month->setValue(text(_parts.month, 2));
    _year->setValue(text(_parts.year, 0));
}

QFuture<void> AppDateField::openNextPicker()
{
    return openPicker(_parts.nextPicker());
}

// Builds the choices from the current parts, shows them and stores the pick through choose(). The
// returned future finishes when this one sheet is done. A follow-up picker started by choose() has
// its own future, which is not waited for.
QFuture<void> AppDateField::openPicker(DateParts::Picker which)
{
    QList<ChoiceGridCell> cells;
    QString title;
    int columns = 7;
    double ratio = 1.1;
    std::optional<int> current;
    switch (which) {
    case DateParts::Picker::day:
        // The limit comes from the parts already chosen, so a day picked here needs no correction
        // afterwards.
        for (int d = 1; d <= _parts.daysInMonth(); ++d) {
            cells.push_back({d, QString::number(d)});
        }
        title = _o.labels.day;
        current = _parts.day;
        break;
    case DateParts::Picker::month:
        for (int m = 1; m <= 12; ++m) {
            // Falls back to the month's number when the label list has fewer than 12 names.
            cells.push_back({m, m - 1 < _o.labels.monthNames.size() ? _o.labels.monthNames[m - 1] : QString::number(m)});
        }
        title = _o.labels.month;
        columns = 3;
        ratio = 2.4;
        current = _parts.month;
        break;
    case DateParts::Picker::year: {
        const int now = KitContext::of(this).clock().now().date().year();
        for (int y : yearChoices(now)) {
            cells.push_back({y, QString::number(y)});
        }
        title = _o.labels.year;
        columns = 4;
        ratio = 2;
        current = _parts.year;
        break;
    }
    }
    QPointer<AppDateField> self(this);
    // Shared because the continuation outlives this function and a QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Runs on the application object, so the promise also finishes when the sheet is dismissed or
    // the field is gone. In both cases nothing is stored.
    showChoiceGrid(this, title, cells, columns, ratio, current).then(qApp, [self, which, promise](std::optional<int> v) {
        if (self && v) {
            self->choose(which, *v);
        }
        promise->finish();
    });
    return promise->future();
}

// Stores one part, corrects the day, refreshes the boxes, reports, and then moves on to the next
// missing part. In an empty field, picking a day leads to the month and then the year. In a
// complete one, changing a part opens nothing further.
void AppDateField::choose(DateParts::Picker which, int value)
{
    std::optional<DateParts::Picker> next;
    switch (which) {
    case DateParts::Picker::day:
        _parts.day = value;
        if (!_parts.month) {
            next = DateParts::Picker::month;
        }
        break;
    case DateParts::Picker::month:
        _parts.month = value;
        // The day is corrected before the report, so going from 31 March to April reports the 30th
        // and not an impossible date.
        _parts.keepDayValid();
        if (!_parts.year) {
            next = DateParts::Picker::year;
        }
        break;
    case DateParts::Picker::year:
        _parts.year = value;
        _parts.keepDayValid();
        break;
    }
    showParts();
    QPointer<AppDateField> self(this);
    if (_o.onChanged) {
        // Called after each pick, with nothing until all three parts are set. The handler may
        // destroy this field, so the pointer is checked before the next picker opens.
        _o.onChanged(_parts.date());
    }
    if (self && next) {
        (void)openPicker(*next);
    }
}

// --- AppSelectField --------------------------------------------------------

AppSelectField::AppSelectField(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    const bool error = _o.errorText && !_o.errorText->isEmpty();
    _box = new AppSelectBox(selectedTitle(), _o.hint.value_or(QString()), [this] { (void)open(); }, error);
    FormFieldFrame::Options f;
    if (!_o.label.isEmpty()) {
        f.label = _o.label;
    }
    if (error) {
        f.errorText = _o.errorText;
    }
    f.errorMaxLines = kFieldErrorMaxLines;
    _frame = new FormFieldFrame(f, _box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_frame);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// An invalid QVariant means no selection. A value that matches no option also gives nothing, so
// the box shows its hint. If options share a value, the first one's title is used.
std::optional<QString> AppSelectField::selectedTitle() const
{
    if (!_o.value.isValid()) {
        return std::nullopt;
    }
    for (const detail::VariantChoice& c : _o.options) {
        if (c.value == _o.value) {
            return c.title;
        }
    }
    return std::nullopt;
}

void AppSelectField::setValue(const QVariant& value)
{
    _o.value = value;
    _box->setValue(selectedTitle());
}

// An empty text clears the error like a missing one, so the box and the frame always agree on
// whether an error is shown.
void AppSelectField::setErrorText(const std::optional<QString>& error)
{
    const bool shown = error && !error->isEmpty();
    _o.errorText = error;
    _box->setHasError(shown);
    _frame->setErrorText(shown ? error : std::nullopt);
}

QFuture<void> AppSelectField::open()
{
    // Takes the focus from whichever widget of the application has it before the sheet appears.
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    // The sheet works on copies taken now, so a setValue() call while it is open does not change
    // the choice it marks.
    const QList<detail::VariantChoice> choices = _o.options;
    const QString title = _o.label;
    const std::optional<QVariant> selected = _o.value.isValid() ? std::optional<QVariant>(_o.value) : std::nullopt;
    QPointer<AppSelectField> self(this);
    return showAppBottomSheet<QVariant>(this,
                                        [choices, title, selected](QWidget*) {
                                            return detail::buildSingleChoiceSheet(choices, title, selected);
                                        })
        .then(qApp, [self](const std::optional<QVariant>& chosen) {
            // A dismissed sheet gives nothing, so the value stays and onChanged is not called.
            // Picking the current value again does call it.
            if (!self || !chosen) {
                return;
            }
            // Stored before the report, so a handler that looks at the field already finds the new
            // choice.
            self->setValue(*chosen);
            if (self->_o.onChanged) {
                self->_o.onChanged(*chosen);
            }
        });
}

} // namespace mosswick
