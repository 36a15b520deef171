/*
 * Runs PIN entry outside the lock screen as chains of futures whose bool tells the pad whether to
 * move on. A completed PIN enters the step machine, which sends it to the guard, to the subclass's
 * check or to the comparison with the first entry, and moves the step before it answers. Outcomes
 * other than success leave through a bundle of callbacks tied to the page's view. Since pages can
 * close while a check is running, continuations hold guarded pointers and test them before they
 * touch the page. The frame and the push helper supply the widgets and the closing result.
 */
#include "app/ui/pin_page.h"

#include "app/generated/localizations_scope.h"
#include "app/services/pin_guard.h"
#include "app/ui/app_images.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/text_view.h"

#include <QDebug>
#include <QPromise>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace app {

namespace {

constexpr int kCardMargin = 16;

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

} // namespace

PinPageRoutes pinPageRoutes(QWidget* view, PinGuard& guard, std::function<QWidget*()> welcome, const QString& tag)
{
    // The callbacks may outlive the page, and this pointer turns null when the view is destroyed.
    // The guard is captured by reference, so it must outlive every copy of the routes.
    QPointer<QWidget> self(view);
    PinPageRoutes routes;
    routes.restartAtWelcome = [self, welcome = std::move(welcome)]() {
        // The view is tested before the welcome factory runs, so no screen is built without a
        // place to go.
        if (self && welcome) {
            mosswick::restartAuthFlow(self, welcome());
        }
    };
    routes.warnLastAttempt = [self, &guard, tag]() {
        guard.maybeWarnLastAttempt(self.data()).onFailed(base::continuationContext(), [tag](const QException& e) {
            logLine(tag + QStringLiteral(" last-attempt warning failed: ") + errorText(e));
            return false;
        });
    };
    routes.showStorageError = [self](const QString& failure) {
        if (self) {
            showErrorSheet(self, l10n(self)->storageAccessError(failure));
        }
    };
    return routes;
}

QFuture<bool> checkCurrentPin(PinGuard& guard, const base::SecretBytes& pin, QPointer<QObject> owner,
                              const PinPageRoutes& routes, const QString& tag)
{
    return guard.attemptPin(pin, false)
        .then(base::continuationContext(),
              [owner, routes](PinAttemptResult result) {
                  // Tested before the result is looked at, so even a wipe is not routed once the
                  // owner is gone.
                  if (!owner) {
                      return false;
                  }
                  switch (result) {
                  case PinAttemptResult::ok:
                  case PinAttemptResult::switched: // never asked for: only the current profile's PIN
                      return true;
                  case PinAttemptResult::wiped:
                      routes.restartAtWelcome();
                      return false;
                  case PinAttemptResult::wrong:
                      break;
                  }
                  routes.warnLastAttempt();
                  return false;
              })
        .onFailed(base::continuationContext(), [owner, routes, tag](const QException& e) {
            // A failing check is no wrong PIN: the guard counted nothing.
            const QString failure = errorText(e);
            // Logged before the owner is tested, so the failure leaves a trace even when the page
            // has closed.
            logLine(tag + QStringLiteral(" PIN check failed: ") + failure);
            if (owner) {
                routes.showStorageError(failure);
            }
            return false;
        });
}

NewPinSteps::NewPinSteps(PinGuard& guard, PinPageRoutes routes, QString tag, QObject* parent)
    : QObject(parent), _guard(guard), _routes(std::move(routes)), _tag(std::move(tag))
{}

void NewPinSteps::goTo(Step step)
{
    // The first entry survives only a move to confirm, so it must be stored before that move. The
    // signal goes out last, when step and entry agree, and also when the step did not change.
    _step = step;
    if (step != Step::confirm) {
        _first.reset();
    }
    emit changed();
}

void NewPinSteps::logFailure(const QString& what, const QException& e) const
{
    logLine(_tag + QLatin1Char(' ') + what + QStringLiteral(" failed: ") + errorText(e));
}

