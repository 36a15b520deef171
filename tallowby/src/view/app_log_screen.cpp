/*
 * Shows the log as a scrolling list with a bar, filter pills and a floating share button.
 * AppLogScreenState holds the data and the decisions: widgets call it on clicks and typing, and
 * its changed signal leads to refresh(), which rebuilds the pills and repaints the list from
 * visible(). Whatever the state needs from the user or the system, such as a choice, a save
 * location or a toast, it asks of ViewHost, which answers with sheets and dialogs through futures.
 * Rows are painted, not built as widgets, so scrolling, hit testing and painting share one fixed
 * row height.
 */
#include "tallowby/src/view/app_log_screen.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/file_saved_sheet.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tallowby {

using namespace Qt::Literals::StringLiterals;
using mosswick::Icon;

namespace {

// One height for every row: refresh(), rowAt() and paintEvent() turn between pixels and row
// numbers with it by plain multiplication and division, so rows of varying height would need all
// three changed.
constexpr int kRowHeight = 72;
constexpr int kBadgeColumn = 72;
constexpr double kAvatarRadius = 24;
constexpr int kRowEndPadding = 16;
// Extra scroll length after the last row, which lets that row be scrolled up from the bottom edge.
constexpr int kListBottomRoom = 88;
constexpr int kPillGap = 6;
constexpr QMargins kPillRowPadding{12, 4, 12, 8};
constexpr QRgb kWarningColor = 0xFFE0A800;
constexpr QRgb kLabelPillColor = 0xFFAB23D8;
constexpr QRgb kOrderPillColor = 0xFF2FA84F;

// Built on the first call and kept for the rest of the run, so the reference handed out stays
// valid; the other icon functions here work the same way.
const Icon& bugIcon()
{
    static const Icon i = Icon::fromPath(
        u"M20 8h-2.81c-.45-.78-1.07-1.45-1.82-1.96L17 4.41 15.59 3l-2.17 2.17C12.96 5.06 12.49 5 12 5c-.49 0-.96.06-1.41"
        u".17L8.41 3 7 4.41l1.62 1.63C7.88 6.55 7.26 7.22 6.81 8H4v2h2.09c-.05.33-.09.66-.09 1v1H4v2h2v1c0 .34.04.67.09 "
        u"1H4v2h2.81c1.04 1.79 2.97 3 5.19 3s4.15-1.21 5.19-3H20v-2h-2.09c.05-.33.09-.66.09-1v-1h2v-2h-2v-1c0-.34-.04-.67"
        u"-.09-1H20V8zm-6 8h-4v-2h4v2zm0-4h-4v-2h4v2z"_s);
    return i;
}

const Icon& warningIcon()
{
    static const Icon i =
        Icon::fromPath(u"M12 5.99L19.53 19H4.47L12 5.99M12 2L1 21h22L12 2zm1 14h-2v2h2v-2zm0-6h-2v4h2v-4z"_s);
    return i;
}

const Icon& errorIcon()
{
    static const Icon i = Icon::fromPath(
        u"M11 15h2v2h-2zm0-8h2v6h-2zm.99-5C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 "
        u"20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8z"_s);
    return i;
}

const Icon& barsIcon()
{
    static const Icon i = Icon::fromPath(u"M17 4h3v16h-3zM5 14h3v6H5zm6-5h3v11h-3z"_s);
    return i;
}

const Icon& labelIcon()
{
    static const Icon i = Icon::fromPath(
        u"M17.63 5.84C17.27 5.33 16.67 5 16 5L5 5.01C3.9 5.01 3 5.9 3 7v10c0 1.1.9 1.99 2 1.99L16 19c.67 0 1.27-.33 "
        u"1.63-.84L22 12l-4.37-6.16zM16 17H5V7h11l3.55 5L16 17z"_s,
        true);
    return i;
}

const Icon& arrowDownIcon()
{
    static const Icon i = Icon::fromPath(u"M20 12l-1.41-1.41L13 16.17V4h-2v12.17l-5.58-5.59L4 12l8 8 8-8z"_s);
    return i;
}

const Icon& arrowUpIcon()
{
    static const Icon i = Icon::fromPath(u"M4 12l1.41 1.41L11 7.83V20h2V7.83l5.58 5.59L20 12l-8-8-8 8z"_s);
    return i;
}

const Icon& dropDownIcon()
{
    static const Icon i = Icon::fromPath(u"M7 10l5 5 5-5z"_s);
    return i;
}

const Icon& saveIcon()
{
    static const Icon i = Icon::fromPath(
        u"M17 3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V7l-4-4zm-5 16c-1.66 0-3-1.34-3-3s1.34-3 3-3 3 "
        u"1.34 3 3-1.34 3-3 3zm3-10H5V5h10v4z"_s);
    return i;
}

// The widget is needed for debug, whose colour is looked up for it; the rest are constants. All
// four levels return inside the switch, so the invalid colour at the end is reached solely by a
// value outside the enum.
QColor levelColor(const QWidget* w, AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::debug:
        return mosswick::ListColors::secondary(w);
    case AppLogLevel::info:
        return QColor::fromRgba(mosswick::AppColors::primary);
    case AppLogLevel::warning:
        return QColor::fromRgba(kWarningColor);
    case AppLogLevel::error:
        return QColor::fromRgba(mosswick::AppColors::danger);
    }
    return {};
}

