/*
 * Shows a paged introduction and holds the rules for leaving it. showAppIntroSheet puts an
 * AppIntroScreen in a dialog or on a pushed route, and the screen's AppIntroState keeps the page
 * number and whether the close question is open. Buttons and keys call primary(), which raises the
 * page and emits pageChanged; rebuild() then replaces the title, body, dots and buttons. The close
 * button and the route's back handler call closeAttempt(), which asks for confirmation before the
 * last page. The local widgets lay out localised text with inline pictures and draw the sample
 * bubbles.
 */
#include "app/ui/app_intro_sheet.h"

#include "app/crypto/address_text.h"
#include "app/crypto/bech32.h"
#include "app/crypto/envelope_parse.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/external_links.h"
#include "app/ui/mono_text.h"
#include "app/ui/screen_services.h"
#include "app/ui/settings/settings_icons.h"
#include "app/ui/settings/settings_screen.h"
#include "app/ui/settings/settings_state.h"
#include "base/guarded_continuation.h"
#include "fenwold/src/update_check.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sister_app_promo.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextOption>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

// Caps the content column of the screen, and is also the width FlowText assumes when it reports
// its preferred size.
constexpr int kMaxWidth = 640;
constexpr QRgb kPrimary = 0xFF326AFB;
constexpr QRgb kGreen = 0xFF2FA84F;
constexpr QRgb kOrange = 0xFFFF9800;
constexpr QRgb kTeal = 0xFF009688;
// Placeholder in the localised step texts. stepLineParts() cuts the text at it, and
// FlowText::plainText() writes it back in place of each picture.
const QString kIconMarker = QStringLiteral("[icon]");

// Passed around as a style provider: it is evaluated with the widget at hand on each use, so the
// style comes from that widget's current theme and is not stored.
mosswick::TextStyle bodyStyle(const QWidget* w)
{
    return mosswick::AppTheme::of(w).textTheme.bodyLarge.withSize(16).withWeight(400);
}

// An inline picture of a text line.
using InlinePainter = std::function<void(QPainter& p, const QRectF& box, const QWidget* w)>;
// A square picture of the given side length. FlowText reserves that width while laying out and
// calls the painter with the final box on each paint, so whatever the painter captures must live
// as long as the text widget.
struct InlineIcon
{
    double size = 16;
    InlinePainter paint;
};

InlineIcon kitIcon(const mosswick::Icon& icon, double size)
{
    // The icon is captured by value because the painter runs long after this function has
    // returned.
    return {size, [icon](QPainter& p, const QRectF& box, const QWidget* w) {
                icon.paint(p, box, w->palette().color(QPalette::WindowText), w->layoutDirection());
            }};
}

InlineIcon logoIcon(double size)
{
    return {size, [](QPainter& p, const QRectF& box, const QWidget*) {
                // Loaded at the first paint and then shared by all logo pictures, so repaints do
                // not read the asset again.
                static const QImage logo(QString::fromUtf16(kLogoAsset));
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(box, logo);
            }};
}

// The add button of the conversations tab in miniature.
InlineIcon addButtonIcon()
{
    return {18, [](QPainter& p, const QRectF& box, const QWidget* w) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(kPrimary));
                p.drawEllipse(box);
                // The plus is 14 wide in a circle of 18: with the centre at 9 it runs from 2 to
                // 16, which leaves a rim of 2 on each side.
                const QRectF plus(box.center() - QPointF(7, 7), QSizeF(14, 14));
                mosswick::icons::add().paint(p, plus, Qt::white, w->layoutDirection());
            }};
}

// Text that wraps at its spaces and holds bold words and inline pictures, each
// picture centred on its line. Lines run in the widget's direction.
class FlowText final : public QWidget
{
public:
    // One unit that is never split across lines. lay() looks at lineBreak first, then at icon, and
    // takes the piece as a word only when neither is set.
    struct Piece
    {
        QString text; // one word; empty with a picture or for a line break
        bool bold = false;
        bool lineBreak = false;
        std::optional<InlineIcon> icon;
        // No space before it in the text ("**one**." keeps the stop at the word).
        bool glued = false;
    };

    // The style is kept as a function and asked again at each measurement and paint, so a theme
    // change needs no new pieces.
    FlowText(QList<Piece> pieces, std::function<mosswick::TextStyle(const QWidget*)> style, Qt::Alignment align,
             QWidget* parent = nullptr)
        : QWidget(parent), _pieces(std::move(pieces)), _style(std::move(style)), _align(align)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    [[nodiscard]] QString plainText() const
    {
        QString out;
        for (const Piece& piece : _pieces) {
            out += piece.lineBreak ? QStringLiteral("\n") : piece.icon ? kIconMarker : piece.text + QLatin1Char(' ');
        }
        return out.trimmed();
    }

