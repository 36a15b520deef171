#pragma once

#include "mosswick/src/markdown/markdown_spans.h"

#include <QColor>
#include <QRgb>
#include <QString>
#include <QWidget>

// The rendering of message and note texts in the markdown dialect.
namespace app {

inline constexpr QRgb kMarkdownLinkColor = 0xFF326AFB;
inline constexpr QRgb kMarkdownQuoteAccent = 0xFFAB23D8;
inline constexpr double kMarkdownCodeBackgroundAlpha = 0.1;

// The text's runs in `textColor`: code on the text colour at 10 %, links in blue,
// quotes in the accent's chrome for the theme. A tapped link opens through the
// gate for other people's links.
[[nodiscard]] mosswick::TextRun markdownTextSpan(QWidget* context, const QString& markdown,
                                                 const mosswick::SpanStyle& baseStyle, QColor textColor);

} // namespace app
