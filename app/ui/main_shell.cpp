/*
 * Shows the application's four tab pages in one stack, inside an adaptive frame that carries the
 * navigation and the bar. MainShellState decides what is shown: its signals lead to showContent
 * and rebuildChrome, while clicks, keys and dropped files go back to it as calls. The state
 * reaches the window through the port methods at the end. The pages wait for the keys and the
 * frame waits for the first show with a localization scope; either may come first, so the methods
 * between them cope with a missing page or frame.
 */
#include "app/ui/main_shell.h"

#include "app/generated/localizations_scope.h"
#include "app/services/bring_window_front.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/screen_bar_actions.h"
#include "app/ui/shared_sheets.h"

#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr QRgb kBrandBlue = 0xFF326AFB;
constexpr QRgb kBadgeColor = 0xFFDE3B3B;
constexpr QRgb kDangerColor = 0xFFDE3B3B;

const char* pageName(ShellTab tab)
{
    switch (tab) {
    case ShellTab::profile:
        return "ProfileScreen";
    case ShellTab::vault:
        return "VaultScreen";
    case ShellTab::chats:
        return "ChatsScreen";
    case ShellTab::settings:
        return "SettingsScreen";
    }
    return "";
}

QString tabLabel(const AppLocalizations& texts, ShellTab tab)
{
    switch (tab) {
    case ShellTab::profile:
        return texts.tabProfile();
    case ShellTab::vault:
        return texts.tabVault();
    case ShellTab::chats:
        return texts.tabChats();
    case ShellTab::settings:
        return texts.tabSettings();
    }
    return {};
}

// A page no screen has filled yet: empty, named as the screen.
QWidget* emptyPage(ShellTab tab)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(pageName(tab)));
    page->setProperty("placeholder", true);
    return page;
}

// The 50 × 30 box of a marked icon, aligned to the icon's bottom centre.
QRectF markerBox(const QRectF& icon)
{
    // A 24 × 24 icon at the origin gives a box from x -13 to 37 and y -6 to 24, so markers may lie
    // outside the icon itself.
    return {icon.center().x() - 25, icon.bottom() - 30, 50, 30};
}

void paintCountBadge(QPainter& p, const QRectF& icon, int count)
{
    // 99 is still written out; 100 and above become "99+".
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    QFont font = p.font();
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double h = 16;
    // Never narrower than it is high: a 6 pixel digit gives 16, a circle, while an 18 pixel text
    // gives 28, a pill. The right edge is fixed, so a longer text grows to the left.
    const double w = std::max(h, metrics.horizontalAdvance(text) + 10);
    const QRectF box = markerBox(icon);
    const QRectF badge(box.right() - w, box.top(), w, h);
    QPainterPath path;
    path.addRoundedRect(badge, h / 2, h / 2);
    p.fillPath(path, QColor::fromRgba(kBadgeColor));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
}

void paintDot(QPainter& p, const QRectF& icon)
{
    const QRectF box = markerBox(icon);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kBadgeColor));
    // With the box's right edge at 37 and its top at -6, the dot covers x 21 to 29 and y -4 to 4.
    p.drawEllipse(QRectF(box.right() - 8 - 8, box.top() + 2, 8, 8));
}

bool isTextField(const QWidget* focus)
{
    // A cast of null gives null, so having no focus widget counts as not being in a text field.
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
           qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
}

} // namespace

