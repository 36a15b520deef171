/*
 * Builds a styled run from markdown, with colours taken from the caller's text colour and the
 * theme of the context widget.
 */
#include "app/ui/markdown_text.h"

#include "app/ui/external_links.h"
#include "mosswick/src/theme.h"

#include <QPointer>

namespace app {

mosswick::TextRun markdownTextSpan(QWidget* context, const QString& markdown, const mosswick::SpanStyle& baseStyle,
                                   QColor textColor)
{
    mosswick::SpanStyle style = baseStyle;
    style.color = textColor;
    // The theme is read once, here: a run built under the light theme keeps its light quote
    // colours after a switch until it is built again.
    const bool dark = mosswick::AppTheme::of(context).isDark();
    const mosswick::MessageQuoteChrome quote = mosswick::MessageMarkdownRender::quoteChromeForBubble(
        QColor::fromRgba(kMarkdownQuoteAccent), dark ? mosswick::SurfaceBrightness::dark : mosswick::SurfaceBrightness::light,
        textColor);
    mosswick::MarkdownColors colors;
    colors.codeBackground = mosswick::withAlpha(textColor, kMarkdownCodeBackgroundAlpha);
    colors.codeColor = textColor;
    colors.linkColor = QColor::fromRgba(kMarkdownLinkColor);
    colors.quoteBarColor = quote.barColor;
    colors.quoteBackground = quote.backgroundColor;
    colors.quoteTextColor = quote.textColor;
    // The link callback can be called after the widget is gone; the guarded pointer is null by
    // then and the tap does nothing.
    QPointer<QWidget> guard(context);
    return mosswick::MessageMarkdownRender::toTextSpan(markdown, style, colors, [guard](const QString& address) {
        if (guard) {
            (void)openForeignLink(guard, address);
        }
    });
}

} // namespace app