const Icon& levelIcon(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::debug:
        return bugIcon();
    case AppLogLevel::info:
        return mosswick::icons::infoOutline();
    case AppLogLevel::warning:
        return warningIcon();
    case AppLogLevel::error:
        return errorIcon();
    }
    return bugIcon();
}

// The pill's round badge: its icon in its colour on that colour at 15 %.
class PillBadge final : public QWidget
{
public:
    // The colour comes as a function and is asked for at each paint, so a theme change shows up
    // without rebuilding the badge.
    PillBadge(Icon icon, std::function<QColor(const QWidget*)> color) : _icon(std::move(icon)), _color(std::move(color))
    {
    }
    // The pill's leading box; the pill sizes it down to that.
    [[nodiscard]] QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = _color(this);
        p.setPen(Qt::NoPen);
        p.setBrush(mosswick::withAlpha(c, 0.15));
        p.drawEllipse(QRectF(rect()));
        // The icon takes 62 % of the shorter side and is centred: in a 40 by 40 box it is 24.8
        // wide and starts at 7.6.
        const double s = std::min(width(), height()) * 0.62;
        _icon.paint(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), c, layoutDirection());
    }

private:
    Icon _icon;
    std::function<QColor(const QWidget*)> _color;
};

// Swaps one character for one, so the length is unchanged and the message stays a single paragraph
// for the two-line layout.
QString oneLine(const QString& s)
{
    QString out = s;
    out.replace(u'\n', u' ');
    return out;
}

} // namespace

