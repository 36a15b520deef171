#pragma once

#include "mosswick/src/surface_painting.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace mosswick {
class AppIconButton;
} // namespace mosswick

// The camera elements of the scan screen: the chip that names the camera in use
// and opens the camera choice, and the notice shown when the camera gives no picture.
namespace app {

inline constexpr int kCameraChipHeight = 36;
inline constexpr int kCameraChipAlpha = 89;   // 35 %
inline constexpr int kNoStreamNoticeAlpha = 140; // 55 %
inline constexpr double kNoStreamNoticeRadius = 12;

// A stadium-shaped chip: the label on one line, cut with an ellipsis, and a downward arrow.
class WinCameraLabel final : public mosswick::TapTarget
{
    Q_OBJECT

public:
    WinCameraLabel(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    [[nodiscard]] QString label() const { return _label; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
};

// A dark panel with the message, wrapping, and a copy button beside it.
class WinCameraNoStreamNotice final : public QWidget
{
    Q_OBJECT

public:
    WinCameraNoStreamNotice(const QString& message, const QString& copyTooltip, std::function<void()> onCopy,
                            QWidget* parent = nullptr);
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] mosswick::AppIconButton* copyButton() const { return _copy; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QRectF textRect(int width) const;

    QString _message;
    mosswick::AppIconButton* _copy;
};

} // namespace app
