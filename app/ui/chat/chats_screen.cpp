/*
 * Shows the list of chats with its filter pages and, when there is width for two panes, the open
 * conversation beside it. ChatsScreenState holds what is loaded, open, selected and filtered;
 * taps, menus and page turns go to it or to the shell's functions, and its change signal queues a
 * rebuild. A rebuild replaces the body but carries over the pager and a conversation whose key is
 * unchanged, so they must leave the old body before it is deleted. Nothing is built until the
 * screen stands inside a localizations scope, which the first show provides for.
 */
#include "app/ui/chat/chats_screen.h"

#include "app/crypto/identity_keys.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/lock_state.h"
#include "app/ui/next_frame.h"
#include "app/ui/restore_offer_empty_state.h"
#include "app/ui/screen_bar_actions.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/vault_level_list.h"
#include "base/futures.h"

#include "dorrivel/src/spell_composer_engine.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/pull_to_title_refresh.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr int kPageSlideMs = 250;
// A sideways wheel or trackpad turn of this many units turns the page.
constexpr double kWheelTurn = 120;
// A drag sideways of this many pixels turns the page.
constexpr double kDragStart = 24;
constexpr int kFabMargin = 16;
constexpr int kSpinnerSize = 36;
constexpr int kSpinnerStroke = 3;
constexpr QRgb kBrandBlue = 0xFF326AFB;
constexpr int kHowToStartStep = 1;

// A 1-pixel line below each row.
class RowSeparator final : public QWidget
{
public:
    RowSeparator() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), mosswick::ListColors::separator(this));
    }
};

// The detail pane without a conversation: the wallpaper and the hint over it.
class DetailPlaceholder final : public QWidget
{
public:
    explicit DetailPlaceholder(const QString& hint) : _wallpaper(new mosswick::MatrixWallpaper(this))
    {
        _wallpaper->setObjectName(QStringLiteral("chatsWallpaper"));
        auto* column = new QVBoxLayout(this);
        column->addStretch(1);
        column->addWidget(new ChatEmptyHint(hint), 0, Qt::AlignCenter);
        column->addStretch(1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The wallpaper is outside the layout, so it is sized by hand to fill the pane and lowered
        // to stay behind the hint.
        _wallpaper->setGeometry(rect());
        _wallpaper->lower();
    }

private:
    mosswick::MatrixWallpaper* _wallpaper;
};

QWidget* centred(QWidget* child)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignCenter);
    column->addStretch(1);
    return box;
}

} // namespace

// -- The pager

ChatsPager::ChatsPager(int initialPage, QWidget* parent)
    : QWidget(parent), _target(initialPage), _position(initialPage), _slide(new QVariantAnimation(this))
{
    // Two values describe the pager: `_target` is the page chosen, `_position` is where the slide
    // stands, as a fraction between pages. Turns count from the target, drawing uses the position.
    setObjectName(QStringLiteral("chatsPager"));
    _slide->setDuration(kPageSlideMs);
    _slide->setEasingCurve(mosswick::easeOutCurve());
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _position = value.toDouble();
        place();
    });
}

void ChatsPager::setPage(int index, QWidget* page)
{
    // A reference into the array, so the assignment below replaces the stored page. The pager owns
    // its pages and deletes the one it replaces; setting the same page again must stop before
    // that.
    QWidget*& slot = _pages.at(static_cast<size_t>(index));
    if (slot == page) {
        return;
    }
    delete slot;
    slot = page;
    page->setParent(this);
    watch(page);
    place();
    page->show();
}

void ChatsPager::jumpTo(int page)
{
    // A running slide has to stop first, or its next step would overwrite the position set here.
    // No signal is sent, so a jump made to follow the state does not come back to it as a turn.
    // The lock does not hold a jump back either.
    _slide->stop();
    _target = page;
    _position = page;
    place();
}

void ChatsPager::turnTo(int page)
{
    // A turn past either end is clamped to the end page, which is then already the target, so it
    // does nothing and sends no signal.
    page = std::clamp(page, 0, static_cast<int>(_pages.size()) - 1);
    if (_locked || page == _target) {
        return;
    }
    _target = page;
    if (mosswick::KitContext::of(this).disableAnimations()) {
        jumpTo(page);
    } else {
        _slide->stop();
        // Starts from the current position, not from the last page: a second turn made at 0.4 goes
        // on from 0.4 without a leap.
        _slide->setStartValue(_position);
        _slide->setEndValue(static_cast<double>(page));
        _slide->start();
    }
    // Sent when the turn is decided, while the slide may still be running, so listeners must not
    // take it as the end of the movement.
    emit pageTurned(page);
}

