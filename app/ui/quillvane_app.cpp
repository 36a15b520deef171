/*
 * Assembles the application's root widget and routes the events of its window. The constructor
 * sets up the scopes and screen services, makes the navigator, hands callbacks to the relock
 * controller and the root state, starts that state, prepares the close steps and pushes the start
 * screen last. From then on the event filter turns window events into relock notices, held closes
 * and theme toggles, while changed settings arrive through applySettings(). The callbacks given to
 * the services reach this widget through guarded pointers, and the destructor withdraws them,
 * because the services must outlive it.
 */
#include "app/ui/quillvane_app.h"

#include "app/services/chat_store.h"
#include "app/ui/chat/chat_menu.h"

#include "app/entry/application_services.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/local_api_service.h"
#include "app/services/media_preview_cache.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_switch.h"
#include "app/services/secure_store.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/close_sequence.h"
#include "app/ui/lock_state.h"
#include "app/ui/pairing_confirmation.h"
#include "app/ui/quillvane_app_state.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/relock_controller.h"
#include "app/ui/root_screens.h"
#include "app/ui/scan_qr.h"
#include "app/ui/screen_services.h"
#include "app/ui/startup_gate.h"
#include "app/ui/vault/vault_link_list.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/utils/app_log.h"

#include "mosswick/src/desktop_window.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

