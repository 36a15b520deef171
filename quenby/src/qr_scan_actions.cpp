/*
 * Stacks the image and cancel buttons of the scan screen and keeps the image button's state in
 * step with its action. The constructor and setBusy both go through applyBusy, while showEvent
 * corrects the bottom margin once the widget is being shown.
 */
#include "quenby/src/qr_scan_actions.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/theme.h"

#include <QAbstractButton>
#include <QVBoxLayout>

#include <cmath>

namespace quenby {

QrScanActions::QrScanActions(mosswick::Icon imageIcon, const QString& imageLabel, std::function<void()> onImage,
                             const QString& cancelLabel, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), _image(new mosswick::SecondaryButton(imageLabel)),
      _cancel(new mosswick::SecondaryButton(cancelLabel, std::move(onCancel))), _onImage(std::move(onImage))
{
    setObjectName(QStringLiteral("qrScanActions"));
    _image->setObjectName(QStringLiteral("qrScanImageButton"));
    _cancel->setObjectName(QStringLiteral("qrScanCancelButton"));
    _image->setIcon(std::move(imageIcon));
    for (mosswick::SecondaryButton* button : {_image, _cancel}) {
        button->setOnColoredBackground(true);
        button->setPadding({});
    }
    auto* column = new QVBoxLayout(this);
    // The bottom value is provisional: showEvent replaces it.
    column->setContentsMargins(kQrActionsSideMargin, 0, kQrActionsSideMargin, int(mosswick::kMinBottomPadding));
    column->setSpacing(kQrActionsGap);
    // The buttons were created without a parent; adding them to this widget's layout makes the
    // widget their owner.
    column->addWidget(_image);
    column->addWidget(_cancel);
    applyBusy();
}

void QrScanActions::setBusy(bool busy)
{
    _busy = busy;
    applyBusy();
}

void QrScanActions::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QMargins margins = layout()->contentsMargins();
    // Rounded up so that the whole-pixel margin is not smaller than the padding asked for: 33.2
    // becomes 34.
    margins.setBottom(int(std::ceil(mosswick::effectiveBottomPadding(this))));
    layout()->setContentsMargins(margins);
}

void QrScanActions::applyBusy()
{
    const bool enabled = _onImage && !_busy;
    // The handler is removed as well as the body disabled, and is restored from `_onImage` when
    // the busy state ends.
    _image->setOnPressed(enabled ? mosswick::PressHandler(_onImage) : mosswick::PressHandler());
    _image->body()->setEnabled(enabled);
}

} // namespace quenby
