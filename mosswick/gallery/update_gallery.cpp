// The update sheets, the sync result, the text size sheet, the sister-app
// promotion and the drop hint, each in every variant.
#include "mosswick/gallery/gallery_support.h"
#include "mosswick/src/app_bar_title_spinner.h"
#include "mosswick/src/file_drop_hint_overlay.h"
#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sister_app_promo.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_scale.h"
#include "mosswick/src/update_sheets.h"

#include "base/clock.h"

#include <QPromise>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

namespace mosswick::gallery {

namespace {

using namespace Qt::Literals::StringLiterals;

// Formats a byte count with 1 MB taken as 1048576 bytes, with one decimal below ten and none from
// there on. 1500000 bytes are 1.43 MB and read "1.4 MB", 3000000 read "2.9 MB", and 25000000
// (23.84) read "24 MB". The install sheets get this function to word their amounts.
QString sizeText(qint64 bytes)
{
    const double mb = bytes / 1048576.0;
    return QString::number(mb < 10 ? std::round(mb * 10) / 10 : std::round(mb), 'f', mb < 10 ? 1 : 0) + u" MB"_s;
}

// An installer that stays where the page puts it.
class StillInstaller final : public UpdateInstaller
{
public:
    // The three values fix the state for good: bytes received, the total if it is known, and how
    // the download ended. An empty outcome means it is still running, true that it succeeded,
    // false that it failed.
    StillInstaller(qint64 received, std::optional<qint64> total, std::optional<bool> outcome)
        : _received(received), _total(total), _outcome(outcome)
    {
    }
    QFuture<bool> download() override
    {
        // A known outcome gives a future that is finished before the caller sees it, so the sheet
        // can reach its end state without a real download.
        if (_outcome) {
            return QtFuture::makeReadyFuture(*_outcome);
        }
        // Started but never finished, so the sheet stays in its downloading state. Destroying an
        // unfinished QPromise cancels its future, so the installer has to live until the picture
        // is taken.
        _pending.start();
        return _pending.future();
    }
    void cancel() override {}
    // Reports completion without leaving the process, as the gallery still has pictures to render.
    QFuture<void> installAndExit() override { return QtFuture::makeReadyFuture(); }
    [[nodiscard]] std::optional<double> progress() const override
    {
        // The casts matter, since 1500000 / 3000000 in whole numbers would be 0 instead of 0.5. An
        // unknown total gives no value rather than zero, which keeps "cannot tell" apart from
        // "nothing yet".
        return _total ? std::optional(double(_received) / double(*_total)) : std::nullopt;
    }
    [[nodiscard]] qint64 receivedBytes() const override { return _received; }
    [[nodiscard]] std::optional<qint64> expectedTotal() const override { return _total; }

private:
    qint64 _received;
    std::optional<qint64> _total;
    std::optional<bool> _outcome;
    QPromise<bool> _pending;
};

// The texts are matched by position, so both languages must list them in the same order. The inner
// braces group the texts of the question asked on closing: two titles, then the button that closes
// and the one that stays.
UpdateInstallTexts installTexts(bool rtl)
{
    if (rtl) {
        return {u"به‌روزرسانی موجود است"_s, u"نسخه ۲٫۴"_s,      u"در حال دانلود…"_s, u"در حال آماده‌سازی…"_s,
                u"آماده نصب"_s,            u"دانلود نشد"_s,    u"لغو"_s,             u"نصب و راه‌اندازی دوباره"_s,
                u"باز کردن وب‌سایت"_s,     {u"دانلود متوقف شود؟"_s, u"بدون نصب بسته شود؟"_s, u"بستن"_s, u"ماندن"_s}};
    }
    return {u"Update available"_s, u"Version 2.4 (build 240)"_s, u"Downloading the update…"_s, u"Preparing…"_s,
            u"Ready to install"_s, u"The download failed"_s,     u"Cancel"_s,                  u"Install and restart"_s,
            u"Open the website"_s, {u"Stop the download?"_s, u"Close without installing?"_s, u"Close"_s, u"Keep"_s}};
}

// The tabs carry empty callbacks, as nothing is opened from a picture. The language code picks the
// subtitle, while the app names stay the same in both languages.
QList<AppPromoTab> promoTabs(bool rtl)
{
    const QString code = rtl ? u"fa"_s : u"en"_s;
    return {{SisterApp::typomend, u"Typomend"_s, SisterAppPromo::promoSubtitleFor(SisterApp::typomend, code), [] {}},
            {SisterApp::parluneChat, u"Parlune Chat"_s, SisterAppPromo::promoSubtitleFor(SisterApp::parluneChat, code),
             [] {}},
            {SisterApp::framlet, u"Framlet"_s, SisterAppPromo::promoSubtitleFor(SisterApp::framlet, code), [] {}}};
}

// Serves twice: as a picture of its own, and as the page behind each sheet in renderUpdateGallery.
QWidget* rowsPage(bool rtl)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 16, 0, 16);
    v->addWidget(new UpdateAvailableRow(rtl ? u"به‌روزرسانی موجود است"_s : u"Update available"_s,
                                        rtl ? u"نسخه ۲٫۴ آماده دانلود است"_s : u"Version 2.4 is ready to download"_s, [] {}));
    v->addWidget(new AppPromoLauncherRow(ourAppsTitleFor(rtl ? u"fa"_s : u"en"_s), promoTabs(rtl)));
    auto* drop = new QWidget;
    drop->setMinimumHeight(260);
    auto* under = new QVBoxLayout(drop);
    for (int i = 0; i < 4; ++i) {
        SettingsListRow::Options o;
        o.title = rtl ? u"پیام %1"_s.arg(i + 1) : u"Message %1"_s.arg(i + 1);
        under->addWidget(new SettingsListRow(o));
    }
    // Built after the rows and handed their container instead of being added to its layout, where
    // it would take a place below them rather than cover them.
    new FileDropHintOverlay(rtl ? u"فایل‌ها را اینجا رها کنید"_s : u"Drop files here to send them"_s, drop);
    v->addWidget(drop);
    v->addStretch(1);
    return page;
}