namespace app {

namespace {

const QString kWindowTitle = QStringLiteral("Quillvane");

// Matches Ctrl+Shift+Z and refuses it when Alt or Meta is also down. Testing single flags instead
// of comparing the whole set lets unrelated ones, such as the keypad flag, pass.
bool isThemeChord(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers mods = key.modifiers();
    return key.key() == Qt::Key_Z && mods.testFlag(Qt::ControlModifier) && mods.testFlag(Qt::ShiftModifier) &&
           !mods.testFlag(Qt::AltModifier) && !mods.testFlag(Qt::MetaModifier);
}

// A set hook replaces the exit, so a test's process goes on. QCoreApplication::exit() merely tells
// the event loop to end and returns to its caller.
void exitProcess(int exitCode)
{
    if (const auto& hooks = applicationTestHooks(); hooks.exitProcess) {
        hooks.exitProcess(exitCode);
        return;
    }
    QCoreApplication::exit(exitCode);
}

} // namespace

QuillvaneApp::QuillvaneApp(ApplicationServices& services, QWidget* parent)
    : QWidget(parent), _services(services), _window(window())
{
    setObjectName(QStringLiteral("QuillvaneApp"));
    // The root goes before the services it stands on.
    _services.setRootWidget(this);
    QuillvaneAppState& state = _services.rootState();
    mosswick::KitContext& kit = mosswick::KitContext::of(this);
    kit.setTimeSources(&_services.clock(), &_services.timers());
    kit.theme().setThemes(mosswick::buildAppTheme(mosswick::Brightness::light),
                          mosswick::buildAppTheme(mosswick::Brightness::dark));

    // Made from the settings held at this moment. state.start() may load another language, and
    // applySettings() then changes the locale.
    _localizations = new LocalizationsScope(
        resolveCatalogueLocale(state.settings().localeCode, LocaleResolver::systemPreferredLocales()), this);
    _settingsScope = new QuillvaneSettingsScope(state.setters(), this);
    // Services already found from here are used as they are. _screenServices then stays null, so
    // the destructor deletes just what this root made.
    if (!ScreenServices::find(this)) {
        _screenServices =
            new ScreenServices(this, _services.clipboardScan(), _services.flags(), _services.share());
        // The services are captured by pointer and the chat store is asked for when the sheet
        // opens, not while wiring.
        _screenServices->linkParluneSheet = [services = &_services](QWidget* context) {
            ChatStore* chats = &services->chats();
            return showLinkParluneSheet(context,
                                        ChatMenuServices{services->secureStore(), *chats, services->flags(),
                                                         [chats](const QString& peer) { return chats->deleteChat(peer); }});
        };
    }
    if (!ScanQrServices::find(this)) {
        new ScanQrServices(this, ScanQrScreenServices{_services.messenger(), _services.preferences(),
                                                      _services.environment().textures, pickQrImageThroughDialogs});
    }
    if (!VaultEditorServices::find(this)) {
        auto* editors = new VaultEditorServices(this, _services.vault(), _services.saveShortcuts(), _services.clock());
        ShortcutOwners* adds = &_services.addShortcuts();
        editors->listEditor = [adds](VaultFieldInput input, mosswick::TextFieldController& text, QWidget* context) {
            return vaultListEditor(input, text, *adds, context);
        };
    }

    _navigator = new mosswick::Navigator(this);
    _navigator->setObjectName(QStringLiteral("rootNavigator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    kit.setRootNavigator(_navigator);

    // The set-up in its order: the lifecycle, the prompt gate's hook, the state's
    // own part (links, lock listener, settings, pairing, local API), the held
    // close and the keyboard.
    RelockController& relock = _services.relock();
    // Every state other than active counts as away, including an application that is inactive but
    // still visible.
    _lifecycle = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                         [&relock](Qt::ApplicationState lifecycle) {
                             if (lifecycle == Qt::ApplicationActive) {
                                 relock.onBack();
                             } else {
                                 relock.onAway();
                             }
                         });
    QPointer<RelockController> guardedRelock(&relock);
    BiometricPromptGate::of(this).setOnReleased([guardedRelock]() {
        if (guardedRelock) {
            guardedRelock->onGateReleased();
        }
    });
    relock.setPushLock([self = QPointer<QuillvaneApp>(this)]() {
        if (self) {
            self->pushLock();
        }
    });

    QPointer<QuillvaneApp> self(this);
    // Both hooks are in place before state.start(), which installs the link interceptor and the
    // pairing request that depend on them. Without a context a link is not taken, and without a
    // flow a pairing is refused.
    state.setRootContext([self]() { return self ? self->rootContext() : nullptr; });
    state.setPairingFlow([self](const PairingRequest& request) -> QFuture<bool> {
        if (!self) {
            return QtFuture::makeReadyFuture(false);
        }
        // The context is passed as a function, so it is looked up when a prompt needs it and
        // yields null once this root is gone.
        PairingPrompts prompts{self->_services.lockState(), std::make_shared<WidgetPairingWindow>(self.data()),
                               [self]() { return self ? self->rootContext() : nullptr; }, askPairingConfirmation};
        // The whole flow runs inside the prompt gate, whose release is reported to the relock
        // controller by the hook set above.
        return BiometricPromptGate::of(self.data()).run<bool>(
            [prompts, request]() { return runPairingFlow(prompts, request); });
    });
    connect(&state, &QuillvaneAppState::settingsChanged, this, &QuillvaneApp::applySettings);
    state.start();
    // Needed even though start() normally signals: when loading the settings fails, no signal
    // comes, and this call still applies the defaults. After a successful load it repeats the
    // work, but brightness and locale are compared first and not set again.
    applySettings();

    // The order matters. The bounds are flushed while the window still shows, then it is hidden so
    // that the slower steps run out of sight. The log is flushed after the archive and the local
    // API, so that their last lines are included, and the real close comes at the end.
    std::vector<CloseStep> steps;
    steps.push_back({kFlushBoundsOnCloseFailedLine.toString(),
                     [self]() {
                         if (self && self->_window) {
                             mosswick::flushDesktopWindowBounds(self->_window);
                         }
                         return QtFuture::makeReadyFuture();
                     },
                     kFlushBoundsOnCloseLimit});
    steps.push_back({kHideOnCloseFailedLine.toString(),
                     [self]() {
                         if (self && self->_window) {
                             self->_window->hide();
                         }
                         return QtFuture::makeReadyFuture();
                     },
                     std::nullopt});
    // The archive's debounced documents and the log's last lines are written
    // before the process ends.
    steps.push_back({kArchiveOnCloseFailedLine.toString(),
                     [self]() -> QFuture<void> {
                         // An archive that is not ready has nothing to export, so the step
                         // finishes at once.
                         if (!self || !self->_services.archive().isReady()) {
                             return QtFuture::makeReadyFuture();
                         }
                         // The continuation drops the resulting string, because a close step has
                         // to return a future without a value.
                         return self->_services.archiveStartup().prepareExport().then([](const QString&) {});
                     },
                     kCloseStepLimit});
    steps.push_back({kLocalApiStopOnCloseFailedLine.toString(),
                     [self]() -> QFuture<void> {
                         if (!self || !self->_services.localApi()) {
                             return QtFuture::makeReadyFuture();
                         }
                         return self->_services.localApi()->stop();
                     },
                     kCloseStepLimit});
    steps.push_back({kLogFlushOnCloseFailedLine.toString(),
                     []() -> QFuture<void> {
                         return AppLog::isInstalled() ? AppLog::logger().flush() : QtFuture::makeReadyFuture();
                     },
                     kCloseStepLimit});
    steps.push_back({kDestroyOnCloseFailedLine.toString(),
                     [self]() {
                         if (self && self->_window) {
                             // Must be set before close(), which delivers the close event to
                             // eventFilter() during the call. With the flag still false that event
                             // would be held like the first one and the window would stay.
                             self->_closeReleased = true;
                             self->_window->close();
                         }
                         return QtFuture::makeReadyFuture();
                     },
                     std::nullopt});
    // Made before the filters are installed: a close event leads to requestClose(), which uses
    // _close without a check.
    _close = std::make_unique<CloseSequence>(_services.timers(), std::move(steps), exitProcess);
    if (_window) {
        _window->installEventFilter(this);
        _window->setWindowTitle(kWindowTitle);
    }
    // On the application the filter sees a key press before the focused widget does, so the theme
    // chord works wherever the focus is.
    qApp->installEventFilter(this);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this]() { handleEscape(); });