namespace detail {

// The three filter pills, wrapping onto further lines when the row is too narrow.
class PillRow final : public QWidget
{
public:
    explicit PillRow(AppLogScreen* screen) : _screen(screen)
    {
        setObjectName(u"appLogPills"_s);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Makes the three pills anew from the state, in the order levels, labels, order, on which
    // layOut() relies. Then the row's height is fixed for the current width and the pills are
    // placed.
    void rebuild(const AppLogScreenState& s)
    {
        qDeleteAll(_pills);
        _pills.clear();
        const AppLogTexts& t = s.texts();
        const std::optional<AppLogLevel> level = s.levelPillLevel();
        auto* levels = new mosswick::SelectedPill(
            new PillBadge(barsIcon(),
                          [level](const QWidget* w) {
                              // The level is captured by value, so the badge keeps the one it was
                              // built with; without one it takes the row text colour at 70 %.
                              return level ? levelColor(w, *level)
                                           : mosswick::withAlpha(mosswick::ListItemTextColors::itemText(w), 0.7);
                          }),
            s.levelPillLabel(), [this] { (void)_screen->state().pickLevels(); }, dropDownIcon(), this);
        levels->setObjectName(u"appLogLevelsPill"_s);
        levels->setToolTip(t.levelsTitle);
        auto* labels = new mosswick::SelectedPill(
            new PillBadge(labelIcon(), [](const QWidget*) { return QColor::fromRgba(kLabelPillColor); }),
            s.labelPillLabel(), [this] { (void)_screen->state().pickLabels(); }, dropDownIcon(), this);
        labels->setObjectName(u"appLogLabelsPill"_s);
        labels->setToolTip(t.labelsTitle);
        auto* order = new mosswick::SelectedPill(
            new PillBadge(s.newestFirst() ? arrowDownIcon() : arrowUpIcon(),
                          [](const QWidget*) { return QColor::fromRgba(kOrderPillColor); }),
            s.orderPillLabel(), [this] { _screen->state().toggleOrder(); }, {}, this);
        order->setObjectName(u"appLogOrderPill"_s);
        order->setToolTip(s.orderPillLabel());
        _pills = {levels, labels, order};
        for (auto* p : _pills) {
            // A child added to a widget that is already visible stays hidden until it is shown.
            p->show();
        }
        // Should the row have no width yet, 360 is used in its place; resizeEvent() corrects the
        // height later.
        setFixedHeight(heightForWidth(width() > 0 ? width() : 360));
        place();
    }

    [[nodiscard]] int lineCount(int width) const { return static_cast<int>(layOut(width).lines); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // At least one line is counted, even without pills. Two lines of 32 give 4 + 8 + 64 + 6 = 82.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const int lines = std::max(1, lineCount(width));
        const int h = static_cast<int>(std::ceil(mosswick::SelectedPill::measureHeight(this)));
        return kPillRowPadding.top() + kPillRowPadding.bottom() + lines * h + (lines - 1) * kPillGap;
    }
    [[nodiscard]] QSize sizeHint() const override { return {360, heightForWidth(width() > 0 ? width() : 360)}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The row is as high as its lines at this width; the column follows.
        if (const int h = heightForWidth(width()); h != height()) {
            // setFixedHeight() can bring on another resize; the comparison ends that round,
            // because the height then matches.
            setFixedHeight(h);
        }
        place();
    }

private:
    struct Layout
    {
        std::vector<QRect> boxes;
        std::size_t lines = 0;
    };

    // Fills lines from the left in coordinates without padding; place() adds the padding and
    // mirrors. At width 360 the inner width is 336: pills of 150, 140 and 100 give x = 0 and 156,
    // then 302 + 100 is over 336 and the third starts a second line. A pill wider than the inner
    // width is cut to it, and the test for x > 0 keeps the first pill of a line from wrapping
    // again.
    [[nodiscard]] Layout layOut(int width) const
    {
        Layout out;
        const int inner = std::max(1, width - kPillRowPadding.left() - kPillRowPadding.right());
        const int h = static_cast<int>(std::ceil(mosswick::SelectedPill::measureHeight(this)));
        int x = 0;
        int y = 0;
        for (std::size_t i = 0; i < _pills.size(); ++i) {
            // The first two pills carry the drop-down arrow, the order pill does not; the measured
            // width has to agree with what rebuild() passes.
            const bool trailing = i < 2;
            const int w = std::min(inner, mosswick::SelectedPill::measureWidth(this, trailing, _pills[i]->label()));
            if (x > 0 && x + w > inner) {
                x = 0;
                y += h + kPillGap;
            }
            if (x == 0) {
                ++out.lines;
            }
            out.boxes.emplace_back(x, y, w, h);
            x += w + kPillGap;
        }
        return out;
    }

    void place()
    {
        const Layout l = layOut(width());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (std::size_t i = 0; i < _pills.size() && i < l.boxes.size(); ++i) {
            QRect box = l.boxes[i].translated(kPillRowPadding.left(), kPillRowPadding.top());
            if (rtl) {
                // QRect::right() is left + width - 1, hence the extra 1. In a 360 wide row a 100
                // wide box at 12 moves to 248, so 12 remain on its right.
                box.moveLeft(width() - box.right() - 1);
            }
            _pills[i]->setGeometry(box);
        }
    }

    AppLogScreen* _screen;
    std::vector<mosswick::SelectedPill*> _pills;
};

// The rows of the shown entries, painted as they scroll into view.
class LogList final : public QAbstractScrollArea
{
public:
    explicit LogList(AppLogScreen* screen) : _screen(screen)
    {
        setObjectName(u"appLogList"_s);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    // Has to run whenever the number of rows or the viewport's height changes. With 100 rows the
    // content is 7,200 + 88 = 7,288 high, and a 600 high viewport gives a range of 0 to 6,688;
    // setRange() pulls a scroll position beyond the new end back to it. An empty list gets no
    // bottom room and does not scroll.
    void refresh()
    {
        const int count = static_cast<int>(_screen->state().visible().size());
        const int content = count * kRowHeight + (count > 0 ? kListBottomRoom : 0);
        verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(kRowHeight / 3);
        viewport()->update();
    }

    // Adds the scroll offset before dividing: a click at y = 100 with the list scrolled by 200 is
    // 300 / 72, row 4. The room under the last row gives -1, which the click handler ignores.
    [[nodiscard]] int rowAt(QPoint viewportPos) const
    {
        const int row = (viewportPos.y() + verticalScrollBar()->value()) / kRowHeight;
        return row >= 0 && row < _screen->state().visible().size() ? row : -1;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        refresh();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            if (const int row = rowAt(event->position().toPoint()); row >= 0) {
                // The number is an index into visible(), the same list that is painted;
                // openEntry() checks it again.
                _screen->openEntry(row);
            }
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        // A scroll area's content is drawn on its viewport, not on the widget itself.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const AppLogScreenState& s = _screen->state();
        const QList<LogEntry>& rows = s.visible();
        if (rows.isEmpty()) {
            mosswick::TextStyle style = mosswick::AppTheme::of(this).textTheme.bodyLarge;
            p.setFont(style.font(mosswick::textScaleOf(this), s.texts().empty));
            p.setPen(mosswick::ListColors::secondary(this));
            p.drawText(viewport()->rect(), Qt::AlignCenter, s.texts().empty);
            return;
        }
        const int top = verticalScrollBar()->value();
        // Rows outside the viewport are skipped. Scrolled by 200 at a height of 600, rows 2 to 800
        // / 72 = 11 are painted, with row 2 starting at 144 - 200 = -56; the minimum stops at the
        // last entry.
        const int first = top / kRowHeight;
        const int last = std::min<int>(static_cast<int>(rows.size()) - 1, (top + viewport()->height()) / kRowHeight);
        for (int i = first; i <= last; ++i) {
            paintRow(p, rows[i], QRect(0, i * kRowHeight - top, viewport()->width(), kRowHeight), i + 1 < rows.size());
        }
    }

private:
    // Lays out one row: the avatar column at the start, then tag and time on one line and two
    // message lines below. The boxes are computed by hand, so the horizontal ones need a
    // left-to-right and a mirrored right-to-left form.
    void paintRow(QPainter& p, const LogEntry& e, const QRect& box, bool divider) const
    {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double scale = mosswick::textScaleOf(this);
        const mosswick::TextTheme& text = mosswick::AppTheme::of(this).textTheme;
        const QColor color = levelColor(this, e.level());
        // The level's avatar in the badge column.
        const double cx = rtl ? box.right() - kBadgeColumn / 2.0 : box.left() + kBadgeColumn / 2.0;
        const QPointF centre(cx, box.center().y() + 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(mosswick::withAlpha(color, 0.14));
        p.drawEllipse(centre, kAvatarRadius, kAvatarRadius);
        levelIcon(e.level()).paint(p, QRectF(centre.x() - 12, centre.y() - 12, 24, 24), color, layoutDirection());

        // What remains beside the badge column and the end padding: in a 360 wide row it is 360 -
        // 72 - 16 = 272 wide, starting at 72, or at 16 in right-to-left.
        const QRect inner = rtl ? QRect(box.left() + kRowEndPadding, box.top(), box.width() - kBadgeColumn - kRowEndPadding, box.height())
                                : QRect(box.left() + kBadgeColumn, box.top(), box.width() - kBadgeColumn - kRowEndPadding, box.height());
        const mosswick::TextStyle tagStyle = text.titleSmall.withColor(mosswick::ListItemTextColors::itemText(this));
        const mosswick::TextStyle timeStyle = text.bodySmall.withColor(mosswick::ListColors::secondary(this));
        const mosswick::TextStyle messageStyle = text.bodyMedium.withColor(mosswick::ListColors::secondary(this));
        const QString time = AppLogScreenState::rowTime(e);
        const QFont timeFont = timeStyle.font(scale, time);
        // The time is measured first and never shortened; the tag gets the rest less a gap of 8
        // and is elided. With a time 60 wide, 272 - 60 - 8 leaves 204.
        const int timeWidth = static_cast<int>(std::ceil(QFontMetricsF(timeFont).horizontalAdvance(time)));
        const int firstLine = static_cast<int>(std::ceil(tagStyle.lineHeight(scale)));
        const double messageLine = messageStyle.lineHeight(scale);
        const int blockTop = box.top() + (box.height() - firstLine - 2 - static_cast<int>(2 * messageLine)) / 2;

        const QRect timeBox = rtl ? QRect(inner.left(), blockTop, timeWidth, firstLine)
                                  : QRect(inner.right() - timeWidth, blockTop, timeWidth, firstLine);
        p.setFont(timeFont);
        p.setPen(timeStyle.resolvedColor());
        p.drawText(timeBox, Qt::AlignVCenter | Qt::AlignLeft, time);

        const QRect tagBox = rtl ? QRect(inner.left() + timeWidth + 8, blockTop, inner.width() - timeWidth - 8, firstLine)
                                 : QRect(inner.left(), blockTop, inner.width() - timeWidth - 8, firstLine);
        const QFont tagFont = tagStyle.font(scale, e.tag());
        p.setFont(tagFont);
        p.setPen(tagStyle.resolvedColor());
        p.drawText(tagBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   QFontMetrics(tagFont).elidedText(e.tag(), Qt::ElideRight, tagBox.width()));

        paintMessage(p, oneLine(e.message()), messageStyle, scale,
                     QRectF(inner.left(), blockTop + firstLine + 2, inner.width(), 2 * messageLine), rtl);

        // The line leaves out the badge column, and the last row has none.
        if (divider) {
            p.setPen(QPen(mosswick::ListColors::separator(this), 0.5));
            const int y = box.bottom();
            if (rtl) {
                p.drawLine(QPointF(box.left(), y + 0.5), QPointF(box.right() - kBadgeColumn, y + 0.5));
            } else {
                p.drawLine(QPointF(box.left() + kBadgeColumn, y + 0.5), QPointF(box.right(), y + 0.5));
            }
        }
    }

    // The message in at most two lines, every match of the search marked.
    void paintMessage(QPainter& p, const QString& message, const mosswick::TextStyle& style, double scale,
                      const QRectF& box, bool rtl) const
    {
        const QFont font = style.font(scale, message);
        const QString query = _screen->state().filter().query();
        QList<QTextLayout::FormatRange> formats;
        // The pieces' offsets are used as positions in this same string, so the message searched
        // must be the one laid out.
        for (const mosswick::HighlightPiece& piece : mosswick::highlightPieces(message, query)) {
            if (piece.highlighted) {
                QTextLayout::FormatRange r;
                r.start = static_cast<int>(piece.start);
                r.length = static_cast<int>(piece.length);
                r.format.setBackground(QColor::fromRgba(mosswick::kSearchHighlightColor));
                formats.push_back(r);
            }
        }
        QTextLayout layout(message, font);
        // Log lines keep their own direction; the row's side follows the layout.
        QTextOption option(Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
        option.setTextDirection(Qt::LayoutDirectionAuto);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setFormats(formats);
        const double lineHeight = style.lineHeight(scale);
        layout.beginLayout();
        int shown = 0;
        bool cut = false;
        QTextLine second;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            // A valid third line proves that the text does not fit; it is neither sized nor
            // positioned, since the layout is then drawn for its first line alone.
            if (shown == 2) {
                cut = true;
                break;
            }
            line.setLineWidth(box.width());
            line.setPosition(QPointF(0, shown * lineHeight));
            if (shown == 1) {
                second = line;
            }
            ++shown;
        }
        layout.endLayout();
        p.setPen(style.resolvedColor());
        if (!cut) {
            layout.draw(&p, box.topLeft(), layout.formats());
            return;
        }
        // The first line as laid out, the second cut with an ellipsis.
        p.save();
        // The clip hides the second line of the layout, which would otherwise lie under the elided
        // one; restore() lifts it before that one is drawn.
        p.setClipRect(QRectF(box.left(), box.top(), box.width(), lineHeight));
        layout.draw(&p, box.topLeft(), layout.formats());
        p.restore();
        // cut implies that two lines were made, so second is valid here. The rest runs from its
        // start to the end of the message, so that elidedText() has the overflow to shorten.
        const QString rest = message.mid(second.textStart());
        p.setFont(font);
        p.drawText(QRectF(box.left(), box.top() + lineHeight, box.width(), lineHeight),
                   Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   QFontMetrics(font).elidedText(rest, Qt::ElideRight, static_cast<int>(box.width())));
    }

    AppLogScreen* _screen;
};

// The screen's answers: the kit's sheets, toasts and dialogs.
class ViewHost final : public AppLogScreenHost
{
public:
    // _screen is a QPointer and turns null when the screen is destroyed; the methods that need it
    // then answer with an empty result or do nothing.
    ViewHost(AppLogScreen* screen, const AppLogScreenDelegate& delegate) : _screen(screen), _delegate(delegate) {}

    void setTexts(const AppLogTexts& texts) { _texts = texts; }

    QFuture<std::optional<QList<int>>> pickMany(const QString& title, const QString& allLabel,
                                                const QStringList& rows, const QList<int>& selected) override
    {
        if (!_screen) {
            return QtFuture::makeReadyFuture(std::optional<QList<int>>());
        }
        QList<mosswick::ChoiceOption<int>> options;
        // The option's value is the row number, so the future yields indexes into rows, not texts.
        for (int i = 0; i < rows.size(); ++i) {
            options.push_back({rows[i], i});
        }
        return mosswick::showMultiToggleSheet<int>(_screen, allLabel, options, selected, title);
    }

    void toast(const QString& text) override
    {
        if (_screen) {
            mosswick::showAppToast(_screen, text);
        }
    }

    void setClipboardText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }

    QFuture<std::optional<QString>> saveLocation(const QString& suggestedName, const QString& typeLabel,
                                                 const QString& extension) override
    {
        if (!_screen) {
            return QtFuture::makeReadyFuture(std::optional<QString>());
        }
        if (_delegate.saveLocation) {
            return _delegate.saveLocation(_screen, suggestedName, typeLabel, extension);
        }
        // The platform's dialog, opened without a nested event loop.
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        auto* dialog = new QFileDialog(_screen->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // With the label Log and the extension txt this becomes "Log (*.txt)".
        dialog->setNameFilter(typeLabel + u" (*."_s + extension + u')');
        dialog->selectFile(suggestedName);
        // Both handlers share this flag so that the promise is finished exactly once. A chosen
        // file sets it; the dialog deletes itself on closing, and if the flag is still false then,
        // the answer is nothing. That covers cancelling as well as the window being destroyed with
        // the dialog open.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, answered](const QString& path) {
            *answered = true;
            promise->addResult(std::optional<QString>(path));
            promise->finish();
        });
        QObject::connect(dialog, &QObject::destroyed, [promise, answered] {
            if (!*answered) {
                promise->addResult(std::optional<QString>());
                promise->finish();
            }
        });
        dialog->open();
        return promise->future();
    }

