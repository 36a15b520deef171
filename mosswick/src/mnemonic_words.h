#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

namespace mosswick {

// Geometry of the seed-word grid.
inline constexpr int kMnemonicPaddingH = 12;
inline constexpr int kMnemonicPaddingV = 8;
inline constexpr double kMnemonicRadius = 12;
inline constexpr int kMnemonicNumberWidth = 28;
inline constexpr int kMnemonicEntryPadding = 4;

// The words each column holds, as [first, end) indexes: the words run down the
// columns, ceil(n / columns) to a column.
[[nodiscard]] std::vector<std::pair<int, int>> mnemonicColumnRanges(int wordCount, int columns);

// The numbered seed words in equal columns on a rounded item surface. Seed words
// read left to right in every language, and so does the grid.
class MnemonicWords final : public QWidget
{
    Q_OBJECT

public:
    MnemonicWords(QStringList words, int columns, QWidget* parent = nullptr);
    [[nodiscard]] const QStringList& words() const { return _words; }
    // The column widgets, first to last.
    [[nodiscard]] std::vector<QWidget*> columnWidgets() const { return _columns; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList _words;
    std::vector<QWidget*> _columns;
};

} // namespace mosswick
