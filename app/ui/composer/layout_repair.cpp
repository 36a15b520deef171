/*
 * Converts mistyped text in the composer and, after a conversion, may point the user to a separate
 * layout fixer. convertSelectionLayout rewrites field and selection and reports which conversion
 * it made. TypomendPromo then decides whether to offer: first the stored time of the last offer,
 * then the cached or freshly asked answer on whether the fixer runs, then the sheet. The question
 * goes out through a function given to the constructor, and typomendRunningOverChannel builds one
 * that asks over a method channel. The answers arrive asynchronously, so the continuations check
 * that the object and the widget still exist before they touch them.
 */
#include "app/ui/composer/layout_repair.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/ui/external_links.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "channels/channel_names.h"
#include "engine/method_channel.h"
#include "mosswick/src/sister_app_promo.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"

#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace Qt::StringLiterals;

} // namespace

// An empty result means there was nothing to convert, and then both the field and the input source
// stay as they were.
std::optional<garnock::KeyboardLayoutConversion> convertSelectionLayout(mosswick::TextFieldController& controller,
                                                                        garnock::LastConversion& last,
                                                                        garnock::KeyboardInputSource& inputSource)
{
    const mosswick::TextEditValue value = controller.value();
    const std::optional<garnock::SelectionConversion> result =
        garnock::convertSelectionLayout(value.text, value.base, value.extent, last);
    if (!result) {
        return std::nullopt;
    }
    // Text and selection go in as one value, because the old offsets need not fit the converted
    // text.
    controller.setValue({result->text, result->base, result->extent});
    inputSource.select(result->conversion.target);
    return result->conversion;
}

TypomendPromo::TypomendPromo(AppFlags& flags, const base::Clock& clock, std::function<QFuture<bool>()> fixerRunning,
                             QObject* parent)
    : QObject(parent), _flags(flags), _clock(clock), _fixerRunning(std::move(fixerRunning))
{}

// The cache is filled when the answer arrives, not when the question goes out. A failed question
// is stored as false as well, so it is not repeated and the promo treats the fixer as not running.
QFuture<bool> TypomendPromo::isInstalled()
{
    if (_installed) {
        return QtFuture::makeReadyFuture(*_installed);
    }
    QPointer<TypomendPromo> self(this);
    return _fixerRunning()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [self](bool running) {
                                                                if (self) {
                                                                    self->_installed = running;
                                                                }
                                                                return running;
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [self](const std::exception& e) {
                      qDebug().noquote() << u"[TypomendPromo] detect failed: "_s + QString::fromUtf8(e.what());
                      if (self) {
                          self->_installed = false;
                      }
                      return false;
                  }));
}

// The time is checked first, so within the interval the program is not asked at all. With a last
// offer at 5,000,000,000 ms, a call at 7,000,000,000 is 2,000,000,000 later and ends here; from
// 7,592,000,000 on it goes further.
QFuture<void> TypomendPromo::maybeOfferAfterConversion(QWidget* context)
{
    const std::int64_t last = _flags.typomendLastOffer();
    const std::int64_t now = _clock.nowMs();
    // A clock set back before the last offer waits until 30 days after it.
    if (now - last < kOfferIntervalMs) {
        return base::readyFuture();
    }
    QPointer<TypomendPromo> self(this);
    QPointer<QWidget> guard(context);
    // The continuation itself returns a future, so the result is unwrapped: the caller's future
    // finishes with the sheet's flow, not when the sheet opens.
    return isInstalled()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [self, guard, now](bool running) {
                                                                // A running fixer leaves the stored time unchanged,
                                                                // since no offer was made.
                                                                if (!self || running) {
                                                                    return base::readyFuture();
                                                                }
                                                                // The time is stored before the sheet opens, so a
                                                                // sheet the user dismisses also starts a new
                                                                // interval.
                                                                self->_flags.setTypomendLastOffer(now);
                                                                return guard ? showPromoSheet(guard) : base::readyFuture();
                                                            }))
        .unwrap();
}

QFuture<void> TypomendPromo::showPromoSheet(QWidget* context)
{
    const auto texts = l10n(context);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* logo = new QLabel;
    logo->setObjectName(u"typomend_logo"_s);
    // The logo is scaled to device pixels and then fitted into 56 logical ones, which keeps it
    // sharp: at a ratio of 2 the pixmap is at most 112 pixels wide and high.
    logo->setPixmap(QPixmap(mosswick::sisterAppLogoPath(mosswick::SisterApp::typomend))
                        .scaled(56 * context->devicePixelRatio(), 56 * context->devicePixelRatio(), Qt::KeepAspectRatio,
                                Qt::SmoothTransformation));
    logo->setFixedSize(56, 56);
    logo->setScaledContents(true);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* message = new mosswick::TextView(texts->typomendPromoMessage());
    message->setObjectName(u"typomend_message"_s);
    message->setStyleProvider(
        [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyLarge.withSize(16).withWeight(400); });
    column->addWidget(message);
    mosswick::ConfirmSheetOptions options;
    options.title = u"Typomend"_s;
    options.content = content;
    QPointer<QWidget> guard(context);
    return mosswick::showAppConfirmBottomSheet(context, texts->closeLabel(), texts->typomendOpenSite(), options)
        .then(base::continuationContext(),
              base::whileAlive(context,
                               [guard](const std::optional<bool>& confirmed) {
                                   // A sheet closed without an answer gives an empty value, which
                                   // counts as a refusal.
                                   if (guard && confirmed.value_or(false)) {
                                       return openLinkExternally(
                                           guard, mosswick::sisterAppWebAddress(mosswick::SisterApp::typomend));
                                   }
                                   return base::readyFuture();
                               }))
        .unwrap();
}

std::function<QFuture<bool>()> typomendRunningOverChannel(engine::Messenger& messenger)
{
    // The messenger is captured by reference, so it must outlive the returned function.
    return [&messenger]() {
        // The channel stays until its answer came.
        auto channel = std::make_shared<engine::MethodChannel>(messenger, channels::kSystemInfo);
        return channel->invoke(channels::system_info::kIsTypomendInstalled).then([channel](const engine::MethodResponse& response) {
            // An exception thrown here makes the future fail, and isInstalled turns that into
            // false.
            if (response.kind() == engine::MethodResponse::Kind::Error) {
                throw base::Error(response.errorCode() + u": "_s + response.errorMessage());
            }
            const bool* running = response.value().getIf<bool>();
            // A missing value or one of another type gives a null pointer and so false.
            return running && *running;
        });
    };
}

} // namespace app
