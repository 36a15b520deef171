#pragma once

#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_anchor.h"
// A menu is one of the kinds of content this entry opens.
#include "mosswick/src/sheet_menus.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QScrollArea;

namespace mosswick {

class CenteredSheetHost;

// Makes a sheet's content. The kit calls it once per sheet and places the widget
// in the sheet; `context` is the widget the sheet was opened from.
using SheetBuilder = std::function<QWidget*(QWidget* context)>;

struct SheetOptions
{
    // Open beside the pressed control or centred on the press (wide windows only).
    std::optional<SheetAnchor> anchor;
    // Open on the window even from inside a sheet card.
    bool fullWindow = false;
    // A tap outside closes the sheet.
    bool isDismissible = true;
};

// Geometry and timing of the sheet host.
inline constexpr double kSheetCardMaxWidth = 480;
inline constexpr double kSheetMaxHeightFraction = 0.85;
inline constexpr double kSheetTopRadius = 16;
inline constexpr int kSheetTransitionMs = 220;
inline constexpr QRgb kSheetScrimColor = 0x8A000000;
inline constexpr double kPopupMenuMaxWidth = 400;
inline constexpr int kPopupTransitionMs = 180;

// Marks the inside of a desktop pop-up.
class DesktopPopupMenuScope final
{
public:
    static void mark(QWidget* popup);
    [[nodiscard]] static bool isIn(const QWidget* context);
};

// The counter that keeps a sheet from being dragged closed while someone holds it.
class SheetDragLock final
{
public:
    void hold() { ++_holds; }
    void release() { _holds = _holds > 0 ? _holds - 1 : 0; }
    [[nodiscard]] int holds() const { return _holds; }
    [[nodiscard]] bool isHeld() const { return _holds > 0; }

private:
    int _holds = 0;
};

class SheetDragLockScope final
{
public:
    // The drag lock of the nearest sheet handle, or null.
    [[nodiscard]] static SheetDragLock* maybeOf(const QWidget* context);
};

class DragDismissibleSheetScope final
{
public:
    // Whether the nearest sheet handle's sheet can be dragged closed; false outside one.
    [[nodiscard]] static bool of(const QWidget* context);
};

// The top of a bottom sheet: the child 22 below the top and a drag bar 32 × 4
// (radius 2) 14 from the top. It owns the sheet's drag lock.
class AppBottomSheetHandle final : public QWidget
{
    Q_OBJECT

public:
    AppBottomSheetHandle(QWidget* child, bool dragDismissible, QWidget* parent = nullptr);
    // A centred card shows no handle; the same widget serves when the window narrows.
    void setHandleShown(bool shown);
    [[nodiscard]] bool handleShown() const { return _shown; }
    [[nodiscard]] bool dragDismissible() const { return _dragDismissible; }
    void setDragDismissible(bool on) { _dragDismissible = on; }
    [[nodiscard]] SheetDragLock& dragLock() { return _lock; }
    [[nodiscard]] QWidget* child() const { return _child; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> _child;
    bool _dragDismissible;
    bool _shown = true;
    SheetDragLock _lock;
};

// Content with a nested navigator over it, so that sheets opened from inside a
// card open inside that card. Every open card holds one.
class CenteredSheetHost final : public QWidget
{
    Q_OBJECT

public:
    CenteredSheetHost(QWidget* content, double topInset, QWidget* parent = nullptr);
    ~CenteredSheetHost() override;

    [[nodiscard]] Navigator* nestedNavigator() const { return _nested; }
    [[nodiscard]] bool hasNestedSheet() const { return _nestedOpen; }
    [[nodiscard]] QWidget* content() const { return _content; }
    // Closes every nested sheet.
    void dismissSheets();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void registerWithContext();
    void depthChanged();

