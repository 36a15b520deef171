/*
 * Paints a translucent sheet with an icon and a wrapped text over the whole parent widget. The
 * constructor installs an event filter on the parent, and each parent resize, like each show, runs
 * followParent() to copy the parent's rectangle. Painting reads theme and text scale afresh and
 * keeps no layout between calls.
 */
#include "mosswick/src/file_drop_hint_overlay.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace mosswick {

using namespace Qt::Literals::StringLiterals;

namespace icons {

const Icon& fileDownloadOutlined()
{
    static const Icon icon = Icon::fromPath(
        u"M18 15v3H6v-3H4v3c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2v-3h-2zm-1-4l-1.41-1.41L13 12.17V4h-2v8.17L8.41 9.59 7 11l5 5 5-5z"_s);
    return icon;
}

} // namespace icons

namespace {

constexpr int kIconTextGap = 12;
constexpr int kSidePadding = 24;

} // namespace

FileDropHintOverlay::FileDropHintOverlay(const QString& text, QWidget* parent) : QWidget(parent), _text(text)
{
    setObjectName(u"fileDropHint"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAcceptDrops(false);
    setFocusPolicy(Qt::NoFocus);
    // The text is painted by hand, so this name is what assistive tools can read.
    setAccessibleName(text);
    if (parent) {
        parent->installEventFilter(this);
        followParent();
    }
}

void FileDropHintOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followParent();
    // Siblings created after the overlay would otherwise lie above it.
    raise();
}

bool FileDropHintOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // The parent already has its new size when this event arrives, so rect() is current. The event
    // is only observed and still reaches the parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        followParent();
    }
    return QWidget::eventFilter(watched, event);
}

void FileDropHintOverlay::followParent()
{
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
}

void FileDropHintOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    p.fillRect(rect(), withAlpha(QColor::fromRgba(theme.colorScheme.surface), kDropHintSurfaceAlpha));

    const TextStyle style = theme.textTheme.titleMedium.withColor(QColor::fromRgba(theme.colorScheme.onSurface));
    const QFont font = style.font(textScaleOf(this), _text);
    // A widget 48 wide or less would leave no room between the side paddings; the minimum of 1
    // keeps the box valid.
    const double textWidth = std::max(1, width() - 2 * kSidePadding);
    const QRectF textBox = QFontMetricsF(font).boundingRect(QRectF(0, 0, textWidth, 10000),
                                                            Qt::AlignHCenter | Qt::TextWordWrap, _text);
    // Icon, gap and text are centred as one block: at height 400 with a text 24 high, total is 92,
    // the icon starts at 154 and the text at 222.
    const double total = kDropHintIconSize + kIconTextGap + textBox.height();
    const double top = (height() - total) / 2;
    icons::fileDownloadOutlined().paint(p,
                                        QRectF((width() - kDropHintIconSize) / 2.0, top, kDropHintIconSize,
                                               kDropHintIconSize),
                                        QColor::fromRgba(MosswickTheme::of(this).primary), layoutDirection());
    p.setFont(font);
    p.setPen(style.resolvedColor());
    // Font, width and flags must match the measurement above, or the text would wrap differently
    // from the height reserved for it.
    p.drawText(QRectF(kSidePadding, top + kDropHintIconSize + kIconTextGap, textWidth, textBox.height()),
               Qt::AlignHCenter | Qt::TextWordWrap, _text);
}

} // namespace mosswick
