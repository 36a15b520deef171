/*
 * Builds the text inputs that stand in a screen bar and the label that marks search matches. Both
 * field widgets wrap a QLineEdit in a DecoratedField and take the focus by themselves at most
 * once, on a first show. The matching side is separate: highlightPieces cuts the text into
 * stretches at construction, and HighlightedText paints from them. Its height methods and its
 * painting use the same wrap mode and line height, so the height it asks for is the height it
 * fills.
 */
#include "mosswick/src/app_bar_fields.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

const QString kEllipsis = u"\u2026"_s;

QVBoxLayout* paddedColumn(QWidget* owner, QMargins padding)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(padding);
    column->setSpacing(0);
    return column;
}

} // namespace

AppBarTitleField::AppBarTitleField(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _edit(new QLineEdit)
{
    _edit->setAlignment(_o.textAlign | Qt::AlignVCenter);
    _field = new DecoratedField(_edit, [this](const QWidget* context) {
        InputDecoration d;
        d.shape = InputBorderShape::underline;
        d.borderRadius = kTitleFieldTopRadius;
        d.filled = false;
        d.isDense = true;
        d.contentPadding = kTitleFieldContentPadding;
        d.hintText = _o.hint;
        d.hasError = _o.hasError;
        const ColorScheme& s = AppTheme::of(context).colorScheme;
        d.hintColor = _o.hasError ? QColor::fromRgba(s.error) : AppTheme::of(context).hintColor;
        if (_o.hasError) {
            d.border = d.focusedBorder = inputFieldErrorSide(context, kInputBorderWidth);
        } else {
            d.border = inputFieldBorderSide(context);
            d.focusedBorder = inputFieldBorderSideFocused(context);
        }
        return d;
    });
    paddedColumn(this, _o.padding)->addWidget(_field);
    connect(_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (_o.onChanged) {
            _o.onChanged(text);
        }
    });
    connect(_edit, &QLineEdit::returnPressed, this, [this] {
        if (_o.onSubmitted) {
            _o.onSubmitted(_edit->text());
        }
    });
    applyStyle();
}

void AppBarTitleField::setHasError(bool hasError)
{
    // Stored before the refresh, because the decoration callback reads _o.hasError when it runs.
    _o.hasError = hasError;
    _field->refresh();
}

// Copies the theme's title font and colour onto the line edit. The palette is set on _edit and not
// on this widget, so the PaletteChange that leads here from changeEvent is not set off again.
void AppBarTitleField::applyStyle()
{
    const TextStyle style = AppTheme::of(this).textTheme.titleLarge.withColor(
        QColor::fromRgba(AppTheme::of(this).colorScheme.onSurface));
    _edit->setFont(style.font(textScaleOf(this)));
    QPalette p = _edit->palette();
    p.setColor(QPalette::Text, style.resolvedColor());
    _edit->setPalette(p);
}

// The style is applied again on show, when the widget stands in its window and the theme and text
// scale lookups start from there. A second show leaves the focus alone because _focusedOnce stays
// set.
void AppBarTitleField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyStyle();
    if (_o.autofocus && !_focusedOnce) {
        _focusedOnce = true;
        _edit->setFocus(Qt::OtherFocusReason);
    }
}

void AppBarTitleField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        applyStyle();
    }
    QWidget::changeEvent(event);
}

InputDecoration appSearchFieldDecoration(const QWidget* context, const QString& hint)
{
    FormFieldDecorationOptions o;
    o.hintText = hint;
    o.contentPadding = kSearchFieldContentPadding;
    o.borderRadius = kSearchFieldRadius;
    o.isDense = true;
    o.prefixIconConstraints = kSearchFieldIconBox;
    o.suffixIconConstraints = kSearchFieldIconBox;
    return appFormFieldDecoration(context, o);
}

