#pragma once

#include "mosswick/src/icons.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace mosswick {
class SecondaryButton;
} // namespace mosswick

// The two buttons along the bottom of the QR scan screen: read a code from an
// image file, and leave.
namespace quenby {

inline constexpr int kQrActionsSideMargin = 12;
inline constexpr int kQrActionsGap = 8;

class QrScanActions final : public QWidget
{
    Q_OBJECT

public:
    // No image action, or `busy`: the image button shows disabled.
    QrScanActions(mosswick::Icon imageIcon, const QString& imageLabel, std::function<void()> onImage,
                  const QString& cancelLabel, std::function<void()> onCancel, QWidget* parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] mosswick::SecondaryButton* imageButton() const { return _image; }
    [[nodiscard]] mosswick::SecondaryButton* cancelButton() const { return _cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyBusy();

    mosswick::SecondaryButton* _image;
    mosswick::SecondaryButton* _cancel;
    std::function<void()> _onImage;
    bool _busy = false;
};

} // namespace quenby
