#pragma once

#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"
#include "mosswick/src/totp/totp.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class Timer;
} // namespace base

namespace mosswick {

inline constexpr int kTotpWarnSeconds = 5;
inline constexpr int kTotpTickMs = 1000;
inline constexpr QRgb kTotpBarColor = 0xFF326AFB;
inline constexpr QRgb kTotpWarnColor = 0xFFDE3B3B;
inline constexpr double kTotpTrackAlpha = 0.1;
inline constexpr int kTotpViewPadding = 16;
inline constexpr int kTotpViewGap = 12;
inline constexpr int kTotpBarHeight = 6;
inline constexpr double kTotpBarRadius = 3;
inline constexpr double kTotpTapRadius = 8;
inline constexpr double kTotpCodeLetterSpacing = 4;
inline constexpr double kTotpPillLetterSpacing = 1.5;
inline constexpr QMargins kTotpPillPadding{12, 5, 6, 5};
inline constexpr int kTotpPillGap = 10;
inline constexpr int kTotpRingSize = 26;
inline constexpr double kTotpRingStroke = 2.5;
inline constexpr double kTotpRingTextSize = 10;
// What stands in place of a code that cannot be computed.
inline constexpr char16_t kTotpNoCode[] = u"\u2014";

// The texts of a code view, from the caller's catalogue.
struct TotpCodeViewTexts
{
    QString tapToCopy;
    std::function<QString(int seconds)> expiresIn;
    std::function<QString(const QString& displayCode)> nextCode;
    QString copyLabel;
};

// What a code view shows at one moment.
struct TotpCodeState
{
    std::optional<QString> code;
    // Shown in the last 5 seconds of a period.
    std::optional<QString> next;
    int secondsLeft = 0;
    double progress = 0;

    [[nodiscard]] bool warns() const { return secondsLeft <= kTotpWarnSeconds; }
};

// The state at `now`; no code when the parameters are absent or their secret is not valid Base32.
[[nodiscard]] TotpCodeState totpCodeStateAt(const std::optional<TotpParams>& params, const QDateTime& now);

// The large ticking code of a TOTP record's card: the code, its countdown (the next
// code in red in the last 5 seconds) and a progress bar; a tap copies the code.
class TotpCodeView final : public TapTarget
{
    Q_OBJECT

public:
    TotpCodeView(std::optional<TotpParams> params, std::function<void(const QString& code)> onCopy,
                 TotpCodeViewTexts texts, QWidget* parent = nullptr);
    ~TotpCodeView() override;

    [[nodiscard]] const TotpCodeState& state() const { return _state; }
    // The line under the code as shown now (empty without a code).
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QColor barColor() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    void refresh();
    [[nodiscard]] int lineHeight(const TextStyle& style) const;

    std::optional<TotpParams> _params;
    std::function<void(const QString&)> _onCopy;
    TotpCodeViewTexts _texts;
    TotpCodeState _state;
    std::unique_ptr<base::Timer> _tick;
};

// The compact code with a countdown ring of the TOTP list's rows. The caller
// recomputes code and seconds.
class TotpCodePill final : public TapTarget
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<QString> code;
        int secondsLeft = 0;
        int period = TotpParams::kDefaultPeriod;
        std::function<void()> onTap;
        QString tooltip;
    };

    explicit TotpCodePill(Options options, QWidget* parent = nullptr);
    void setCode(const std::optional<QString>& code, int secondsLeft);
    [[nodiscard]] const std::optional<QString>& code() const { return _o.code; }
    [[nodiscard]] int secondsLeft() const { return _o.secondsLeft; }
    [[nodiscard]] bool warns() const { return _o.secondsLeft <= kTotpWarnSeconds; }
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options _o;
};

} // namespace mosswick
