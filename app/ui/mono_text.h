#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace app {

// Monospaced text that breaks anywhere, left to right in every language: an
// address or an armored line has no spaces to break at.
class MonoText final : public QWidget
{
    Q_OBJECT

public:
    MonoText(QString text, int pixelSize, QWidget* parent = nullptr);
    // An invalid colour: the palette's text colour.
    void setColor(QColor color);
    [[nodiscard]] const QString& text() const { return _text; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QColor _color;
};

} // namespace app
