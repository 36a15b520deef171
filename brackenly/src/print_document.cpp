/*
 * Paints a document page by page in points, 72 to the inch, on any paged device. paintOn scales
 * the painter for each page and hands it to the stored callback through paintPage; writePdf sends
 * the same path into a PDF held in memory.
 */
#include "brackenly/src/print_document.h"

#include "base/errors.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

namespace brackenly {

PrintDocument::PrintDocument(QPageLayout layout, int pageCount, PagePainter paintPage)
    : _layout(std::move(layout)), _pageCount(pageCount), _paintPage(std::move(paintPage))
{
    // Tests the member because the parameter has been moved from.
    if (pageCount < 1 || !_paintPage) {
        throw base::InvalidArgumentError(QStringLiteral("A document needs at least one page and a painter"));
    }
}

QSizeF paperPoints(const QPageLayout& layout)
{
    // Millimetres to points: A4, 210 × 297, gives about 595 × 842.
    return layout.fullRect(QPageLayout::Millimeter).size() * (72.0 / 25.4);
}

QSizeF PrintDocument::pageSize() const
{
    return paperPoints(_layout);
}

void PrintDocument::paintPage(QPainter& painter, int pageIndex) const
{
    painter.save();
    _paintPage(painter, pageIndex);
    painter.restore();
}

void scaleToPoints(QPainter& painter, const QPaintDevice& device)
{
    // At 1200 dpi one point becomes 16.67 device units.
    painter.scale(device.logicalDpiX() / 72.0, device.logicalDpiY() / 72.0);
}

void PrintDocument::paintOn(QPagedPaintDevice& device) const
{
    QPainter painter;
    if (!painter.begin(&device)) {
        throw base::Error(QStringLiteral("Cannot draw on the print device"));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (int page = 0; page < _pageCount; ++page) {
        // The device opens with its first page, so only later ones are requested; asking for page
        // 0 would leave a blank sheet in front.
        if (page > 0 && !device.newPage()) {
            throw base::Error(QStringLiteral("Cannot start a new page"));
        }
        painter.save();
        scaleToPoints(painter, device);
        paintPage(painter, page);
        painter.restore();
    }
    if (!painter.end()) {
        throw base::Error(QStringLiteral("Cannot finish the document"));
    }
}

base::SecretBytes writePdf(const PrintDocument& document, const QString& title)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        writer.setCreator(title);
        QPageLayout layout = document.layout();
        // Without margins the painter's origin is the paper's corner, matching pageSize().
        layout.setMargins(QMarginsF());
        writer.setPageLayout(layout);
        writer.setResolution(1200);
        try {
            document.paintOn(writer);
        } catch (...) {
            base::wipe(bytes);
            throw;
        }
    }
    // The buffer's bytes move into wiped memory; the array itself is wiped on the way.
    return base::SecretBytes::takeFrom(bytes);
}

} // namespace brackenly
