#pragma once

#include <QMarginsF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

namespace mosswick {

class AuthCard;
class Navigator;

// Geometry of the authentication frame.
inline constexpr double kAuthCardWidth = 480;
inline constexpr double kAuthCardMaxHeight = 720;
inline constexpr double kAuthCardHeightFactor = 0.85;
inline constexpr double kAuthCardMargin = 48;
inline constexpr double kAuthBodyMaxWidth = 640;

// The size of the authentication card for a window height and its view padding:
// height = clamp(max(avail − 48, min(0.85 × H, avail)), 0, 720), width 480, where
// avail is the height between the top and the bottom padding.
[[nodiscard]] QSizeF authCardSize(double windowHeight, QMarginsF viewPadding);
[[nodiscard]] QSizeF authCardSize(const QWidget* context);

// The body of the screens before the main shell: an optional brand title, the
// content centred in the free height, then the panel (the PIN pad, the status).
class AuthBrandBody final : public QWidget
{
    Q_OBJECT

public:
    AuthBrandBody(std::optional<QString> title, QWidget* content, QWidget* panel, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* titleView() const { return _title; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();

    QWidget* _inner;
    QWidget* _title = nullptr;
    QWidget* _topGap = nullptr;
    QWidget* _bottomGap;
    bool _metricsConnected = false;
};

namespace detail {
class AuthFrame;
} // namespace detail

// The frame of every screen before the main shell. On narrow windows, or inside
// an authentication card or flow, it is a plain page (app bar, body, bottom area
// on the list background); on wide windows the page sits in a centred card of
// authCardSize over the background.
class AuthScaffold final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QWidget* appBar = nullptr;
        QWidget* body = nullptr;
        // The bottom area (the onboarding buttons).
        QWidget* bottom = nullptr;
        // Painted behind the card on wide windows (the wallpaper).
        QWidget* background = nullptr;
    };

    explicit AuthScaffold(Options options, QWidget* parent = nullptr);
    ~AuthScaffold() override;

    [[nodiscard]] bool showsCard() const { return _card != nullptr; }
    [[nodiscard]] AuthCard* card() const { return _card; }
    // The page itself, wherever it stands.
    [[nodiscard]] QWidget* frame() const;
    [[nodiscard]] QWidget* background() const { return _background; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMode();
    void place();

    detail::AuthFrame* _frame;
    QPointer<QWidget> _background;
    AuthCard* _card = nullptr;
    bool _metricsConnected = false;
};

// The host of an authentication flow: one frame (one card over the wallpaper on
// wide windows) around a navigator of its own, so the screens pushed inside it
// show without a card of their own. A back request pops the flow's own routes
// while it has more than one, then goes on to the enclosing navigator.
class AuthFlowHost final : public QWidget
{
    Q_OBJECT

public:
    explicit AuthFlowHost(QWidget* child, QWidget* parent = nullptr);

    [[nodiscard]] Navigator* navigator() const { return _navigator; }
    [[nodiscard]] AuthScaffold* scaffold() const { return _scaffold; }
    // True when the request went back a step inside the flow.
    bool handleBackRequest();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AuthScaffold* _scaffold;
    Navigator* _navigator;
};

// Replaces every route of the root navigator with one page holding a new
// authentication flow that starts with `child`.
void restartAuthFlow(QWidget* context, QWidget* child);

} // namespace mosswick