    // The height depends on how the words wrap, so layouts have to ask heightForWidth() with the
    // real width.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        // All lines share one height, and the product is rounded up so that the last line is not
        // cut by a fraction. Without pieces the result is still one line, because lay() starts
        // with an empty one.
        return static_cast<int>(std::ceil(lay(width).size() * lineHeight()));
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        return {kMaxWidth, heightForWidth(kMaxWidth)};
    }
    // The minimum height follows the current width, with 320 standing in while the width is zero.
    // The narrow minimum of 40 lets the text shrink and wrap instead of holding its parent wide.
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, heightForWidth(width() > 0 ? width() : 320)}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const mosswick::TextStyle style = _style(this);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double lh = lineHeight();
        // The lines are computed again from the current width, by the same function that
        // heightForWidth() uses, so the painted lines match the reserved height.
        const QList<Line> lines = lay(width());
        for (int i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            // Left edge of the line. For a widget 300 wide and a line of 100 it is 100 when
            // centred, 0 when leading left to right, and 200 when leading right to left.
            double start = 0;
            if (_align & Qt::AlignHCenter) {
                start = (width() - line.width) / 2;
            } else if (rtl) {
                start = width() - line.width;
            }
            const double top = i * lh;
            // Right to left the pieces run from the line's right end.
            double x = rtl ? start + line.width : start;
            for (const Placed& item : line.items) {
                const Piece& piece = _pieces[item.index];
                const double left = rtl ? x - item.width : x;
                if (piece.icon) {
                    const double s = piece.icon->size;
                    // Centres the picture on its line: a picture of 16 in a line of 24 starts 4
                    // below the top. One taller than the line would reach into its neighbours,
                    // since lines do not grow.
                    piece.icon->paint(p, QRectF(left, top + (lh - s) / 2, s, s), this);
                } else {
                    // Must be the same font that lay() measured with, or the words would overlap
                    // or drift apart.
                    const QFont font = fontFor(style, piece.bold, piece.text);
                    p.setFont(font);
                    p.setPen(style.resolvedColor());
                    // A word keeps the reading direction, so that its punctuation stands on the right side.
                    QTextOption option(Qt::AlignCenter);
                    option.setTextDirection(layoutDirection());
                    option.setWrapMode(QTextOption::NoWrap);
                    // The box is 2 wider on both sides than the measured word. As the text is
                    // centred in it, the word stays at its computed place and small measuring
                    // differences have room.
                    p.drawText(QRectF(left - 2, top, item.width + 4, lh), piece.text, option);
                }
                const double step = item.width + item.space;
                x += rtl ? -step : step;
            }
        }
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // A change of font, style or layout direction can alter the wrapping and the line height,
        // so the layout is told to ask for the size again.
        updateGeometry();
    }

private:
    // A piece given its place in a line. The index points into _pieces, which stays unchanged
    // after construction; the space is the gap that follows the piece and stays 0 for the last one
    // in its line.
    struct Placed
    {
        int index = 0;
        double width = 0;
        double space = 0;
    };
    // The width counts the items and the gaps between them but no gap at the end, which keeps
    // centred and right-aligned lines exact.
    struct Line
    {
        QList<Placed> items;
        double width = 0;
    };

    // The one place where a piece's font is chosen, shared by measuring and painting. It applies
    // the text scale of the widget.
    [[nodiscard]] QFont fontFor(const mosswick::TextStyle& style, bool bold, QStringView text) const
    {
        return (bold ? style.withWeight(700) : style).font(mosswick::textScaleOf(this), text);
    }
    [[nodiscard]] double lineHeight() const { return _style(this).lineHeight(mosswick::textScaleOf(this)); }

    // Greedy line breaking: each piece goes on the current line if it fits, otherwise on a new
    // one. With a width of 80 and a space of 4, words of 30 and 40 fill 74; a further word of 10
    // would need 88 and starts the next line. The method changes no state, so size queries and
    // painting can both call it.
    [[nodiscard]] QList<Line> lay(int width) const
    {
        const mosswick::TextStyle style = _style(this);
        const double space = QFontMetricsF(fontFor(style, false, u" ")).horizontalAdvance(QLatin1Char(' '));
        // Starting with one empty line lets the loop take the last line without a check, and gives
        // empty text the height of one line.
        QList<Line> lines{Line{}};
        for (int i = 0; i < _pieces.size(); ++i) {
            const Piece& piece = _pieces[i];
            if (piece.lineBreak) {
                // A break opens a line without looking at the current one, so two breaks in a row
                // leave an empty line between them.
                lines.push_back(Line{});
                continue;
            }
            const double w = piece.icon ? piece.icon->size
                                        : QFontMetricsF(fontFor(style, piece.bold, piece.text))
                                              .horizontalAdvance(piece.text);
            Line* line = &lines.last();
            // An empty line accepts a piece of whatever width, so a word wider than the widget
            // gets its own line and is not broken. A glued piece needs no space but can still wrap
            // away from the word before it.
            if (!line->items.isEmpty() && line->width + (piece.glued ? 0 : space) + w > width) {
                lines.push_back(Line{});
                line = &lines.last();
            }
            if (!line->items.isEmpty()) {
                const double gap = piece.glued ? 0 : space;
                // The gap is written to the previous item only once the next one is known to share
                // its line; an item that ends a line therefore keeps 0.
                line->items.last().space = gap;
                line->width += gap;
            }
            line->items.push_back({i, w, 0});
            line->width += w;
        }
        return lines;
    }

    QList<Piece> _pieces;
    std::function<mosswick::TextStyle(const QWidget*)> _style;
    Qt::Alignment _align;
};

// The words of a part of a text. Its first word sticks to what came before when
// that ended in a word and nothing separates them.
void addWords(QList<FlowText::Piece>& pieces, const QString& text, bool bold, bool afterWord)
{
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (int i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) {
            pieces.push_back({QString(), false, true, std::nullopt, false});
        }
        const QString& paragraph = paragraphs[i];
        // Only the first paragraph can continue what came before, since the later ones follow a
        // break. An empty paragraph is ruled out before front() is called, which needs at least
        // one character.
        bool glued = i == 0 && afterWord && !paragraph.isEmpty() && !paragraph.front().isSpace();
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            pieces.push_back({word, bold, false, std::nullopt, glued});
            // Just the first word can be glued; those after it were separated by a space in the
            // text.
            glued = false;
        }
    }
}

