/*
 * Gives the onboarding screens their common footing: moves between routes, a page that builds its
 * content late, and a shared seed clipboard. Each move wraps a bare widget in a route, so callers
 * need not make one. A page's content comes from build(), called once, at the first show or at an
 * earlier ensureBuilt().
 */
#include "app/ui/onboarding/onboarding_flow.h"

#include "app/ui/onboarding/onboarding_state.h"
#include "app/ui/screen_services.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"

#include <QVBoxLayout>

namespace app {

namespace {

const QString kSeedClipboardName = QStringLiteral("seedClipboard");

} // namespace

EngineSeedClipboard::EngineSeedClipboard(base::TimerService& timers, ClipboardScan& scan, QObject* parent)
    : QObject(parent), _clipboard(std::make_unique<SeedClipboard>(timers, scan))
{
    setObjectName(kSeedClipboardName);
}

EngineSeedClipboard::~EngineSeedClipboard() = default;

// The clipboard is kept as a named direct child of the screen services, so the next call finds it
// there instead of making a second one, and it is destroyed with them.
EngineSeedClipboard& EngineSeedClipboard::of(const QWidget* context)
{
    ScreenServices& services = ScreenServices::of(context);
    auto* found = services.findChild<EngineSeedClipboard*>(kSeedClipboardName, Qt::FindDirectChildrenOnly);
    return found ? *found
                 : *new EngineSeedClipboard(mosswick::KitContext::of(context).timers(), services.clipboardScan(),
                                            &services);
}

void pushOnNearest(const QWidget* context, QWidget* page)
{
    if (mosswick::Navigator* navigator = mosswick::Navigator::of(context)) {
        navigator->push(new mosswick::PageRoute(page));
    } else {
        // The page is handed over in either case; with no navigator to take it, it is deleted
        // here, so the caller must not count on it afterwards.
        delete page;
    }
}

void replaceAllNearest(const QWidget* context, QWidget* page)
{
    if (mosswick::Navigator* navigator = mosswick::Navigator::of(context)) {
        navigator->replaceAll(new mosswick::PageRoute(page));
    } else {
        delete page;
    }
}

void replaceAllRoot(const QWidget* context, QWidget* page)
{
    mosswick::Navigator::rootOf(context).replaceAll(new mosswick::PageRoute(page));
}

OnboardingPage::OnboardingPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void OnboardingPage::ensureBuilt()
{
    if (_built) {
        return;
    }
    // Set before build(), so a call to ensureBuilt() from within it cannot build twice.
    _built = true;
    if (QWidget* content = build()) {
        layout()->addWidget(content);
    }
}

void OnboardingPage::showEvent(QShowEvent* event)
{
    ensureBuilt();
    QWidget::showEvent(event);
}

bool isMounted(const QWidget* view)
{
    const mosswick::Route* route = view ? mosswick::Route::of(view) : nullptr;
    return route != nullptr && route->isActive();
}

} // namespace app