// Titles with the pull spinner beside them: a little, half and fully pulled, and refreshing.
QWidget* pullSpinnerPage(bool rtl)
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(20);
    const struct
    {
        double pull;
        bool busy;
    } states[] = {{4, false}, {40, false}, {80, false}, {0, true}};
    for (const auto& state : states) {
        // Each state needs its own controller, because the spinner beside the title is bound to
        // one by reference and a shared one would show the last value in all four rows.
        auto* controller = new PullToTitleController(base::QtTimerService::instance(), page);
        // Set before the spinner is built, so the spinner finds the state to draw from the start.
        controller->setValue({state.pull, state.busy});
        auto* bar = new QHBoxLayout;
        bar->setSpacing(0);
        auto* title = new QLabel(rtl ? u"گاوصندوق"_s : u"Vault"_s);
        QFont font = title->font();
        // A size in pixels keeps the title independent of the screen's DPI, which a point size
        // would not.
        font.setPixelSize(22);
        title->setFont(font);
        bar->addWidget(title);
        bar->addWidget(new AppBarTitlePullSpinner(*controller), 0, Qt::AlignVCenter);
        bar->addStretch(1);
        v->addLayout(bar);
    }
    v->addStretch(1);
    return page;
}

} // namespace

// Renders two brightnesses, two widths and two directions, so eight variants with two pages and
// seven sheets each: 72 pictures. A failed save does not stop the run; it only turns the result to
// false.
bool renderUpdateGallery(const QString& out)
{
    bool ok = true;
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        for (int width : {360, 900}) {
            for (Qt::LayoutDirection d : {Qt::LeftToRight, Qt::RightToLeft}) {
                const Variant v{b, width, d};
                const bool rtl = d == Qt::RightToLeft;
                const auto file = [&](const QString& name) -> QString {
                    return out + u'/' + name + u'-' + v.suffix() + u".png"_s;
                };
                {
                    Stage s = stageWithPage(v, pullSpinnerPage(rtl), 240);
                    // The save stands before "&& ok" on purpose: the other way round, the first
                    // failure would short-circuit and skip the pictures that follow.
                    ok = save(s.window.get(), file(u"pull-title-spinner"_s)) && ok;
                }
                {
                    Stage s = stageWithPage(v, rowsPage(rtl));
                    ok = save(s.window.get(), file(u"update-promo-drop-rows"_s)) && ok;
                }
                // Pairs a file name with the function that opens the sheet on a window. The second
                // argument collects objects which the sheet uses through a plain pointer and which
                // must therefore outlive the opening function.
                std::vector<std::pair<QString, std::function<void(QWidget*, std::vector<std::shared_ptr<QObject>>&)>>>
                    sheets = {
                        {u"update-offer-sheet"_s,
                         [rtl](QWidget* w, auto&) {
                             (void)showAppUpdateOfferSheet(
                                 w,
                                 rtl ? QStringList{u"همگام‌سازی سریع‌تر"_s, u"رفع اشکال در پیوست‌ها"_s}
                                     : QStringList{u"Faster sync of large vaults"_s,
                                                   u"Attachments open again after a restore"_s,
                                                   u"A clearer lock screen on small windows"_s},
                                 {rtl ? u"به‌روزرسانی موجود است"_s : u"Update available"_s, u"2.4 (240)"_s,
                                  rtl ? u"منتشر شده در ۱ دسامبر"_s : u"Released on 1 December 2026"_s,
                                  rtl ? u"تازه‌ها"_s : u"What's new"_s, rtl ? u"نصب"_s : u"Install"_s});
                         }},
                        {u"update-install-downloading"_s,
                         [rtl](QWidget* w, auto& keep) {
                             // Half way with no outcome: progress is 0.5, and sizeText words the
                             // amounts as "1.4 MB" and "2.9 MB".
                             auto i = std::make_shared<StillInstaller>(1500000, 3000000, std::nullopt);
                             // The sheet receives only i.get(), so without this second owner the
                             // installer would be gone as soon as the function returns.
                             keep.push_back(i);
                             (void)showAppUpdateInstallSheet(w, i.get(), {}, installTexts(rtl), sizeText);
                         }},
                        {u"update-install-ready"_s,
                         [rtl](QWidget* w, auto& keep) {
                             // All bytes are in and the outcome is true, so the download future is
                             // finished with success at once.
                             auto i = std::make_shared<StillInstaller>(3000000, 3000000, true);
                             keep.push_back(i);
                             (void)showAppUpdateInstallSheet(w, i.get(), {}, installTexts(rtl), sizeText);
                         }},
                        {u"update-install-failed"_s,
                         [rtl](QWidget* w, auto& keep) {
                             // With no bytes and no total, progress() has no value, and the false
                             // outcome ends the download as failed.
                             auto i = std::make_shared<StillInstaller>(0, std::nullopt, false);
                             keep.push_back(i);
                             (void)showAppUpdateInstallSheet(w, i.get(), {}, installTexts(rtl), sizeText);
                         }},
                        {u"sync-result-sheet"_s,
                         [rtl](QWidget* w, auto&) {
                             (void)showSyncResultSheet(
                                 w, rtl ? u"بستن"_s : u"Close"_s, rtl ? u"۲ ثانیه"_s : u"Took 2 s"_s, icons::check(),
                                 rtl ? u"نسخه ابری ادغام شد"_s : u"The cloud copy was merged"_s,
                                 {{SyncChange::added, rtl ? u"بانک"_s : u"Bank login"_s, u"ann@example.org"_s, {}},
                                  {SyncChange::updated, rtl ? u"یادداشت"_s : u"Shopping list"_s, std::nullopt, {}},
                                  {SyncChange::deleted, rtl ? u"کارت قدیمی"_s : u"Old card"_s, std::nullopt, {}}},
                                 {rtl ? u"افزوده"_s : u"Added"_s, rtl ? u"به‌روزشده"_s : u"Updated"_s,
                                  rtl ? u"حذف‌شده"_s : u"Deleted"_s});
                         }},
                        {u"text-size-sheet"_s,
                         [rtl](QWidget* w, auto&) {
                             // The options are copied into the builder below, so it does not
                             // depend on this local. The handlers do nothing, which leaves the
                             // scale at 1.15 and the toggle on.
                             TextScaleSheetBody::Options o;
                             o.title = rtl ? u"اندازه متن"_s : u"Text size"_s;
                             o.scale = 1.15;
                             o.onChanged = [](double) {};
                             o.toggleLabel = rtl ? u"اندازه جدا برای گفتگوها"_s : u"A size of its own for chats"_s;
                             o.toggleValue = true;
                             o.onToggleChanged = [](bool) {};
                             (void)showAppBottomSheet(w, [o](QWidget*) { return new TextScaleSheetBody(o); });
                         }},
                        {u"promo-sheet"_s,
                         [rtl](QWidget* w, auto&) {
                             (void)showAppPromoSheet(w, promoTabs(rtl), ourAppsTitleFor(rtl ? u"fa"_s : u"en"_s));
                         }},
                    };
                for (const auto& [name, open] : sheets) {
                    // A fresh window for each sheet, so no sheet is drawn over the one before.
                    Stage s = stageWithPage(v, rowsPage(rtl));
                    std::vector<std::shared_ptr<QObject>> keep;
                    open(s.window.get(), keep);
                    // Runs the events still queued after opening, such as layout requests, so the
                    // picture does not catch the sheet half set up.
                    QCoreApplication::processEvents();
                    ok = save(s.window.get(), file(name)) && ok;
                    // The window goes first while keep still holds the installers. Left to scope
                    // exit, keep would be destroyed before the stage, as it was declared later,
                    // and an open sheet would point to a dead installer.
                    s.window.reset();
                }
            }
        }
    }
    return ok;
}

} // namespace mosswick::gallery
