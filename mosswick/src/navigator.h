#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace mosswick {

class Navigator;

// One entry of a navigator's stack. A page route is opaque and hides what lies
// beneath it; a modal route (a sheet, a dialog, a pop-up) lets the page show
// through and takes all input while it is the top-most one. A route fills its
// navigator; its result goes to its completion once, when it is popped or removed.
class Route : public QWidget
{
    Q_OBJECT

public:
    explicit Route(QWidget* parent = nullptr);
    ~Route() override;

    [[nodiscard]] Navigator* navigator() const { return _navigator; }
    // In a navigator's stack and not on its way out.
    [[nodiscard]] bool isActive() const { return _navigator && !_leaving; }
    // The top of its navigator's stack.
    [[nodiscard]] bool isCurrent() const;
    [[nodiscard]] virtual bool isOpaque() const { return false; }
    // Takes the focus and the input of the window while it is the newest one.
    [[nodiscard]] virtual bool isModal() const { return false; }

    // A pop guard: maybePop asks it, pop does not.
    void setPopGuard(std::function<bool()> guard) { _popGuard = std::move(guard); }
    [[nodiscard]] bool allowsPop() const { return !_popGuard || _popGuard(); }
    // A back request (maybePop) offered to the route before it is popped, also
    // when it is its navigator's only route: true when the handler took it (a
    // nested flow went back a step), false to let the navigator go on.
    void setBackHandler(std::function<bool()> handler) { _backHandler = std::move(handler); }
    [[nodiscard]] bool handleBackRequest() const { return _backHandler && _backHandler(); }

    // The route's transition: 0 before it enters, 1 once in, back to 0 as it leaves.
    [[nodiscard]] double animationValue() const { return _animationValue; }
    [[nodiscard]] bool isEntryCompleted() const { return _entryCompleted; }
    [[nodiscard]] bool isLeaving() const { return _leaving; }

    void setCompletion(std::function<void(const QVariant&)> completion) { _completion = std::move(completion); }

    // Takes this route off its navigator with a result, wherever it stands in the stack.
    void close(const QVariant& result = {});

    // The route that holds the widget, or null.
    [[nodiscard]] static Route* of(const QWidget* widget);

signals:
    void entryCompleted();
    void animationValueChanged(double value);
    void becameCurrent();

protected:
    [[nodiscard]] virtual int transitionMs() const { return 0; }
    [[nodiscard]] virtual int reverseTransitionMs() const { return transitionMs(); }
    // Called with the raw (linear) transition value on every tick.
    virtual void transitionChanged(double value);
    // Called once when the route starts to leave its navigator, before its result is delivered.
    virtual void aboutToLeave() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class Navigator;
    void enter(Navigator* navigator);
    void leave(const QVariant& result, bool animate);
    void complete(const QVariant& result);
    void setAnimationValue(double value);

    QPointer<Navigator> _navigator;
    std::function<bool()> _popGuard;
    std::function<bool()> _backHandler;
    std::function<void(const QVariant&)> _completion;
    QVariantAnimation* _animation = nullptr;
    double _animationValue = 0;
    bool _entryCompleted = false;
    bool _leaving = false;
    bool _completed = false;
};

// A plain opaque page.
class PageRoute final : public Route
{
    Q_OBJECT

public:
    explicit PageRoute(QWidget* page, QWidget* parent = nullptr);
    [[nodiscard]] bool isOpaque() const override { return true; }
    [[nodiscard]] QWidget* page() const { return _page; }

private:
    QPointer<QWidget> _page;
};

// A stack of routes: push, pop, remove, replace all. Each window has one root
// navigator (KitContext::rootNavigator); sheet cards hold nested ones.
class Navigator : public QWidget
{
    Q_OBJECT

public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void push(Route* route);
    // Pops the top route with a result; false when only one route is left.
    bool pop(const QVariant& result = {});
    // A back request: the top route's back handler first; else pops the top route
    // when it can be popped and its guard allows it.
    bool maybePop(const QVariant& result = {});
    [[nodiscard]] bool canPop() const { return _routes.size() > 1; }
    void removeRoute(Route* route, const QVariant& result = {});
    // Pops every route above the first one.
    void popToFirst();
    // Removes every route and pushes `route` as the only one.
    void replaceAll(Route* route);

    [[nodiscard]] int depth() const { return static_cast<int>(_routes.size()); }
    [[nodiscard]] Route* currentRoute() const { return _routes.isEmpty() ? nullptr : _routes.last(); }
    [[nodiscard]] const QList<Route*>& routes() const { return _routes; }

    // The nearest navigator above the widget, or null.
    [[nodiscard]] static Navigator* of(const QWidget* widget);
    // The root navigator of the widget's window.
    [[nodiscard]] static Navigator& rootOf(const QWidget* widget);

signals:
    // After every push, pop, removal or replacement.
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void detach(Route* route, const QVariant& result, bool animate);
    void updateVisibility();

    QList<Route*> _routes;
};

} // namespace mosswick
