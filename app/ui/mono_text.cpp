/*
 * Measures and paints one wrapped text with the same font and flags, so the height reported to the
 * layout fits what is drawn.
 */
#include "app/ui/mono_text.h"

#include <QFontDatabase>
#include <QPainter>

namespace app {

namespace {

constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
constexpr int kPreferredWidth = 280;

} // namespace

MonoText::MonoText(QString text, int pixelSize, QWidget* parent) : QWidget(parent), _text(std::move(text))
{
    setLayoutDirection(Qt::LeftToRight);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    setFont(f);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void MonoText::setColor(QColor color)
{
    // Colour does not affect the size, so a repaint is enough.
    _color = color;
    update();
}

int MonoText::heightForWidth(int width) const
{
    // A width of zero or less is measured as 1; the 100000 leaves the height practically
    // unbounded.
    return fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), 100000), kFlags, _text).height();
}

QSize MonoText::sizeHint() const
{
    return {kPreferredWidth, heightForWidth(kPreferredWidth)};
}

QSize MonoText::minimumSizeHint() const
{
    // The minimum height follows the current width; at width 0 it is taken for 280.
    return {40, heightForWidth(width() > 0 ? width() : kPreferredWidth)};
}

void MonoText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
    p.drawText(rect(), kFlags, _text);
}

} // namespace app