// Tells whether the next part may stick to this one. Empty text counts as no word.
bool endsInWord(const QString& text)
{
    return !text.isEmpty() && !text.back().isSpace();
}

// Turns bold markup into words for a FlowText. The state carried from span to span is whether the
// last one ended without a space, which decides if the next word is glued.
FlowText* markupText(const QString& text, std::function<mosswick::TextStyle(const QWidget*)> style,
                     Qt::Alignment align)
{
    QList<FlowText::Piece> pieces;
    bool afterWord = false;
    for (const BoldSpan& span : boldMarkupSpans(text)) {
        addWords(pieces, span.text, span.bold, afterWord);
        afterWord = endsInWord(span.text);
    }
    return new FlowText(std::move(pieces), std::move(style), align);
}

// "•", a gap of 8 and the text with its pictures.
QWidget* stepLine(const QString& text, const QList<InlineIcon>& icons)
{
    QList<FlowText::Piece> pieces;
    bool lastTextEndedGlued = false;
    // The number of icons is passed as the limit, so each index that comes back is valid in the
    // icons list.
    for (const StepLinePart& part : stepLineParts(text, static_cast<int>(icons.size()))) {
        if (const int* index = std::get_if<int>(&part)) {
            // A picture stands apart from the words around it only where the text has a space.
            pieces.push_back({QString(), false, false, icons[*index], lastTextEndedGlued});
            // A picture counts like a word that ended without a space, so text directly behind it,
            // or a second picture, is glued to it.
            lastTextEndedGlued = true;
        } else {
            const QString& text = std::get<QString>(part);
            addWords(pieces, text, false, lastTextEndedGlued);
            lastTextEndedGlued = endsInWord(text);
        }
    }
    auto style = [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyMedium; };
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* bullet = new mosswick::TextView(QStringLiteral("•"));
    bullet->setStyleProvider(style);
    line->addWidget(bullet, 0, Qt::AlignTop);
    // The stretch gives the text all width left over by the bullet. Wrapped lines therefore line
    // up under the text and not under the bullet.
    line->addWidget(new FlowText(std::move(pieces), style, Qt::AlignLeading), 1);
    return row;
}

// The steps go into a single padded column that is handed over as one child of the section, unlike
// introPoints(), which passes its points one by one with dividers.
QWidget* bulletCard(const std::vector<QWidget*>& lines)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    for (QWidget* line : lines) {
        layout->addWidget(line);
    }
    return mosswick::listSection({column}, {});
}

QWidget* introPoints(const std::vector<QWidget*>& points)
{
    std::vector<QWidget*> children;
    for (QWidget* point : points) {
        // The divider is added before each point except the first, so three points give five
        // children and none of them is a divider at either end.
        if (!children.empty()) {
            children.push_back(mosswick::settingsSectionDivider(true));
        }
        children.push_back(point);
    }
    return mosswick::listSection(children, {});
}

QWidget* point(const QString& title, const QString& text, const mosswick::Icon& icon, QRgb color)
{
    mosswick::IntroPointOptions o;
    o.icon = icon;
    o.color = QColor::fromRgba(color);
    // The text comes before the title in this call, the reverse of this function's own parameters;
    // both are strings, so the compiler would not notice a swap.
    return mosswick::introPoint(text, title, std::move(o));
}

mosswick::TextView* bodyText(const QString& text, Qt::Alignment align = Qt::AlignLeading)
{
    auto* view = new mosswick::TextView(text);
    view->setStyleProvider(bodyStyle);
    view->setAlignment(align);
    return view;
}

// An outgoing bubble as the conversation shows it, for the pictures of the pages.
class MockBubble final : public QWidget
{
public:
    // Empty strings leave out their part of the bubble, while the time is always added. The extra
    // widget is reparented into the bubble by its layout, which then owns it.
    struct Options
    {
        bool fullWidth = false;
        bool tail = false;
        QString text;
        QString monoText;
        QString footer;
        QString time;
        QWidget* extra = nullptr;
    };

