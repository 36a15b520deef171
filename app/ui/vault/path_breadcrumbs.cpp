/*
 * Draws the path as one line of text and turns clicks on its steps into jumps. layoutPieces() cuts
 * the line into placed pieces, and painting, the cursor shape and hit testing all work from its
 * result, so what looks like a link is also what reacts to a click. The pieces are computed anew
 * on each call and never stored, so a resize or a change of direction leaves nothing stale.
 */
#include "app/ui/vault/path_breadcrumbs.h"

#include "mosswick/src/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace app {

QString breadcrumbSeparator(Qt::LayoutDirection direction)
{
    return direction == Qt::RightToLeft ? QStringLiteral(" \u2039 ") : QStringLiteral(" \u203A ");
}

PathBreadcrumbs::PathBreadcrumbs(QStringList labels, std::function<void(int)> onJump, QWidget* parent)
    : QWidget(parent), _labels(std::move(labels)), _onJump(std::move(onJump))
{
    setObjectName(QStringLiteral("vaultBreadcrumbs"));
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not appear on hover.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont f = font();
    f.setPixelSize(18);
    f.setWeight(QFont::Medium);
    setFont(f);
    setAccessibleName(text());
}

QString PathBreadcrumbs::text() const
{
    return _labels.join(breadcrumbSeparator(layoutDirection()));
}

void PathBreadcrumbs::activate(int index)
{
    // The last label is the open folder and does not jump: of three labels, only 0 and 1 pass.
    // Indexes out of range are ignored.
    if (index >= 0 && index + 1 < _labels.size() && _onJump) {
        _onJump(index);
    }
}

QSize PathBreadcrumbs::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2, fm.height() + 4};
}

// Lets a layout squeeze the line to about three ellipses, since layoutPieces() can shorten the
// text.
QSize PathBreadcrumbs::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("\u2026")) * 3, fm.height() + 4};
}

std::vector<PathBreadcrumbs::Piece> PathBreadcrumbs::layoutPieces() const
{
    const QFontMetrics fm(font());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QString sep = breadcrumbSeparator(layoutDirection());
    std::vector<Piece> pieces;
    int used = 0;
    const int width = this->width();
    const int h = height();
    auto place = [&](QString text, int index) -> bool {
        int w = fm.horizontalAdvance(text);
        bool last = false;
        // With a width of 100 and 80 used, a label 30 wide is elided to the 20 left. It becomes
        // the final piece but keeps its index, so a shortened link still works.
        if (used + w > width) {
            text = fm.elidedText(text, Qt::ElideRight, width - used);
            w = fm.horizontalAdvance(text);
            last = true;
        }
        // Right to left, pieces are laid from the right edge: width 100, used 30 and w 20 put the
        // piece at x 50.
        const QRect rect = rtl ? QRect(width - used - w, 0, w, h) : QRect(used, 0, w, h);
        pieces.push_back({text, index, rect});
        used += w;
        return !last;
    };
    for (int i = 0; i < _labels.size(); ++i) {
        const bool isLast = i + 1 == _labels.size();
        if (!place(_labels[i], isLast ? -1 : i)) {
            break;
        }
        if (!isLast && !place(sep, -1)) {
            break;
        }
    }
    return pieces;
}

int PathBreadcrumbs::linkAt(const QPoint& pos) const
{
    for (const Piece& piece : layoutPieces()) {
        if (piece.index >= 0 && piece.rect.contains(pos)) {
            return piece.index;
        }
    }
    return -1;
}

void PathBreadcrumbs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor link = QColor::fromRgba(kBreadcrumbLinkColor);
    const QColor secondary = mosswick::ListColors::secondary(this);
    const QColor plain = palette().color(QPalette::WindowText);
    const QString sep = breadcrumbSeparator(layoutDirection());
    for (const Piece& piece : layoutPieces()) {
        // An index of -1 stands for separators and the last label alike, so the text has to tell
        // them apart.
        const bool isSeparator = piece.index < 0 && piece.text == sep;
        p.setPen(piece.index >= 0 ? link : isSeparator ? secondary : plain);
        p.drawText(piece.rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, piece.text);
    }
}

void PathBreadcrumbs::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(linkAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void PathBreadcrumbs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = linkAt(event->position().toPoint());
        if (index >= 0) {
            // A release on a link is consumed here; others go on to the base class.
            activate(index);
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void PathBreadcrumbs::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutDirectionChange) {
        // The separators in the accessible name depend on the direction, so the name must be set
        // again.
        setAccessibleName(text());
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace app
