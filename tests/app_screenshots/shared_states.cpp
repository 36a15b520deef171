// The shared sheets and helpers: error, notice and yes/no sheets, the question
// before another person's link, the bar buttons with the overflow menu and the
// selection bar, the restore offer, and the file task sheet running, failed and
// being cancelled.
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/services/app_flags.h"
#include "app/ui/app_images.h"
#include "app/ui/app_icons.h"
#include "app/ui/external_links.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/restore_offer_empty_state.h"
#include "app/ui/screen_bar_actions.h"
#include "app/ui/shared_sheets.h"
#include "tests/app_screenshots/screen_states.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/settings_rows.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPromise>

namespace {

using namespace Qt::StringLiterals;

// A tab screen's bar with its buttons over a few rows, for the sheets to open over.
void tabPage(qvshots::Stage& stage)
{
    // Sheets in this file open over this page, so it holds nothing that changes between runs:
    // three rows with fixed names and one shared subtitle.
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    mosswick::AppScreenBarOptions bar;
    // The callbacks are empty functions, so pressing a bar button during a state runs nothing
    // here.
    bar.actions = app::screenBarActions(w, [] {}, {[] {}, [] {}});
    stage.page()->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(texts->tabVault(), bar)));
    for (const QString& name : {u"Bank"_s, u"Mail"_s, u"Notes"_s}) {
        mosswick::SettingsListRow::Options row;
        row.title = name;
        row.subtitle = u"ann@example.org"_s;
        row.icon = mosswick::icons::key();
        row.chevron = true;
        stage.page()->addWidget(new mosswick::SettingsListRow(row));
    }
    stage.page()->addStretch(1);
}

// Turns pairs of name and state into task rows. Each row is a shared object of its own, so a
// caller can still change one through the returned list before the sheet is shown, as taskFailed
// does with its error text.
app::FileTaskRows rows(std::initializer_list<std::pair<const char16_t*, app::FileTaskState>> entries)
{
    app::FileTaskRows out;
    for (const auto& [name, state] : entries) {
        auto row = std::make_shared<app::FileTaskRow>();
        row->name = QString::fromUtf16(name);
        row->state = state;
        // Size and progress are the same for every row whatever its state, so rows differ by name
        // and state alone. A caller that needs another value has to set it on the returned row.
        row->size = 3'400'000;
        row->progress = 0.4;
        out.push_back(row);
    }
    return out;
}

// The task sheet over the page; `end` decides whether and how the task ends.
void taskSheet(qvshots::Stage& stage, app::FileTaskRows shown, bool ends)
{
    tabPage(stage);
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    // The stage shares ownership of the promise. A QPromise destroyed before it has finished
    // cancels its future, which would end the task under a sheet that is meant to show it running.
    auto promise = std::make_shared<QPromise<void>>();
    stage.keep(promise);
    app::FileTaskSheetOptions o;
    o.workingLabel = texts->encryptingFile();
    o.finishedTitle = [texts](int done, int total) { return texts->encryptedCountOfTotal(done, total); };
    (void)app::runFileTaskSheet(
        w, shown,
        [promise](app::FileTaskControls) {
            // The sheet receives the future of a started promise and so sees a task in progress.
            // The controls are ignored: a request to cancel does not end the promise, and
            // taskCancelling depends on that.
            promise->start();
            return promise->future();
        },
        texts->encryptingFile(), o);
    // Finishing carries no error. A failed task is told by the rows' own states, so their final
    // states must be set before this function is called.
    if (ends) {
        promise->finish();
    }
}

} // namespace

QV_SCREEN_STATE(errorSheet, "error-sheet")
{
    // The page is built first so that the sheet has content beneath it.
    tabPage(stage);
    (void)app::showErrorSheet(stage.window(), app::l10n(stage.window())->linkOpenFailed());
}

QV_SCREEN_STATE(noticeSheet, "notice-sheet")
{
    tabPage(stage);
    (void)app::showNoticeSheet(stage.window(), app::l10n(stage.window())->fileTaskWaiting());
}

QV_SCREEN_STATE(yesNoSheet, "yes-no-sheet")
{
    tabPage(stage);
    app::YesNoOptions o;
    // fromRgba keeps the alpha byte of the constant, while the QColor constructor that takes a
    // QRgb drops it.
    o.confirmColor = QColor::fromRgba(app::kFileTaskDanger);
    (void)app::showYesNoSheet(stage.window(), app::l10n(stage.window())->vaultBatchCancelQuestion(), o);
}

QV_SCREEN_STATE(foreignLinkQuestion, "foreign-link-question")
{
    // Nothing here answers the question, so it is still open when the picture is taken. The link
    // has a long file name and a query, which makes it a demanding text to fit.
    tabPage(stage);
    (void)app::openForeignLink(stage.window(),
                               u"smb://files.example.org/shared/quarterly-report-final-version.pdf?user=ann"_s);
}

