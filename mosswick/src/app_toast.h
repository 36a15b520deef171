#pragma once

#include "mosswick/src/standard_sheets.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace base {
class Timer;
} // namespace base

namespace mosswick {

enum class AppToastStyle
{
    pill,
    card,
};

// The default toast style of the application: an observable value, pill until set.
class AppToastStyleValue final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static AppToastStyleValue& instance();
    [[nodiscard]] AppToastStyle value() const { return _value; }
    void setValue(AppToastStyle style);

signals:
    void changed(mosswick::AppToastStyle style);

private:
    AppToastStyle _value = AppToastStyle::pill;
};

// Timing and geometry of toasts.
inline constexpr std::chrono::milliseconds kToastDuration{2000};
inline constexpr int kToastFadeMs = 200;
inline constexpr double kToastPillRadius = 18;
inline constexpr double kToastPillElevation = 4;
inline constexpr double kToastPillOpacity = 0.85;
inline constexpr double kToastShadowOpacity = 0.35;
inline constexpr int kToastPillPaddingH = 14;
inline constexpr int kToastPillPaddingV = 10;
inline constexpr double kToastLineHeight = 1.25;
inline constexpr int kToastSideMargin = 24;
inline constexpr int kToastBottomGap = 32;
inline constexpr int kToastShadowRoom = 8;

// A short confirmation that needs no answer. The pill floats near the bottom of the
// window (or centred over `centerOver`, in global coordinates) for two seconds and
// goes at the first press anywhere; the card opens as a sheet that closes itself
// after two seconds. No window: nothing is shown.
void showAppToast(QWidget* context, const QString& text, std::optional<QRectF> centerOver = std::nullopt,
                  std::optional<AppToastStyle> style = std::nullopt);

// The pill: primary at 85 %, radius 18, white bodySmall text that wraps. Its widget
// includes room for the shadow around the surface.
class AppToastPill final : public QWidget
{
    Q_OBJECT

public:
    explicit AppToastPill(QString text, QWidget* parent = nullptr);
    [[nodiscard]] const QString& text() const { return _text; }
    void setOpacity(double opacity);
    [[nodiscard]] double opacity() const { return _opacity; }
    // The widget size for a surface at most `maxSurfaceWidth` wide.
    [[nodiscard]] QSize sizeForWidth(int maxSurfaceWidth) const;
    [[nodiscard]] QRectF surfaceRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    double _opacity = 1;
};

// The card: the info icon, the text at size 16, in the standard sheet inset.
class AppToastCard final : public AppBottomSheetBody
{
    Q_OBJECT

public:
    explicit AppToastCard(const QString& text, QWidget* parent = nullptr);
};

namespace detail {

// One pill over the whole window: it lets every press through and hides at the first one.
class AppToastEntry final : public QWidget
{
    Q_OBJECT

public:
    AppToastEntry(QWidget* window, const QString& text, std::optional<QRectF> centerOver);
    ~AppToastEntry() override;
    [[nodiscard]] AppToastPill* pill() const { return _pill; }
    [[nodiscard]] bool isHiding() const { return _hiding; }
    void hideToast();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void raiseToasts();
    void fadeTo(double target);
    void remove();

    QPointer<QWidget> _window;
    AppToastPill* _pill;
    std::optional<QRectF> _centerOver;
    QVariantAnimation* _fade;
    std::unique_ptr<base::Timer> _timer;
    std::uint64_t _sequence = 0;
    bool _hiding = false;
    bool _removed = false;
};

} // namespace detail

} // namespace mosswick
