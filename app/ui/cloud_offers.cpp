/*
 * Asks the user about the cloud copy: whether to keep one, on which server, and whether to delete
 * the legacy one. The public functions mostly just start coroutines that show a sheet, wait for
 * its answer and write the outcome to the flags; a choice that turns the copy on then starts the
 * sync service. An own server picked from the offer goes through the same sheet and probe as a
 * direct call of pickCloudServer(). The coroutines take their arguments by value, but the services
 * inside are references, so the window and the sync service are watched through QPointers across
 * the waits.
 */
#include "app/ui/cloud_offers.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/cloud_sync_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/shared_sheets.h"

#include "base/future_coroutine.h"
#include "base/futures.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {

// The danger colour of the destructive confirmations.
constexpr QRgb kDestructiveColor = 0xFFDE3B3B;
constexpr qreal kOfferAddressSize = 12;

QString withScheme(const QString& text)
{
    if (text.startsWith(u"http://") || text.startsWith(u"https://")) {
        return text;
    }
    return QStringLiteral("https://") + text;
}

// Builds the sheet that offer() waits on as an optional int: each button closes it with its
// CloudOfferChoice cast to int. A sheet that goes without a button gives no value, so the caller
// has a fourth outcome to handle besides the three choices.
QWidget* offerSheet(const AppLocalizations& texts, const QString& address)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("cloudOfferSheet"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new mosswick::AppBottomSheetInfoIcon(icons::cloudSync()), 0, Qt::AlignHCenter);
    column->addSpacing(mosswick::kSheetGapIcon);
    auto* title = new mosswick::TextView(texts.cloudCopyOfferTitle());
    title->setObjectName(QStringLiteral("cloudOfferTitle"));
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; });
    column->addWidget(title);
    column->addSpacing(12);
    auto* message = new mosswick::TextView(texts.cloudCopyOfferMessage());
    message->setObjectName(QStringLiteral("cloudOfferMessage"));
    message->setAlignment(Qt::AlignHCenter);
    message->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyLarge; });
    column->addWidget(message);
    column->addSpacing(8);
    auto* server = new mosswick::TextView(address);
    server->setObjectName(QStringLiteral("cloudOfferAddress"));
    // An address keeps its reading order in a right-to-left language too.
    server->setForceLeftToRight(true);
    server->setAlignment(Qt::AlignHCenter);
    server->setStyleProvider([](const QWidget* w) {
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
        return theme.textTheme.bodySmall.withSize(kOfferAddressSize)
            .withColor(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    });
    column->addWidget(server);
    column->addSpacing(mosswick::kSheetGapFooterTop);
    auto* enable = new mosswick::PrimaryButton(texts.cloudCopyOfferEnable());
    enable->setObjectName(QStringLiteral("cloudOfferEnable"));
    enable->setOnPressed([enable]() { mosswick::closeSheetWith(enable, int(CloudOfferChoice::enable)); });
    column->addWidget(enable);
    column->addSpacing(8);
    auto* own = new mosswick::SecondaryButton(texts.cloudCopyOwnServer());
    own->setObjectName(QStringLiteral("cloudOfferOwnServer"));
    own->setOnPressed([own]() { mosswick::closeSheetWith(own, int(CloudOfferChoice::ownServer)); });
    column->addWidget(own);
    column->addSpacing(8);
    auto* later = new mosswick::SecondaryButton(texts.notNow());
    later->setObjectName(QStringLiteral("cloudOfferNotNow"));
    later->setOnPressed([later]() { mosswick::closeSheetWith(later, int(CloudOfferChoice::notNow)); });
    column->addWidget(later);
    column->addSpacing(mosswick::kSheetGapFooterBottom);
    return new mosswick::AppBottomSheetBody(content);
}