    explicit MockBubble(Options o, QWidget* parent = nullptr) : QWidget(parent), _tail(o.tail)
    {
        setObjectName(QStringLiteral("MockBubble"));
        if (!o.fullWidth) {
            // A bubble that is not full width still shrinks with its row; this only limits its
            // growth.
            setMaximumWidth(320);
        }
        auto* outer = new QVBoxLayout(this);
        // Reserves 8 at the right for the tail. paintEvent() takes the same 8 off the body, so
        // both numbers must change together or the text would no longer sit centred in the bubble.
        outer->setContentsMargins(0, 0, o.tail ? 8 : 0, 0);
        outer->setSpacing(0);
        auto* padded = new QWidget;
        auto* column = new QVBoxLayout(padded);
        column->setContentsMargins(12, 8, 12, 6);
        column->setSpacing(0);
        // Makes a style provider for a size and an opacity. The values are captured by copy
        // because the provider is called after the constructor has ended; the colour is derived
        // from the bubble's colour at that moment.
        auto textStyle = [](double size, double alpha) {
            return [size, alpha](const QWidget* w) {
                mosswick::TextStyle s;
                s.size = size;
                s.color = mosswick::withAlpha(bubbleTextColor(outgoingBubbleColor(w)), alpha);
                return s;
            };
        };
        if (!o.text.isEmpty()) {
            auto* text = new mosswick::TextView(o.text);
            text->setStyleProvider(textStyle(14, 1.0));
            column->addWidget(text);
        }
        if (!o.monoText.isEmpty()) {
            auto* mono = new MonoText(o.monoText, 12);
            mono->setObjectName(QStringLiteral("MockBubbleMono"));
            _mono = mono;
            if (!o.text.isEmpty()) {
                column->addSpacing(4);
            }
            column->addWidget(mono);
        }
        if (!o.footer.isEmpty()) {
            column->addSpacing(8);
            auto* footer = new mosswick::TextView(QStringLiteral("--\n") + o.footer);
            footer->setStyleProvider(textStyle(14, 1.0));
            column->addWidget(footer);
        }
        column->addSpacing(4);
        auto* time = new mosswick::TextView(o.time);
        time->setStyleProvider(textStyle(11, 0.6));
        time->setAlignment(Qt::AlignTrailing);
        column->addWidget(time);
        outer->addWidget(padded);
        if (o.extra) {
            // Added to the outer layout and not to the padded column, so its lines can run to the
            // edges of the bubble.
            outer->addWidget(o.extra);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = outgoingBubbleColor(this);
        if (_mono) {
            // The monospaced text takes a fixed colour instead of a style provider, so it is set
            // again at each paint to follow the bubble's colour.
            _mono->setColor(mosswick::withAlpha(bubbleTextColor(color), 0.7));
        }
        const QRectF body(0, 0, width() - (_tail ? 8 : 0), height());
        QPainterPath shape;
        shape.addRoundedRect(body, 14, 14);
        if (_tail) {
            // The bottom-right corner stays square under the tail.
            QPainterPath corner;
            // The square has the side length of the corner radius, so uniting it with the rounded
            // shape fills exactly the one rounded-off corner.
            corner.addRect(QRectF(body.right() - 14, body.bottom() - 14, 14, 14));
            shape = shape.united(corner);
        }
        p.fillPath(shape, color);
        if (_tail) {
            // From the box's top-left along a curve to its bottom-right, back along the bottom.
            const QRectF box(body.right() - 8, body.bottom() - 14, 16, 14);
            QPainterPath tail(box.topLeft());
            tail.quadTo(QPointF(box.left() + box.width() * 0.6, box.top() + box.height() * 0.55), box.bottomRight());
            tail.lineTo(box.bottomLeft());
            tail.closeSubpath();
            p.fillPath(tail, color);
        }
    }

private:
    bool _tail;
    // Set only when the bubble has monospaced text; the widget itself belongs to the column it was
    // added to.
    MonoText* _mono = nullptr;
};

// The bubble claims 100 of 101 parts of the row, up to its maximum width, and the stretch in front
// takes the rest. In a row of 500 a bubble limited to 320 leaves 180 before it; a full-width one
// leaves about 5.
QWidget* alignedEnd(QWidget* bubble)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    line->addWidget(bubble, 100);
    return row;
}

QString sampleAddressLink()
{
    // Built once from 32 equal bytes and kept. Running it through the address functions means the
    // sample shows the form they produce, with no literal to maintain beside them.
    static const QString link = formatAddressQr(encodeIdentityAddress(QByteArray(32, '\x5a')));
    return link;
}

QString sampleArmor()
{
    // The first and last lines are the shared armor constants; the middle line is display text
    // with an ellipsis and is not the result of an encoding.
    return QString(kArmorBegin) + QStringLiteral("\nqT3vJ8kPz0Lw5YbN2mR7cXa9EfHu4GdS1oVi6KjQe8WtZyBn…\n") +
           QString(kArmorEnd);
}

// A hairline above two actions, copy and share, split by a short line.
QWidget* envelopeActions(const AppLocalizations& texts)
{
    class Actions final : public QWidget
    {
    public:
        explicit Actions(const AppLocalizations& texts)
        {
            auto* row = new QHBoxLayout(this);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            // The cells carry an icon and a label but no handler: this is a picture of the
            // actions. The stretches at both ends keep the pair centred in its half.
            auto action = [](const mosswick::Icon& icon, const QString& label) {
                auto* cell = new QWidget;
                cell->setFixedHeight(38);
                auto* line = new QHBoxLayout(cell);
                line->setContentsMargins(8, 0, 8, 0);
                line->setSpacing(6);
                line->addStretch(1);
                auto* iconView = new mosswick::IconView(icon, 16);
                line->addWidget(iconView);
                auto* text = new mosswick::TextView(label);
                text->setMaxLines(1);
                text->setStyleProvider([](const QWidget* w) {
                    return mosswick::AppTheme::of(w).textTheme.labelMedium.withWeight(500).withColor(
                        bubbleTextColor(outgoingBubbleColor(w)));
                });
                line->addWidget(text);
                line->addStretch(1);
                return cell;
            };
            row->addWidget(action(mosswick::icons::contentCopy(), texts.copy()), 1);
            row->addSpacing(1);
            row->addWidget(action(mosswick::icons::share(), texts.share()), 1);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            const QColor line = mosswick::withAlpha(bubbleTextColor(outgoingBubbleColor(this)), 0.15);
            p.fillRect(QRectF(0, 0, width(), 0.5), line);
            // The height of 38 repeats the fixed height of the cells. Shifting by 0.25 centres the
            // line of 0.5 on the middle of the widget.
            p.fillRect(QRectF(width() / 2.0 - 0.25, 0, 0.5, 38), line);
        }
    };
    return new Actions(texts);
}