    QFuture<QStringList> copyFile(const QString& source, const QString& target) override
    {
        // The lambda captures nothing: both paths travel in the pair, so the copying does not
        // depend on the screen or this host. Messages are gathered and come back as the task's
        // result.
        return base::runIsolateTask<QStringList>(
            [](const std::pair<QString, QString>& job, const base::TaskProgress&) {
                QStringList messages;
                mosswick::copyFileTo(job.first, job.second, [&messages](const QString& m) { messages.push_back(m); });
                return messages;
            },
            std::pair(source, target));
    }

    QFuture<void> showFileSaved(const QString& path) override
    {
        if (!_screen) {
            return QtFuture::makeReadyFuture();
        }
        return mosswick::showFileSavedSheet(_screen, true, path,
                                            {_texts.fileSavedTitle, _texts.fileSavedOpen, _texts.fileSavedShowInFolder,
                                             _texts.fileSavedClose, _texts.fileSavedOpenFailed});
    }

    QFuture<void> shareFile(const QString& path) override
    {
        // Without a share function in the delegate nothing is shared, and the future is finished
        // all the same.
        if (!_screen || !_delegate.shareFile) {
            return QtFuture::makeReadyFuture();
        }
        return _delegate.shareFile(_screen, path);
    }

    QString temporaryFolder() override { return mosswick::appTempDir(); }

private:
    QPointer<AppLogScreen> _screen;
    AppLogScreenDelegate _delegate;
    AppLogTexts _texts;
};

} // namespace detail

// _host has to be initialised before _delegate, since it copies the parameter that _delegate then
// moves from; likewise setTexts() copies the texts before they are moved into the options. The
// signals are connected before open(), so no change it makes is missed.
AppLogScreen::AppLogScreen(AppLogger& logger, AppLogScreenDelegate delegate, AppLogTexts texts, QStringList labels,
                           base::TimerService& timers, const base::Clock& clock, QWidget* parent)
    : QWidget(parent), _host(std::make_unique<detail::ViewHost>(this, delegate)), _delegate(std::move(delegate))
{
    setObjectName(u"appLogScreen"_s);
    _host->setTexts(texts);
    AppLogScreenState::Options options{std::move(texts), std::move(labels), _delegate.fileNamePrefix, LogFilterPrefs()};
    _state = new AppLogScreenState(logger, *_host, timers, clock, std::move(options), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _barBox = new QWidget;
    auto* barLayout = new QVBoxLayout(_barBox);
    barLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_barBox);
    _pills = new detail::PillRow(this);
    column->addWidget(_pills);
    _list = new detail::LogList(this);
    column->addWidget(_list, 1);
    // The button is a child but not in the column layout: placeFab() lays it over the list.
    _fab = new mosswick::PrimaryFab(mosswick::icons::share(), _state->texts().share, [this] { openShareMenu(); }, this);
    _fab->setObjectName(u"appLogShare"_s);
    _fab->setAccessibleName(_state->texts().share);

    connect(_state, &AppLogScreenState::changed, this, &AppLogScreen::refresh);
    connect(_state, &AppLogScreenState::searchingChanged, this, &AppLogScreen::updateSearchMode);
    connect(_state, &AppLogScreenState::busyChanged, _fab, &mosswick::PrimaryFab::setBusy);
    // Builds the first bar, so that a refresh finds the subtitle inside it.
    updateSearchMode(false);
    (void)_state->open();
    refresh();
}

// The state is a child object, so QObject deletes it after the members, _host among them, are
// gone. It is closed here while the host it refers to still exists.
AppLogScreen::~AppLogScreen()
{
    _state->close();
}

QWidget* AppLogScreen::pillRow() const
{
    return _pills;
}

QAbstractScrollArea* AppLogScreen::list() const
{
    return _list;
}

void AppLogScreen::refresh()
{
    // The subtitle is changed in place rather than with a new bar. In search mode the bar has
    // none, and updateSearchMode() fills it in when the search ends.
    if (_bar && !_state->searching()) {
        if (auto* subtitle = _bar->findChild<mosswick::TextView*>(u"appLogSubtitle"_s)) {
            subtitle->setText(shownSubtitle());
        }
    }
    _pills->rebuild(*_state);
    _list->refresh();
}

QString AppLogScreen::shownSubtitle() const
{
    QString shown = _state->subtitle();
    const QList<LogEntry>& rows = _state->visible();
    if (layoutDirection() == Qt::RightToLeft && !rows.isEmpty()) {
        // The span reads left to right inside a right-to-left line.
        const QString span = AppLogScreenState::timeSpan(rows.first().time(), rows.last().time());
        // U+2066 and U+2069 open and close a left-to-right isolate. If the span does not occur in
        // the subtitle, replace() finds nothing and the text stays as it was.
        shown.replace(span, u"\u2066"_s + span + u"\u2069"_s);
    }
    return shown;
}

void AppLogScreen::updateSearchMode(bool searching)
{
    const AppLogTexts& t = _state->texts();
    if (_bar) {
        _bar->hide();
        // The switch can come from a click on a button in this very bar, so it is hidden now and
        // deleted once control is back in the event loop. _search lived in the old bar and is
        // reset so that it does not dangle.
        _bar->deleteLater();
    }
    _search = nullptr;
    mosswick::AppScreenBarOptions o;
    // The title column and the search field take the bar's width from the start.
    o.centerTitle = false;
    if (searching) {
        auto* back = new mosswick::AppIconButton(mosswick::icons::arrowBack(),
                                                 mosswick::KitContext::of(this).toolkitTexts().back,
                                                 [this] { _state->leaveSearch(); });
        back->setObjectName(u"appLogSearchBack"_s);
        o.leading = back;
        o.automaticallyImplyLeading = false;
        mosswick::AppBarSearchField::Options f;
        f.hint = t.searchHint;
        _search = new mosswick::AppBarSearchField(f);
        _search->setObjectName(u"appLogSearch"_s);
        _search->lineEdit()->setObjectName(u"appLogSearchEdit"_s);
        // The filter follows each change of the text; there is no separate confirm step.
        connect(_search->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& q) { _state->setQuery(q); });
        o.titleWidget = _search;
    } else {
        auto* titles = new QWidget;
        auto* v = new QVBoxLayout(titles);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto* title = new mosswick::TextView(t.title);
        title->setMaxLines(1);
        title->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; });
        auto* subtitle = new mosswick::TextView(shownSubtitle());
        subtitle->setObjectName(u"appLogSubtitle"_s);
        subtitle->setMaxLines(1);
        subtitle->setStyleProvider([](const QWidget* w) {
            return mosswick::AppTheme::of(w).textTheme.bodySmall.withColor(mosswick::ListColors::secondary(w));
        });
        v->addWidget(title);
        v->addWidget(subtitle);
        o.titleWidget = titles;
        auto* search = new mosswick::AppIconButton(mosswick::icons::search(), t.searchHint, [this] {
            _state->enterSearch();
        });
        search->setObjectName(u"appLogSearchButton"_s);
        auto* more = new mosswick::AppIconButton(mosswick::icons::moreVert(), t.clear, [this] { openMoreMenu(); });
        more->setObjectName(u"appLogMore"_s);
        o.actions = {search, more};
    }
    _bar = mosswick::appScreenBar(t.title, std::move(o));
    _barBox->layout()->addWidget(_bar);
    if (_search) {
        mosswick::focusAfterSheetOpens(this, _search->lineEdit());
        _search->lineEdit()->setFocus();
    }
}

