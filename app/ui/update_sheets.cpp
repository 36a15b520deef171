/*
 * Builds the texts of the update screens and runs the flows behind them. The offer sheet resolves
 * to whether its action was pressed, and a continuation then goes on to the store, to the install
 * sheet or to the download page. These steps run asynchronously and can outlast the widget they
 * started from, so the continuations hold a QPointer and test it before going on. The services are
 * copied but still refer to the caller's update check, which must outlive both sheets and what
 * follows them.
 */
#include "app/ui/update_sheets.h"

#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/ui/external_links.h"
#include "app/utils/locale_dates.h"
#include "base/guarded_continuation.h"
#include "fenwold/src/store_update.h"
#include "fenwold/src/update_check.h"
#include "mosswick/src/update_sheets.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QPointer>


#include <memory>

namespace app {

namespace {

constexpr QStringView kExe = u".exe";
constexpr QStringView kHttps = u"https";
constexpr QStringView kVersionSeparator = u" · ";
constexpr QStringView kLongDateSkeleton = u"yMMMMd";

CatalogueLocale localeOf(const QWidget* context)
{
    // English stands in when no scope is found for the widget, so callers get a locale in either
    // case.
    if (const LocalizationsScope* scope = LocalizationsScope::find(context)) {
        return scope->locale();
    }
    return CatalogueLocale::fromTag(u"en");
}

// The date of an ISO 8601 date or date-time, a date-time seen in local time.
std::optional<QDate> parseReleaseDate(const QString& text)
{
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid()) {
        return date;
    }
    if (const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs); moment.isValid()) {
        return moment.toLocalTime().date();
    }
    return std::nullopt;
}

// Gives a future that nobody waits for a place to report its failure. `what` is kept as a bare
// pointer until the future finishes, so pass a string literal.
void logUnawaited(QFuture<void> future, const char* what)
{
    (void)future.then(base::continuationContext(), [what](QFuture<void> done) {
        try {
            // The future has already finished here, so this does not block; it rethrows the stored
            // exception for the handler below.
            done.waitForFinished();
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[UpdateSheet] ") + QString::fromLatin1(what) +
                                      QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        }
    });
}

// Starts the update through the store and falls back to opening a link when that fails. Success
// returns from inside the try; a caught exception is logged and falls through to the link. The
// continuation itself returns a future, which unwrap() flattens, so the result completes after the
// fallback too.
QFuture<void> openStoreUpdate(QPointer<QWidget> context, const fenwold::UpdateInfo& info,
                              fenwold::UpdateCheck& check)
{
    return check.openStoreUpdate(info).then(base::continuationContext(), [context, info](QFuture<void> done) {
        try {
            done.waitForFinished();
            return QtFuture::makeReadyFuture();
        } catch (const fenwold::StorePlatformError& e) {
            // This error has a handler of its own so that the log line can carry the code as well
            // as the message.
            qDebug().noquote() << kStoreStartFailedLine + e.code() + QLatin1Char(' ') + e.message();
        } catch (const std::exception& e) {
            qDebug().noquote() << kStoreStartFailedLine + QString::fromUtf8(e.what());
        }
        // The widget may have been destroyed while the store was being asked; with nothing left to
        // open the link from, the flow just ends.
        if (!context) {
            return QtFuture::makeReadyFuture();
        }
        return openLinkExternally(context, info.page.toString(QUrl::FullyEncoded));
    }).unwrap();
}

} // namespace

QString updateLanguageCode(const QWidget* context)
{
    return localeOf(context).languageCode;
}

QString updateVersionText(const QWidget* context, const fenwold::UpdateInfo& info)
{
    // A store update leaves here, so neither the build number nor the beta mark is added to it.
    if (info.store) {
        return info.displayVersion();
    }
    QString text = info.version + QStringLiteral(" (") + QString::number(info.build) + QLatin1Char(')');
    const LocalizationsScope* scope = LocalizationsScope::find(context);
    if (scope && scope->layoutDirection() == Qt::RightToLeft) {
        // A version reads left to right, also inside a right-to-left line.
        text = QChar(0x2066) + text + QChar(0x2069);
    }
    // Added after the isolate is closed, so in a right-to-left line the beta mark follows the
    // line's direction while "1.4.2 (105)" keeps its own.
    if (info.beta) {
        text += kVersionSeparator + l10n(context)->betaLabel();
    }
    return text;
}

QString longDateText(const QDate& date, const QString& localeName)
{
    // Noon keeps the moment away from midnight, which some time zones skip when daylight saving
    // starts. Qt's own long format takes over when the skeleton yields no text.
    return skeletonDateText(QDateTime(date, QTime(12, 0)), localeName, kLongDateSkeleton)
        .value_or(QLocale(localeName).toString(date, QLocale::LongFormat));
}

std::optional<QString> updateReleasedOnText(const QWidget* context, const fenwold::UpdateInfo& info)
{
    if (!info.date) {
        return std::nullopt;
    }
    const std::optional<QDate> date = parseReleaseDate(*info.date);
    const QString text = date ? longDateText(*date, localeOf(context).toString()) : *info.date;
    return l10n(context)->releasedOnLabel(text);
}

bool isInstallableInApp(const fenwold::UpdateInfo& info)
{
    // The path excludes the query, so an address ending in "setup.exe?v=2" still counts.
    return !info.store && info.url && info.url->path().endsWith(kExe);
}