DecoratedField* appSearchField(QLineEdit* edit, const QString& hint, const QString& clearLabel,
                               std::function<void()> onClear)
{
    auto* field = new DecoratedField(edit, [hint](const QWidget* context) {
        return appSearchFieldDecoration(context, hint);
    });
    auto* search = new IconView(icons::search(), 24);
    search->setAccessibleName(hint);
    field->setPrefix(search);
    // The clear mark is the close glyph; its name falls back to the toolkit's "close".
    const QString name = clearLabel.isEmpty() ? KitContext::of(edit).toolkitTexts().close : clearLabel;
    // The field is emptied first, which fires textChanged and hides this button; onClear runs
    // after that and already finds an empty field.
    auto* clear = new AppIconButton(icons::close(), name, [edit, onClear] {
        edit->clear();
        if (onClear) {
            onClear();
        }
    });
    // Keeps a click on the mark from taking the keyboard focus out of the edit.
    clear->setFocusPolicy(Qt::NoFocus);
    field->setSuffix(clear);
    // Sets the state for text that is already in the edit, since textChanged reports later changes
    // only. It comes after setSuffix because showing a widget without a parent would open it as a
    // window.
    clear->setVisible(!edit->text().isEmpty());
    QObject::connect(edit, &QLineEdit::textChanged, clear, [clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
    });
    return field;
}

AppBarSearchField::AppBarSearchField(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _edit(new QLineEdit)
{
    _field = appSearchField(_edit, _o.hint, _o.clearLabel);
    paddedColumn(this, _o.padding)->addWidget(_field);
}

QWidget* AppBarSearchField::clearButton() const
{
    // isVisibleTo asks whether the button would show if the field did, so the answer follows the
    // text even before the bar is on screen.
    return _field->suffix() && _field->suffix()->isVisibleTo(_field) ? _field->suffix() : nullptr;
}

void AppBarSearchField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_o.autofocus && !_focusedOnce) {
        _focusedOnce = true;
        _edit->setFocus(Qt::OtherFocusReason);
    }
}

QList<HighlightPiece> highlightPieces(const QString& text, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    const QString haystack = text.toLower();
    if (needle.isEmpty() || haystack.size() != text.size()) {
        return text.isEmpty() ? QList<HighlightPiece>{} : QList<HighlightPiece>{{0, text.size(), false}};
    }
    QList<HighlightPiece> pieces;
    qsizetype at = 0;
    // For "Banana" and the query "an" the loop gives {0, 1, false}, {1, 2, true}, {3, 2, true} and
    // {5, 1, false}. The pieces touch without overlapping and cover the whole text, since `at`
    // jumps past each match.
    while (at < text.size()) {
        const qsizetype found = haystack.indexOf(needle, at);
        if (found < 0) {
            pieces.push_back({at, text.size() - at, false});
            break;
        }
        if (found > at) {
            pieces.push_back({at, found - at, false});
        }
        pieces.push_back({found, needle.size(), true});
        at = found + needle.size();
    }
    return pieces;
}

// The pieces are cut from the member _text because the parameter has been moved from by then, so
// _text has to stay declared before _pieces. A maxLines of 0 or less counts as 1.
HighlightedText::HighlightedText(QString text, QString query, std::function<TextStyle(const QWidget*)> style,
                                 int maxLines, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _pieces(highlightPieces(_text, query)), _style(std::move(style)),
      _maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(_text);
}

QFont HighlightedText::font() const
{
    return (_style ? _style(this) : TextStyle{}).font(textScaleOf(this), _text);
}

