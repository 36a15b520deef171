/*
 * Paints single-colour SVG icons and defines the built-in set. An Icon holds only its document and
 * a mirror flag; paint() renders the document to a mask at device resolution, caches that mask,
 * then tints, mirrors and draws a copy. The built-in icons are function-local statics made from
 * path data, and IconView is a thin widget that passes its size, colour and layout direction to
 * paint().
 */
#include "mosswick/src/icons.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace mosswick {

// Stores the document without parsing it; parsing waits until paint() needs a mask that is not
// cached.
Icon Icon::fromSvg(QByteArray svg, bool mirrorInRtl)
{
    Icon icon;
    icon._svg = std::move(svg);
    icon._mirror = mirrorInRtl;
    return icon;
}

// Wraps the path in a 24 by 24 view box, so the coordinates in the data must be drawn for that
// square. The path has no fill attribute, which SVG takes as black; paint() needs only the
// coverage this gives.
Icon Icon::fromPath(const QString& pathData, bool mirrorInRtl)
{
    const QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                                       R"(<path d="%1"/></svg>)")
                            .arg(pathData);
    return fromSvg(svg.toUtf8(), mirrorInRtl);
}

// Works in two stages, so that changing a colour or direction does not parse the SVG again: a mask
// shared through the cache, then a private tinted copy. The cache is static and has no lock, so
// calls have to come from one thread. A null icon or an empty rectangle draws nothing.
void Icon::paint(QPainter& painter, const QRectF& rect, QColor color, Qt::LayoutDirection direction) const
{
    if (isNull() || rect.isEmpty()) {
        return;
    }
    // A painter without a device falls back to one pixel per unit.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so that a fractional size loses no edge pixels: a side of 15 at a ratio of 1.25
    // is 18.75 and becomes 19.
    const QSize px(static_cast<int>(std::ceil(rect.width() * dpr)), static_cast<int>(std::ceil(rect.height() * dpr)));
    // Rendered masks are kept per document and pixel size; the colour is applied on top.
    static QCache<QString, QImage> cache(256);
    // Colour and mirroring stay out of the key because both are applied after the lookup, so one
    // mask serves all tints and both directions. The size is in device pixels, so the same icon on
    // screens of different density gets separate masks.
    const QString key = QString::number(qHash(_svg)) + QLatin1Char('/') + QString::number(px.width()) +
                        QLatin1Char('x') + QString::number(px.height());
    QImage mask;
    if (const QImage* hit = cache.object(key)) {
        // Copied out of the cache, which may delete its own image on a later insert. QImage shares
        // its pixels, so the copy is cheap.
        mask = *hit;
    } else {
        mask = QImage(px, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; without this fill, stray pixels would show up as
        // coverage in the tint.
        mask.fill(Qt::transparent);
        QSvgRenderer renderer(_svg);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        // The target is the whole mask in device pixels, so the drawing is scaled as a vector and
        // stays sharp on dense screens.
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(px)));
        // The painter has to finish before the image is copied into the cache.
        p.end();
        // The cache takes ownership of the new image. Each entry has the default cost of 1, so at
        // most 256 masks are kept.
        cache.insert(key, new QImage(mask));
    }
    // Shares pixels with the cached mask until the painter below writes to it; that write detaches
    // this copy and leaves the mask untinted.
    QImage tinted = mask;
    {
        QPainter p(&tinted);
        // SourceIn keeps the fill colour only where the mask has coverage and multiplies the
        // alphas: a pixel half covered, filled with a half-opaque colour, ends up a quarter
        // opaque. The document's own colours drop out.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), color);
    }
    // Flips left to right only, on the tinted copy, so the cached mask keeps its original
    // direction.
    if (_mirror && direction == Qt::RightToLeft) {
        tinted = tinted.mirrored(true, false);
    }
    // Tells drawImage() how many pixels make one unit. Without it a 32-pixel image for a 16-unit
    // icon at ratio 2 would be drawn twice as large.
    tinted.setDevicePixelRatio(dpr);
    painter.drawImage(rect.topLeft(), tinted);
}