void ChatsPager::place()
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (size_t i = 0; i < _pages.size(); ++i) {
        QWidget* page = _pages.at(i);
        if (!page) {
            continue;
        }
        // With a width of 400 and a position of 0.25, page 0 stands at -100, page 1 at 300, and
        // page 2 at 700, which is out of view and hidden. Right to left, the signs are swapped and
        // the next page comes in from the left.
        const double offset = (static_cast<double>(i) - _position) * width();
        const int x = static_cast<int>(std::lround(rtl ? -offset : offset));
        page->setGeometry(x, 0, width(), height());
        // Only the pages in view take part (focus, accessibility, drawing).
        page->setVisible(std::abs(static_cast<double>(i) - _position) < 1.0);
    }
}

void ChatsPager::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ChatsPager::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    // A mostly vertical turn, or one equal in both directions, is left for the widgets around the
    // pager.
    if (std::abs(angle.x()) <= std::abs(angle.y())) {
        event->ignore();
        return;
    }
    // Trackpads send many small steps, so they are added up: three steps of 50 reach 150 and turn
    // one page. The sum then starts again at 0 and the extra 30 is dropped, so one long swipe does
    // not carry a remainder into the next.
    _wheel += angle.x();
    if (std::abs(_wheel) >= kWheelTurn) {
        // Content moves with the fingers: a turn to the left shows the next page.
        const bool next = (_wheel < 0) != (layoutDirection() == Qt::RightToLeft);
        _wheel = 0;
        turnTo(_target + (next ? 1 : -1));
    }
    event->accept();
}

void ChatsPager::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Covers widgets put directly into the pager. Those added deeper down are reported to the
    // event filter instead.
    if (event->added() && event->child()->isWidgetType()) {
        watch(event->child());
    }
}

void ChatsPager::watch(QObject* object)
{
    // The filter goes on the whole tree because the pointer's events reach the innermost widget
    // first, and a row that accepts them would hide them from the pager. Watching a widget twice
    // is harmless: Qt keeps one entry for a filter and only moves it to the front.
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) {
            watch(child);
        }
    }
}