MainShell::MainShell(MainShellServices services, ShellHooks hooks, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainShell"));
    _state = new MainShellState(services, std::move(hooks), this);

    _content = new QStackedWidget;
    _content->setObjectName(QStringLiteral("shellContent"));
    // The content holds the focus at first, not the first destination.
    _content->setFocusPolicy(Qt::ClickFocus);
    _waiting = new QWidget;
    _waiting->setObjectName(QStringLiteral("shellLoading"));
    auto* waitingLayout = new QVBoxLayout(_waiting);
    auto* spinner = new mosswick::CircularSpinner(36, 3);
    spinner->setColor(QColor::fromRgba(kBrandBlue));
    waitingLayout->addStretch();
    waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    waitingLayout->addStretch();
    // The first widget added to a stack becomes its current one, so the spinner shows until
    // showContent picks a page.
    _content->addWidget(_waiting);
    _drop = new FileDropTarget(
        services.lock, _content, [this](const FileDropDetails& details) { _state->onFilesDropped(details.paths()); },
        QString());
    // Off until updateDrop has a frame and with it the texts for the hint, which is empty until
    // then.
    _drop->setDropEnabled(false);

    // The pages come first: showContent looks them up and would find nothing to show.
    connect(_state, &MainShellState::keysChanged, this, [this]() {
        makePages();
        showContent();
        rebuildChrome();
    });
    // A tab change alone only moves the page, the drop hint and the marked destination; the bar is
    // rebuilt on the state's changed signal.
    connect(_state, &MainShellState::tabChanged, this, [this]() {
        showContent();
        if (_frame) {
            updateDrop();
            _frame->setCurrentIndex(static_cast<int>(_state->shownTab()));
        }
    });
    connect(_state, &MainShellState::changed, this, &MainShell::rebuildChrome);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, _state, &MainShellState::onLifecycle);
    // Installed on the application so that chords work whichever widget of the window has the
    // focus; eventFilter sorts out the events that are not for this shell.
    qApp->installEventFilter(this);
    // Hands the shell over as the state's port. It comes after the connections, so that a signal
    // emitted during the start is not missed.
    _state->start(*this);
}

