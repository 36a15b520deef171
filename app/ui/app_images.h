#pragma once

#include "mosswick/src/icons.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

// The application's own images.
namespace app {

inline constexpr char16_t kLogoAsset[] = u":/assets/logo.png";
// The companion messenger's tray, tinted to the colour it stands on.
inline constexpr char16_t kParluneTrayAsset[] = u":/assets/parlune_tray.png";
// The SVG icons drawn for the application.
inline constexpr char16_t kVaultIconOutline[] = u":/assets/icons/safe-square-outline.svg";
inline constexpr char16_t kVaultIcon[] = u":/assets/icons/safe-square.svg";
inline constexpr char16_t kMessagesIconOutline[] = u":/assets/icons/email-lock-outline.svg";
inline constexpr char16_t kMessagesIcon[] = u":/assets/icons/email-lock.svg";
inline constexpr char16_t kDecryptIconOutline[] = u":/assets/icons/lock-open-variant-outline.svg";

inline constexpr int kAppLogoSize = 180;

// The logo, `size` wide and high, scaled to fit inside that square.
[[nodiscard]] QWidget* appLogo(int size = kAppLogoSize);

// One of the application's SVG icons as a kit icon, painted in whatever colour it is given.
[[nodiscard]] mosswick::Icon svgAssetIcon(const QString& assetPath);

// One of the application's SVG icons as a square, tinted when a colour is set.
class SvgIcon final : public QWidget
{
    Q_OBJECT

public:
    explicit SvgIcon(QString assetPath, QWidget* parent = nullptr);
    void setIconSize(int size);
    void setColor(std::optional<QColor> color);
    [[nodiscard]] const QString& assetPath() const { return _path; }
    [[nodiscard]] QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _path;
    int _size = 24;
    std::optional<QColor> _color;
};

} // namespace app