// A small messenger window: a header with the peer, the bubbles, a composer row.
class MessengerWindowMock final : public QWidget
{
public:
    MessengerWindowMock(const AppLocalizations& texts, QWidget* bubble)
    {
        setObjectName(QStringLiteral("MessengerWindowMock"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QWidget;
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(12, 8, 12, 8);
        headerRow->setSpacing(8);
        const QString peer = texts.appIntroMockPeer();
        // The first character of the peer's name serves as the avatar's initial; an empty name
        // simply gives an empty circle.
        auto* avatar = new mosswick::TextView(peer.left(1));
        avatar->setObjectName(QStringLiteral("MockAvatar"));
        avatar->setFixedSize(28, 28);
        avatar->setAlignment(Qt::AlignCenter);
        headerRow->addWidget(avatar);
        auto* name = new mosswick::TextView(peer);
        name->setStyleProvider(
            [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleSmall.withWeight(600); });
        headerRow->addWidget(name, 1);
        column->addWidget(header);
        // Leaves a row for the divider that paintEvent() draws directly below the header.
        column->addSpacing(1);
        auto* bubbles = new QWidget;
        auto* bubbleColumn = new QVBoxLayout(bubbles);
        bubbleColumn->setContentsMargins(10, 10, 10, 10);
        bubbleColumn->addWidget(alignedEnd(bubble));
        column->addWidget(bubbles);
        auto* composer = new QWidget;
        auto* composerRow = new QHBoxLayout(composer);
        composerRow->setContentsMargins(10, 0, 10, 10);
        composerRow->setSpacing(8);
        auto* hint = new mosswick::TextView(texts.messageHint());
        hint->setObjectName(QStringLiteral("MockComposerHint"));
        hint->setMaxLines(1);
        // Insets the hint within the rounded field, which is painted over the widget's whole
        // rectangle and not just over its text.
        hint->setContentsMargins(14, 0, 14, 0);
        hint->setMinimumHeight(36);
        hint->setStyleProvider([](const QWidget* w) {
            return mosswick::AppTheme::of(w).textTheme.bodyMedium.withColor(mosswick::ListColors::secondary(w));
        });
        _field = hint;
        composerRow->addWidget(hint, 1);
        auto* send = new mosswick::IconView(icons::send(), 16, Qt::white);
        send->setFixedSize(32, 32);
        _send = send;
        composerRow->addWidget(send);
        column->addWidget(composer);
        _avatar = avatar;
        _header = header;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = mosswick::ListColors::secondary(this);
        // The avatar, field and send button sit inside nested rows, so their own geometry is
        // relative to those rows. Mapping to this widget gives the place where the background has
        // to be drawn.
        const auto box = [this](const QWidget* w) { return QRectF(w->mapTo(this, QPoint(0, 0)), QSizeF(w->size())); };
        QPainterPath frame;
        // The inset of 0.25 is half the pen width, so the outline is drawn fully within the
        // widget.
        frame.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 14, 14);
        p.fillPath(frame, QColor::fromRgba(mosswick::AppTheme::of(this).colorScheme.surface));
        p.setPen(QPen(mosswick::withAlpha(secondary, 0.25), 0.5));
        p.drawPath(frame);
        // The header is a direct child, so its geometry needs no mapping. QRect::bottom() is the
        // last row inside it: for a header 44 high from 0 it is 43, and the divider goes to 44.
        p.fillRect(QRectF(0, _header->geometry().bottom() + 1, width(), 0.5), mosswick::withAlpha(secondary, 0.25));
        p.setPen(Qt::NoPen);
        p.setBrush(mosswick::withAlpha(kPrimary, 0.3));
        p.drawEllipse(box(_avatar));
        p.setBrush(incomingBubbleColor(this));
        // A radius of 18 is half of the minimum height of 36, which makes the field's ends round
        // at that height.
        p.drawRoundedRect(box(_field), 18, 18);
        p.setBrush(QColor::fromRgba(kPrimary));
        p.drawEllipse(box(_send));
    }

private:
    QWidget* _header = nullptr;
    QWidget* _avatar = nullptr;
    QWidget* _field = nullptr;
    QWidget* _send = nullptr;
};

// Stacks widgets with explicit gaps: a number in the list is the space between its neighbours,
// because the layout adds none itself. The widgets become children of the returned one.
QWidget* column(const std::vector<std::variant<QWidget*, int>>& items)
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& item : items) {
        if (const int* gap = std::get_if<int>(&item)) {
            layout->addSpacing(*gap);
        } else {
            layout->addWidget(std::get<QWidget*>(item));
        }
    }
    // The parts keep their heights; what is left stays below them.
    layout->addStretch(1);
    return w;
}

QWidget* centred(QWidget* child)
{
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(child);
    row->addStretch(1);
    return w;
}

