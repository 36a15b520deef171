/*
 * Provides the logo widget and the application's SVG icons, either as kit icons or as fixed-size
 * square widgets. Both widgets draw from their stored size on each paint; the logo keeps its
 * decoded image, while SvgIcon keeps only a path and loads the asset again.
 */
#include "app/ui/app_images.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace app {

namespace {

// The logo drawn smooth at the screen's pixel density.
class AppLogo final : public QWidget
{
public:
    explicit AppLogo(int size) : _image(QString::fromUtf16(kLogoAsset)), _size(size)
    {
        setObjectName(QStringLiteral("appLogo"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 400x200 image in a 180 square is fitted to 180x90 and drawn at (0, 45), centred.
        const QSize fitted = _image.size().scaled(_size, _size, Qt::KeepAspectRatio);
        const QRect target(QPoint((_size - fitted.width()) / 2, (_size - fitted.height()) / 2), fitted);
        p.drawImage(target, _image);
    }

private:
    QImage _image;
    int _size;
};

} // namespace

QWidget* appLogo(int size)
{
    // Created without a parent, so the caller has to give it one or delete it.
    return new AppLogo(size);
}

mosswick::Icon svgAssetIcon(const QString& assetPath)
{
    QFile file(assetPath);
    // An asset that cannot be opened yields a default-constructed icon, not an error.
    return file.open(QIODevice::ReadOnly) ? mosswick::Icon::fromSvg(file.readAll()) : mosswick::Icon();
}

SvgIcon::SvgIcon(QString assetPath, QWidget* parent) : QWidget(parent), _path(std::move(assetPath))
{
    setFixedSize(_size, _size);
}

void SvgIcon::setIconSize(int size)
{
    _size = size;
    setFixedSize(size, size);
    update();
}

void SvgIcon::setColor(std::optional<QColor> color)
{
    _color = std::move(color);
    update();
}

void SvgIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, _size, _size);
    // A tint goes through the kit icon, which also receives the layout direction; without one the
    // SVG is rendered in its own colours.
    if (_color) {
        svgAssetIcon(_path).paint(p, box, *_color, layoutDirection());
        return;
    }
    QSvgRenderer renderer(_path);
    renderer.render(&p, box);
}

} // namespace app