// The entry and the texts are copied, because the sheet outlives this call and visible() can
// change while it is open.
void AppLogScreen::openEntry(int row)
{
    if (row < 0 || row >= _state->visible().size()) {
        return;
    }
    const LogEntry entry = _state->visible().at(row);
    const QString title = _state->levelTitle(entry.level());
    const QString copied = _state->texts().copied;
    const QString copyLabel = _state->texts().copy;
    (void)mosswick::showAppBottomSheet(this, [entry, title, copied, copyLabel](QWidget*) -> QWidget* {
        auto* column = new QWidget;
        column->setObjectName(u"appLogEntrySheet"_s);
        auto* v = new QVBoxLayout(column);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        mosswick::SheetTitleBar::Options bar;
        bar.title = title;
        bar.actionIcon = mosswick::icons::contentCopy();
        bar.actionLabel = copyLabel;
        // The copy takes the whole file line, stack included.
        bar.onAction = [column, entry, copied] {
            QGuiApplication::clipboard()->setText(entry.formatLine());
            // Looked up before the sheet closes, since column belongs to the sheet and the toast
            // needs a widget that remains.
            QWidget* window = column->window();
            mosswick::closeSheet(column);
            mosswick::showAppToast(window, copied);
        };
        auto* titleBar = new mosswick::SheetTitleBar(bar);
        v->addWidget(titleBar);
        auto* detail = new mosswick::SheetDetailText(entry.text());
        detail->setObjectName(u"appLogEntryText"_s);
        v->addWidget(detail);
        auto* footer = new QHBoxLayout;
        auto* tag = new mosswick::TextView(entry.tag());
        tag->setMaxLines(1);
        tag->setStyleProvider([](const QWidget* w) {
            return mosswick::AppTheme::of(w).textTheme.bodySmall.withColor(mosswick::ListColors::secondary(w));
        });
        auto* time = new mosswick::TextView(AppLogScreenState::fullTime(entry));
        time->setForceLeftToRight(true);
        time->setStyleProvider([](const QWidget* w) {
            return mosswick::AppTheme::of(w).textTheme.bodySmall.withColor(mosswick::ListColors::secondary(w));
        });
        footer->addWidget(tag, 1);
        footer->addWidget(time);
        v->addLayout(footer);
        auto* body = new mosswick::AppBottomSheetBody(column);
        body->setMaxHeightFraction(0.85);
        return body;
    });
}