// Shows the rename sheet with a confirm step that probes the typed server, and stores the address
// only after the sheet has closed on an accepted one. The confirm callback passes that address to
// the coroutine through `accepted`, which both hold by shared pointer because the callback may run
// later than this frame's current step.
base::Async<bool> pickServer(QPointer<QWidget> context, CloudCopyUiServices services, QString currentUrl)
{
    const auto texts = l10n(context);
    mosswick::RenameSheetOptions options;
    options.hintText = services.builtInEndpoint;
    options.helperText = texts->cloudCopyServerHelper();
    auto accepted = std::make_shared<std::optional<QString>>();
    CloudSyncService* sync = &services.sync;
    QPointer<CloudSyncService> syncGuard(sync);
    // Runs for each confirmed text. It holds only guarded pointers and shared data, since the
    // window or the sync service can go while the probe is under way; without the service the text
    // is refused at once.
    options.confirm = [context, texts, syncGuard, accepted](const QString& text) -> QFuture<bool> {
        if (!syncGuard) {
            return base::readyFuture(false);
        }
        const QString url = withScheme(text);
        return probeCloudServer(texts, *syncGuard, url)
            .then(base::continuationContext(), [context, url, accepted](const std::optional<QString>& refusal) {
                if (refusal) {
                    if (context) {
                        (void)showErrorSheet(context, *refusal);
                    }
                    // `accepted` is not touched on a refusal, so a server that failed its probe
                    // cannot be stored below.
                    return false;
                }
                *accepted = url;
                return true;
            });
    };
    QFuture<std::optional<QString>> asking = mosswick::showRenameSheet(
        context, texts->cloudCopyServer(), currentUrl, texts->cloudCopyServer(), std::move(options));
    const std::optional<QString> closed = co_await base::awaitFuture(asking);
    // Dismissing the sheet gives no `closed` value, and a text that never passed the probe leaves
    // `accepted` empty; in both cases the stored address stays as it was.
    if (!closed || !*accepted || !syncGuard) {
        co_return false;
    }
    // The probed address is stored, not the text in `closed`, because only the former went through
    // withScheme().
    services.flags.cloudCopy().setUrl(**accepted);
    co_return true;
}

// Checks in two steps, the cheap question first: does the server answer as healthy, and does the
// sync service's own probe of it succeed. An empty result means usable; otherwise the text says
// why not. The shared `texts` and the copied `baseUrl` live in the coroutine frame, so the caller
// need not keep them through the waits.
base::Async<std::optional<QString>> probeServer(std::shared_ptr<const AppLocalizations> texts, CloudSyncService* sync,
                                                QString baseUrl)
{
    QFuture<bool> answering = jessamor::CloudStore::healthy(baseUrl, sync->services().timers);
    const bool healthy = co_await base::awaitWhileAlive(sync, answering);
    if (!healthy) {
        // A server that is not healthy ends here with one fixed text, and the second probe is not
        // sent.
        co_return texts->cloudCopyServerUnreachable();
    }
    try {
        co_await base::awaitWhileAlive(sync, sync->probe(baseUrl));
    } catch (const jessamor::CloudStoreException&) {
        // Storage errors get a localized text; whatever else was thrown is described without the
        // localizations by the handler below.
        co_return cloudErrorForUser(*texts, std::current_exception());
    } catch (...) {
        co_return jessamor::describeCloudError(std::current_exception());
    }
    co_return std::nullopt;
}

// Shows the offer and carries out the choice. Enabling stores the switch and starts the sync; an
// own server does the same after a successful pick; "not now" and a dismissed sheet both store the
// copy as off.
base::Async<void> offer(QPointer<QWidget> context, CloudCopyUiServices services)
{
    // Disarmed before the sheet opens, so showCloudCopyOfferIfArmed() does not bring up a second
    // offer while this one waits or after it was answered.
    services.flags.cloudCopy().setOfferArmed(false);
    const auto texts = l10n(context);
    const QString address = services.flags.cloudCopy().url();
    QFuture<std::optional<int>> asking = mosswick::showAppBottomSheet<int>(
        context, [texts, address](QWidget*) { return offerSheet(*texts, address); });
    const std::optional<int> choice = co_await base::awaitFuture(asking);
    // With the window gone nothing is written, so a sheet torn down with its window does not count
    // as a "no".
    if (!context) {
        co_return;
    }
    QPointer<CloudSyncService> sync(&services.sync);
    if (choice == int(CloudOfferChoice::enable)) {
        services.flags.cloudCopy().setEnabled(true);
        services.sync.start();
    } else if (choice == int(CloudOfferChoice::ownServer)) {
        // The current address prefills the server sheet, and pickCloudServer() has already stored
        // the new one when it answers true.
        const bool picked = co_await base::awaitFuture(pickCloudServer(context, services, address));
        if (!context || !sync) {
            co_return;
        }
        if (picked) {
            services.flags.cloudCopy().setEnabled(true);
            services.sync.start();
            mosswick::showAppToast(context, texts->cloudCopyServerConnected());
        } else {
            // Backing out of the server sheet is no decision: the switch stays unwritten and the
            // offer is armed again for a later showCloudCopyOfferIfArmed().
            services.flags.cloudCopy().setOfferArmed(true);
        }
    } else {
        // An empty `choice` equals neither value above and lands here together with notNow.
        // Writing the switch, even as off, makes the copy decided, and a decided copy is not
        // offered again.
        services.flags.cloudCopy().setEnabled(false);
    }
}

