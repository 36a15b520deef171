#pragma once

#include <QWidget>

class QVariantAnimation;

namespace mosswick {

namespace detail {
class BubbleAppearEffect;
}

// The entry of a new message bubble: it fades in, rises from 16 pixels below its
// place and grows from 40 % with a slight overshoot about `alignment`, once, over
// 380 ms from creation. Keep one instance per message so that a finished entry
// stays finished.
class BubbleAppearAnimation final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDurationMs = 380;

    // The look at t in 0..1 of the entry.
    struct Frame
    {
        double opacity = 1;
        double offsetY = 0;
        double scale = 1;
    };
    [[nodiscard]] static Frame frameAt(double t);

    // Takes `child` as its own.
    BubbleAppearAnimation(QWidget* child, Qt::Alignment alignment, QWidget* parent = nullptr);
    ~BubbleAppearAnimation() override;

    [[nodiscard]] QWidget* child() const { return _child; }
    [[nodiscard]] Qt::Alignment alignment() const { return _alignment; }
    [[nodiscard]] QVariantAnimation& animation() const { return *_animation; }
    [[nodiscard]] Frame currentFrame() const;

protected:
    // The entry waits while the window is hidden.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* _child;
    Qt::Alignment _alignment;
    QVariantAnimation* _animation;
    detail::BubbleAppearEffect* _effect;
};

} // namespace mosswick