// The menu's items carry the action as an int and the sheet returns that int, which is cast back
// to AppLogMenuAction; closing without a choice gives nothing. The captures are copies, and self
// guards against the screen being gone when the answer arrives.
void AppLogScreen::openShareMenu()
{
    if (_state->busy()) {
        return;
    }
    const AppLogTexts& t = _state->texts();
    auto item = [](const Icon& icon, const QString& label, AppLogMenuAction action, bool danger = false) {
        mosswick::AppBottomSheetMenuItem::Options o;
        o.icon = icon;
        o.label = label;
        o.danger = danger;
        o.result = QVariant(static_cast<int>(action));
        return new mosswick::AppBottomSheetMenuItem(o);
    };
    QPointer<AppLogScreen> self(this);
    mosswick::showAppBottomSheet<int>(this,
                                      [=](QWidget*) {
                                          return new mosswick::AppBottomSheetMenu(
                                              {item(mosswick::icons::share(), t.shareToApp,
                                                    AppLogMenuAction::shareToApp),
                                               item(saveIcon(), t.saveToFile, AppLogMenuAction::saveToFile),
                                               item(mosswick::icons::contentCopy(), t.copy, AppLogMenuAction::copy)});
                                      })
        .then(base::continuationContext(), [self](const std::optional<int>& chosen) {
            if (self && chosen) {
                (void)self->_state->run(static_cast<AppLogMenuAction>(*chosen));
            }
        });
}

