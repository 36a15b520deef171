/*
 * Builds a scrolling page that shows each formatting example twice, as source text and as the
 * rendered result. The constructor sets up only the bar and tries to build the rest if the widget
 * already sits inside another window; otherwise the first show does it. build runs to its end
 * once, when a kit context can be found, and makes one tile for each entry of formatExamples.
 * exampleTile feeds the same source string to a plain label and to the Markdown renderer, so the
 * two cannot drift apart. Colours inside a preview are derived from its fill, which depends on the
 * theme's brightness.
 */
#include "app/ui/composer/markdown_help_screen.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/markdown/markdown_spans.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace Qt::StringLiterals;

// Opaque, with 31 in each channel. Its luminance is about 0.014, so previewTextColor answers with
// white.
constexpr QRgb kDarkPreviewFill = 0xFF1F1F1F;

// The style's colour is optional; grey stands in when the theme sets none.
QColor bodyMediumColor(const QWidget* context)
{
    const auto& style = mosswick::AppTheme::of(context).textTheme.bodyMedium;
    return style.color.value_or(QColor(Qt::gray));
}

// A rounded box around one child, filled and optionally outlined.
class ExampleBox final : public QWidget
{
public:
    // The layout makes the child a child widget of the box, so the box deletes it.
    ExampleBox(QWidget* child, QMargins padding, double radius, bool preview, QWidget* parent = nullptr)
        : QWidget(parent), _radius(radius), _preview(preview)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(padding);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor text = bodyMediumColor(this);
        if (_preview) {
            p.setBrush(previewFill(this));
            p.setPen(QPen(mosswick::withAlpha(text, 0.18), 1));
            // A pen one pixel wide is centred on its path. Moving the path in by half a pixel
            // keeps the outline inside the widget: at a width of 100 the path runs from 0.5 to
            // 99.5 and the stroke from 0 to 100.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
        } else {
            p.setPen(Qt::NoPen);
            // The tint is the text colour at 6 percent, so it follows the theme without a fill
            // colour of its own.
            p.setBrush(mosswick::withAlpha(text, 0.06));
            p.drawRoundedRect(QRectF(rect()), _radius, _radius);
        }
    }

public:
    // Static and public because exampleTile needs the fill to choose its text colours before the
    // preview's box exists.
    static QColor previewFill(const QWidget* context)
    {
        return mosswick::AppTheme::of(context).isDark() ? QColor::fromRgba(kDarkPreviewFill) : QColor(Qt::white);
    }

private:
    double _radius;
    bool _preview;
};

// Black at 0.87 on a light fill, white on a dark one.
QColor previewTextColor(QColor fill)
{
    // Turns an sRGB channel into linear light, which the luminance weights below expect. The
    // weights add up to 1, so white gives 1 and gets black text, while black gives 0 and gets
    // white text.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double luminance =
        0.2126 * channel(fill.redF()) + 0.7152 * channel(fill.greenF()) + 0.0722 * channel(fill.blueF());
    return luminance > 0.5 ? mosswick::withAlpha(QColor(Qt::black), 0.87) : QColor(Qt::white);
}

QWidget* exampleTile(QWidget* context, const FormatExample& example)
{
    const auto& theme = mosswick::AppTheme::of(context);
    auto* column = new QWidget;
    column->setObjectName(u"help_example"_s);
    column->setAccessibleName(example.title);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(0);
    auto* title = new mosswick::TextView(example.title);
    title->setStyleProvider(
        [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyLarge.withWeight(600); });
    layout->addWidget(title);
    layout->addSpacing(8);

    auto* source = new QLabel(example.source);
    source->setObjectName(u"help_source"_s);
    // Without the fixed format QLabel guesses whether a text is rich text; the source has to
    // appear character by character.
    source->setTextFormat(Qt::PlainText);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    source->setWordWrap(true);
    // The size comes from the theme with the text scale already applied. The style hint lets Qt
    // choose another monospaced font if neither family is installed.
    QFont mono = theme.textTheme.bodyMedium.font(mosswick::textScaleOf(context));
    mono.setFamilies({u"monospace"_s, u"Noto Sans Mono"_s});
    mono.setStyleHint(QFont::Monospace);
    source->setFont(mono);
    QPalette palette = source->palette();
    palette.setColor(QPalette::WindowText, bodyMediumColor(context));
    source->setPalette(palette);
    // Sources read left to right in every language.
    source->setLayoutDirection(Qt::LeftToRight);
    // Qt mirrors left alignment in a right-to-left widget, so this line relies on the direction
    // set just above.
    source->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(new ExampleBox(source, {10, 8, 10, 8}, 8, false));
    layout->addSpacing(8);

    // The preview's text colour is computed from the fill and not taken from the theme's text
    // style, so the two stay readable together.
    const QColor fill = ExampleBox::previewFill(context);
    const QColor text = previewTextColor(fill);
    mosswick::SpanStyle base;
    // This size is unscaled, since the view gets the text scale separately below; a scaled size
    // here would count the scale twice.
    base.fontSize = theme.textTheme.bodyMedium.resolvedSize();
    base.color = text;
    const mosswick::MessageQuoteChrome quote = mosswick::MessageMarkdownRender::quoteChromeForBubble(
        mosswick::AppColors::accentSecondaryOf(context),
        theme.isDark() ? mosswick::SurfaceBrightness::dark : mosswick::SurfaceBrightness::light, text);
    mosswick::MarkdownColors colors;
    colors.codeBackground = mosswick::withAlpha(text, 0.1);
    colors.codeColor = text;
    colors.linkColor = mosswick::AppColors::primaryOf(context);
    colors.quoteBarColor = quote.barColor;
    colors.quoteBackground = quote.backgroundColor;
    colors.quoteTextColor = quote.textColor;
    auto* preview = new mosswick::MarkdownView;
    preview->setObjectName(u"help_preview"_s);
    preview->setRoot(mosswick::MessageMarkdownRender::toTextSpan(example.source, base, colors));
    preview->setTextScale(mosswick::textScaleOf(context));
    layout->addWidget(new ExampleBox(preview, {12, 10, 12, 10}, 12, true));
    return mosswick::listItemTile(column, {});
}

} // namespace