    auto* home = new StartupGate(
        new StartupGateState(_services.profileSwitch(), _services.pinVerifier(), _services.secureStore()),
        _services.rootScreens());
    // Pushed last, when the scopes, hooks and settings that screens look up are in place.
    _navigator->push(new mosswick::PageRoute(home));
}

QuillvaneApp::~QuillvaneApp()
{
    // The tear-down of what the view set up; the state reverses its own part.
    qApp->removeEventFilter(this);
    disconnect(_lifecycle);
    // Null when the services were found instead of made, or are already gone; deleting null does
    // nothing.
    delete _screenServices.data();
    _services.rootState().setRootContext({});
    _services.rootState().setPairingFlow({});
    _services.relock().setPushLock({});
    if (_window) {
        _window->removeEventFilter(this);
        // Searched for among the window's direct children, so a window without a gate is simply
        // passed over.
        if (auto* gate = _window->findChild<BiometricPromptGate*>(QString(), Qt::FindDirectChildrenOnly)) {
            gate->setOnReleased({});
        }
    }
}

QWidget* QuillvaneApp::rootContext() const
{
    return _navigator;
}

void QuillvaneApp::applySettings()
{
    QuillvaneAppState& state = _services.rootState();
    const DisplaySettings& settings = state.settings();
    mosswick::KitContext& kit = mosswick::KitContext::of(this);
    const mosswick::Brightness brightness = state.brightness();
    if (kit.theme().brightness() != brightness) {
        kit.theme().setBrightness(brightness, true);
    }
    state.syncTitleBar(brightness);
    kit.setTextScale(settings.textScale);

    const CatalogueLocale locale =
        resolveCatalogueLocale(settings.localeCode, LocaleResolver::systemPreferredLocales());
    if (!(locale == _localizations->locale())) {
        _localizations->setLocale(locale);
    }
    // Read after the locale is set, so that a switch between left-to-right and right-to-left
    // languages takes effect in the same pass.
    setLayoutDirection(_localizations->layoutDirection());
    // The present texts are copied and one is replaced, which leaves the toolkit's other texts as
    // they were.
    mosswick::ToolkitTexts texts = kit.toolkitTexts();
    texts.close = _localizations->catalogue()->closeLabel();
    kit.setToolkitTexts(texts);
    _settingsScope->update(settings);
}

bool QuillvaneApp::handleEscape()
{
    mosswick::KitContext& kit = mosswick::KitContext::of(this);
    if (kit.keyHandled()) {
        return false;
    }
    // While a lock shows, Escape ends here, so it neither pops the lock nor changes anything
    // beneath it.
    if (_services.lockState().isVisible()) {
        return false;
    }
    if (mosswick::maybePopCenteredCardSheet(this)) {
        return true;
    }
    QuillvaneAppState& state = _services.rootState();
    // One press does one thing. With a list selection on a pushed screen, the first Escape ends
    // the selection and the next one pops the screen.
    if (state.dismissSelection()) {
        return true;
    }
    if (state.dismissTextSelection()) {
        return true;
    }
    return _navigator->maybePop();
}

void QuillvaneApp::pushLock()
{
    LockState& lock = _services.lockState();
    // A single departure can be reported several times, by deactivation, minimizing and the
    // application's state; a lock that already shows is not pushed again.
    if (lock.isVisible()) {
        return;
    }
    _services.previews().clearSession();
    lock.countAhead();
    LockScreenOptions options;
    options.resume = true;
    options.silent = true;
    auto* route = new mosswick::PageRoute(_services.rootScreens().lock(options));
    // A resume lock refuses the back action.
    route->setPopGuard([]() { return false; });
    _navigator->push(route);
}

bool QuillvaneApp::requestClose()
{
    return _close->request();
}

bool QuillvaneApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Close:
            if (_closeReleased) {
                break;
            }
            // Ignoring the event keeps the window open, and returning true keeps it from going
            // further. A second attempt while the steps run is held in the same way.
            event->ignore();
            requestClose();
            return true;
        case QEvent::ActivationChange:
            if (_window->isActiveWindow()) {
                _services.relock().onBack();
            } else {
                _services.relock().onAway();
            }
            break;
        case QEvent::WindowStateChange:
            // Just the minimizing is handled here; coming back is left to the activation case
            // above.
            if (_window->isMinimized()) {
                _services.relock().onAway();
            }
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* target = qobject_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // The application's filter also meets the native window object, which the cast to QWidget
        // rules out, and widgets of other windows, which the comparison rules out. Returning true
        // ends the delivery, so a press does not climb to the parents and toggle the theme again.
        if (target != nullptr && _window && target->window() == _window && isThemeChord(*key)) {
            _services.rootState().toggleThemeBrightness();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