MainShell::~MainShell()
{
    qApp->removeEventFilter(this);
    // The popup's page is built on the state's parts as well, so it has to close while the state
    // still exists.
    closeProfilePopup();
    _state->detach();
    // The pages bind to the state's selections and hooks: they go before it does,
    // and the body goes with the shell even while no frame holds it yet.
    delete _drop;
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QWidget* MainShell::page(ShellTab tab) const
{
    const auto index = static_cast<size_t>(tab);
    // Null until makePages has run; showContent then leaves the stack as it is.
    return index < _pages.size() ? _pages[index] : nullptr;
}

void MainShell::makePages()
{
    // The pages are made once and then kept: a later keysChanged or a new language does not make
    // them again.
    if (!_state->keys() || !_pages.empty()) {
        return;
    }
    const ShellHooks& hooks = _state->hooks();
    const ShellPageParts parts{*_state, *_state->keys()};
    // page() uses the tab's enum value as the index into _pages, so kShellTabs has to list the
    // tabs in enum order.
    for (const ShellTab tab : kShellTabs) {
        QWidget* page = nullptr;
        switch (tab) {
        case ShellTab::profile:
            page = hooks.profileScreen(parts, false);
            break;
        case ShellTab::vault:
            page = hooks.vaultScreen(parts);
            break;
        case ShellTab::chats:
            page = hooks.chatsScreen(parts);
            break;
        case ShellTab::settings:
            page = hooks.settingsScreen(parts);
            break;
        }
        // A hook may give no page. The placeholder still takes the slot, otherwise the pages after
        // it would move down by one index and answer for the wrong tab.
        if (page == nullptr) {
            page = emptyPage(tab);
        }
        _pages.push_back(page);
        _content->addWidget(page);
    }
}

void MainShell::showContent()
{
    if (!_state->keys()) {
        // The error text needs the localization scope, which is known to be there once a frame
        // exists. An error that comes earlier is shown by buildFrame, which ends by calling this
        // method.
        if (const std::optional<QString>& error = _state->keyLoadError(); error && _frame) {
            auto* text = new mosswick::TextView(l10n(this)->keysLoadError(*error));
            text->setObjectName(QStringLiteral("keysLoadError"));
            text->setAlignment(Qt::AlignCenter);
            QLayout* layout = _waiting->layout();
            // Clears the spinner or an earlier error text. takeAt hands over the item but not its
            // widget, so both are deleted; for a stretch the widget is null and that delete does
            // nothing.
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            auto* box = static_cast<QVBoxLayout*>(layout);
            box->addStretch();
            box->addWidget(text);
            box->addStretch();
        }
        _content->setCurrentWidget(_waiting);
        return;
    }
    if (QWidget* shown = page(_state->shownTab())) {
        const QWidget* focus = QApplication::focusWidget();
        // Read before the switch, because hiding the old page moves the focus away and the answer
        // would be lost.
        const bool focusInContent = focus && (focus == _content || _content->isAncestorOf(focus));
        _content->setCurrentWidget(shown);
        // The stack hands a focus it held to the next widget in the chain (a destination): keep it here.
        if (focusInContent && !_content->isAncestorOf(QApplication::focusWidget())) {
            _content->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MainShell::buildFrame()
{
    // Runs at the first show and again for each new language. Only the frame is replaced; the drop
    // target with the stack and its pages is carried over, so the screens keep their state.
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    mosswick::AdaptiveShellOptions o;
    o.currentIndex = static_cast<int>(_state->shownTab());
    o.onDestinationSelected = [this](int index) { _state->selectTab(static_cast<ShellTab>(index)); };
    o.body = _drop;
    o.backgroundColor = {};
    // The painters below belong to the frame's options and may be called at any repaint, so they
    // check that the state is still there.
    QPointer<MainShellState> state(_state);
    // The frame reports a destination by its index, which is cast straight to ShellTab, so this
    // order must match both the enum and kShellTabs.
    o.destinations = {
        {mosswick::icons::person(), mosswick::icons::person(), texts->tabProfile(), {}},
        {svgAssetIcon(QString::fromUtf16(kVaultIconOutline)),
         svgAssetIcon(QString::fromUtf16(kVaultIcon)),
         texts->tabVault(),
         {}},
        {svgAssetIcon(QString::fromUtf16(kMessagesIconOutline)), svgAssetIcon(QString::fromUtf16(kMessagesIcon)),
         texts->tabChats(),
         [state](QPainter& p, const QRectF& icon, bool) {
             // Read at paint time instead of being captured here, so the badge follows the count
             // without a new frame.
             if (state && state->unreadCount() > 0) {
                 paintCountBadge(p, icon, state->unreadCount());
             }
         }},
        {mosswick::icons::settings(), mosswick::icons::settings(), texts->tabSettings(),
         [state](QPainter& p, const QRectF& icon, bool) {
             if (state && (state->updateAvailable() || state->backupNeedsAttention())) {
                 paintDot(p, icon);
             }
         }},
    };
    mosswick::AdaptiveShell* old = _frame;
    // Deleting a widget deletes its children, so without this step the pages would go with the old
    // frame.
    if (old) {
        _drop->setParent(nullptr); // the body moves to the new frame
    }
    // The bar starts hidden because its content is not known yet; rebuildChrome below sets the
    // real value.
    o.hideAppBar = true;
    _frame = new mosswick::AdaptiveShell(std::move(o), this);
    _frame->setObjectName(QStringLiteral("shellFrame"));
    delete old;
    // Null on the first build only. Later builds reuse the layout, from which the deleted old
    // frame has already dropped out.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (layout == nullptr) {
        layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(_frame);
    _frame->show();
    // The state has to know the layout before rebuildChrome asks it for the bar.
    _wide = wide();
    _state->layoutSeen(*_wide);
    rebuildChrome();
    showContent();
    // A text field in use, such as one on a page that was carried over, keeps the focus.
    if (!isTextField(QApplication::focusWidget())) {
        _content->setFocus(Qt::OtherFocusReason);
    }
}

void MainShell::updateDrop()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    _drop->setHint(_state->shownTab() == ShellTab::vault ? texts->dropVaultHint() : texts->dropFileHint());
    _drop->setDropEnabled(_state->bar().dropEnabled);
}

void MainShell::rebuildChrome()
{
    // Signals can arrive before the first show. Nothing is lost by leaving here, since buildFrame
    // calls this method when the frame exists.
    if (!_frame) {
        return;
    }
    updateDrop();
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    // One snapshot decides the whole chrome. The options are filled from scratch on each call and
    // handed over in a single setChrome, so nothing of the former bar has to be undone.
    const ShellBar bar = _state->bar();
    const ShellHooks& hooks = _state->hooks();
    // Null when no list is in selection mode; the count then reads 0 and the selection's leading
    // button and actions are left out.
    ListSelectionController* selection = bar.selection == ShellSelection::chats   ? &_state->chatsSelection()
                                         : bar.selection == ShellSelection::vault ? &_state->vaultSelection()
                                                                                  : nullptr;
    mosswick::AdaptiveShellOptions o;
    switch (bar.title) {
    case ShellBarTitle::selectedCount:
        o.title = texts->selectedCount(selection ? selection->count() : 0);
        break;
    case ShellBarTitle::vaultTitle:
        o.title = hooks.vault.barTitle();
        if (o.title.isEmpty()) {
            o.title = texts->tabVault();
        }
        break;
    case ShellBarTitle::tabLabel:
        o.title = tabLabel(*texts, bar.shownTab);
        break;
    }
    // Made before the title widgets because the vault path takes the spinner into its own row.
    if (bar.pullSpinner && hooks.cloudPullSpinner) {
        o.titleTrailing = hooks.cloudPullSpinner(_state->pull());
    }
    if (bar.titleComponent == ShellBarTitleComponent::searchField) {
        mosswick::AppBarSearchField::Options search;
        search.hint = texts->vaultSearchHint();
        search.clearLabel = mosswick::KitContext::of(this).toolkitTexts().dismiss;
        auto* field = new mosswick::AppBarSearchField(search);
        field->setObjectName(QStringLiteral("vaultSearchField"));
        // The field is a new widget after each rebuild, so the vault has to be bound to its line
        // edit each time.
        hooks.vault.bindSearchField(field->lineEdit());
        o.titleWidget = field;
        o.centerTitle = false;
    } else if (bar.titleComponent == ShellBarTitleComponent::vaultPath && hooks.vault.barPath) {
        o.titleWidget = hooks.vault.barPath(o.titleTrailing);
        // The path has been given the spinner; leaving it here too would place one widget in two
        // spots.
        o.titleTrailing = nullptr;
        o.centerTitle = false;
    }
    if (bar.leading == ShellBarLeading::selection && selection) {
        o.leading = selectionBarLeading(this, *selection);
    } else if (bar.leading == ShellBarLeading::back) {
        auto* back = new mosswick::AppIconButton(mosswick::icons::arrowBack(),
                                                 mosswick::KitContext::of(this).toolkitTexts().back,
                                                 [this]() { _state->hooks().vault.up(); });
        back->setObjectName(QStringLiteral("shellBack"));
        o.leading = back;
    }
    // The bar's callbacks are kept by widgets and menus, so they hold the shell weakly and do
    // nothing once it is gone.
    QPointer<MainShell> self(this);
    const auto scan = [self]() {
        if (self) {
            self->_state->scan();
        }
    };
    ScreenBarCallbacks callbacks;
    if (bar.search) {
        callbacks.onSearch = [self]() {
            if (self) {
                self->_state->search();
            }
        };
    }
    if (bar.overflow) {
        // Captured by value: the menu acts on the list of the tab this bar was built for.
        const bool onVault = bar.shownTab == ShellTab::vault;
        callbacks.onOverflow = [self, onVault]() {
            if (!self) {
                return;
            }
            MainShellState& state = *self->_state;
            ListSelectionController& list = onVault ? state.vaultSelection() : state.chatsSelection();
            std::function<void()> select;
            // Stays an empty function for an empty list, so that selection mode cannot be entered
            // with nothing to select.
            if (list.hasItems()) {
                select = [&list]() { list.enter(); };
            }
            ShellOverflowCallbacks menu;
            menu.onSaveBackup = [&state]() { state.saveBackup(); };
            // The folder entries act on the folder that is open, so they are set only inside one;
            // at the vault's top level and on other tabs they stay empty.
            if (onVault && state.hooks().vault.inFolder()) {
                menu.onCutFolder = [&state]() { state.cutFolder(); };
                menu.onCopyFolder = [&state]() { state.copyFolder(); };
                menu.onRenameFolder = [&state]() { state.hooks().vault.renameFolder(); };
                menu.onDeleteFolder = [&state]() { state.hooks().vault.deleteFolder(); };
            }
            (void)showShellOverflowMenu(
                self, [&state]() { state.refreshFromCloud(); }, select, menu);
        };
    }
    switch (bar.actions) {
    case ShellBarActions::none:
        break;
    case ShellBarActions::selection:
        if (selection) {
            o.actions = selectionBarActions(this, *selection, false);
        }
        break;
    case ShellBarActions::vault:
    // Both cases use the same builder; what differs between tabs is which callbacks were set
    // above.
    case ShellBarActions::other:
        o.actions = screenBarActions(this, scan, callbacks);
        break;
    }
    if (bar.bottom == ShellBarBottom::chatsFilter && hooks.chatsFilterBar) {
        o.bottom = hooks.chatsFilterBar();
    } else if (bar.bottom == ShellBarBottom::vaultSections && hooks.vault.sectionBar) {
        o.bottom = hooks.vault.sectionBar();
    }
    o.hideAppBar = bar.hideBar;
    o.hideNavigation = bar.hideNavigation;
    o.limitWidth = bar.limitWidth;
    _frame->setChrome(std::move(o));
    _frame->setCurrentIndex(static_cast<int>(bar.shownTab));
    const QWidget* focus = QApplication::focusWidget();
    // Replacing the bar can delete the widget that had the focus. The content takes it then, while
    // a focus that is still held elsewhere is left alone.
    if (focus == nullptr || focus == this) {
        _content->setFocus(Qt::OtherFocusReason);
    }
}

void MainShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without a scope the frame is left for a later show. The connection sits in the same branch,
    // so it is made only once, however often the shell is hidden and shown.
    if (!_frame && LocalizationsScope::find(this)) {
        buildFrame();
        if (auto* scope = const_cast<LocalizationsScope*>(LocalizationsScope::find(this))) {
            // A new language rebuilds the frame with its texts; the pages stay.
            connect(scope, &LocalizationsScope::localeChanged, this, &MainShell::buildFrame);
        }
    }
}

void MainShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only a crossing between the narrow and the wide layout matters, and one queued check serves
    // all the resizes that come before it runs.
    if (!_frame || _wide == wide() || _layoutCheckQueued) {
        return;
    }
    // Checked after the frame in which the change was seen.
    _layoutCheckQueued = true;
    // With the shell as its context object, the call is dropped if the shell is destroyed first.
    QTimer::singleShot(0, this, &MainShell::checkLayout);
}

void MainShell::checkLayout()
{
    _layoutCheckQueued = false;
    // Measured again, since the size may have changed back: from wide to narrow and back to wide
    // before the check runs, nothing is rebuilt.
    const bool now = wide();
    if (_wide == now) {
        return;
    }
    _wide = now;
    _state->layoutSeen(now);
    showContent();
    rebuildChrome();
}

bool MainShell::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* target = qobject_cast<QWidget*>(watched);
    // The filter sees the whole application's events. Qt delivers a key to the window object
    // before the widget; the cast drops the first, so one press is not handled at both. Other
    // windows, dialogs among them, and a hidden shell are left out as well.
    if (target == nullptr || target->window() != window() || !isVisible()) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const ShellKey pressed{key->key(), key->modifiers(), key->nativeScanCode(), true};
    const bool inText = isTextField(QApplication::focusWidget());
    if (type == QEvent::ShortcutOverride) {
        // A chord that applies takes the key from the window's shortcuts (Escape).
        if (shellChord(pressed, _state->keyContext(inText)) != ShellChord::none) {
            event->accept();
            return true;
        }
        return false;
    }
    // A handled key goes no further, so the focused widget does not see it.
    return _state->handleKey(pressed, inText) || QWidget::eventFilter(watched, event);
}

