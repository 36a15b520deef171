/*
 * Draws two overlays for a camera view: a tappable chip with a label and arrow, and a message
 * panel with a copy button. Both compute their layout by hand from the padding constants below and
 * mirror it for right-to-left. Size hints and painting share the same fonts and sums, so a change
 * to one side of a calculation must be made on the other as well.
 */
#include "app/ui/win_camera_label.h"

#include "app/ui/app_icons.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr int kChipSidePadding = 14;
constexpr int kChipArrowSize = 20;
constexpr int kChipArrowGap = 4;
constexpr int kNoticePadding = 12;
constexpr int kCopyButtonSize = 40;

// Measuring and painting both take the font from here, which keeps the hinted width in step with
// the drawn text.
QFont chipFont(const QWidget* w, const QString& text)
{
    return mosswick::AppTheme::of(w).textTheme.labelLarge.font(1.0, text);
}

QFont noticeFont(const QWidget* w, const QString& text)
{
    return mosswick::AppTheme::of(w).textTheme.bodyMedium.font(1.0, text);
}

} // namespace

WinCameraLabel::WinCameraLabel(const QString& label, std::function<void()> onTap, QWidget* parent)
    : TapTarget(parent), _label(label)
{
    setObjectName(QStringLiteral("cameraChip"));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // An empty function is not connected, because calling one would throw on a click.
    if (onTap) {
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)]() { onTap(); });
    }
}

void WinCameraLabel::setLabel(const QString& label)
{
    _label = label;
    setAccessibleName(label);
    // The hinted width depends on the label, so the layout has to ask for it again; update() alone
    // would repaint at the old size.
    updateGeometry();
    update();
}

QSize WinCameraLabel::sizeHint() const
{
    const QFontMetricsF metrics(chipFont(this, _label));
    // Rounded up so that the label is not cut by a fraction of a pixel: an advance of 60.2 gives
    // 28 + 61 + 4 + 20 = 113.
    return {kChipSidePadding * 2 + int(std::ceil(metrics.horizontalAdvance(_label))) + kChipArrowGap + kChipArrowSize,
            kCameraChipHeight};
}

void WinCameraLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Half the height makes the ends full semicircles; at a height of 36 the radius is 18.
    const double radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kCameraChipAlpha));
    painter.drawRoundedRect(box, radius, radius);
    // The state layer is a second, white shape over the dark one; an opacity of 0.08 gives an
    // alpha of 20.
    if (const double layer = stateLayerOpacity(); layer > 0) {
        painter.setBrush(QColor(255, 255, 255, int(255 * layer)));
        painter.drawRoundedRect(box, radius, radius);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // What remains for the text once paddings, gap and arrow are taken: 48 in a chip 100 wide. It
    // stops at zero in a chip too narrow for them.
    const double textWidth = std::max(0.0, box.width() - 2 * kChipSidePadding - kChipArrowGap - kChipArrowSize);
    const QFont font = chipFont(this, _label);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString shown = QFontMetricsF(font).elidedText(_label, Qt::ElideRight, textWidth);
    const double textLeft = rtl ? box.right() - kChipSidePadding - textWidth : kChipSidePadding;
    painter.drawText(QRectF(textLeft, 0, textWidth, box.height()), int(Qt::AlignVCenter | Qt::AlignLeading), shown);
    // Left to right, the arrow follows the drawn text but stays inside the padding: in a chip 100
    // wide, text of 30 puts it at 48, and the limit is 66. Right to left it stands at 14 and ends
    // at 34, a gap of 4 before the text area at 38.
    const double arrowLeft =
        rtl ? kChipSidePadding : std::min(box.right() - kChipSidePadding - kChipArrowSize,
                                          kChipSidePadding + QFontMetricsF(font).horizontalAdvance(shown) + kChipArrowGap);
    icons::expandMore().paint(painter,
                              QRectF(arrowLeft, (box.height() - kChipArrowSize) / 2, kChipArrowSize, kChipArrowSize),
                              Qt::white, layoutDirection());
}

WinCameraNoStreamNotice::WinCameraNoStreamNotice(const QString& message, const QString& copyTooltip,
                                                 std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent), _message(message),
      _copy(new mosswick::AppIconButton(mosswick::icons::contentCopy(), copyTooltip, std::move(onCopy), this))
{
    setObjectName(QStringLiteral("cameraNoStreamNotice"));
    setAccessibleName(message);
    _copy->setObjectName(QStringLiteral("copyCameraLogButton"));
    _copy->setIconColor(Qt::white);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRectF WinCameraNoStreamNotice::textRect(int width) const
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Three paddings are the two outer ones and the one between text and button, so a width of 360
    // leaves 284. The minimum of 1 keeps the wrapping width positive in a very narrow panel.
    const double textWidth = std::max(1, width - 3 * kNoticePadding - kCopyButtonSize);
    // The large height leaves room for the wrapped lines to be measured; only the resulting height
    // is used.
    const QRectF bound = QFontMetricsF(noticeFont(this, _message))
                             .boundingRect(QRectF(0, 0, textWidth, 10000), Qt::TextWordWrap, _message);
    const double left = rtl ? 2 * kNoticePadding + kCopyButtonSize : kNoticePadding;
    return {left, double(kNoticePadding), textWidth, bound.height()};
}

int WinCameraNoStreamNotice::heightForWidth(int width) const
{
    // The button sets the least height: text 34 high gives 40 + 24 = 64, text 58.3 high gives 59 +
    // 24 = 83.
    return std::max(int(std::ceil(textRect(width).height())), kCopyButtonSize) + 2 * kNoticePadding;
}

QSize WinCameraNoStreamNotice::sizeHint() const
{
    return {360, heightForWidth(360)};
}

void WinCameraNoStreamNotice::resizeEvent(QResizeEvent*)
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Mirrors the sums in textRect(): at a width of 360 the button starts at 308, 12 after the
    // text ends at 296; right to left it ends at 52 and the text starts at 64.
    const int x = rtl ? kNoticePadding : width() - kNoticePadding - kCopyButtonSize;
    _copy->setGeometry(x, (height() - kCopyButtonSize) / 2, kCopyButtonSize, kCopyButtonSize);
}

void WinCameraNoStreamNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kNoStreamNoticeAlpha));
    painter.drawRoundedRect(rect(), kNoStreamNoticeRadius, kNoStreamNoticeRadius);
    painter.setPen(Qt::white);
    painter.setFont(noticeFont(this, _message));
    // The same rectangle that heightForWidth() measured, so the lines break in the same places.
    // Only its top changes, to centre the text in a panel taller than it.
    QRectF text = textRect(width());
    text.moveTop((height() - text.height()) / 2);
    painter.drawText(text, int(Qt::TextWordWrap | Qt::AlignLeading | Qt::AlignVCenter), _message);
}

} // namespace app
