/*
 * Lays out a word list as numbered entries in columns of equal width over a rounded background.
 * The constructor builds all the child widgets in one pass, following the index ranges from
 * mnemonicColumnRanges, and paintEvent fills only the surface behind them. Text styles come from
 * providers that look the theme up through the widget they are given.
 */
#include "mosswick/src/mnemonic_words.h"

#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace mosswick {

std::vector<std::pair<int, int>> mnemonicColumnRanges(int wordCount, int columns)
{
    std::vector<std::pair<int, int>> ranges;
    if (wordCount <= 0 || columns <= 0) {
        return ranges;
    }
    // Rounds up, so the last columns take the shortfall: 13 words in 3 columns give 5 rows and the
    // ranges [0, 5), [5, 10) and [10, 13).
    const int rows = (wordCount + columns - 1) / columns;
    for (int k = 0; k < columns; ++k) {
        // Clamping both ends keeps surplus columns as empty ranges: 4 words in 3 columns give [0,
        // 2), [2, 4) and [4, 4). The constructor still builds a widget for an empty range, so the
        // other columns keep their width.
        const int first = std::min(k * rows, wordCount);
        ranges.emplace_back(first, std::min(first + rows, wordCount));
    }
    return ranges;
}

MnemonicWords::MnemonicWords(QStringList words, int columns, QWidget* parent)
    : QWidget(parent), _words(std::move(words))
{
    setObjectName(QStringLiteral("mnemonicWords"));
    setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMnemonicPaddingH, kMnemonicPaddingV, kMnemonicPaddingH, kMnemonicPaddingV);
    row->setSpacing(0);
    for (const auto& [first, end] : mnemonicColumnRanges(static_cast<int>(_words.size()), columns)) {
        auto* column = new QWidget(this);
        column->setObjectName(QStringLiteral("mnemonicColumn"));
        auto* entries = new QVBoxLayout(column);
        entries->setContentsMargins(0, 0, 0, 0);
        entries->setSpacing(0);
        for (int i = first; i < end; ++i) {
            auto* entry = new QWidget(column);
            auto* line = new QHBoxLayout(entry);
            line->setContentsMargins(0, kMnemonicEntryPadding, 0, kMnemonicEntryPadding);
            line->setSpacing(0);
            // The index runs over the whole list, so numbering starts at 1 and carries on from one
            // column to the next.
            auto* number = new TextView(QString::number(i + 1) + QLatin1Char('.'), entry);
            number->setObjectName(QStringLiteral("mnemonicNumber"));
            number->setFixedWidth(kMnemonicNumberWidth);
            // A variant colour of 0 counts as unset and falls back to onSurface.
            number->setStyleProvider([](const QWidget* w) {
                const ColorScheme& s = AppTheme::of(w).colorScheme;
                return AppTheme::of(w).textTheme.bodyMedium.withColor(
                    QColor::fromRgba(s.onSurfaceVariant ? s.onSurfaceVariant : s.onSurface));
            });
            auto* word = new TextView(_words[i], entry);
            word->setObjectName(QStringLiteral("mnemonicWord"));
            word->setMaxLines(1);
            word->setStyleProvider(
                [](const QWidget* w) { return AppTheme::of(w).textTheme.bodyLarge.withWeight(500); });
            line->addWidget(number, 0, Qt::AlignVCenter);
            line->addWidget(word, 1, Qt::AlignVCenter);
            entries->addWidget(entry);
        }
        // Takes up the spare height, so a shorter column keeps its entries at the top, level with
        // its neighbours.
        entries->addStretch(1);
        row->addWidget(column, 1);
        _columns.push_back(column);
    }
}

void MnemonicWords::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(kMnemonicRadius)), ListColors::item(this));
}

} // namespace mosswick
