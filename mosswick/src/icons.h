#pragma once

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace mosswick {

// A vector icon: SVG whose shapes are painted in one colour at any size. An icon
// that points along the reading direction (chevrons, arrows) is mirrored in
// right-to-left layouts.
class Icon final
{
public:
    Icon() = default;
    // `svg` is an SVG document; its own colours are replaced by the paint colour.
    static Icon fromSvg(QByteArray svg, bool mirrorInRtl = false);
    // A 24 × 24 Material-style icon from one path's data.
    static Icon fromPath(const QString& pathData, bool mirrorInRtl = false);

    [[nodiscard]] bool isNull() const { return _svg.isEmpty(); }
    [[nodiscard]] const QByteArray& svg() const { return _svg; }
    [[nodiscard]] bool mirrorsInRtl() const { return _mirror; }

    void paint(QPainter& painter, const QRectF& rect, QColor color, Qt::LayoutDirection direction) const;

    friend bool operator==(const Icon& a, const Icon& b) { return a._svg == b._svg && a._mirror == b._mirror; }

private:
    QByteArray _svg;
    bool _mirror = false;
};

// The kit's built-in icons.
namespace icons {
[[nodiscard]] const Icon& chevronRight();
[[nodiscard]] const Icon& arrowBack();
[[nodiscard]] const Icon& close();
[[nodiscard]] const Icon& check();
[[nodiscard]] const Icon& add();
[[nodiscard]] const Icon& remove();
[[nodiscard]] const Icon& backspaceOutlined();
[[nodiscard]] const Icon& infoOutline();
[[nodiscard]] const Icon& moreVert();
[[nodiscard]] const Icon& search();
[[nodiscard]] const Icon& person();
[[nodiscard]] const Icon& lock();
[[nodiscard]] const Icon& chat();
[[nodiscard]] const Icon& settings();
[[nodiscard]] const Icon& key();
[[nodiscard]] const Icon& share();
[[nodiscard]] const Icon& deleteOutline();
[[nodiscard]] const Icon& contentCopy();
[[nodiscard]] const Icon& palette();
[[nodiscard]] const Icon& language();
[[nodiscard]] const Icon& helpOutline();
} // namespace icons

// A widget showing one icon at a size, in a colour (null: the palette's text colour).
class IconView final : public QWidget
{
    Q_OBJECT

public:
    IconView(Icon icon, double size, QColor color = {}, QWidget* parent = nullptr);
    void setIcon(Icon icon);
    void setColor(QColor color);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
    double _size;
    QColor _color;
};

} // namespace mosswick