bool ChatsPager::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        // The child may still be under construction, so only its kind is asked for. Children it
        // gains later arrive through its own ChildAdded event.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            watch(child);
        }
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Sideways turns are taken before the list under the pointer sees them; vertical ones pass
        // on and scroll that list.
        if (std::abs(wheel->angleDelta().x()) > std::abs(wheel->angleDelta().y())) {
            wheelEvent(wheel);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            // The press is only noted and still reaches the row, since it may turn out to be a
            // plain tap.
            _pressed = true;
            _dragging = false;
            _pressAt = press->globalPosition();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!_pressed || _locked) {
            break;
        }
        // Global positions are compared because the watched widgets each have coordinates of their
        // own.
        const QPointF delta = move->globalPosition() - _pressAt;
        // The movement must be clearly sideways: 30 across and 10 down starts a drag, 30 across
        // and 20 down does not. Once started, it stays a drag until the release, whatever
        // direction it takes.
        if (!_dragging && std::abs(delta.x()) > kDragStart && std::abs(delta.x()) > 2 * std::abs(delta.y())) {
            _dragging = true;
        }
        if (_dragging) {
            return true; // the row under the press gets no tap
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() != Qt::LeftButton || !_pressed) {
            break;
        }
        // Cleared before anything else, because a release that a row does not accept climbs to its
        // parents and passes this filter again; the second pass then finds no press.
        _pressed = false;
        if (_dragging) {
            _dragging = false;
            // The side is decided by where the drag ends, not by how it began. Left to right, a
            // release 60 pixels to the left gives -60 and the next page; dragging back beyond the
            // start turns the other way.
            const double dx = release->globalPosition().x() - _pressAt.x();
            const bool next = (dx < 0) != (layoutDirection() == Qt::RightToLeft);
            turnTo(_target + (next ? 1 : -1));
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// -- The screen

ChatsScreen::ChatsScreen(ChatsTabServices services, const IdentityKeys& keys, ChatsScreenInputs inputs,
                         QWidget* parent)
    : QWidget(parent)
    , _s(std::move(services))
    , _keys(keys)
    , _focusManager(std::make_unique<dorrivel::FocusManager>())
    , _detailFocus(std::make_unique<dorrivel::FocusNode>(*_focusManager, QStringLiteral("chats detail composer")))
    , _previews(std::make_unique<LastTextPreviews>())
{
    setObjectName(QStringLiteral("ChatsScreen"));
    // The screen passes itself as the port through which the state opens pages, asks questions and
    // moves the focus. The state is also its child, so the callbacks below hold it through a
    // guarded pointer.
    _state = new ChatsScreenState(_s.parts.core, inputs, *this, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _fab = new mosswick::PrimaryFab(
        mosswick::icons::add(), QString(), [this]() { showAddMenu(); }, this);
    _fab->setObjectName(QStringLiteral("chatsAddButton"));
    _fab->hide();
    connect(_state, &ChatsScreenState::changed, this, &ChatsScreen::scheduleRebuild);
    // Before the pager exists the request can be dropped, since buildList creates it on the page
    // of the current filter. During selection the pager has to stay on page 0, the one that lists
    // every chat.
    connect(_state, &ChatsScreenState::pageRequested, this, [this](int page) {
        if (_pager && !_state->selecting()) {
            _pager->jumpTo(page);
        }
    });
    mosswick::PaneListWidth& width = mosswick::PaneListWidth::instance();
    width.load();
    connect(&width, &mosswick::PaneListWidth::valueChanged, this, &ChatsScreen::relayoutPanes);
    // Started after the connections above, so that a change reported during the start is not
    // missed.
    _state->start();
    scheduleRebuild();
}

ChatsScreen::~ChatsScreen()
{
    // Set first, because deleting the children can set off signals, and this flag keeps them from
    // queueing or running a rebuild.
    _disposing = true;
    // The conversation and the lists read the state: they go before it.
    delete _detail;
    delete _body;
    delete _pagerArea;
}

void ChatsScreen::setActive(bool active)
{
    if (active == _active) {
        return;
    }
    _active = active;
    _state->setActive(active);
    if (_detail) {
        _detail->setActive(active);
    }
    // Reaches the drop targets that exist now. Those made by a later rebuild take the current
    // value in dropTarget.
    for (FileDropTarget* target : findChildren<FileDropTarget*>(QStringLiteral("chatsDropTarget"))) {
        target->setDropEnabled(active);
    }
}

bool ChatsScreen::inWindow() const
{
    // The texts come from a scope found from this widget, so without one there is nothing to build
    // the bars and hints with.
    return LocalizationsScope::find(this) != nullptr;
}

bool ChatsScreen::twoPane() const
{
    return mosswick::twoPaneLayout(this);
}

void ChatsScreen::afterFrame(std::function<void()> step)
{
    runAfterFrame(this, _s.parts.chat.nextFrame, std::move(step));
}

VaultLevelList* ChatsScreen::pageList(ChatsFilter filter) const
{
    return _lists.at(static_cast<size_t>(chatsPageIndex(filter)));
}

// -- Port

QFuture<void> ChatsScreen::pushChatPage(const QString& peer, const std::optional<QString>& initialText)
{
    mosswick::Route* own = mosswick::Route::of(this);
    mosswick::Navigator* navigator = own ? own->navigator() : nullptr;
    // Nothing opens over the lock screen, and nothing above it is closed.
    if (!navigator || _s.parts.chat.lock.isVisible()) {
        // The caller gets a finished future, not one that stays open, when there is no navigator
        // or the lock screen is up.
        return base::readyFuture();
    }
    // Works on a copy of the list from the top down and stops at this screen's own route: with
    // home, own, A and B, it removes B and then A. The new conversation thus opens directly above
    // the chats instead of piling up on an older one.
    const QList<mosswick::Route*> routes = navigator->routes();
    for (qsizetype i = routes.size() - 1; i > routes.indexOf(own) && i >= 0; --i) {
        navigator->removeRoute(routes[i]);
    }
    auto* screen = new ChatScreen(_s.parts.chat, _keys, chatSettings(peer, initialText, false), _s.parts.chatHooks);
    mosswick::PageRoute* route = ChatScreen::page(screen);
    // QPromise can only be moved, so it is shared to let the completion callback be copied. The
    // callback is set before the push, and the returned future finishes when the route completes,
    // not when the page appears.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    route->setCompletion([promise](const QVariant&) { promise->finish(); });
    navigator->push(route);
    return promise->future();
}

void ChatsScreen::focusDetail()
{
    // The conversation to focus may exist only in the state so far. Running the queued rebuild now
    // creates it; the queued call later finds the flag cleared and does nothing.
    if (_rebuildQueued) {
        rebuild();
    }
    if (_detail) {
        _detail->state().focusComposer();
    }
}

QFuture<std::optional<bool>> ChatsScreen::askDelete(int count)
{
    const auto texts = l10n(this);
    YesNoOptions options;
    // One chat has its own wording, and every other count uses the plural text. The title follows
    // the same rule.
    options.message = count == 1 ? texts->deletePeerMessage() : texts->deletePeersMessage();
    options.confirmColor = QColor::fromRgba(mosswick::AppColors::danger);
    return showYesNoSheet(this, count == 1 ? texts->deleteChatQuestion() : texts->deleteChatsQuestion(), options);
}

QFuture<std::optional<QString>> ChatsScreen::pickRecipient()
{
    return showChatRecipientPicker(this, _s.parts.search, _s.parts.clock, _keys, false);
}

QFuture<std::optional<QString>> ChatsScreen::searchPage()
{
    return showChatSearchPage(this, _s.parts.search, _s.parts.clock, _keys);
}

// -- Building

void ChatsScreen::scheduleRebuild()
{
    // Several changes before the event loop runs again lead to one rebuild. Queueing also lets the
    // handler that caused the change return before the rows are made anew.
    if (_rebuildQueued || _disposing) {
        return;
    }
    _rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Another path, such as focusDetail or the first show, may have rebuilt in the
            // meantime, which clears the flag.
            if (_rebuildQueued) {
                rebuild();
            }
        },
        Qt::QueuedConnection);
}

