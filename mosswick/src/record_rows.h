#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QColor>
#include <QPointer>
#include <QRgb>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace base {
class Timer;
} // namespace base

namespace mosswick {

class CardHeaderBar;
class HighlightedText;
class ServiceIconIndex;

// Geometry and colours of record rows.
inline constexpr int kRecordRowMinHeight = 60;
inline constexpr int kRecordRowPadding = 12;
inline constexpr int kRecordRowLeadingBox = 40;
inline constexpr int kRecordRowIconSize = 26;
inline constexpr int kRecordRowTextPadding = 10;
inline constexpr int kRecordRowTrailingGap = 8;
inline constexpr int kRecordRowDividerStart = 64;
inline constexpr int kRecordRowDividerEnd = 12;
inline constexpr int kRecordTextSubtitleGap = 3;
inline constexpr QRgb kRecordRowDarkBase = 0xFF17171A;
inline constexpr QRgb kRecordRowLightBase = 0xFFFCFCFF;
inline constexpr double kRecordRowSelectedAlpha = 0.12;
inline constexpr double kRecordRowDropHoverAlpha = 0.1;
// Folders draw their icon in this colour.
inline constexpr QRgb kFolderIconColor = 0xFFF2C14E;
inline constexpr int kServiceAvatarSize = 36;
inline constexpr int kLongPressMs = 500;

// `fg` composited over `bg`.
[[nodiscard]] QColor alphaBlend(QColor fg, QColor bg);

// The background of a record row: none (transparent) in a dark theme unless
// selected; the selection tint over the theme's base; the drop tint over that.
[[nodiscard]] QColor recordRowBackground(bool dark, QColor primary, QColor onSurface, bool selected, bool dropHover);

// Paints the initials of `name` on a faint circle of `color` inside `circle`.
void paintInitialsAvatar(QPainter& painter, const QRectF& circle, const QString& name, QColor color,
                         const QWidget* context);

// A circle of the colour at alpha 0.15 with the name's initials in that colour.
class InitialsAvatar final : public QWidget
{
    Q_OBJECT

public:
    InitialsAvatar(QString name, double radius, QColor color, QWidget* parent = nullptr);
    [[nodiscard]] QString initials() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    double _radius;
    QColor _color;
};

// A service's logo, or the initials of the name while no logo is known. The first
// time it is shown it joins the load of the logo index and switches to the logo
// once, when that load ends.
class ServiceAvatar final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QStringList candidates;
        QString name;
        QColor color;
        double size = kServiceAvatarSize;
        // The logo index; the kit's own when not given.
        ServiceIconIndex* index = nullptr;
    };

    explicit ServiceAvatar(Options options, QWidget* parent = nullptr);
    // The logo file drawn now; nothing while initials show.
    [[nodiscard]] std::optional<QString> logoPath() const;
    [[nodiscard]] bool showsLogo() const { return logoPath().has_value(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] ServiceIconIndex& index() const;

    Options _o;
    bool _joined = false;
};

// The title and optional subtitle of a record row, with the search matches marked.
class RecordItemText final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        std::function<TextStyle(const QWidget*)> titleStyle;
        std::optional<QString> subtitle;
        int subtitleMaxLines = 1;
        QString query;
    };

    explicit RecordItemText(Options options, QWidget* parent = nullptr);
    [[nodiscard]] HighlightedText* titleView() const { return _title; }
    [[nodiscard]] HighlightedText* subtitleView() const { return _subtitle; }

private:
    HighlightedText* _title;
    HighlightedText* _subtitle = nullptr;
};

// A press target with the gestures of record rows and tiles: a tap (also Enter),
// a long press (500 ms on the kit's timers, then no tap) and a secondary tap (a
// right click or the menu key). A gesture without its action does nothing.
class RecordGestureTarget : public TapTarget
{
    Q_OBJECT

public:
    explicit RecordGestureTarget(QWidget* parent = nullptr);
    ~RecordGestureTarget() override;

protected:
    void setGestureActions(std::function<void()> onLongPress, std::function<void()> onSecondaryTap);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> _onLongPress;
    std::function<void()> _onSecondaryTap;
    std::unique_ptr<base::Timer> _longPress;
    bool _longPressed = false;
};

// The row of records, folders, search results and one-time codes: a 40 × 40
// leading picture (or the kind icon), the text, an optional trailing component;
// one touch area with tap, long press and secondary tap; an optional divider.
class RecordListItem final : public RecordGestureTarget
{
    Q_OBJECT

public:
    struct Options
    {
        Icon icon;
        std::optional<QColor> iconColor;
        QWidget* leading = nullptr;
        QString title;
        std::optional<QString> subtitle;
        bool showDivider = false;
        int subtitleMaxLines = 1;
        std::function<void()> onTap;
        std::function<void()> onLongPress;
        std::function<void()> onSecondaryTap;
        QWidget* trailing = nullptr;
        QString query;
        bool selected = false;
        bool dropHover = false;
    };

    explicit RecordListItem(Options options, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setDropHover(bool hover);
    [[nodiscard]] const Options& options() const { return _o; }
    [[nodiscard]] QColor backgroundColor() const;
    [[nodiscard]] RecordItemText* textView() const { return _text; }
    // The leading component or the kind icon's view; null when the row has neither.
    [[nodiscard]] QWidget* leadingView() const { return _leadingView; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QSize trailingSize() const;
    [[nodiscard]] int textWidth(int width) const;
    [[nodiscard]] int rowHeight(int width) const;
    void place();

    Options _o;
    QWidget* _leadingBox = nullptr;
    QWidget* _leadingView = nullptr;
    RecordItemText* _text;
};

// The layout of a record's detail card: the header bar with its close button and
// action, the kind icon, the body, and a centred row of action chips.
class RecordCardLayout final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        QWidget* headerAction = nullptr;
        Icon icon;
        QColor iconColor;
        QWidget* body = nullptr;
        std::vector<QWidget*> actions;
    };

    explicit RecordCardLayout(Options options, QWidget* parent = nullptr);
    [[nodiscard]] CardHeaderBar* header() const { return _header; }

private:
    CardHeaderBar* _header;
};

} // namespace mosswick