QV_SCREEN_STATE(overflowMenu, "overflow-menu")
{
    tabPage(stage);
    QWidget* w = stage.window();
    // Opened from the bar's more button, as a click would.
    for (auto* b : w->findChildren<mosswick::AppIconButton*>()) {
        // The button is recognised by its accessible name in the stage's language. If that text
        // and the bar's part ways, nothing matches and the menu is asked for without a recorded
        // press.
        if (b->accessibleName() == app::l10n(w)->moreActions()) {
            // mapTo converts the button's centre to window coordinates. A 48 by 48 button at (300,
            // 8) has its own centre at (23, 23), which gives (323, 31) in the window. This has to
            // be recorded before the menu is requested below.
            mosswick::KitContext::of(w).recordPointerDown(QPointF(b->mapTo(w, b->rect().center())));
        }
    }
    (void)app::showShellOverflowMenu(w, [] {}, [] {},
                                     {.onAdd = [] {}, .onPaste = [] {}, .onSaveBackup = [] {}, .onCutFolder = [] {},
                                      .onCopyFolder = [] {}, .onRenameFolder = [] {}, .onDeleteFolder = [] {}});
}

QV_SCREEN_STATE(selectionBar, "selection-bar")
{
    QWidget* w = stage.window();
    // The controller is built on the registry and the bar's widgets on the controller, so the
    // stage keeps both beyond the end of this function.
    auto registry = std::make_shared<app::ListSelectionRegistry>();
    auto controller = std::make_shared<app::ListSelectionController>(*registry);
    stage.keep(registry);
    stage.keep(controller);
    // Publishes a selection of two. The bar's title "2" further down is a plain literal that does
    // not follow the controller, so change both together.
    controller->publish(true, false, 2, true);
    const auto texts = app::l10n(w);
    mosswick::AppScreenBarOptions bar;
    bar.leading = app::selectionBarLeading(w, *controller);
    bar.actions = app::selectionBarActions(w, *controller);
    stage.page()->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(u"2"_s, bar)));
    // Nothing is published on this controller, so the second bar shows the state it starts with,
    // matching the literal title "0".
    app::ListSelectionController none(*registry);
    mosswick::AppScreenBarOptions empty;
    empty.leading = app::selectionBarLeading(w, none);
    empty.actions = app::selectionBarActions(w, none); // delete shown, disabled
    stage.page()->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(u"0"_s, empty)));
    stage.page()->addStretch(1);
}

QV_SCREEN_STATE(restoreOffer, "restore-offer")
{
    // Set before the widget is constructed, so it is built with an offer already pending. The
    // options below describe just the ordinary empty chats list.
    stage.flags().setRestoreOfferPending(true);
    const auto texts = app::l10n(stage.window());
    app::RestoreOfferEmptyState::Options o;
    o.icon = mosswick::icons::chat();
    o.title = texts->chatsEmptyTitle();
    o.message = texts->chatsEmptyHint();
    o.actionIcon = mosswick::icons::add();
    o.actionLabel = texts->addContact();
    o.onAction = [] {};
    stage.page()->addWidget(new app::RestoreOfferEmptyState(stage.flags(), o));
}

QV_SCREEN_STATE(appImages, "logo-and-icons")
{
    // Equal stretches on both sides keep the logo centred at its own width. The layouts take over
    // the widgets, so nothing is deleted by hand.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->addStretch(1);
    layout->addWidget(app::appLogo());
    layout->addStretch(1);
    stage.page()->addWidget(row);
    auto* icons = new QWidget;
    auto* iconRow = new QHBoxLayout(icons);
    iconRow->addStretch(1);
    // Outline and filled forms of one icon stand next to each other. With one size and one colour
    // for all five, a difference between them comes from the drawings.
    for (const char16_t* path : {app::kVaultIconOutline, app::kVaultIcon, app::kMessagesIconOutline, app::kMessagesIcon,
                                 app::kDecryptIconOutline}) {
        auto* icon = new app::SvgIcon(QString::fromUtf16(path));
        icon->setIconSize(48);
        icon->setColor(QColor::fromRgba(mosswick::AppColors::primary));
        iconRow->addWidget(icon);
    }
    iconRow->addStretch(1);
    stage.page()->addWidget(icons);
    stage.page()->addStretch(1);
}

QV_SCREEN_STATE(taskRunning, "task-sheet-running")
{
    using S = app::FileTaskState;
    // One row for each of four states. Passing false leaves the promise open, so the sheet stays
    // in its running form.
    taskSheet(stage, rows({{u"contract.pdf", S::done}, {u"holiday-photo.jpg", S::working},
                           {u"cloud-notes.txt", S::downloading}, {u"budget.xlsx", S::waiting}}),
              false);
}

QV_SCREEN_STATE(taskFailed, "task-sheet-failed")
{
    using S = app::FileTaskState;
    auto shown = rows({{u"contract.pdf", S::done}, {u"holiday-photo.jpg", S::failed}, {u"budget.xlsx", S::done}});
    // Index 1 is the failed row of the list above. The error has to be moved along if the rows are
    // reordered.
    shown[1]->error = u"No space left on the disk"_s;
    taskSheet(stage, shown, true);
}

QV_SCREEN_STATE(taskCancelling, "task-sheet-cancelling")
{
    using S = app::FileTaskState;
    taskSheet(stage, rows({{u"contract.pdf", S::done}, {u"holiday-photo.jpg", S::working}, {u"budget.xlsx", S::waiting}}),
              false);
    // Lets the sheet handle its pending events before the button is looked up. If the button is
    // not found, the state silently stays a running sheet.
    QCoreApplication::processEvents();
    if (auto* cancel = stage.window()->findChild<mosswick::SecondaryButton*>(u"fileTaskCancel"_s)) {
        // The clickable part is the button's body. After the click the promise is still
        // unfinished, so the sheet remains in its cancelling form.
        cancel->body()->click();
    }
}