// Asks through a menu with a single item, so a click on the bar's button alone deletes nothing.
void AppLogScreen::openMoreMenu()
{
    const AppLogTexts& t = _state->texts();
    QPointer<AppLogScreen> self(this);
    mosswick::showAppBottomSheet<int>(this,
                                      [t](QWidget*) {
                                          mosswick::AppBottomSheetMenuItem::Options o;
                                          o.icon = mosswick::icons::deleteOutline();
                                          o.label = t.clear;
                                          o.danger = true;
                                          o.result = QVariant(static_cast<int>(AppLogMenuAction::clear));
                                          return new mosswick::AppBottomSheetMenu(
                                              std::vector<QWidget*>{new mosswick::AppBottomSheetMenuItem(o)});
                                      })
        .then(base::continuationContext(), [self](const std::optional<int>& chosen) {
            if (self && chosen) {
                (void)self->_state->run(static_cast<AppLogMenuAction>(*chosen));
            }
        });
}

// The route is looked for on showing, as the constructor runs before the screen can be placed in
// one. Without a route the flag stays false and the next show tries again. The handler holds a
// QPointer and returns false once the state is gone.
void AppLogScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_backHandlerSet) {
        if (mosswick::Route* route = mosswick::Route::of(this)) {
            _backHandlerSet = true;
            QPointer<AppLogScreenState> state(_state);
            route->setBackHandler([state] { return state && state->handleBack(); });
        }
    }
    placeFab();
}

void AppLogScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeFab();
}

// Has to follow every change of size, since no layout moves the button; raise() keeps it above the
// list.
void AppLogScreen::placeFab()
{
    const QSize fab = _fab->sizeHint();
    // 16 from the right edge in either reading direction.
    const QPointF at = mosswick::symmetricEndFloatFabLocation(QSizeF(size()), height(), 0, QSizeF(fab));
    _fab->setGeometry(QRect(at.toPoint(), fab));
    _fab->raise();
}

} // namespace tallowby