QUrl updateDownloadPage(const fenwold::UpdateCheck& check, const fenwold::UpdateInfo& info,
                        const QString& languageCode)
{
    QUrl page = info.page;
    // A page of any other scheme (a file, a script) is not opened on the manifest's word.
    if (page.scheme().toLower() != kHttps && check.config()) {
        page = check.config()->downloadPageUrl;
    }
    return fenwold::UpdateCheck::buildDownloadPage(page, languageCode);
}

// Texts are gathered before the sheet opens, while the context is known to exist. After it closes,
// the continuation works from its own copies of the update and the services. Because of unwrap()
// the returned future completes after the chosen follow-up step, not when the offer sheet closes.
QFuture<void> showUpdateOfferSheet(QWidget* context, const fenwold::UpdateInfo& info,
                                   const UpdateSheetServices& services)
{
    // Without a context nothing is shown, and the offer is not recorded as seen.
    if (!context) {
        return QtFuture::makeReadyFuture();
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(context);
    // Decided once and captured below, so the label on the button and the step taken after the
    // press cannot differ.
    const bool installable = isInstallableInApp(info);
    mosswick::UpdateOfferTexts offer;
    offer.title = texts->updateAvailableLabel();
    offer.version = updateVersionText(context, info);
    offer.releasedOn = updateReleasedOnText(context, info);
    offer.whatsNew = texts->whatsNewLabel();
    if (info.store) {
        offer.action = texts->updateInStoreAction(fenwold::appStoreKindLabel(*info.store));
    } else {
        offer.action = installable ? texts->updateInstallAction() : texts->downloadLabel();
    }
    const QStringList notes = info.notesFor(updateLanguageCode(context));

    // The parent can be destroyed while the sheet is open; this pointer then turns null where a
    // raw one would dangle.
    QPointer<QWidget> where(context);
    return mosswick::showAppUpdateOfferSheet(context, notes, offer)
        .then(base::continuationContext(),
              [where, info, services, installable](bool pressed) -> QFuture<void> {
                  // Seen either way: the shell does not offer this build again on its own.
                  logUnawaited(services.check.dismissOffer(info), "dismissing the offer");
                  if (!pressed || !where) {
                      return QtFuture::makeReadyFuture();
                  }
                  if (info.store) {
                      return openStoreUpdate(where, info, services.check);
                  }
                  if (installable) {
                      return showUpdateInstallSheet(where, info, services);
                  }
                  return openLinkExternally(
                      where, updateDownloadPage(services.check, info, updateLanguageCode(where))
                                 .toString(QUrl::FullyEncoded));
              })
        .unwrap();
}

QFuture<void> showUpdateInstallSheet(QWidget* context, const fenwold::UpdateInfo& info,
                                     const UpdateSheetServices& services)
{
    if (!context) {
        return QtFuture::makeReadyFuture();
    }
    // Closing the main window runs the application's own close, which ends the program.
    QPointer<QWidget> window(context->window());
    // Ownership moves into a shared_ptr that the last continuation captures. The sheet gets a raw
    // pointer, so the job must not be freed before the sheet has closed. The exit callback tests
    // the window, which may be gone by the time it runs.
    std::shared_ptr<mosswick::UpdateInstaller> installer(services.makeInstaller(info, [window]() {
        if (window) {
            window->close();
        }
        return QtFuture::makeReadyFuture();
    }));

    const std::shared_ptr<const AppLocalizations> t = l10n(context);
    mosswick::UpdateInstallTexts texts;
    texts.title = t->updateAvailableLabel();
    texts.version = updateVersionText(context, info);
    texts.downloading = t->updateDownloadingLabel();
    texts.preparing = t->updatePreparingLabel();
    texts.ready = t->updateInstallReadyLabel();
    texts.downloadFailed = t->updateDownloadFailed();
    texts.cancel = t->cancel();
    texts.installAndRestart = t->updateInstallAndRestart();
    texts.openSite = t->updateOpenSiteAction();
    texts.closeConfirm.closeWhileDownloading = t->updateCloseWhileDownloading();
    texts.closeConfirm.closeWhenReady = t->updateCloseWhenReady();
    texts.closeConfirm.close = t->closeLabel();
    texts.closeConfirm.cancel = t->cancel();

    // The link can be used at any time while the sheet is open, so the update check behind this
    // pointer must live that long. The language is read from the sheet at that moment, not when it
    // was opened.
    fenwold::UpdateCheck* check = &services.check;
    const auto openSite = [check, info](QWidget* sheet) -> QFuture<void> {
        return openLinkExternally(
            sheet, updateDownloadPage(*check, info, updateLanguageCode(sheet)).toString(QUrl::FullyEncoded));
    };
    // Sizes read left to right, also inside a right-to-left progress line.
    const LocalizationsScope* scope = LocalizationsScope::find(context);
    const bool rightToLeft = scope && scope->layoutDirection() == Qt::RightToLeft;
    // Captures just the direction, not the widget, so the formatter stays usable without the
    // context. The direction is therefore fixed when the sheet opens.
    const mosswick::FileSizeFormatter sizes = [rightToLeft](qint64 bytes) {
        return rightToLeft ? QChar(0x2066) + formatFileSize(bytes) + QChar(0x2069) : formatFileSize(bytes);
    };
    // The sheet drives the job; it lives until the sheet has closed.
    return mosswick::showAppUpdateInstallSheet(context, installer.get(), openSite, texts, sizes)
        .then(base::continuationContext(), [installer](QFuture<void> closed) { closed.waitForFinished(); });
}

} // namespace app
