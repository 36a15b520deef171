#pragma once

#include "base/secret_bytes.h"

#include <QPageLayout>
#include <QString>

#include <functional>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

namespace brackenly {

// A document that the preview, the printer and the PDF writer each draw afresh:
// no PDF reader is at hand to rasterise a finished file, so the pages are kept
// as the drawing that makes them.
class PrintDocument final
{
public:
    // Draws one page. The painter's unit is the point and its origin the paper's
    // top-left corner, whatever the device.
    using PagePainter = std::function<void(QPainter& painter, int pageIndex)>;

    PrintDocument(QPageLayout layout, int pageCount, PagePainter paintPage);

    [[nodiscard]] const QPageLayout& layout() const noexcept { return _layout; }
    [[nodiscard]] int pageCount() const noexcept { return _pageCount; }
    // The paper in points.
    [[nodiscard]] QSizeF pageSize() const;

    void paintPage(QPainter& painter, int pageIndex) const;
    // Every page onto a printer or a PDF writer, from the paper's corner, which
    // the device must leave unclipped (full page).
    void paintOn(QPagedPaintDevice& device) const;

private:
    QPageLayout _layout;
    int _pageCount;
    PagePainter _paintPage;
};

// Builds the document for a page format the preview or the printer asks for.
using BuildDocument = std::function<PrintDocument(const QPageLayout& pageFormat)>;

// The document as PDF bytes, made in memory and never in a file: they hold what
// the pages show. Throws base::Error when the writer fails.
[[nodiscard]] base::SecretBytes writePdf(const PrintDocument& document, const QString& title);

// The paper of `layout` in points, from its size in millimetres: Qt's own point
// sizes are whole numbers (A4 would be 595 × 842, not 595.28 × 841.89).
[[nodiscard]] QSizeF paperPoints(const QPageLayout& layout);

// Scales the painter from points to the device's resolution.
void scaleToPoints(QPainter& painter, const QPaintDevice& device);

} // namespace brackenly
