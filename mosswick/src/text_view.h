#pragma once

#include "mosswick/src/theme.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace mosswick {

// Text laid out in a style, wrapped to the width, limited to a number of lines
// with an ellipsis at the limit. Its colour and size follow the window's theme
// and text scale: a style role names a text-theme entry, and a colour role a token.
class TextView final : public QWidget
{
    Q_OBJECT

public:
    explicit TextView(QString text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return _text; }
    // The style to draw with; a callback lets the style follow the theme as it changes.
    void setStyle(TextStyle style);
    void setStyleProvider(std::function<TextStyle(const QWidget*)> provider);
    [[nodiscard]] TextStyle resolvedStyle() const;
    // 0: no limit.
    void setMaxLines(int lines);
    // Reserve this many line heights whatever the text (0: none).
    void setReservedLines(int lines);
    // Qt::AlignLeading is the start of the reading direction.
    void setAlignment(Qt::Alignment alignment);
    // Text that always reads left to right (addresses, codes, file names).
    void setForceLeftToRight(bool on);
    // A line through the text (a deleted item).
    void setStrikeOut(bool on);
    [[nodiscard]] bool strikeOut() const { return _strikeOut; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    // Width of the text in one line, unwrapped.
    [[nodiscard]] double naturalWidth() const;
    [[nodiscard]] double textScale() const;
    // Whether the text was cut at the last layout.
    [[nodiscard]] bool isElided() const { return _elided; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Laid
    {
        QList<QString> lines;
        double lineHeight = 0;
        bool elided = false;
    };
    [[nodiscard]] Laid layOut(double width) const;

    QString _text;
    TextStyle _style;
    std::function<TextStyle(const QWidget*)> _provider;
    int _maxLines = 0;
    int _reservedLines = 0;
    Qt::Alignment _alignment = Qt::AlignLeading | Qt::AlignVCenter;
    bool _forceLtr = false;
    bool _strikeOut = false;
    mutable bool _elided = false;
};

// Width of a text laid out in one line in a style at a text scale.
[[nodiscard]] double oneLineWidth(const QString& text, const TextStyle& style, double textScale);

} // namespace mosswick