namespace icons {

// Defines one accessor whose icon is built on the first call and lives until the program ends, so
// the returned reference can be kept. The path has to be a string literal, since QStringLiteral
// works at compile time; adjacent literals are joined. Each name needs a matching declaration in
// the header.
#define QV_ICON(name, path, mirror)                                                                                   \
    const Icon& name()                                                                                                 \
    {                                                                                                                  \
        static const Icon icon = Icon::fromPath(QStringLiteral(path), mirror);                                         \
        return icon;                                                                                                   \
    }

// This chevron and the arrow below are the entries that mirror. The chevron's tip lies at x = 16
// of 24, so in a right-to-left layout it lands at x = 8 and points left.
QV_ICON(chevronRight, "M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z", true)
QV_ICON(arrowBack, "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z", true)
QV_ICON(close,
        "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z", false)
QV_ICON(check, "M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z", false)
QV_ICON(add, "M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z", false)
QV_ICON(remove, "M19 13H5v-2h14v2z", false)
// The cross sits inside the key's shape, so the icon is not mirrored.
QV_ICON(backspaceOutlined,
        "M22 3H7c-.69 0-1.23.35-1.59.88L0 12l5.41 8.11c.36.53.9.89 1.59.89h15c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zm0 "
        "16H7.07L2.4 12l4.66-7H22v14zm-11.59-2L14 13.41 17.59 17 19 15.59 15.41 12 19 8.41 17.59 7 14 10.59 10.41 7 "
        "9 8.41 12.59 12 9 15.59z",
        false)
QV_ICON(infoOutline,
        "M11 7h2v2h-2zm0 4h2v6h-2zm1-9C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 "
        "0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z",
        false)
QV_ICON(moreVert,
        "M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm0 "
        "6c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z",
        false)
QV_ICON(search,
        "M15.5 14h-.79l-.28-.27C15.41 12.59 16 11.11 16 9.5 16 5.91 13.09 3 9.5 3S3 5.91 3 9.5 5.91 16 9.5 "
        "16c1.61 0 3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0C7.01 14 5 11.99 5 9.5S7.01 5 9.5 "
        "5 14 7.01 14 9.5 11.99 14 9.5 14z",
        false)
QV_ICON(person, "M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z",
        false)
QV_ICON(lock,
        "M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 "
        "2-2V10c0-1.1-.9-2-2-2zm-6 9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 "
        "3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2z",
        false)
QV_ICON(chat, "M20 2H4c-1.1 0-2 .9-2 2v18l4-4h14c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zM6 9h12v2H6V9zm8 5H6v-2h8v2zm4-6H6V6h12v2z",
        false)
QV_ICON(settings,
        "M19.14 12.94c.04-.3.06-.61.06-.94 0-.32-.02-.64-.07-.94l2.03-1.58c.18-.14.23-.41.12-.61l-1.92-3.32c-.12-.22"
        "-.37-.29-.59-.22l-2.39.96c-.5-.38-1.03-.7-1.62-.94l-.36-2.54c-.04-.24-.24-.41-.48-.41h-3.84c-.24 0-.43.17-"
        ".47.41l-.36 2.54c-.59.24-1.13.57-1.62.94l-2.39-.96c-.22-.08-.47 0-.59.22L2.74 8.87c-.12.21-.08.47.12.61l2.03 "
        "1.58c-.05.3-.09.63-.09.94s.02.64.07.94l-2.03 1.58c-.18.14-.23.41-.12.61l1.92 3.32c.12.22.37.29.59.22l2.39-.96"
        "c.5.38 1.03.7 1.62.94l.36 2.54c.05.24.24.41.48.41h3.84c.24 0 .44-.17.47-.41l.36-2.54c.59-.24 1.13-.56 1.62-.94"
        "l2.39.96c.22.08.47 0 .59-.22l1.92-3.32c.12-.22.07-.47-.12-.61l-2.01-1.58zM12 15.6c-1.98 0-3.6-1.62-3.6-3.6s1."
        "62-3.6 3.6-3.6 3.6 1.62 3.6 3.6-1.62 3.6-3.6 3.6z",
        false)
QV_ICON(key,
        "M12.65 10C11.83 7.67 9.61 6 7 6c-3.31 0-6 2.69-6 6s2.69 6 6 6c2.61 0 4.83-1.67 5.65-4H17v4h4v-4h2v-4H12."
        "65zM7 14c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2z",
        false)
QV_ICON(share,
        "M18 16.08c-.76 0-1.44.3-1.96.77L8.91 12.7c.05-.23.09-.46.09-.7s-.04-.47-.09-.7l7.05-4.11c.54.5 1.25.81 2.04."
        "81 1.66 0 3-1.34 3-3s-1.34-3-3-3-3 1.34-3 3c0 .24.04.47.09.7L8.04 9.81C7.5 9.31 6.79 9 6 9c-1.66 0-3 1.34-3 "
        "3s1.34 3 3 3c.79 0 1.5-.31 2.04-.81l7.12 4.16c-.05.21-.08.43-.08.65 0 1.61 1.31 2.92 2.92 2.92s2.92-1.31 2.92"
        "-2.92-1.31-2.92-2.92-2.92z",
        false)
QV_ICON(deleteOutline, "M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM8 9h8v10H8V9zm7.5-5l-1-1h-5l-1 1H5v2h14V4h-3.5z",
        false)
QV_ICON(contentCopy,
        "M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-"
        "2-2zm0 16H8V7h11v14z",
        false)
QV_ICON(palette,
        "M12 3c-4.97 0-9 4.03-9 9s4.03 9 9 9c.83 0 1.5-.67 1.5-1.5 0-.39-.15-.74-.39-1.01-.23-.26-.38-.61-.38-.99 0-"
        ".83.67-1.5 1.5-1.5H16c2.76 0 5-2.24 5-5 0-4.42-4.03-8-9-8zm-5.5 9c-.83 0-1.5-.67-1.5-1.5S5.67 9 6.5 9 8 9.67 "
        "8 10.5 7.33 12 6.5 12zm3-4C8.67 8 8 7.33 8 6.5S8.67 5 9.5 5s1.5.67 1.5 1.5S10.33 8 9.5 8zm5 0c-.83 0-1.5-.67-"
        "1.5-1.5S13.67 5 14.5 5s1.5.67 1.5 1.5S15.33 8 14.5 8zm3 4c-.83 0-1.5-.67-1.5-1.5S16.67 9 17.5 9s1.5.67 1.5 1.5"
        "-.67 1.5-1.5 1.5z",
        false)
QV_ICON(language,
        "M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zm6.93 6h-2.95c-.32-1.25-"
        ".78-2.45-1.38-3.56 1.84.63 3.37 1.91 4.33 3.56zM12 4.04c.83 1.2 1.48 2.53 1.91 3.96h-3.82c.43-1.43 1.08-2.76 "
        "1.91-3.96zM4.26 14C4.1 13.36 4 12.69 4 12s.1-1.36.26-2h3.38c-.08.66-.14 1.32-.14 2s.06 1.34.14 2H4.26zm.82 "
        "2h2.95c.32 1.25.78 2.45 1.38 3.56-1.84-.63-3.37-1.9-4.33-3.56zm2.95-8H5.08c.96-1.66 2.49-2.93 4.33-3.56C8.81 "
        "5.55 8.35 6.75 8.03 8zM12 19.96c-.83-1.2-1.48-2.53-1.91-3.96h3.82c-.43 1.43-1.08 2.76-1.91 3.96zM14.34 14H9.66"
        "c-.09-.66-.16-1.32-.16-2s.07-1.35.16-2h4.68c.09.65.16 1.32.16 2s-.07 1.34-.16 2zm.25 5.56c.6-1.11 1.06-2.31 "
        "1.38-3.56h2.95c-.96 1.65-2.49 2.93-4.33 3.56zM16.36 14c.08-.66.14-1.32.14-2s-.06-1.34-.14-2h3.38c.16.64.26 "
        "1.31.26 2s-.1 1.36-.26 2h-3.38z",
        false)
QV_ICON(helpOutline,
        "M11 18h2v-2h-2v2zm1-16C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59-8-8s3.59"
        "-8 8-8 8 3.59 8 8-3.59 8-8 8zm0-14c-2.21 0-4 1.79-4 4h2c0-1.1.9-2 2-2s2 .9 2 2c0 2-3 1.75-3 5h2c0-2.25 3-2.5 3-5 "
        "0-2.21-1.79-4-4-4z",
        false)

#undef QV_ICON

} // namespace icons

IconView::IconView(Icon icon, double size, QColor color, QWidget* parent)
    : QWidget(parent)
    , _icon(std::move(icon))
    , _size(size)
    , _color(color)
{
    // The size is set once here, as no setter changes it; setIcon() and setColor() therefore only
    // repaint.
    setFixedSize(sizeHint());
}

void IconView::setIcon(Icon icon)
{
    _icon = std::move(icon);
    update();
}

void IconView::setColor(QColor color)
{
    _color = color;
    update();
}

// Whole pixels that hold the icon: a size of 16.5 gives a 17 by 17 widget, in which the icon is
// still painted at 16.5 from the top left.
QSize IconView::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(_size));
    return {s, s};
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Looked up at paint time, so a widget without its own colour follows the palette. Passing an
    // invalid colour to setColor() returns to this.
    const QColor c = _color.isValid() ? _color : palette().color(QPalette::WindowText);
    _icon.paint(p, QRectF(0, 0, _size, _size), c, layoutDirection());
}

} // namespace mosswick
