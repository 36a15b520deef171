/*
 * Hands out the root's screens, each from its maker if one is set and otherwise as a placeholder
 * showing the screen's class name. Makers are looked up on each call, so setting one affects later
 * screens, not those already made. The lock placeholder also holds a presence from the lock state,
 * which ties its being counted to the widget's lifetime.
 */
#include "app/ui/root_screens.h"

#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QVBoxLayout>

namespace app {

namespace {

const QString kWelcomeScreen = QStringLiteral("WelcomeScreen");
const QString kPinSetupScreen = QStringLiteral("PinSetupScreen");
const QString kLockScreen = QStringLiteral("LockScreen");
const QString kMainShell = QStringLiteral("MainShell");

} // namespace

ScreenPlaceholder::ScreenPlaceholder(const QString& screenClass, QWidget* parent) : QWidget(parent)
{
    setObjectName(screenClass);
    setProperty("placeholder", true);
    auto* layout = new QVBoxLayout(this);
    auto* name = new mosswick::TextView(screenClass);
    name->setObjectName(QStringLiteral("placeholderName"));
    name->setForceLeftToRight(true);
    name->setAlignment(Qt::AlignCenter);
    // The colours are read from the theme of the widget passed in, not fixed at construction.
    name->setStyleProvider([](const QWidget* w) {
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
        return theme.textTheme.titleMedium.withColor(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    });
    layout->addStretch();
    layout->addWidget(name);
    layout->addStretch();
}

ScreenPlaceholder::~ScreenPlaceholder() = default;

void ScreenPlaceholder::holdPresence(std::unique_ptr<LockState::Presence> presence)
{
    // A presence held earlier is released only after the new one has been obtained by the caller.
    _presence = std::move(presence);
}

RootScreens::RootScreens(LockState& lock) : _lockState(lock)
{}

QWidget* RootScreens::welcome() const
{
    // The placeholder is made without a parent, so the caller has to take ownership.
    return _welcome ? _welcome() : new ScreenPlaceholder(kWelcomeScreen);
}

QWidget* RootScreens::pinSetup(bool fromRestore) const
{
    if (_pinSetup) {
        return _pinSetup(fromRestore);
    }
    auto* screen = new ScreenPlaceholder(kPinSetupScreen);
    screen->setProperty("fromRestore", fromRestore);
    return screen;
}

QWidget* RootScreens::lock(const LockScreenOptions& options) const
{
    if (_lock) {
        return _lock(options);
    }
    auto* screen = new ScreenPlaceholder(kLockScreen);
    screen->setProperty("resume", options.resume);
    screen->setProperty("silent", options.silent);
    // Only the placeholder is counted here; a maker gets the options and its screen must do its
    // own counting.
    screen->holdPresence(_lockState.present(options.silent));
    return screen;
}

QWidget* RootScreens::mainShell() const
{
    return _mainShell ? _mainShell() : new ScreenPlaceholder(kMainShell);
}

} // namespace app