// Builds a new body for the page number. Pages 0 to 2 return from their case, and other numbers
// reach the last page below the switch. The context is used only by the tap handlers of that last
// page.
QWidget* pageBody(QWidget* context, const std::shared_ptr<const AppLocalizations>& texts, int page)
{
    switch (page) {
    case 0:
        // The numbers between the widgets are the gaps that column() puts there.
        return column({centred(appLogo(56)), 12, bodyText(texts->appIntroLead(), Qt::AlignCenter), 16,
                       introPoints({point(texts->appIntroPointNoServersTitle(), texts->appIntroPointNoServers(),
                                          icons::cloudOff(), kGreen),
                                    point(texts->appIntroPointEnvelopeTitle(), texts->appIntroPointEnvelope(),
                                          mosswick::icons::lock(), kPrimary),
                                    point(texts->appIntroPointNotesTitle(), texts->appIntroPointNotes(),
                                          icons::noteEditing(), kOrange),
                                    point(texts->appIntroPointBackupTitle(), texts->appIntroPointBackup(),
                                          icons::backup(), kTeal)})});
    case 1: {
        auto* exchange = new MockBubble({.fullWidth = true,
                                         .tail = true,
                                         .text = texts->myAddressHeadline(),
                                         .monoText = sampleAddressLink(),
                                         .footer = texts->addressShareFooter(),
                                         .time = QStringLiteral("14:02"),
                                         .extra = nullptr});
        exchange->setObjectName(QStringLiteral("AddressExchangeMock"));
        return column(
            {bodyText(texts->appIntroShareHeader()), 8,
             bulletCard({stepLine(texts->appIntroOpenApp(), {}),
                         stepLine(texts->appIntroShareStep1(), {logoIcon(18)}),
                         stepLine(texts->appIntroShareStep2(), {kitIcon(mosswick::icons::share(), 16),
                                                                kitIcon(mosswick::icons::contentCopy(), 16)})}),
             16, bodyText(texts->appIntroMockCaption()), 8, alignedEnd(exchange), 16,
             bodyText(texts->appIntroAddAddressTitle()), 8,
             bulletCard({stepLine(texts->appIntroAddStep1(), {}), stepLine(texts->appIntroOpenApp(), {}),
                         stepLine(texts->appIntroAddStep2(), {addButtonIcon()})})});
    }
    case 2: {
        auto* envelope = new MockBubble({.fullWidth = false,
                                         .tail = false,
                                         .text = texts->appIntroMockMessage(),
                                         .monoText = {},
                                         .footer = {},
                                         .time = QStringLiteral("14:05"),
                                         .extra = envelopeActions(*texts)});
        // Replaces the object name set by the constructor, so this bubble can be told apart from
        // the others.
        envelope->setObjectName(QStringLiteral("EnvelopeMock"));
        auto* logoRow = new QWidget;
        auto* line = new QHBoxLayout(logoRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        // Aligned to the top so that the logo keeps its place beside the first lines when the
        // bubble grows taller.
        line->addWidget(appLogo(36), 0, Qt::AlignTop);
        line->addWidget(alignedEnd(envelope), 1);
        auto* armored = new MockBubble({.fullWidth = false,
                                        .tail = false,
                                        .text = {},
                                        .monoText = sampleArmor(),
                                        .footer = {},
                                        .time = QStringLiteral("14:05"),
                                        .extra = nullptr});
        return column({bodyText(texts->appIntroStep3Body()), 16, logoRow, 16, bodyText(texts->appIntroRecipientBody()),
                       12, new MessengerWindowMock(*texts, armored)});
    }
    default:
        break;
    }
    // The handlers below are stored in widgets and run later, so they hold a weak pointer and do
    // nothing once the context is gone.
    QPointer<QWidget> guard(context);
    mosswick::IntroPointOptions parlune;
    auto* parluneLogo = new QLabel;
    parluneLogo->setPixmap(QPixmap(mosswick::sisterAppLogoPath(mosswick::SisterApp::parluneChat))
                               .scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    parluneLogo->setFixedSize(24, 24);
    parlune.leading = parluneLogo;
    parlune.onTap = [guard]() {
        if (!guard) {
            return;
        }
        ScreenServices* services = ScreenServices::find(guard);
        if (services) {
            // Recorded before the sheet is opened and whether or not one is available, so the tap
            // itself counts as having been asked.
            services->flags().setLinkParluneOfferAsked();
        }
        // The services may be absent, and so may their sheet function; calling an empty function
        // would throw, so both are tested and the fallback only logs.
        if (services && services->linkParluneSheet) {
            (void)services->linkParluneSheet(guard);
        } else {
            logNotBuiltYet("companion link sheet");
        }
    };
    mosswick::IntroPointOptions tessaly;
    tessaly.icon = mosswick::icons::chat();
    tessaly.color = QColor::fromRgba(kPrimary);
    tessaly.onTap = [guard]() {
        if (guard) {
            (void)openLinkExternally(guard, QStringLiteral("https://") + fenwold::kProductSiteHost.toString() +
                                                QStringLiteral("/integrations#tessaly"));
        }
    };
    return column({markupText(texts->appIntroStep4Body(), bodyStyle, Qt::AlignLeading), 16,
                   introPoints({mosswick::introPoint(texts->appIntroPointParlune(), QStringLiteral("Parlune Chat"),
                                                     std::move(parlune)),
                                mosswick::introPoint(texts->appIntroPointTessaly(), QStringLiteral("Tessaly"),
                                                     std::move(tessaly))})});
}

// Must stay in step with pageBody(): the same numbers select the title and the body, and both
// treat everything beyond 2 as the last page.
QString pageTitle(const AppLocalizations& texts, int page)
{
    switch (page) {
    case 0:
        return texts.appIntroTitle();
    case 1:
        return texts.appIntroStep2Title();
    case 2:
        return texts.appIntroStep3Title();
    default:
        return texts.appIntroStep4Title();
    }
}

// One dot per page from the first one, the current one in the primary colour.
class IntroDots final : public QWidget
{
public:
    IntroDots(int first, int current) : _first(first), _current(current)
    {
        setObjectName(QStringLiteral("IntroDots"));
        setFixedSize(dotCount() * 16, 8);
    }
    // Counts from the first page shown, not from 0: starting at page 1 with a last page of 3 gives
    // three dots. The first page must not lie beyond the last, which AppIntroState ensures by
    // clamping.
    [[nodiscard]] int dotCount() const { return kAppIntroLastPage - _first + 1; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < dotCount(); ++i) {
            const bool current = _first + i == _current;
            p.setBrush(current ? QColor::fromRgba(kPrimary) : mosswick::withAlpha(mosswick::ListColors::secondary(this), 0.35));
            // Each dot of 8 is centred in a cell of 16. In a row of three, 48 wide, the first dot
            // starts at 4 left to right and at 36 right to left.
            const int x = layoutDirection() == Qt::RightToLeft ? width() - 16 * (i + 1) : 16 * i;
            p.drawEllipse(QRectF(x + 4, 0, 8, 8));
        }
    }

private:
    int _first;
    int _current;
};

} // namespace