// Wraps the text at `width` and stops at _maxLines, so a long text costs no more lines than can be
// shown. The result is at least 1, which keeps a line's height for an empty text.
int HighlightedText::lineCount(int width) const
{
    QTextLayout layout(_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (lines < _maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

QSize HighlightedText::sizeHint() const
{
    const TextStyle style = _style ? _style(this) : TextStyle{};
    const double w = QFontMetricsF(font()).horizontalAdvance(_text);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(style.lineHeight(textScaleOf(this))))};
}

// A minimum width of 0 lets a layout squeeze the text, which then wraps or ends in the ellipsis.
QSize HighlightedText::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

int HighlightedText::heightForWidth(int width) const
{
    const TextStyle style = _style ? _style(this) : TextStyle{};
    return static_cast<int>(std::ceil(lineCount(width) * style.lineHeight(textScaleOf(this))));
}

// Lays out up to _maxLines lines and asks for one more to learn whether text is left over. If so,
// the last line is not drawn as wrapped but built again from the rest of the text, cut to fit with
// the ellipsis.
void HighlightedText::paintEvent(QPaintEvent*)
{
    const TextStyle style = _style ? _style(this) : TextStyle{};
    const double scale = textScaleOf(this);
    const QFont f = style.font(scale, _text);
    const double lineHeight = style.lineHeight(scale);
    QTextCharFormat marked;
    marked.setBackground(QColor::fromRgba(kSearchHighlightColor));
    // Maps the marked pieces into the range from `from` up to `to`, with starts counted from
    // `from`. A piece {8, 5, true} in the range 10 to 20 becomes start 0, length 3.
    auto formatsFor = [this, &marked](qsizetype from, qsizetype to) {
        QList<QTextLayout::FormatRange> out;
        for (const HighlightPiece& piece : _pieces) {
            const qsizetype s = std::max(piece.start, from);
            const qsizetype e = std::min(piece.start + piece.length, to);
            if (piece.highlighted && e > s) {
                out.push_back({static_cast<int>(s - from), static_cast<int>(e - s), marked});
            }
        }
        return out;
    };
    // The start of the reading direction; QTextLayout does not mirror a leading alignment itself.
    QTextOption option(layoutDirection() == Qt::RightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                                            : Qt::AlignLeft | Qt::AlignAbsolute);
    option.setTextDirection(layoutDirection());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    QPainter p(this);
    p.setPen(style.resolvedColor());
    QTextLayout layout(_text, f);
    layout.setTextOption(option);
    layout.setFormats(formatsFor(0, _text.size()));
    layout.beginLayout();
    QList<QTextLine> lines;
    bool more = false;
    double y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        if (lines.size() == _maxLines) {
            more = true;
            break;
        }
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
        y += lineHeight;
        lines.push_back(line);
    }
    layout.endLayout();
    const qsizetype lastStart = lines.isEmpty() ? 0 : lines.last().textStart();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!(more && i == lines.size() - 1)) {
            lines[i].draw(&p, QPointF());
        }
    }
    if (!more || lines.isEmpty()) {
        return;
    }
    // The last line: the longest start of the rest that fits with the ellipsis.
    const QFontMetricsF metrics(f);
    const QString rest = _text.mid(lastStart);
    qsizetype lo = 0;
    qsizetype hi = rest.size();
    while (lo < hi) {
        // Rounds up so the search ends: with lo 4 and hi 5 it tries 5, and either lo becomes 5 or
        // hi becomes 4. Rounded down it would try 4 again and again.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (metrics.horizontalAdvance(rest.left(mid) + kEllipsis) <= width()) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    if (lo > 0 && rest.at(lo - 1).isHighSurrogate()) {
        --lo;
    }
    QTextLayout last(rest.left(lo) + kEllipsis, f);
    last.setTextOption(option);
    // The range ends at the cut, so a match that runs past it is marked up to there and the
    // ellipsis stays unmarked.
    last.setFormats(formatsFor(lastStart, lastStart + lo));
    last.beginLayout();
    QTextLine line = last.createLine();
    line.setLineWidth(width());
    line.setPosition(QPointF(0, lines.last().position().y()));
    last.endLayout();
    last.draw(&p, QPointF());
}

HighlightedText* buildHighlightedText(const QString& text, const QString& query,
                                      std::function<TextStyle(const QWidget*)> style, int maxLines)
{
    return new HighlightedText(text, query, std::move(style), maxLines);
}

} // namespace mosswick
