#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace mosswick {

class TextView;

// An icon-only button. It always has an accessible name (also its tooltip).
class AppIconButton final : public TapTarget
{
    Q_OBJECT

public:
    AppIconButton(Icon icon, const QString& accessibleName, std::function<void()> onPressed = {},
                  QWidget* parent = nullptr);
    void setIconColor(QColor color);
    void setIconValue(Icon icon);
    // Padding around the 24 icon (8 gives the toolkit's 40 × 40; the compact bars use 4).
    void setPadding(int padding);
    void setIconSize(int size);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
    QColor _color;
    int _padding = 8;
    int _iconSize = 24;
};

// Title spacing of the compact bar: 16 without a leading element; with one, the
// toolkit's 16 when the title is centred, else 8.
[[nodiscard]] double appBarTitleSpacing(bool hasLeading, bool centerTitle, std::optional<double> given);

struct AppScreenBarOptions
{
    std::vector<QWidget*> actions;
    bool automaticallyImplyLeading = true;
    QWidget* bottom = nullptr;
    std::optional<bool> centerTitle;
    QWidget* leading = nullptr;
    std::optional<double> titleSpacing;
    QWidget* titleTrailing = nullptr;
    QWidget* titleWidget = nullptr;
};

// The compact app bar of full screens: 56 high on the background token, leading
// 40 wide, icon buttons with 4 padding, the back button when its navigator can go back.
class AppBar final : public QWidget
{
    Q_OBJECT

public:
    AppBar(const QString& title, AppScreenBarOptions options, QWidget* parent = nullptr);

    [[nodiscard]] bool hasLeading() const { return _leadingWidget && _leadingWidget->isVisibleTo(this); }
    [[nodiscard]] double titleSpacing() const;
    [[nodiscard]] bool centerTitle() const;
    [[nodiscard]] TextView* titleView() const { return _title; }
    [[nodiscard]] AppIconButton* backButton() const { return _back; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] int preferredHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateLeading();
    void relayout();

    AppScreenBarOptions _o;
    TextView* _title = nullptr;
    QPointer<QWidget> _leadingWidget;
    AppIconButton* _back = nullptr;
    QMetaObject::Connection _navConnection;
};

inline constexpr int kToolbarHeight = 56;
inline constexpr int kAppBarLeadingWidth = 40;

[[nodiscard]] AppBar* appScreenBar(const QString& title, AppScreenBarOptions options = {});
// The bar in a box of its height plus the view's top padding, to stand in a column.
[[nodiscard]] QWidget* appBarInColumn(AppBar* bar);

} // namespace mosswick
