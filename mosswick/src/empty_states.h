#pragma once

#include "mosswick/src/buttons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/theme.h"

#include <QColor>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace mosswick {

class IconView;
class RoundIconButton;
class TextView;

// Geometry of the small components.
inline constexpr int kEmptyStatePadding = 24;
inline constexpr int kEmptyStateMaxWidth = 420;
inline constexpr int kEmptyStateIconSize = 56;
inline constexpr int kEmptyStateGapIcon = 16;
inline constexpr int kEmptyStateGapTitle = 8;
inline constexpr int kEmptyStateGapExtra = 16;
inline constexpr int kEmptyStateGapActions = 20;
inline constexpr int kEmptyStateGapSecondary = 12;
// Material amber at alpha 0.18 over the surface.
inline constexpr QRgb kHintCardAmber = 0xFFFFC107;
inline constexpr double kHintCardAmberAlpha = 0.18;
inline constexpr double kHintCardRadius = 12;
inline constexpr int kHintCardPadding = 12;
inline constexpr int kHintCardTitleGap = 6;
inline constexpr int kCardHeaderHeight = 44;
inline constexpr int kCardHeaderTitlePadding = 8;
inline constexpr double kBadgeBorderWidth = 1.5;
inline constexpr int kBadgeRight = 4;
inline constexpr int kBadgeMaxShown = 99;
inline constexpr int kBadgePaddingH = 5;
inline constexpr int kHotkeyPaddingH = 8;
inline constexpr int kHotkeyPaddingV = 1;
inline constexpr double kHotkeyRadius = 10;
inline constexpr double kHotkeyFillAlpha = 0.1;

struct EmptyListAction
{
    Icon icon;
    QString label;
    PressHandler onTap;
};

// The centred block of an empty list: icon, title, message, optional extra and
// actions, at most 420 wide, scrolling when the window is too low.
class EmptyListState final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        Icon icon;
        QString title;
        QString message;
        QWidget* extra = nullptr;
        Icon actionIcon;
        // Required with onAction.
        std::optional<QString> actionLabel;
        PressHandler onAction;
        std::vector<EmptyListAction> secondaryActions;
    };

    // Throws base::InvalidArgumentError for an action without a label.
    explicit EmptyListState(Options options, QWidget* parent = nullptr);
    [[nodiscard]] PrimaryButton* primaryButton() const { return _primary; }
    [[nodiscard]] const std::vector<SecondaryButton*>& secondaryButtons() const { return _secondary; }
    // The heights of the fixed gaps of the column, top to bottom.
    [[nodiscard]] QList<int> gaps() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* _column;
    IconView* _icon;
    PrimaryButton* _primary = nullptr;
    std::vector<SecondaryButton*> _secondary;
};

// The amber card of warnings and hints: an optional title, the text, an optional
// child; with onTap the whole card reacts to presses.
class WarningHintCard final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<QString> title;
        QString text;
        QWidget* child = nullptr;
        std::function<void()> onTap;
    };

    explicit WarningHintCard(Options options, QWidget* parent = nullptr);
    [[nodiscard]] QColor cardColor() const;
    [[nodiscard]] bool isTappable() const { return static_cast<bool>(_o.onTap); }
    [[nodiscard]] TextView* titleView() const { return _title; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Options _o;
    TextView* _title = nullptr;
    bool _hovered = false;
    bool _pressed = false;
};

// The 44-high head of card sheets: an optional round close button, the title with
// an optional avatar centred between the ends, an optional action.
class CardHeaderBar final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        bool showClose = false;
        QWidget* avatar = nullptr;
        QWidget* action = nullptr;
    };

    explicit CardHeaderBar(Options options, QWidget* parent = nullptr);
    [[nodiscard]] RoundIconButton* closeButton() const { return _close; }
    [[nodiscard]] TextView* titleView() const { return _title; }
    [[nodiscard]] QWidget* titleRow() const { return _titleRow; }

    // A round icon button on surfaceContainerHighest; `tooltip` is also its accessible name.
    [[nodiscard]] static RoundIconButton* roundButton(Icon icon, std::function<void()> onPressed,
                                                      const QString& tooltip);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Options _o;
    RoundIconButton* _close = nullptr;
    QWidget* _titleRow;
    TextView* _title;
};

// A count in a pill (a circle for one digit): "99+" above 99, nothing below 1. The
// border is drawn outside the box, so the widget is the box plus the border's room.
class BadgeCapsule final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        int count = 0;
        QColor borderColor;
        std::optional<QColor> color;
        double height = 18;
        double minWidth = 18;
        double fontSize = 11;
    };

    explicit BadgeCapsule(Options options, QWidget* parent = nullptr);
    void setCount(int count);
    [[nodiscard]] int count() const { return _o.count; }
    [[nodiscard]] QString label() const;
    // The capsule itself, without the border's room.
    [[nodiscard]] QSizeF boxSize() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] static int borderRoom();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySize();

    Options _o;
};

// The text of a count badge.
[[nodiscard]] QString badgeLabel(int count);

// A count badge over the top-right corner of `host` (0 from the top, 4 from the right).
class BadgeWidget final : public QWidget
{
    Q_OBJECT

public:
    BadgeWidget(int count, QColor borderColor, QWidget* host);
    void setCount(int count);
    [[nodiscard]] BadgeCapsule* capsule() const { return _capsule; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> _host;
    BadgeCapsule* _capsule;
};

// A keyboard shortcut such as "Ctrl+R" on a faint pill, always left to right.
class HotkeyPill final : public QWidget
{
    Q_OBJECT

public:
    explicit HotkeyPill(QString label, QWidget* parent = nullptr);
    [[nodiscard]] const QString& label() const { return _label; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] TextStyle textStyle() const;

    QString _label;
};

} // namespace mosswick
