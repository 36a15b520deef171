#pragma once

#include "base/secret_bytes.h"
#include "brackenly/src/print_document.h"

#include <QDate>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPaintDevice;
class QPainter;

namespace brackenly {

// The card's texts, already in the language it prints in.
struct SeedCardTexts
{
    QString productName;
    QString label;
    QString keepSafe;
    QString date;
};

// Year-month-day with two-digit month and day.
[[nodiscard]] QString seedCardDate(const QDate& date);

// The lines of one of the two word columns (0 or 1): the first holds words 1 to
// ⌈n ÷ 2⌉, the second the rest; each line "<position>. <word>".
[[nodiscard]] QStringList wordColumn(const QStringList& words, int column);

// Where everything of the card stands, in points from the paper's top-left corner.
struct SeedCardLayout
{
    QRectF page;
    QRectF card;
    QRectF inner;
    QRectF title;
    QRectF label;
    QRectF qr;
    // One rectangle per line, padding included.
    QList<QRectF> firstColumn;
    QList<QRectF> secondColumn;
    QRectF keepSafe;
    QRectF date;
};

inline constexpr double kSeedCardPadding = 28;
inline constexpr double kSeedCardQrSide = 150;
inline constexpr double kSeedCardColumnGap = 24;

// The layout for these texts and words, measured with the fonts as `device` draws them.
[[nodiscard]] SeedCardLayout seedCardLayout(const SeedCardTexts& texts, const QStringList& words,
                                            const QPaintDevice& device);

// Draws the page: the fold lines over the whole sheet and the card in its top-left
// quarter. `phrase` is the words joined by single spaces; the painter is in points.
void paintSeedCard(QPainter& painter, const SeedCardTexts& texts, const base::SecretBytes& phrase);

// The one-page A4 document of the card. It keeps its copy of the phrase in wiped memory.
[[nodiscard]] PrintDocument seedCardDocument(SeedCardTexts texts, base::SecretBytes phrase);

} // namespace brackenly