// Asks and then retires the legacy copy. `isOffer` changes only the label of the declining button:
// "not now" for an unasked prompt, "cancel" when the user started the deletion.
base::Async<void> legacyDelete(QPointer<QWidget> context, CloudCopyUiServices services, bool isOffer)
{
    const auto texts = l10n(context);
    mosswick::ConfirmSheetOptions options;
    options.title = texts->cloudLegacyDeleteTitle();
    options.message = texts->cloudLegacyDeleteMessage();
    options.confirmColor = QColor::fromRgba(kDestructiveColor);
    QFuture<std::optional<bool>> asking = mosswick::showAppConfirmBottomSheet(
        context, isOffer ? texts->notNow() : texts->cancel(), texts->deleteAction(), std::move(options));
    const std::optional<bool> answer = co_await base::awaitFuture(asking);
    // The answer is optional, so this comparison stops on a plain no as well as on a sheet
    // dismissed without an answer.
    if (answer != true || !context) {
        co_return;
    }
    QPointer<CloudSyncService> sync(&services.sync);
    const CloudSyncResult result = co_await base::awaitFuture(services.sync.retireLegacyCopy());
    // A result that did not run has neither a success nor an error to tell, so it stays silent.
    if (!context || !sync || !result.ran) {
        co_return;
    }
    if (result.error) {
        (void)showErrorSheet(context, cloudErrorForUser(*texts, result.error));
    } else {
        mosswick::showAppToast(context, texts->cloudLegacyDeleted());
    }
}

} // namespace

QFuture<bool> pickCloudServer(QWidget* context, const CloudCopyUiServices& services, const QString& currentUrl)
{
    return pickServer(context, services, currentUrl).future;
}

QFuture<std::optional<QString>> probeCloudServer(std::shared_ptr<const AppLocalizations> texts,
                                                 CloudSyncService& sync, const QString& baseUrl)
{
    return probeServer(std::move(texts), &sync, baseUrl).future;
}

// With no server in the build and none chosen the address is empty, and an undecided copy is still
// not offered.
bool cloudCopyOfferCanShow(const AppFlags& flags)
{
    return !flags.cloudCopy().decided() && !flags.cloudCopy().url().isEmpty();
}

// Three ways out without a sheet: not armed, armed but no longer possible, and no window. Only the
// second clears the arming; a null `context` leaves it set for the next call.
QFuture<void> showCloudCopyOfferIfArmed(QWidget* context, const CloudCopyUiServices& services)
{
    if (!services.flags.cloudCopy().offerArmed()) {
        return base::readyFuture();
    }
    if (!cloudCopyOfferCanShow(services.flags)) {
        services.flags.cloudCopy().setOfferArmed(false);
        return base::readyFuture();
    }
    return context ? showCloudCopyOffer(context, services) : base::readyFuture();
}

QFuture<void> showCloudCopyOffer(QWidget* context, const CloudCopyUiServices& services)
{
    return offer(context, services).future;
}

// Shows at most one prompt per call, and a due offer goes before the notice.
QFuture<void> maybeShowCloudLegacyCopy(QWidget* context, const CloudCopyUiServices& services)
{
    if (services.flags.cloudCopy().legacyOfferDue()) {
        // Marked as offered before the question is asked, so the mark does not depend on how, or
        // whether, the user answers.
        services.flags.cloudCopy().setLegacyOffered();
        return context ? confirmCloudLegacyDelete(context, services, true) : base::readyFuture();
    }
    if (services.flags.cloudCopy().takeLegacyNotice() && context) {
        return showNoticeSheet(context, l10n(context)->cloudLegacyPresentNotice());
    }
    return base::readyFuture();
}

QFuture<void> confirmCloudLegacyDelete(QWidget* context, const CloudCopyUiServices& services, bool offer)
{
    return legacyDelete(context, services, offer).future;
}

} // namespace app