void ChatsScreen::rebuildNow()
{
    rebuild();
}

ChatScreenSettings ChatsScreen::chatSettings(const QString& peer, const std::optional<QString>& initialText,
                                             bool embedded)
{
    ChatScreenSettings settings;
    settings.peer = peer;
    settings.initialText = initialText;
    settings.embedded = embedded;
    // The settings go to a conversation that may sit in the navigator, outside this screen, so its
    // callbacks must cope with the state being gone.
    QPointer<ChatsScreenState> state(_state);
    settings.onOpenChat = [state](const QString& other, const std::optional<QString>& text) {
        if (state) {
            (void)state->openChat(other, text);
        }
    };
    // The embedded conversation shares this screen's focus node and activity and reports when its
    // chat is gone. One on its own page instead gets a way to move into the pane.
    if (embedded) {
        settings.focusNode = _detailFocus.get();
        settings.active = _active;
        settings.onChatGone = [state]() {
            if (state) {
                state->detailGone();
            }
        };
    } else {
        settings.onMoveToPane = [state](const QString& moved) {
            if (state) {
                state->migrateToPane(moved);
            }
        };
    }
    return settings;
}

void ChatsScreen::rebuild()
{
    _rebuildQueued = false;
    // The flag is already cleared here, so giving up does not block later requests.
    if (!inWindow() || _disposing) {
        return; // the first show builds it
    }
    const bool wide = twoPane();
    // The lasting parts leave the old body before it goes.
    if (_pagerArea) {
        // Moved to the screen itself, or it would be deleted along with the old body and its lists
        // would lose their scroll positions.
        _pagerArea->hide();
        _pagerArea->setParent(this);
    }
    // Compares keys and not just peers: a new key for the same peer makes a fresh conversation.
    // Leaving the wide layout or closing the conversation also ends it.
    const bool keepDetail = wide && _state->detailPeer() && _state->detailKey() == _detailKey && _detail;
    if (_detail) {
        _detail->hide();
        if (keepDetail) {
            _detail->setParent(this);
        } else {
            // Deleted later and not on the spot, because a rebuild can also run directly from
            // rebuildNow or focusDetail, possibly while one of these widgets is still handling an
            // event.
            _detail->deleteLater();
            _detail = nullptr;
        }
    }
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    QWidget* body = nullptr;
    // While loading, a wide window already shows both panes. Once it is known that there are no
    // chats, the empty state takes the whole width, but the column is still built as a pane and so
    // keeps its bar.
    if (wide && !(_state->loaded() && _state->empty())) {
        body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        _listPane = buildListColumn(true);
        row->addWidget(_listPane);
        _divider = new mosswick::PaneDragDivider(mosswick::kPaneListMaxWidth);
        _divider->setObjectName(QStringLiteral("chatsPaneDivider"));
        row->addWidget(_divider);
        QWidget* detail = buildDetail();
        row->addWidget(detail, 1);
        // Shown only once in its row (a kept conversation was hidden with the old body):
        // a widget without a parent would show as a window of its own and take the focus.
        detail->show();
        relayoutPanes();
    } else {
        body = buildListColumn(wide);
        _listPane = body;
    }
    // Records the width class, not whether two panes were really made, because resizeEvent
    // compares it with twoPane(). Otherwise the empty state in a wide window would ask for a
    // rebuild at each resize.
    _builtWide = wide;
    // The add button is placed by hand over this pane, so it has to follow the pane's moves and
    // resizes.
    _listPane->installEventFilter(this);
    body->setObjectName(QStringLiteral("chatsBody"));
    _body = body;
    // The body is the only widget in the layout. The add button floats over it, and unused lasting
    // parts wait hidden beside it.
    static_cast<QVBoxLayout*>(layout())->addWidget(body);
    body->show();
    if (_pagerArea && _pagerArea->parent() == this) {
        _pagerArea->hide(); // not in this layout (spinner, empty state)
    }
    placeFab();
}

