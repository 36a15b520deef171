// The cloud copy: the data page with its section off, on, after a failed run, in
// the dual mode with the row that deletes the previous copy, and in a build without
// a storage server; the offer to keep a copy; the sheet of what a pull changed.
#include "app/entry/application_services.h"
#include "app/services/app_flags.h"
#include "app/ui/cloud_copy_section.h"
#include "app/ui/cloud_offers.h"
#include "app/ui/cloud_refresh.h"
#include "app/ui/data_screen.h"
#include "app/ui/settings/settings_screen.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app_screenshots/application_stage.h"
#include "tests/app_screenshots/screen_states.h"

#include "tests/support/wait_until.h"

#include <QVBoxLayout>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using qvshots::applicationOf;

// Shows the data page in each look by writing the cloud copy's flags first and opening the page on
// them afterwards, so no real sync runs. Two looks leave the flags alone and differ only in
// whether the build names a storage server; the other three switch the copy on and vary its mode
// and last result. The offer and the merge result skip the page and open their sheets straight
// over the window, the latter from a result built by hand.
enum class CloudLook
{
    off,
    on,
    failed,
    dual,
    noServer,
};

void showDataPage(qvshots::Stage& stage, CloudLook look)
{
    // A build that names no storage server, or the build's own.
    app::ApplicationServices& a = look == CloudLook::noServer ? applicationOf(stage, QString()) : applicationOf(stage);
    app::AppFlags& flags = a.flags();
    // Without this guard the looks for off and for no server would show the section switched on.
    if (look != CloudLook::off && look != CloudLook::noServer) {
        flags.cloudCopy().setEnabled(true);
        flags.cloudCopy().setMode(look == CloudLook::dual ? app::CloudCopyMode::dual : app::CloudCopyMode::sealed);
        // A text records a failed run and nullopt a good one, so the on and dual looks both have a
        // successful last sync.
        flags.cloudCopy().markSync(look == CloudLook::failed ? std::optional(u"quota: storage quota exceeded"_s)
                                                             : std::nullopt);
        if (look == CloudLook::dual) {
            // The dual look has a verified sealed copy and also an error on the sealed side, so
            // both show on one page.
            flags.cloudCopy().setSealedVerified();
            flags.cloudCopy().setSealedError(u"ids-limit: too many storage ids"_s);
        }
    }
    app::DataScreen* screen = qvshots::showDataScreen(stage, a);
    // The row to wait for depends on the look: the storage id is expected only with the copy on,
    // so waiting for it in the other looks would run into the timeout.
    const char* last = look == CloudLook::off || look == CloudLook::noServer ? "cloudCopyServer" : "cloudCopyStorageId";
    (void)qvtest::waitUntil([screen, last]() {
        const auto* row = screen->findChild<QWidget*>(QString::fromLatin1(last));
        // Existing is not enough, as a row can be created before it is shown.
        return row && row->isVisible();
    });
}

} // namespace

QV_SCREEN_STATE(cloudSectionOff, "cloud-section-off")
{
    showDataPage(stage, CloudLook::off);
}

QV_SCREEN_STATE(cloudSectionOn, "cloud-section-on")
{
    showDataPage(stage, CloudLook::on);
}

QV_SCREEN_STATE(cloudSectionFailed, "cloud-section-failed")
{
    showDataPage(stage, CloudLook::failed);
}

QV_SCREEN_STATE(cloudSectionDual, "cloud-section-dual")
{
    showDataPage(stage, CloudLook::dual);
}

QV_SCREEN_STATE(cloudSectionNoServer, "cloud-section-no-server")
{
    showDataPage(stage, CloudLook::noServer);
}

QV_SCREEN_STATE(cloudOffer, "cloud-offer")
{
    app::ApplicationServices& a = applicationOf(stage);
    (void)app::showCloudCopyOffer(stage.window(), a.cloudCopyUiServices());
}

QV_SCREEN_STATE(cloudMergeResult, "cloud-merge-result")
{
    app::ApplicationServices& a = applicationOf(stage);
    app::BackupMergeResult result;
    result.changed = true;
    // One address serves as both the peer and the contact, so the changed conversation carries the
    // name Ann Lee.
    const QString ann = qvtest::bob().address();
    result.items.append(app::PeerMergeItem{.change = app::SyncChange::updated,
                                           .peer = ann,
                                           .contact = app::Contact(ann, u"Ann Lee"_s),
                                           .messages = 3,
                                           .deleted = 1});
    // A fixed instant, 14 November 2023 at 22:13:20 UTC, used for both creation and update so the
    // record does not depend on the day of the run.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // A second item of another kind, so the sheet has an updated conversation as well as an added
    // record to list.
    result.items.append(app::VaultMergeItem{
        app::SyncChange::added,
        app::VaultRecord(
            {.id = u"r1"_s, .kind = u"note"_s, .title = u"Door codes"_s, .createdAt = at, .updatedAt = at})});
    (void)app::showCloudMergeResultSheet(stage.window(), a.secureStore(), result);
}
