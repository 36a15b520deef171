/*
 * Finds out which screen the application starts with and shows it, with a spinner while the answer
 * is awaited and a retry button when it fails. resolveStartRoute asks the services one after
 * another; StartupGateState runs it, keeps the outcome and emits changed; StartupGate rebuilds its
 * content from that state. The answers come back asynchronously in the application object's
 * thread, when the objects that asked may be gone, so the continuations hold guarded pointers.
 */
#include "app/ui/startup_gate.h"

#include "app/generated/localizations_scope.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_switch.h"
#include "app/services/secure_store.h"
#include "app/ui/root_screens.h"
#include "app/utils/error_text.h"

#include "base/errors.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace app {

namespace {

constexpr double kSpinnerDiameter = 36;
constexpr double kSpinnerStroke = 4;

// A column centred in the frame.
QWidget* centred(const std::vector<QWidget*>& children)
{
    // Has no parent yet: the caller has to hand it to an owner. Adding the children to the layout
    // makes them children of this widget.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    // This stretch and the equal one after the children share the spare height, which keeps the
    // column in the middle.
    layout->addStretch();
    for (QWidget* child : children) {
        layout->addWidget(child, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return body;
}

} // namespace

QString startRouteName(StartRoute route)
{
    switch (route) {
    case StartRoute::welcome:
        return QStringLiteral("welcome");
    case StartRoute::pinSetup:
        return QStringLiteral("pinSetup");
    case StartRoute::lock:
        return QStringLiteral("lock");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QFuture<StartRoute> resolveStartRoute(ProfileSwitch& profiles, PinVerifier& pins, SecureStore& store)
{
    // The references may no longer be valid when an answer arrives; a QPointer turns null once its
    // object is destroyed.
    QPointer<SecureStore> guardedStore(&store);
    QPointer<PinVerifier> guardedPins(&pins);
    QObject* app = QCoreApplication::instance(); // outlives the services
    // The first step passes on an optional: a value is final, an empty one means that a PIN exists
    // and the last step still has to run. Not onboarded thus ends as welcome, and onboarded
    // without a PIN as pinSetup. The steps return futures themselves, so unwrap flattens them
    // before the next step. An exception in any step skips the later ones and ends up in the
    // returned future.
    return profiles.isOnboarded()
        .then(app,
              [guardedPins](bool onboarded) -> QFuture<std::optional<StartRoute>> {
                  if (!onboarded) {
                      return QtFuture::makeReadyFuture(std::optional<StartRoute>(StartRoute::welcome));
                  }
                  if (!guardedPins) {
                      throw base::Error(QStringLiteral("The application is closing"));
                  }
                  return guardedPins->hasPin().then([](bool hasPin) {
                      return hasPin ? std::optional<StartRoute>() : std::optional<StartRoute>(StartRoute::pinSetup);
                  });
              })
        .unwrap()
        .then(app,
              [guardedStore](const std::optional<StartRoute>& decided) -> QFuture<StartRoute> {
                  if (decided) {
                      return QtFuture::makeReadyFuture(*decided);
                  }
                  if (!guardedStore) {
                      throw base::Error(QStringLiteral("The application is closing"));
                  }
                  // The lock route is given out only after this call has finished. If it fails,
                  // the whole resolution fails with it and the gate shows the error instead of the
                  // lock screen.
                  return guardedStore->dropLegacyDuressPin().then([]() { return StartRoute::lock; });
              })
        .unwrap();
}

// ---------------------------------------------------------------- state

StartupGateState::StartupGateState(ProfileSwitch& profiles, PinVerifier& pins, SecureStore& store, QObject* parent)
    : QObject(parent), _profiles(profiles), _pins(pins), _store(store)
{}

void StartupGateState::resolve()
{
    // One run at a time, and none after a decision: a decided route is final for this object.
    if (_running || _status == Status::decided) {
        return;
    }
    _running = true;
    _status = Status::waiting;
    _failure.clear();
    // Stamps this run, so that an answer carrying another number is dropped when it arrives.
    const std::uint64_t generation = ++_generation;
    // Sent before the services are asked, so that the view can replace a failed screen with the
    // spinner first.
    emit changed();
    QPointer<StartupGateState> self(this);
    // The continuation takes the future rather than its value, because a continuation that takes
    // the value would not be called after a failure.
    resolveStartRoute(_profiles, _pins, _store)
        .then(QCoreApplication::instance(), [self, generation](QFuture<StartRoute> settled) {
            if (!self || generation != self->_generation) {
                return;
            }
            self->_running = false;
            try {
                // Rethrows whatever a step threw. The status is then still waiting, and the catch
                // block turns it into failed.
                self->_route = settled.result();
                self->_status = Status::decided;
                qDebug().noquote() << QString(kGateDecidedLine + startRouteName(*self->_route));
            } catch (...) {
                self->_failure = errorText(std::current_exception());
                self->_status = Status::failed;
                qDebug().noquote() << QString(kGateFailedLine + self->_failure);
            }
            // Comes after the fields are set, since the view reads status, route and failure while
            // handling the signal.
            emit self->changed();
        });
}

void StartupGateState::retry()
{
    // The first press moves the status to waiting, so a quick second press does nothing.
    if (_status == Status::failed) {
        resolve();
    }
}

// ---------------------------------------------------------------- view

StartupGate::StartupGate(StartupGateState* state, RootScreens& screens, QWidget* parent)
    : QWidget(parent), _state(state), _screens(screens)
{
    setObjectName(QStringLiteral("StartupGate"));
    // The gate takes ownership: the state is destroyed with it, and an answer that comes later
    // finds its guarded pointer null.
    _state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(_state, &StartupGateState::changed, this, &StartupGate::rebuild);
    // Shows the initial state, for which no signal has been sent.
    rebuild();
    // Decided once the gate stands in its place: the stores may answer at once,
    // and the answer's texts come from the catalogue above it.
    QMetaObject::invokeMethod(_state, &StartupGateState::resolve, Qt::QueuedConnection);
}

void StartupGate::rebuild()
{
    QWidget* next = nullptr;
    switch (_state->status()) {
    case StartupGateState::Status::waiting: {
        // The first resolve reports waiting although the constructor has already built the
        // spinner; returning here keeps that widget. The object name is the record of which state
        // the content shows.
        if (_content && _content->objectName() == QLatin1String("startupWaiting")) {
            return;
        }
        auto* spinner = new mosswick::CircularSpinner(kSpinnerDiameter, kSpinnerStroke);
        spinner->setColor(QColor::fromRgba(mosswick::AppColors::primary));
        next = new mosswick::AuthScaffold({.body = centred({spinner}), .background = new mosswick::MatrixWallpaper});
        next->setObjectName(QStringLiteral("startupWaiting"));
        break;
    }
    case StartupGateState::Status::failed: {
        const std::shared_ptr<const AppLocalizations> texts = l10n(this);
        auto* message = new mosswick::TextView(texts->storageAccessError(_state->failure()));
        message->setObjectName(QStringLiteral("storageAccessError"));
        message->setAlignment(Qt::AlignCenter);
        auto* retry = new mosswick::PrimaryButton(texts->retry());
        retry->setObjectName(QStringLiteral("retry"));
        retry->setExpand(false);
        // Guards the handler, which is stored in the button and not tied to the state's lifetime.
        QPointer<StartupGateState> state(_state);
        retry->setOnPressed([state]() {
            if (state) {
                state->retry();
            }
        });
        next = new mosswick::AuthScaffold(
            {.body = centred({message, retry}), .background = new mosswick::MatrixWallpaper});
        next->setObjectName(QStringLiteral("startupFailed"));
        break;
    }
    case StartupGateState::Status::decided: {
        if (_content && _content->objectName() == QLatin1String("startupDecided")) {
            return; // the decision is not repeated while its screen shows
        }
        QWidget* screen = nullptr;
        // The route is set here, because resolve stores it before it changes the status to
        // decided.
        switch (*_state->route()) {
        case StartRoute::welcome:
            screen = _screens.welcome();
            break;
        case StartRoute::pinSetup:
            screen = _screens.pinSetup(false);
            break;
        case StartRoute::lock:
            screen = _screens.lock(LockScreenOptions{});
            break;
        }
        next = new mosswick::AuthFlowHost(screen);
        next->setObjectName(QStringLiteral("startupDecided"));
        break;
    }
    }
    // A press on retry can lead straight through resolve and changed to this point while the
    // button's handler is still running. The old content is therefore deleted later, from the
    // event loop, and hidden now so that it takes no room in the layout beside its successor.
    if (_content) {
        _content->deleteLater();
        _content->hide();
    }
    _content = next;
    // Also makes the gate the parent, and so the owner, of the new content.
    layout()->addWidget(next);
}

} // namespace app