QWidget* ChatsScreen::dropTarget(QWidget* child)
{
    auto* target = new FileDropTarget(
        _s.parts.chat.lock, child, [this](const FileDropDetails& details) { onDropFiles(details.paths()); },
        l10n(this)->dropFileHint());
    target->setObjectName(QStringLiteral("chatsDropTarget"));
    // setActive reaches only targets that already exist, so a new one has to start with the
    // present value.
    target->setDropEnabled(_active);
    return target;
}

QWidget* ChatsScreen::buildListColumn(bool forPane)
{
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("chatsListColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The search takes the place of both the bar and the list. It returns early, leaving a kept
    // pager parked and hidden until the search closes.
    if (forPane && _state->searchInline()) {
        QPointer<ChatsScreenState> state(_state);
        ChatSearchScreen::Options options;
        options.embedded = true;
        options.onPick = [state](const QString& peer) {
            if (state) {
                state->closeInlineSearch(peer);
            }
        };
        options.onClose = [state]() {
            if (state) {
                state->closeInlineSearch();
            }
        };
        // Options are moved in, so both callbacks have to be set before this line. Picking a
        // result and closing both end the inline search; only picking passes a peer on.
        auto* search = new ChatSearchScreen(_s.parts.search, _s.parts.clock, _keys, std::move(options));
        search->setObjectName(QStringLiteral("chatsInlineSearch"));
        layout->addWidget(search);
        return dropTarget(column);
    }
    if (forPane) {
        layout->addWidget(buildListBar());
    }
    QWidget* list = buildList(forPane);
    layout->addWidget(list, 1);
    // Shown only once in its column (a kept pager was hidden with the old body): the
    // pager made with the first chats has no parent before, and would show as a window
    // of its own and take the focus.
    list->show();
    // Only a pane has a bar of its own here that can carry the selection actions, so the single
    // column gets a bar at the bottom.
    if (!forPane && _state->selecting()) {
        QPointer<ChatsScreenState> state(_state);
        // With nothing selected the action receives an empty handler, so a press cannot start a
        // deletion of no chats. Each change of the selection reaches this through a rebuild.
        mosswick::SelectionBarAction remove{mosswick::icons::deleteOutline(), l10n(this)->deleteAction(),
                                            _state->selected().isEmpty() ? mosswick::PressHandler() : [state]() {
                                                if (state) {
                                                    (void)state->deleteSelected();
                                                }
                                            }};
        auto* bar = new mosswick::SelectionBottomBar({remove});
        bar->setObjectName(QStringLiteral("chatsSelectionBar"));
        layout->addWidget(bar);
    }
    return dropTarget(column);
}

QWidget* ChatsScreen::buildListBar()
{
    const auto texts = l10n(this);
    ListSelectionController& selection = _state->selection();
    mosswick::AppScreenBarOptions options;
    options.automaticallyImplyLeading = false;
    QString title;
    // Selection replaces the title with the count and the actions with its own, and leaves out the
    // filter chips, since the filter does not apply while it lasts.
    if (_state->selecting()) {
        title = texts->selectedCount(static_cast<int>(_state->selected().size()));
        options.leading = selectionBarLeading(this, selection);
        options.actions = selectionBarActions(this, selection);
    } else {
        title = texts->tabChats();
        if (_s.shell.cloudPullSpinner) {
            options.titleTrailing = _s.shell.cloudPullSpinner(_s.pull);
        }
        options.bottom = chatsFilterBar(*texts, _state->filterController());
        QPointer<ChatsScreen> self(this);
        ScreenBarCallbacks callbacks;
        // The search callback is set only if there are chats to search; the overflow menu is there
        // in either case.
        if (_state->filterController().hasChats()) {
            callbacks.onSearch = [self]() {
                if (self) {
                    self->_state->openSearch();
                }
            };
        }
        callbacks.onOverflow = [self]() {
            if (self) {
                self->showOverflowMenu();
            }
        };
        options.actions = screenBarActions(
            this,
            [self]() {
                if (self) {
                    self->scanQr();
                }
            },
            std::move(callbacks));
    }
    auto* bar = mosswick::appScreenBar(title, std::move(options));
    bar->setObjectName(QStringLiteral("chatsListBar"));
    return mosswick::appBarInColumn(bar);
}

QWidget* ChatsScreen::buildList(bool forPane)
{
    // Asked before the empty case, because a list that has not been loaded may also hold no chats,
    // and the empty state would flash up.
    if (!_state->loaded()) {
        auto* spinner = new mosswick::CircularSpinner(kSpinnerSize, kSpinnerStroke);
        spinner->setColor(QColor::fromRgba(kBrandBlue));
        QWidget* box = centred(spinner);
        box->setObjectName(QStringLiteral("chatsLoading"));
        return box;
    }
    if (_state->empty()) {
        return buildEmptyState();
    }
    // The pager is made once, when there are first chats to show, and reused by later rebuilds.
    // Only its contents, lock and page are renewed below.
    if (!_pagerArea) {
        _pager = new ChatsPager(chatsPageIndex(_state->filter()));
        // A turn by the user becomes a change of the filter. This way round goes through the
        // signal, the other through jumpTo, which sends none, so the two do not chase each other.
        connect(_pager, &ChatsPager::pageTurned, this, [this](int page) {
            _state->filterController().setFilter(kChatsPages[page]);
        });
        for (int i = 0; i < 3; ++i) {
            auto* holder = new QWidget;
            holder->setObjectName(QStringLiteral("chatsPage_") + chatsFilterName(kChatsPages[i]));
            auto* column = new QVBoxLayout(holder);
            column->setContentsMargins(0, 0, 0, 0);
            auto* list = new VaultLevelList;
            list->setObjectName(QStringLiteral("chatsList"));
            // The list sits inside the refresh widget, which is why fillPages shows and hides the
            // list's parent and not the list alone.
            column->addWidget(
                new mosswick::PullToTitleRefresh(_s.pull, [this]() { return refresh(); }, list));
            auto* empty = new mosswick::TextView(QString());
            empty->setObjectName(QStringLiteral("chatsPageEmpty"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setStyleProvider([](const QWidget* w) {
                return mosswick::TextStyle{}.withColor(mosswick::ListColors::secondary(w));
            });
            column->addWidget(empty, 1);
            _lists.at(static_cast<size_t>(i)) = list;
            _pageHolders.at(static_cast<size_t>(i)) = holder;
            _pager->setPage(i, holder);
        }
        _pagerArea = new mosswick::ScrollDepthFlattener(_pager);
        _pagerArea->setObjectName(QStringLiteral("chatsPages"));
    }
    fillPages(forPane);
    // While selecting, the pager is locked and held on page 0, where fillPages has put every chat.
    // The filter itself is not touched, so leaving selection returns to the page it names.
    _pager->setLocked(_state->selecting());
    _pager->jumpTo(_state->selecting() ? 0 : chatsPageIndex(_state->filter()));
    return _pagerArea;
}

void ChatsScreen::fillPages(bool forPane)
{
    const auto texts = l10n(this);
    QPointer<ChatsScreenState> state(_state);
    for (int i = 0; i < 3; ++i) {
        const ChatsFilter filter = kChatsPages[i];
        // In selection mode one page lists every chat.
        const QList<ChatSummary> chats =
            _state->selecting() ? (i == 0 ? _state->chats() : QList<ChatSummary>()) : _state->page(filter);
        VaultLevelList* list = _lists.at(static_cast<size_t>(i));
        auto* empty = _pageHolders.at(static_cast<size_t>(i))->findChild<mosswick::TextView*>(
            QStringLiteral("chatsPageEmpty"));
        empty->setText(filter == ChatsFilter::favorites ? texts->chatsFilterFavoritesEmpty()
                                                        : texts->chatsFilterUnsentEmpty());
        // The text and the list take turns in the same column, so exactly one of them is meant to
        // be visible on a page.
        empty->setVisible(chats.isEmpty());
        list->parentWidget()->setVisible(!chats.isEmpty());
        // Without a second pane no conversation is open beside the list, so no row is highlighted.
        const std::optional<QString> open = forPane ? _state->detailPeer() : std::nullopt;
        const bool selecting = _state->selecting();
        VaultLevelItems items;
        items.count = static_cast<int>(chats.size());
        // The functions keep their own copy of the list, so an index stays within `count` even if
        // the state's chats change before a row is made. QList shares its data, which makes the
        // copies cheap.
        items.key = [chats](int index) { return chats[index].peer; };
        items.shape = [](int) { return 0; };
        items.make = [this, chats, state, open, selecting, texts](int index) -> QWidget* {
            const ChatSummary& chat = chats[index];
            const QString peer = chat.peer;
            ChatListItem::Options row;
            row.summary = chat;
            row.title = _state->title(peer);
            // The callbacks remember the peer and not the index, because the order of the chats
            // may have changed by the time of a tap.
            row.onTap = [state, peer]() {
                if (state) {
                    state->tapChat(peer);
                }
            };
            row.onLongPress = [state, peer]() {
                if (state) {
                    state->pressChat(peer);
                }
            };
            // An empty optional equals no peer, so with nothing open the comparison is false for
            // each row.
            row.highlighted = open == peer;
            row.selectionMode = selecting;
            row.selected = selecting && _state->isSelected(peer);
            row.previews = _previews.get();
            auto* entry = new QWidget;
            entry->setObjectName(QStringLiteral("chatsRow"));
            auto* column = new QVBoxLayout(entry);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            // The row and its line share one entry, so the list counts one item per chat and the
            // two scroll together.
            column->addWidget(new ChatListItem(_s.parts.core.store, _s.parts.clock, *texts, std::move(row)));
            column->addWidget(new RowSeparator);
            return entry;
        };
        // The same page keeps its scroll position; its rows are made anew.
        list->setItems(std::move(items), VaultLevelList::Form::rows, QString::number(i));
    }
}

QWidget* ChatsScreen::buildEmptyState()
{
    const auto texts = l10n(this);
    // Adding a contact opens the same menu as the floating button, which placeFab hides while this
    // state is shown.
    RestoreOfferEmptyState::Options o;
    o.icon = chat_icons::chatBubble();
    o.title = texts->chatsEmptyTitle();
    o.message = texts->chatsEmptyHint();
    o.actionIcon = mosswick::icons::add();
    o.actionLabel = texts->addContact();
    o.onAction = [this]() { showAddMenu(); };
    o.furtherActions.push_back({mosswick::icons::helpOutline(), texts->howToStartChat(),
                                [this]() { (void)showAppIntroSheet(this, kHowToStartStep); }});
    auto* empty = new RestoreOfferEmptyState(_s.parts.chat.flags, std::move(o));
    empty->setObjectName(QStringLiteral("chatsEmptyState"));
    return empty;
}

QWidget* ChatsScreen::buildDetail()
{
    const std::optional<QString>& peer = _state->detailPeer();
    if (peer) {
        // Rebuild has already dropped a conversation that may not stay, so one still present here
        // is the right one. The initial text is used only when it is created; a kept conversation
        // does not receive it again.
        if (!_detail) {
            _detail = new ChatScreen(_s.parts.chat, _keys, chatSettings(*peer, _state->detailText(), true), _s.parts.chatHooks);
            // Stored with the widget it belongs to, for the next rebuild to compare.
            _detailKey = _state->detailKey();
        }
        _detail->setActive(_active);
        return _detail;
    }
    _detailKey.clear();
    auto* placeholder = new DetailPlaceholder(l10n(this)->selectChatHint());
    placeholder->setObjectName(QStringLiteral("chatsPlaceholder"));
    // Files dropped here belong to no conversation, so they take the same road as files dropped on
    // the list.
    return dropTarget(placeholder);
}

void ChatsScreen::relayoutPanes()
{
    // The single column has no divider, and its width is left to the layout.
    if (!_divider || !_listPane) {
        return;
    }
    // The limit depends on the present width of the screen, so the stored pane width is fitted to
    // it again at each resize. The stored value itself is not changed, and a wider window can give
    // it back.
    const double max = mosswick::paneDividerMax(width());
    _divider->setMaxWidth(max);
    _listPane->setFixedWidth(
        static_cast<int>(mosswick::paneListWidthFor(mosswick::PaneListWidth::instance().value(), max)));
}

int ChatsScreen::listPaneWidth() const
{
    return _divider && _listPane ? _listPane->width() : 0;
}

// -- Actions

void ChatsScreen::openChatFromOutside(const QString& peer)
{
    if (!_disposing) {
        (void)_state->openChat(peer);
    }
}

QFuture<void> ChatsScreen::refresh()
{
    // Without a refresh function from the shell, the chats are loaded again from the state. The
    // caller gets a future in both cases.
    if (_s.shell.refreshFromCloud) {
        return _s.shell.refreshFromCloud();
    }
    return _state->load();
}

void ChatsScreen::showAddMenu()
{
    // The menu and the scan may answer after this screen has gone, so their callbacks test a
    // guarded pointer. The same holds for the other actions below.
    QPointer<ChatsScreen> self(this);
    (void)showAddContactTileMenu(
        this, _s.parts.contacts, _keys,
        [self](const QString& peer) {
            if (self) {
                self->openChatFromOutside(peer);
            }
        },
        [self](const Contact& contact) {
            if (self) {
                self->openChatFromOutside(contact.address());
            }
        });
}

void ChatsScreen::showOverflowMenu()
{
    QPointer<ChatsScreen> self(this);
    std::function<void()> select;
    // Stays empty when there are no chats to select, and likewise the backup entry is set only
    // when the shell has an export function.
    if (_state->filterController().hasChats()) {
        select = [self]() {
            if (self) {
                self->_state->enterSelection();
            }
        };
    }
    ShellOverflowCallbacks menu;
    if (_s.shell.exportBackup) {
        menu.onSaveBackup = [self]() {
            if (self) {
                (void)self->_s.shell.exportBackup(self);
            }
        };
    }
    (void)showShellOverflowMenu(
        this,
        [self]() {
            if (self) {
                (void)self->_s.pull.run([self]() { return self ? self->refresh() : base::readyFuture(); });
            }
        },
        select, menu);
}

void ChatsScreen::scanQr()
{
    QPointer<ChatsScreen> self(this);
    _s.shell.addContactFromQr(this, _keys, [self](const QString& peer) {
        if (self) {
            self->openChatFromOutside(peer);
        }
    });
}

void ChatsScreen::onDropFiles(const QStringList& paths)
{
    QPointer<ChatsScreen> self(this);
    // The shell decides what becomes of the files. If it calls back with a peer, that conversation
    // opens here.
    _s.shell.routeDroppedFilesOutsideChat(this, _keys, paths, [self](const QString& peer) {
        if (self) {
            self->openChatFromOutside(peer);
        }
    });
}

void ChatsScreen::placeFab()
{
    // The button needs chats in the list and no selection under way. The inline search is drawn
    // only in the wide build, so it hides the button only there.
    const bool shown = _state->loaded() && !_state->empty() && !_state->selecting() && _listPane &&
                       !(_state->searchInline() && _builtWide == true);
    _fab->setVisible(shown);
    if (!shown) {
        return;
    }
    const auto texts = l10n(this);
    _fab->setToolTip(texts->addContact());
    _fab->setAccessibleName(texts->addContact());
    // The pane may lie several parents deep, so its corner is converted to the coordinates of the
    // screen, which is the button's parent.
    const QRect column(_listPane->mapTo(this, QPoint(0, 0)), _listPane->size());
    const QSize s = _fab->sizeHint();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // QRect::right() is the last pixel inside, hence the + 1. A column 360 wide from 0 and a
    // button 56 wide give 359 + 1 - 16 - 56 = 288, so the button ends at 344, 16 short of the
    // edge. Right to left it starts at 16.
    const int x = rtl ? column.left() + kFabMargin : column.right() + 1 - kFabMargin - s.width();
    const int y = column.bottom() + 1 - kFabMargin - s.height();
    _fab->setGeometry(x, y, s.width(), s.height());
    // A new body is added above older siblings, so the button has to be lifted over it again.
    _fab->raise();
}

// -- Events

void ChatsScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only crossing the line between one and two panes needs new widgets; any other resize just
    // fits the widths.
    if (_builtWide != twoPane()) {
        scheduleRebuild();
    } else {
        relayoutPanes();
    }
}

bool ChatsScreen::eventFilter(QObject* watched, QEvent* event)
{
    // A replaced pane may still send events until it is deleted; comparing with the current pane
    // leaves those out.
    if (watched == _listPane && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeFab();
    }
    return QWidget::eventFilter(watched, event);
}

void ChatsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Builds what the constructor's queued attempt could not if the screen had no scope yet. Later
    // shows keep the body they find.
    if (!_body) {
        rebuild();
    }
}

void ChatsScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Texts, and the side of the add button, are fixed while building, so a new language or
    // direction needs another build.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
        scheduleRebuild();
    }
}

} // namespace app
