/*
 * Breaks text into lines with QTextLayout and paints them one by one. Size hints, heightForWidth
 * and painting draw on the same style, text scale and line height, and the last two share one
 * layout routine, so the height asked for matches what is painted at that width. No layout is
 * kept: lines are worked out again on each query, from the style, scale and text of that moment.
 * The setters store a value and then ask for a repaint, with a new geometry request where the size
 * can change.
 */
#include "mosswick/src/text_view.h"

#include "mosswick/src/kit_context.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace mosswick {

// Takes the larger of the font's advance and the laid-out width, so neither measure can fall short
// of the other.
double oneLineWidth(const QString& text, const TextStyle& style, double textScale)
{
    // The text layout that wraps a view can need a hair more than the font's advance
    // (shaping, letter spacing): a width measured here never wraps its own text.
    const QFont font = style.font(textScale, text);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    double laidOut = 0;
    if (line.isValid()) {
        // A line this wide leaves no reason to wrap, so the natural width covers the text in one
        // piece.
        line.setLineWidth(std::numeric_limits<int>::max() / 4);
        laidOut = line.naturalTextWidth();
    }
    layout.endLayout();
    return std::max(QFontMetricsF(font).horizontalAdvance(text), laidOut);
}

TextView::TextView(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth, and wrapped text would get the
    // height of its hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextView::setText(const QString& text)
{
    if (text != _text) {
        _text = text;
        updateGeometry();
        update();
    }
}

void TextView::setStyle(TextStyle style)
{
    // resolvedStyle prefers the provider, so it has to be cleared or the fixed style would have no
    // effect.
    _style = std::move(style);
    _provider = nullptr;
    updateGeometry();
    update();
}

void TextView::setStyleProvider(std::function<TextStyle(const QWidget*)> provider)
{
    _provider = std::move(provider);
    updateGeometry();
    update();
}

TextStyle TextView::resolvedStyle() const
{
    // The provider is called on each use, which lets a theme change show without a new setter
    // call. An empty provider falls back to the stored style.
    return _provider ? _provider(this) : _style;
}

void TextView::setMaxLines(int lines)
{
    _maxLines = lines;
    updateGeometry();
    update();
}

void TextView::setReservedLines(int lines)
{
    _reservedLines = lines;
    updateGeometry();
    update();
}

void TextView::setAlignment(Qt::Alignment alignment)
{
    // Alignment moves the lines but does not change how they break, so a repaint is enough and the
    // geometry stays.
    _alignment = alignment;
    update();
}

void TextView::setForceLeftToRight(bool on)
{
    _forceLtr = on;
    update();
}

void TextView::setStrikeOut(bool on)
{
    _strikeOut = on;
    update();
}

double TextView::textScale() const
{
    return textScaleOf(this);
}

double TextView::naturalWidth() const
{
    return oneLineWidth(_text, resolvedStyle(), textScale());
}

TextView::Laid TextView::layOut(double width) const
{
    Laid laid;
    const TextStyle style = resolvedStyle();
    QFont font = style.font(textScale(), _text);
    font.setStrikeOut(_strikeOut);
    laid.lineHeight = style.lineHeight(textScale());
    if (_text.isEmpty()) {
        // No lines, but the line height is already set, so heightForWidth still gives an empty
        // view the height of one line.
        return laid;
    }
    const QStringList paragraphs = _text.split(QLatin1Char('\n'));
    const double w = std::max(1.0, width);
    for (qsizetype pi = 0; pi < paragraphs.size(); ++pi) {
        const QString& paragraph = paragraphs[pi];
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(w);
            // The limit counts lines across all paragraphs. With a limit of 2 and one line stored,
            // the line being made is the last.
            const bool lastAllowed = _maxLines > 0 && laid.lines.size() + 1 == _maxLines;
            if (lastAllowed) {
                const QString rest = paragraph.mid(line.textStart());
                // The extra createLine only tests whether text is left over in this paragraph;
                // later paragraphs count as more text too.
                const bool more = layout.createLine().isValid() || pi + 1 < paragraphs.size();
                QFontMetricsF fm(font);
                if (more || fm.horizontalAdvance(rest) > w) {
                    // When the rest fits but more text follows, an ellipsis is added by hand:
                    // "One\nTwo" limited to one line gives "One…". Otherwise elidedText shortens
                    // the rest itself.
                    laid.lines.append(fm.elidedText(
                        rest + (more && fm.horizontalAdvance(rest) <= w ? QString(QChar(0x2026)) : QString()),
                        Qt::ElideRight, w));
                    laid.elided = true;
                } else {
                    laid.lines.append(rest);
                }
                layout.endLayout();
                return laid;
            }
            laid.lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (paragraph.isEmpty()) {
            laid.lines.append(QString());
        }
    }
    return laid;
}

int TextView::heightForWidth(int width) const
{
    const Laid laid = layOut(width);
    const int lines = std::max(static_cast<int>(laid.lines.size()), _reservedLines);
    // Rounded up so the last line is not cut. One line of height 20 with two reserved lines gives
    // 40.
    return static_cast<int>(std::ceil(std::max(1, lines) * laid.lineHeight));
}

QSize TextView::sizeHint() const
{
    // One spare pixel beyond the rounded width keeps the text from wrapping at its own hint: 80.3
    // becomes 82.
    const double w = std::ceil(naturalWidth()) + 1;
    return {static_cast<int>(w), heightForWidth(static_cast<int>(w))};
}

QSize TextView::minimumSizeHint() const
{
    const TextStyle style = resolvedStyle();
    return {0, static_cast<int>(std::ceil(style.lineHeight(textScale())))};
}

void TextView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const TextStyle style = resolvedStyle();
    QFont font = style.font(textScale(), _text);
    font.setStrikeOut(_strikeOut);
    p.setFont(font);
    p.setPen(style.color.value_or(palette().color(QPalette::WindowText)));
    const Laid laid = layOut(width());
    // isElided reports what this paint found, so it lags behind a setter until the next paint.
    _elided = laid.elided;
    const double total = laid.lines.size() * laid.lineHeight;
    double y = 0;
    if (_alignment & Qt::AlignVCenter) {
        y = (height() - total) / 2;
    } else if (_alignment & Qt::AlignBottom) {
        y = height() - total;
    }
    const Qt::LayoutDirection dir = _forceLtr ? Qt::LeftToRight : layoutDirection();
    // Resolves leading and trailing to a fixed side for the direction, so the text direction set
    // on the option does not flip it again.
    const Qt::Alignment horizontal = QStyle::visualAlignment(dir, _alignment & Qt::AlignHorizontal_Mask);
    QTextOption option(horizontal | Qt::AlignVCenter);
    option.setTextDirection(dir);
    option.setWrapMode(QTextOption::NoWrap);
    for (const QString& line : laid.lines) {
        p.drawText(QRectF(0, y, width(), laid.lineHeight), line, option);
        y += laid.lineHeight;
    }
}

void TextView::changeEvent(QEvent* event)
{
    // Each of these can change the resolved style or scale, since both are looked up from the
    // widget's surroundings; the size may change along with the colour.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange ||
        event->type() == QEvent::ParentChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace mosswick