// -- The port

bool MainShell::wide()
{
    return mosswick::twoPaneLayout(this);
}

bool MainShell::routeCurrent()
{
    const mosswick::Route* route = mosswick::Route::of(this);
    // A shell that stands in no route has nothing above it and counts as current.
    return route == nullptr || route->isCurrent();
}

QString MainShell::clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

void MainShell::bringToFront()
{
    // The window is held weakly and asked for its handle only when needed; the answer is null when
    // the window is gone.
    QPointer<QWidget> top(window());
    TopLevelWindowManager windows([top]() { return top ? top->windowHandle() : nullptr; });
    bringWindowFront(windows, kBringFrontTagMainShell.toString());
}

void MainShell::showNotice(ShellNotice notice)
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    switch (notice) {
    case ShellNotice::linkNoValidAddress:
        (void)showErrorSheet(this, texts->linkNoValidAddress());
        return;
    case ShellNotice::fileOpenFailed:
        (void)showErrorSheet(this, texts->fileOpenFailed());
        return;
    case ShellNotice::clipboardEmpty:
        (void)showNoticeSheet(this, texts->clipboardEmpty());
        return;
    case ShellNotice::unreadableArmor: {
        mosswick::InfoSheetOptions options;
        options.message = texts->notSecretMessageDetails();
        options.icon = icons::errorOutline();
        options.iconColor = QColor::fromRgba(kDangerColor);
        (void)mosswick::showInfoBottomSheet(this, texts->closeLabel(), std::move(options));
        return;
    }
    }
}