QList<FormatExample> formatExamples(const mosswick::MarkdownComposerL10n& l10n)
{
    // Translated names serve as sample text too, so a title "Bold" gives the source "**Bold**".
    // The rule stands between blank lines because in Markdown a "---" directly below a line of
    // text turns that line into a heading.
    return {
        {l10n.bold, "**"_L1 + l10n.bold + "**"_L1},
        {l10n.italic, u'_' + l10n.italic + u'_'},
        {l10n.underline, "++"_L1 + l10n.underline + "++"_L1},
        {l10n.strike, "~~"_L1 + l10n.strike + "~~"_L1},
        {l10n.code, u"`code()`"_s},
        {l10n.codeBlock, u"```\ncode block\n```"_s},
        {l10n.quote, "> "_L1 + l10n.quote},
        {l10n.link, u'[' + l10n.link + "](https://example.com)"_L1},
        {l10n.heading, "# "_L1 + l10n.heading},
        {l10n.bulletedList, u"- 1\n- 2\n  - 2.1"_s},
        {l10n.numberedList, u"1. 1\n2. 2"_s},
        {l10n.taskList, "- [ ] "_L1 + l10n.taskListTodo + "\n- [x] "_L1 + l10n.taskListDone},
        {l10n.horizontalRule, u"\u2014\n\n---\n\n\u2014"_s},
        {l10n.tableTitle, u"| A | B |\n| --- | --- |\n| 1 | 2 |"_s},
    };
}

MarkdownHelpScreen::MarkdownHelpScreen(const mosswick::MarkdownComposerL10n& l10n, QWidget* parent)
    : QWidget(parent), _l10n(l10n)
{
    setObjectName(u"markdown_help_screen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(l10n.helpTitle)));
    // A widget that is its own window has no surrounding window to take a theme from yet, so it
    // waits for showEvent.
    if (window() != this) {
        build();
    }
}

// Runs at every show; after a successful build the call returns at once.
void MarkdownHelpScreen::showEvent(QShowEvent*)
{
    build();
}

void MarkdownHelpScreen::build()
{
    // The previews take the colours of the window's theme, so they are made inside it.
    if (_built || !mosswick::KitContext::find(this)) {
        // _built stays false when the context is missing, so a later show tries again.
        return;
    }
    _built = true;
    const mosswick::MarkdownComposerL10n& l10n = _l10n;
    // The cast holds because the constructor installed a QVBoxLayout on this widget.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());

    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(16, 12, 16, 24);
    column->setSpacing(16);
    auto* intro = new mosswick::TextView(l10n.helpIntro);
    intro->setObjectName(u"help_intro"_s);
    intro->setStyleProvider([](const QWidget* w) {
        const auto& style = mosswick::AppTheme::of(w).textTheme.bodyMedium;
        return style.withColor(mosswick::withAlpha(style.resolvedColor(), 0.7));
    });
    // The extra box adds 4 pixels below the intro, so the first example follows after 20 pixels
    // where the others are 16 apart.
    auto* introBox = new QWidget;
    auto* introLayout = new QVBoxLayout(introBox);
    introLayout->setContentsMargins(0, 0, 0, 4);
    introLayout->addWidget(intro);
    column->addWidget(introBox);
    for (const FormatExample& example : formatExamples(l10n)) {
        column->addWidget(exampleTile(this, example));
    }
    // In a window taller than the list the stretch takes the spare height, so the tiles are not
    // pulled apart.
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"help_list"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so long texts wrap and no horizontal bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // QScrollArea::setWidget switches the list's background filling on, so it is switched off
    // after that call. With both fills off, the background from paintEvent shows through.
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
}

void MarkdownHelpScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), mosswick::ListColors::background(this));
}

} // namespace app