// The step at the time of the call picks the path. Entering the current PIN, then 2580, then 2580
// again runs current, fresh, confirm and ends in saveNewPin; a last entry of 2581 returns to fresh
// instead.
QFuture<bool> NewPinSteps::pinCompleted(const base::SecretBytes& pin)
{
    QPointer<NewPinSteps> self(this);
    switch (_step) {
    case Step::current:
        return checkCurrentPin(_guard, pin, this, _routes, _tag).then(base::continuationContext(), [self](bool ok) {
            if (!ok || !self) {
                return false;
            }
            self->goTo(Step::fresh);
            return true;
        });
    case Step::fresh:
        return checkNewPin(pin)
            .then(base::continuationContext(),
                  [self, pin](bool accepted) {
                      // A refusal leaves the step at fresh with nothing remembered, so the next
                      // entry is checked as a new PIN again.
                      if (!accepted || !self) {
                          return false;
                      }
                      self->_first = pin;
                      self->goTo(Step::confirm);
                      return true;
                  })
            .onFailed(base::continuationContext(), [self](const QException& e) {
                if (self) {
                    self->logFailure(QStringLiteral("new PIN check"), e);
                    self->_routes.showStorageError(errorText(e));
                }
                return false;
            });
    case Step::confirm:
        break;
    }
    return confirmPin(pin);
}

QFuture<bool> NewPinSteps::confirmPin(const base::SecretBytes& pin)
{
    // A missing first entry counts as a mismatch. Going back to fresh forgets the stored PIN, so
    // both entries must be made again.
    if (!_first || !(pin == *_first)) {
        goTo(Step::fresh);
        return QtFuture::makeReadyFuture(false);
    }
    QPointer<NewPinSteps> self(this);
    return saveNewPin(pin)
        .then(base::continuationContext(),
              [self](bool done) {
                  if (self && !done) {
                      self->goTo(Step::fresh);
                  }
                  // The answer of the save is passed on even if this object is gone by then. On
                  // success the step stays at confirm.
                  return done;
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            if (self) {
                self->logFailure(QStringLiteral("saving the PIN"), e);
                self->_routes.showStorageError(errorText(e));
                self->goTo(Step::fresh);
            }
            return false;
        });
}

PinPageFrame::PinPageFrame(const QString& title, QWidget* parent) : QWidget(parent)
{
    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(kCardMargin, 0, kCardMargin, 0);
    _logo = appLogo();
    column->addWidget(_logo, 0, Qt::AlignHCenter);
    _appBar = new mosswick::AppBar(title, {});
    mosswick::PinPadScaffold::Options o;
    o.content = _content;
    o.appBar = _appBar;
    _scaffold = new mosswick::PinPadScaffold(o, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scaffold);
}

void PinPageFrame::setCard(const std::optional<PinPageCard>& card)
{
    // Two absent cards are equal, and two present ones are compared by title and text only; a
    // different object name alone does not rebuild the card.
    const bool same = card.has_value() == _shown.has_value() &&
                      (!card || (card->title == _shown->title && card->text == _shown->text));
    if (same) {
        return;
    }
    _shown = card;
    // The member is cleared before the old card is deleted, so card() never hands out a dangling
    // pointer. Deleting the widget also takes it out of the layout.
    delete std::exchange(_card, nullptr);
    if (card) {
        mosswick::WarningHintCard::Options o;
        o.title = card->title;
        o.text = card->text;
        _card = new mosswick::WarningHintCard(std::move(o));
        _card->setObjectName(card->objectName);
        _content->layout()->addWidget(_card);
    }
    _logo->setVisible(!card);
}

QFuture<bool> pushPinPage(QWidget* context, QWidget* page)
{
    if (context == nullptr) {
        // The page is taken over even when it cannot be shown, so callers must not use it after a
        // null context.
        delete page;
        return QtFuture::makeReadyFuture(false);
    }
    mosswick::Navigator* navigator = mosswick::Navigator::of(context);
    if (navigator == nullptr) {
        navigator = &mosswick::Navigator::rootOf(context);
    }
    // A QPromise can be moved but not copied; sharing it lets the completion callback be copied
    // and keeps the promise alive after this function returns.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto* route = new mosswick::PageRoute(page);
    route->setCompletion([promise](const QVariant& result) {
        // A page closed without a result gives an invalid variant, which counts as false, so the
        // future still finishes.
        promise->addResult(result.isValid() && result.toBool());
        promise->finish();
    });
    navigator->push(route);
    return promise->future();
}

} // namespace app
