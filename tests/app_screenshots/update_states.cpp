// The update sheets: the offer with its notes, a beta and a store update, and the
// install sheet downloading, ready and failed.
#include "app/generated/localizations_scope.h"
#include "app/ui/update_sheets.h"
#include "base/preference_store.h"
#include "fenwold/src/update_check.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/support/temp_dir.h"

#include <QPromise>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using fenwold::UpdateInfo;

// An installer held in one stage of its job.
class PosedInstaller final : public mosswick::UpdateInstaller
{
public:
    // The outcome has three cases: no value keeps the download running, true has it finished and
    // false has it failed.
    explicit PosedInstaller(std::optional<bool> outcome) : _outcome(outcome) {}
    [[nodiscard]] QFuture<bool> download() override
    {
        if (_outcome) {
            // A finished download reports full progress and a failed one reports none. Both return
            // a future that is ready at once, so the sheet moves on without waiting.
            _progress = *_outcome ? std::optional(1.0) : std::nullopt;
            return QtFuture::makeReadyFuture(*_outcome);
        }
        _promise.start();
        return _promise.future(); // never ends: the picture shows the download
    }
    // Does nothing, so a cancel from the sheet leaves the promise unfinished.
    void cancel() override {}
    // Completes at once without installing anything or ending the process that takes the pictures.
    [[nodiscard]] QFuture<void> installAndExit() override { return QtFuture::makeReadyFuture(); }
    [[nodiscard]] std::optional<double> progress() const override { return _progress; }
    // 31,457,280 bytes are 30 MiB and the total of 73,400,320 is 70 MiB.
    [[nodiscard]] qint64 receivedBytes() const override { return 31'457'280; }
    [[nodiscard]] std::optional<qint64> expectedTotal() const override { return 73'400'320; }

private:
    std::optional<bool> _outcome;
    // 30 of 70 MiB, about 0.43. Keep it in step with receivedBytes and expectedTotal, and the
    // total with the size in direct().
    std::optional<double> _progress{31'457'280.0 / 73'400'320.0};
    QPromise<bool> _promise;
};

// A checker over preferences of the picture's own.
struct UpdateStage
{
    // Members are destroyed in reverse order: the checker goes before the preferences it refers
    // to, and these before the directory with their file.
    std::shared_ptr<qvtest::TempDir> dir = std::make_shared<qvtest::TempDir>();
    std::shared_ptr<base::PreferenceStore> prefs;
    std::shared_ptr<fenwold::UpdateCheck> check;
};

UpdateStage updateStage(qvshots::Stage& stage)
{
    UpdateStage s;
    stage.keep(s.dir);
    // The preferences file lies in a fresh temporary directory, so no earlier choice about updates
    // can affect the picture.
    s.prefs = std::make_shared<base::PreferenceStore>(s.dir->filePath(u"prefs.json"_s));
    stage.keep(s.prefs);
    s.check = std::make_shared<fenwold::UpdateCheck>(*s.prefs, base::SystemClock::instance(),
                                                     base::QtTimerService::instance());
    stage.keep(s.check);
    stage.page()->addStretch(1);
    return s;
}

UpdateInfo direct()
{
    UpdateInfo i;
    i.version = u"1.4.2"_s;
    i.build = 105;
    i.page = QUrl(u"https://quillvane.app/download"_s);
    i.url = QUrl(u"https://quillvane.app/dl/Quillvane-1.4.2-105.exe"_s);
    i.size = 73'400'320;
    // 64 characters, the length of a SHA-256 in hexadecimal.
    i.sha256 = QString(64, u'0');
    i.date = u"2025-03-05"_s;
    i.notes = {u"Messages to several contacts are sealed once for all of them"_s,
               u"Faster start with a large vault"_s, u"The lock screen remembers the last profile"_s};
    i.notesByLocale.insert(u"ar"_s, {u"تُختم الرسائل إلى عدة جهات اتصال مرة واحدة"_s, u"بدء أسرع مع خزنة كبيرة"_s});
    return i;
}

void offer(qvshots::Stage& stage, const UpdateInfo& info)
{
    // The local struct ends with this function, but the sheet's reference to the checker stays
    // valid because updateStage gave the stage a share.
    UpdateStage s = updateStage(stage);
    (void)app::showUpdateOfferSheet(stage.window(), info, app::UpdateSheetServices{*s.check, {}});
}

void install(qvshots::Stage& stage, std::optional<bool> outcome)
{
    UpdateStage s = updateStage(stage);
    // The factory ignores the update and the exit callback. It captures the outcome by value, as
    // the sheet may call it after this function has returned.
    app::UpdateSheetServices services{*s.check, [outcome](const UpdateInfo&, std::function<QFuture<void>()>) {
                                          return std::make_unique<PosedInstaller>(outcome);
                                      }};
    (void)app::showUpdateInstallSheet(stage.window(), direct(), services);
}

} // namespace

QV_SCREEN_STATE(updateOfferNotes, "update-offer-notes")
{
    offer(stage, direct());
}

QV_SCREEN_STATE(updateOfferBeta, "update-offer-beta")
{
    UpdateInfo beta = direct();
    beta.version = u"1.5.0-beta.2"_s;
    beta.build = 110;
    beta.beta = true;
    beta.date = u"2025-04-18T09:30:00Z"_s;
    beta.notes = {u"A new look for the vault's one-time codes"_s};
    // The copy still holds the Arabic notes of the stable update, which do not belong to the beta.
    beta.notesByLocale.clear();
    offer(stage, beta);
}

QV_SCREEN_STATE(updateOfferStore, "update-offer-store")
{
    UpdateInfo store;
    store.version = u"1.2.105.0"_s;
    // The number agrees with the version when each later part takes four digits: 1, 0002, 0105 and
    // 0000 joined give 1,000,201,050,000. Change the two together.
    store.build = 1'000'201'050'000;
    store.store = fenwold::AppStoreKind::microsoftStore;
    store.page = QUrl(u"ms-windows-store://pdp/?productid=9NQV1LLVANE0"_s);
    offer(stage, store);
}

QV_SCREEN_STATE(updateInstallDownloading, "update-install-downloading")
{
    // No outcome: the download stays at its 30 of 70 MiB.
    install(stage, std::nullopt);
}

QV_SCREEN_STATE(updateInstallReady, "update-install-ready")
{
    install(stage, true);
}

QV_SCREEN_STATE(updateInstallFailed, "update-install-failed")
{
    install(stage, false);
}