QFuture<bool> MainShell::askBackupImport(const QString& fileName)
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    YesNoOptions options;
    options.message = texts->importBackupMessage(fileName);
    // No answer counts as no, so only an explicit yes leads to an import.
    return showYesNoSheet(this, texts->importBackupQuestion(), options).then([](const std::optional<bool>& answer) {
        return answer.value_or(false);
    });
}

QFuture<std::optional<QString>> MainShell::askProfileName()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    mosswick::RenameSheetOptions options;
    options.helperText = texts->profileNameOfferHelper();
    options.hintText = texts->profileNameHint();
    return mosswick::showRenameSheet(this, texts->nameLabel(), QString(), texts->myName(), options);
}

void MainShell::openProfilePopup()
{
    // At most one popup at a time, and none before the keys are there, because its page is built
    // from them.
    if (_popup || !_state->keys()) {
        return;
    }
    QPointer<MainShell> self(this);
    mosswick::Route* route = mosswick::centeredSheetDialogRoute(
        [self](QWidget*) -> QWidget* {
            // The route calls this builder itself, so the conditions are checked again here. It
            // has to return a widget, hence the empty one.
            if (!self || !self->_state->keys()) {
                return new QWidget;
            }
            const ShellPageParts parts{*self->_state, *self->_state->keys()};
            const ShellHooks& hooks = self->_state->hooks();
            // A second profile screen, separate from the tab's page; true tells the hook that it
            // is for the popup, where makePages passes false.
            QWidget* screen = hooks.profileScreen(parts, true);
            return screen ? screen : emptyPage(ShellTab::profile);
        },
        this,
        [self](const QVariant&) {
            // Also runs when the user closes the popup; without it the check at the top would keep
            // the popup from opening again.
            if (self) {
                self->_popup = nullptr;
            }
        });
    _popup = route;
    mosswick::Navigator::rootOf(this).push(route);
}

void MainShell::closeProfilePopup()
{
    if (_popup) {
        mosswick::Route* route = _popup;
        // Cleared before the close, so that whatever runs during it finds no popup open and a
        // nested call here does nothing.
        _popup = nullptr;
        route->close();
    }
}

bool MainShell::profilePopupOpen()
{
    return _popup != nullptr;
}

} // namespace app