// Splits at the bold marker, so the parts alternate between plain and bold: "a **b** c" gives "a
// ", "b" and " c", and the odd index is the bold one.
QList<BoldSpan> boldMarkupSpans(const QString& text)
{
    const QStringList parts = text.split(QStringLiteral("**"));
    // A bold word needs two markers and so at least three parts. With one marker the text is
    // returned as it is, with the marker still visible.
    if (parts.size() < 3) {
        return {{text, false}};
    }
    QList<BoldSpan> spans;
    for (int i = 0; i < parts.size(); ++i) {
        // Empty parts are dropped from the result but still count in the index, which keeps the
        // alternation right: "**b** c" splits into "", "b" and " c", and "b" is still at 1.
        if (!parts[i].isEmpty()) {
            spans.push_back({parts[i], i % 2 == 1});
        }
    }
    return spans;
}

// Cuts the text at the icon markers and puts the number of the icon in their place. "Tap [icon]
// now" with one icon gives "Tap ", 0 and " now". Further markers than icons stay in the text as
// written, and further icons than markers are left unused.
QList<StepLinePart> stepLineParts(const QString& text, int iconCount)
{
    QList<StepLinePart> parts;
    qsizetype from = 0;
    for (int icon = 0; icon < iconCount; ++icon) {
        const qsizetype at = text.indexOf(kIconMarker, from);
        if (at < 0) {
            break;
        }
        // A marker at the very start, or directly after another one, adds no empty text part.
        if (at > from) {
            parts.push_back(text.mid(from, at - from));
        }
        parts.push_back(icon);
        // Continues behind the marker: found at 4 and six characters long, it moves the start to
        // 10.
        from = at + kIconMarker.size();
    }
    if (from < text.size()) {
        parts.push_back(text.mid(from));
    }
    return parts;
}

AppIntroState::AppIntroState(int firstPage, QObject* parent)
    : QObject(parent), _firstPage(std::clamp(firstPage, 0, kAppIntroLastPage)), _page(_firstPage)
{
}

// Returns true when the introduction is finished and the caller has to close it; the page then
// stays as it is. Otherwise it moves on by one page and returns false.
bool AppIntroState::primary()
{
    if (lastPage()) {
        return true;
    }
    ++_page;
    // Emitted after the increment, because the screen's rebuild() runs during this call and reads
    // the new page.
    emit pageChanged();
    return false;
}

// Decides what a wish to close leads to, without doing it. The last page closes at once. Before
// that, the first attempt asks, and a further one while the question is open withdraws the
// question.
AppIntroState::CloseStep AppIntroState::closeAttempt()
{
    if (lastPage()) {
        return CloseStep::close;
    }
    if (_questionOpen) {
        return CloseStep::closeQuestion;
    }
    // Stays set until questionEnded() is called by the answer's continuation. Without that call
    // each later attempt would try to close a question that is no longer there.
    _questionOpen = true;
    return CloseStep::askQuestion;
}

