#pragma once

#include "app/ui/chat/chat_outgoing.h"
#include "app/ui/chat/message_bubble.h"

#include <QString>
#include <QWidget>

#include <functional>

// The views of what leaves a conversation: the banner over the composer while a
// message is edited, the hand-off bar's texts and actions, and the pill that
// suggests linking the companion messenger.
namespace app {

class AppLocalizations;

inline constexpr QMargins kComposerBannerInsets{12, 6, 4, 6};
inline constexpr int kComposerBannerIcon = 16;
inline constexpr int kComposerBannerGap = 8;
inline constexpr int kPromoPillMaxWidth = 420;
inline constexpr int kPromoPillSpace = 8;
inline constexpr int kPromoPillRadius = 16;
inline constexpr QMargins kPromoPillInsets{10, 4, 4, 4};
inline constexpr int kPromoPillLogo = 16;
inline constexpr int kPromoPillLogoGap = 6;
inline constexpr int kPromoPillCloseGap = 2;
inline constexpr int kPromoPillCloseIcon = 14;
inline constexpr int kPromoPillClosePadding = 6;

// A row above the composer: an edit icon, the text and a compact close button
// ("Cancel") that runs `onClose`.
[[nodiscard]] QWidget* composerBanner(QWidget* context, const QString& text, std::function<void()> onClose);
// "Editing message" with the cancel action.
[[nodiscard]] QWidget* editBanner(QWidget* context, std::function<void()> onCancel);

// What the bar's buttons do; `onReveal` shows only for a sealed file.
struct HandoffCallbacks
{
    std::function<void()> onCopy;
    std::function<void()> onReveal;
    std::function<void()> onCompanion;
};

// The status, "Copy", "Show in folder" for a sealed file and the companion button
// with its tooltip.
[[nodiscard]] BubbleHandoff bubbleHandoff(const AppLocalizations& texts, const ChatHandoffActions& actions,
                                          HandoffCallbacks callbacks);

// "Tired of copying? …" under the newest pending message: a tap opens the link
// sheet, the close button dismisses the pill for good.
class ParlunePromoPill final : public QWidget
{
    Q_OBJECT

public:
    ParlunePromoPill(std::function<void()> onDismiss, std::function<void()> onTap, QWidget* parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] QRect pillRect(int width) const;

    std::function<void()> _onTap;
    QWidget* _row;
};

} // namespace app