    QPointer<QWidget> _content;
    Navigator* _nested;
    double _topInset;
    bool _nestedOpen = false;
    bool _registered = false;
};

class CenteredSheetScope final
{
public:
    // The nested navigator of the nearest sheet host, or null.
    [[nodiscard]] static Navigator* sheetHostContextOf(const QWidget* context);
};

// Closes the newest nested sheet of the window's open cards; false when none could be asked to close.
bool maybePopCenteredCardSheet(const QWidget* context);

// Focuses `target` once the sheet that holds it has finished opening (at once when it has).
void focusAfterSheetOpens(QWidget* context, QWidget* target);

// What the application root's Escape does: nothing while a shortcut has just
// answered the key; else close the newest nested sheet; else pop the root navigator.
bool handleRootEscape(QWidget* context);
// Installs that Escape on a window.
void installRootEscape(QWidget* window);

// Closes the sheet (or any route) that holds `inside`, with a result.
void closeSheet(QWidget* inside, const QVariant& result = {});
template <class T>
void closeSheetWith(QWidget* inside, const T& value)
{
    closeSheet(inside, QVariant::fromValue(value));
}

namespace detail {

using Completion = std::function<void(const QVariant&)>;

void openAppBottomSheet(QWidget* context, SheetBuilder builder, SheetOptions options, Completion completion);
void openDesktopPopupMenu(QWidget* context, QWidget* content, Completion completion);
[[nodiscard]] Route* makeCenteredSheetDialogRoute(SheetBuilder builder, QWidget* context);
// The window-level adaptive route; throws StateError for an anchor that was never resolved.
[[nodiscard]] Route* makeAdaptiveSheetRoute(QWidget* content, std::optional<SheetAnchor> anchor, bool dismissible);

template <class T>
std::optional<T> fromVariant(const QVariant& v)
{
    if (!v.isValid()) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, QVariant>) {
        return v;
    } else {
        if (!v.canConvert<T>()) {
            return std::nullopt;
        }
        return v.value<T>();
    }
}

template <class T>
std::pair<QFuture<std::optional<T>>, Completion> makeResult()
{
    auto promise = std::make_shared<QPromise<std::optional<T>>>();
    promise->start();
    QFuture<std::optional<T>> future = promise->future();
    return {future, [promise](const QVariant& v) {
                promise->addResult(fromVariant<T>(v));
                promise->finish();
            }};
}

} // namespace detail

// The kit's one modal surface. A menu opens as a pop-up beside the last pressed
// control; from inside an open card, a nested sheet in that card (unless
// fullWindow); otherwise a centred card on windows at least 600 wide (at most 480
// wide and 0.85 of the window high) and a bottom sheet on narrower ones. The
// future gives the value the sheet closes with, or nothing when it is dismissed.
template <class T = QVariant>
QFuture<std::optional<T>> showAppBottomSheet(QWidget* context, SheetBuilder builder, SheetOptions options = {})
{
    auto [future, completion] = detail::makeResult<T>();
    detail::openAppBottomSheet(context, std::move(builder), std::move(options), std::move(completion));
    return future;
}

// A pop-up beside the last pressed control (the window's centre before any press)
// on the root navigator, above everything: no dimming, a tap outside closes it
// with nothing. The content's contents margins are room for its shadows. Only
// showAppBottomSheet calls it, with a DesktopPopupMenuCard.
template <class T = QVariant>
QFuture<std::optional<T>> showDesktopPopupMenu(QWidget* context, SheetBuilder builder)
{
    auto [future, completion] = detail::makeResult<T>();
    QWidget* content = builder ? builder(context) : nullptr;
    detail::openDesktopPopupMenu(context, content ? content : new QWidget, std::move(completion));
    return future;
}

// The centred dialog route of large editors, not yet pushed (the shell keeps it to
// remove it when the window narrows). Its result reaches `completion`.
[[nodiscard]] Route* centeredSheetDialogRoute(SheetBuilder builder, QWidget* context,
                                              std::function<void(const QVariant&)> completion = {});

template <class T = QVariant>
QFuture<std::optional<T>> showCenteredSheetDialog(QWidget* context, SheetBuilder builder)
{
    auto [future, completion] = detail::makeResult<T>();
    Navigator::rootOf(context).push(centeredSheetDialogRoute(std::move(builder), context, std::move(completion)));
    return future;
}

} // namespace mosswick