AppIntroScreen::AppIntroScreen(int firstPage, std::shared_ptr<const AppLocalizations> texts, QWidget* parent)
    : QWidget(parent), _state(new AppIntroState(firstPage, this)), _texts(std::move(texts))
{
    setObjectName(QStringLiteral("AppIntroScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new ListBackground;
    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(16, 16, 16, 16);
    row->addStretch(1);
    auto* holder = new QWidget;
    holder->setMaximumWidth(kMaxWidth);
    new QVBoxLayout(holder);
    holder->layout()->setContentsMargins(0, 0, 0, 0);
    // The column takes nearly all the width up to its maximum, then the equal stretches centre it:
    // in a window of 1000 the margins leave 968, the column gets 640 and each side 164.
    row->addWidget(holder, 100);
    row->addStretch(1);
    QPointer<AppIntroScreen> self(this);
    // Keys go to the same primary() as the visible main button, so on the last page they close and
    // before it they advance.
    outer->addWidget(new mosswick::PrimaryActionShortcuts(background, {.onPrimary =
                                                                           [self]() {
                                                                               if (self) {
                                                                                   self->primary();
                                                                               }
                                                                           },
                                                                       .enableSpace = true,
                                                                       .onSecondary = {},
                                                                       .autofocus = true}));
    // Has to be set before rebuild(), which fills this widget's layout.
    _page = holder;
    connect(_state, &AppIntroState::pageChanged, this, &AppIntroScreen::rebuild);
    rebuild();
}

// The route is looked up when the screen is shown, since the constructor runs before the screen
// has been put into one.
void AppIntroScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can repeat, so the handler is installed once. If no route was found, the flag
    // stays unset and the next show looks again.
    if (_routeGuarded) {
        return;
    }
    if (mosswick::Route* route = mosswick::Route::of(this)) {
        _routeGuarded = true;
        QPointer<AppIntroScreen> self(this);
        // Every pop from outside is a close attempt.
        route->setBackHandler([self]() {
            if (self) {
                self->closeAttempt();
            }
            return true;
        });
    }
}

// Empties the column and builds it anew for the current page. It runs from the constructor and on
// each page change, and keeps no widget from one page to the next.
void AppIntroScreen::rebuild()
{
    const auto& texts = _texts;
    auto* layout = static_cast<QVBoxLayout*>(_page->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // On a page change the pressed button is among these widgets and its click handler is
            // still running further up the stack, so deleting it directly here would pull it away
            // under its own call.
            retireWidget(w);
        }
        // takeAt() hands over the item, so it must be deleted here. This frees only the layout's
        // entry or spacer; the widget was dealt with above.
        delete item;
    }
    const int page = _state->page();
    auto* title = markupText(
        pageTitle(*texts, page),
        [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; }, Qt::AlignHCenter);
    title->setObjectName(QStringLiteral("AppIntroTitle"));
    layout->addWidget(title);
    layout->addSpacing(16);
    auto* body = pageBody(this, texts, page);
    body->setObjectName(QStringLiteral("AppIntroPage%1").arg(page));
    // Only the scrolled body stretches, so a long page scrolls while the title, dots and buttons
    // remain in view.
    layout->addWidget(new mosswick::EdgeFadedVerticalScroll(body), 1);
    layout->addSpacing(16);
    layout->addWidget(new IntroDots(_state->firstPage(), page), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    QPointer<AppIntroScreen> self(this);
    auto next = [self]() {
        if (self) {
            self->primary();
        }
    };
    // The last page has a single button, as there is nothing left to skip; closeAttempt() would
    // close without a question there too.
    if (_state->lastPage()) {
        auto* gotIt = new mosswick::PrimaryButton(texts->gotItAction(), next);
        gotIt->setObjectName(QStringLiteral("AppIntroGotIt"));
        layout->addWidget(gotIt);
        return;
    }
    auto* close = new mosswick::SecondaryButton(texts->closeLabel(), [self]() {
        if (self) {
            self->closeAttempt();
        }
    });
    close->setObjectName(QStringLiteral("AppIntroClose"));
    auto* nextButton = new mosswick::PrimaryButton(texts->nextLabel(), next);
    nextButton->setObjectName(QStringLiteral("AppIntroNext"));
    nextButton->setIcon(icons::arrowForward());
    nextButton->setIconPosition(mosswick::PrimaryButtonIconPosition::right);
    layout->addWidget(new mosswick::ActionButtonPair(nextButton, close, 8));
}

// When the state returns false, it has already signalled the new page and the rebuild is done, so
// nothing is left to do here.
void AppIntroScreen::primary()
{
    if (_state->primary()) {
        close();
    }
}

void AppIntroScreen::closeAttempt()
{
    switch (_state->closeAttempt()) {
    case AppIntroState::CloseStep::close:
        close();
        return;
    case AppIntroState::CloseStep::closeQuestion:
        // If no card sheet was there to pop, the question may be a route of its own on the root
        // navigator. That route is closed only if it is not this screen's, or the introduction
        // would close instead of its question.
        if (!mosswick::maybePopCenteredCardSheet(this)) {
            mosswick::Route* top = mosswick::Navigator::rootOf(this).currentRoute();
            if (top && top != mosswick::Route::of(this)) {
                top->close();
            }
        }
        return;
    case AppIntroState::CloseStep::askQuestion:
        break;
    }
    const auto& texts = _texts;
    mosswick::ConfirmSheetOptions o;
    o.title = texts->appIntroCloseTitle();
    o.message = texts->appIntroCloseMessage();
    o.escDismisses = true;
    QPointer<AppIntroScreen> self(this);
    // Enter keeps the introduction: "no" is the confirming button, "yes" the other one.
    mosswick::showAppConfirmBottomSheet(this, texts->yesLabel(), texts->noLabel(), std::move(o))
        .then(base::continuationContext(), [self](const std::optional<bool>& keep) {
            if (!self) {
                return;
            }
            // Comes before the answer is looked at, so the question can be asked again after each
            // outcome, including a dismissal.
            self->_state->questionEnded();
            // Compares an optional: only an explicit false closes. A question dismissed without an
            // answer holds no value, which is not equal to false, so the introduction stays open
            // like after "no".
            if (keep == false) {
                self->close();
            }
        });
}

void AppIntroScreen::close()
{
    mosswick::closeSheet(this);
}

// Returns a future that ends when the introduction is closed. The first step may be out of range,
// as the state clamps it.
QFuture<void> showAppIntroSheet(QWidget* context, int firstStep)
{
    auto builder = [firstStep](QWidget* host) { return new AppIntroScreen(firstStep, l10n(host)); };
    if (mosswick::twoPaneLayout(context)) {
        // The dialog's result is dropped, so both branches give the caller the same plain future.
        return mosswick::showCenteredSheetDialog(context, builder).then([](const std::optional<QVariant>&) {});
    }
    // Shared because QPromise can only be moved, while the completion handler and this function
    // both need it. The handler's copy keeps it alive until the route is completed.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* route = new mosswick::PageRoute(builder(context));
    // Set before the route is pushed, so a completion cannot be missed.
    route->setCompletion([promise](const QVariant&) { promise->finish(); });
    // Takes the navigator around the context if there is one, otherwise the root navigator.
    mosswick::Navigator* navigator = mosswick::Navigator::of(context);
    (navigator ? *navigator : mosswick::Navigator::rootOf(context)).push(route);
    return promise->future();
}

} // namespace app
