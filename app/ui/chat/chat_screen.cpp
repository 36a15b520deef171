/*
 * Shows one conversation and turns input into calls on its state and its sending object. The state
 * decides which header, entries and selection exist; its signals come back here, where header and
 * composer are refreshed at once and the list at most once per pass of the event loop. Signatures
 * of what was last shown keep unchanged parts from being built again. Texts are looked up through
 * the parents, so building waits for a localizations scope, and showEvent catches up. The
 * destructor follows a fixed order, because several helpers hold references to the state.
 */
#include "app/ui/chat/chat_screen.h"

#include "app/crypto/identity_keys.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/chat/chat_outgoing_views.h"
#include "app/ui/chat/chat_screen_actions.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/chat/message_bubble.h"
#include "app/ui/chat/message_list.h"
#include "app/ui/chat/peer_avatar.h"
#include "app/ui/chat/vault_records_message.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/spell_suggestion_chips.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/screen_bar_actions.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/system_share.h"
#include "base/futures.h"

#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/emoji/bubble_appear_animation.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_scale.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kAvatarRadius = 16;
constexpr int kTitleGap = 10;
constexpr int kExpandIconSize = 20;
constexpr int kAddContactHeight = 56;
constexpr QMargins kAddContactPadding{12, 0, 12, 8};
constexpr QMargins kSearchFieldInsets{0, 8, 12, 8};
constexpr int kHelpButtonSpace = 12;
// The intro's third step tells how a message is delivered.
constexpr int kDeliveryIntroStep = 2;

// Estimated heights until an entry is measured.
constexpr int kChipEstimate = 40;
constexpr int kBubbleBaseEstimate = 52;
constexpr int kBubbleLineEstimate = 20;
constexpr int kCharsPerLineEstimate = 40;
constexpr int kBubbleMaxLinesEstimate = 40;

// A rough height from the text length. 100 characters give 1 + 100 / 40 = 3 lines and 52 + 3 * 20
// = 112. An empty text still counts one line, 72. From 1560 characters on the cap of 40 lines
// holds the estimate at 852. Line breaks in the text are not counted.
int estimateOf(const ChatEntry& entry, const QList<ChatMessage>& messages)
{
    if (entry.kind != ChatEntryKind::bubble) {
        return kChipEstimate;
    }
    const ChatMessage& m = messages[entry.message];
    const int lines = std::min(kBubbleMaxLinesEstimate, 1 + static_cast<int>(m.text().size()) / kCharsPerLineEstimate);
    return kBubbleBaseEstimate + lines * kBubbleLineEstimate;
}

// A tap anywhere on a search hit opens it; the bubble under it takes no input.
class SearchHitCover final : public QWidget
{
public:
    SearchHitCover(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("ChatSearchHit"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Letting go outside the cover cancels the tap. The callback needs no check, as setContent
        // makes a cover only for a non-empty one.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            _onTap();
        }
    }

private:
    std::function<void()> _onTap;
};

// A bubble entry: the bubble (or its appear animation), with the search cover over it.
class BubbleEntry final : public QWidget
{
public:
    explicit BubbleEntry(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("ChatBubbleEntry")); }
    // Must be called before the entry is measured or laid out, since the size functions use
    // _content without a check. The content has to be a child of this entry already; it is not
    // given a parent here.
    void setContent(QWidget* content, std::function<void()> onSearchHit)
    {
        _content = content;
        if (onSearchHit) {
            _cover = new SearchHitCover(std::move(onSearchHit), this);
        }
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Content that does not trade width for height answers with its fixed hint.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        return _content->hasHeightForWidth() ? _content->heightForWidth(width) : _content->sizeHint().height();
    }
    [[nodiscard]] QSize sizeHint() const override { return _content->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        _content->setGeometry(rect());
        if (_cover) {
            _cover->setGeometry(rect());
            // Keeps the cover above the content, so that it gets the mouse first.
            _cover->raise();
        }
    }

private:
    QWidget* _content = nullptr;
    // Null unless a search hit is to be opened by a tap.
    QWidget* _cover = nullptr;
};

} // namespace

// The order of the body matters: state and sending first, then the widgets, then the signal
// connections, then the start of the state, and last the parts that read the started state. The
// keys are handed on by reference and must outlive the screen.
ChatScreen::ChatScreen(ChatScreenServices services, const IdentityKeys& keys, ChatScreenSettings settings,
                       ChatScreenHooks hooks, QWidget* parent)
    : QWidget(parent), _hooks(std::move(hooks)), _keys(keys), _ownAddress(keys.address()), _secureStore(services.secureStore)
{
    // Taken now, because services is moved into the state before the drop target needs the lock.
    LockState& lock = services.lock;
    setObjectName(QStringLiteral("ChatScreen"));
    // Without a locale source the screen's own locale serves. The guarded pointer lets the
    // function be called after the screen is gone; it then answers the default locale.
    if (!services.locale) {
        services.locale = [self = QPointer<ChatScreen>(this)]() { return self ? self->locale() : QLocale(); };
    }
    // The state and the sending object each take the services by value. The copy is made after the
    // locale fallback is set, so both have it.
    ChatScreenServices outgoingServices = services;
    // These three references are bound before the move and used at the end of the constructor for
    // the composer area.
    AppFlags& outgoingFlags = services.flags;
    const base::Clock& outgoingClock = services.clock;
    base::TimerService& outgoingTimers = services.timers;
    _state = std::make_unique<ChatScreenState>(std::move(services), std::move(settings),
                                               static_cast<ChatScreenPort&>(*this));
    // Holds a reference to the state, so it is made after it and reset before it.
    _outgoing = std::make_unique<ChatOutgoing>(*_state, std::move(outgoingServices), keys,
                                               static_cast<ChatOutgoingPort&>(*this));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _headerHolder = new QWidget;
    auto* headerColumn = new QVBoxLayout(_headerHolder);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_headerHolder);

    _body = new QWidget;
    _body->setObjectName(QStringLiteral("ChatBody"));
    // Stands in no layout: placeWallpaper fits it to the body, and lower() keeps it behind the
    // list and the composer.
    _wallpaper = new mosswick::MatrixWallpaper(_body);
    _wallpaper->lower();
    auto* bodyColumn = new QVBoxLayout(_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    _stack = new QWidget;
    auto* stackColumn = new QVBoxLayout(_stack);
    stackColumn->setContentsMargins(0, 0, 0, 0);
    _list = new MessageList;
    _list->setObjectName(QStringLiteral("MessageList"));
    stackColumn->addWidget(_list);
    bodyColumn->addWidget(_stack, 1);
    _composerHolder = new QWidget;
    auto* composerColumn = new QVBoxLayout(_composerHolder);
    composerColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(_composerHolder);
    // The hint starts empty because no texts can be looked up yet; rebuildComposerArea fills it
    // in.
    _dropTarget = new FileDropTarget(
        lock, _body,
        [this](const FileDropDetails& details) { onDropFiles(details.paths()); },
        QString());
    _dropTarget->setObjectName(QStringLiteral("ChatDropTarget"));
    column->addWidget(_dropTarget, 1);
    // The body is watched for its size, which the wallpaper follows, and for presses. The viewport
    // is watched too, as presses on the list arrive there.
    _body->installEventFilter(this);
    _list->viewport()->installEventFilter(this);

    // Scaling starts switched off; applyTextScale sets the real values once the screen is shown.
    _scaleArea = new mosswick::TextScaleArea(content, false, 1.0, 1.0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scaleArea);

    // Belongs to the screen and not to a bubble, so it outlasts the bubbles that are made anew.
    _textCache = new BubbleTextCache(this);
    // Empty on purpose at this point: texts and callbacks follow in rebuildComposerArea and
    // refreshComposer.
    ChatComposer::Options options;
    _composer = new ChatComposer(std::move(options));
    _composer->setObjectName(QStringLiteral("ChatComposer"));
    _accessorySlot = new QWidget;
    _accessorySlot->setObjectName(QStringLiteral("ComposerAccessory"));
    _accessorySlot->hide();
    composerColumn->addWidget(_accessorySlot);
    composerColumn->addWidget(_composer);
    _spellBinding = new ComposerSpellBinding(*_composer, _state->composer(), this);
    // The state is given a bare pointer, which the destructor sets back to null before the binding
    // is deleted.
    _state->setComposerEditable(_spellBinding);

    connect(_state.get(), &ChatScreenState::changed, this, &ChatScreen::onStateChanged);
    // Goes through the scheduler, so that several changes in a row cost one rebuild.
    connect(_state.get(), &ChatScreenState::entriesChanged, this, &ChatScreen::scheduleList);
    connect(_state.get(), &ChatScreenState::highlightChanged, this, &ChatScreen::onHighlightChanged);
    _actions = new ChatScreenActions(this, *_state, *_outgoing, keys, _secureStore, _hooks);
    // With _actions as the context the connection ends when the actions are deleted.
    connect(_state.get(), &ChatScreenState::deleteSelectionRequested, _actions,
            [this]() { (void)_actions->confirmDeleteSelected(); });
    connect(&_state->composer(), &dorrivel::ComposerTextController::valueChanged, this, &ChatScreen::refreshComposer);
    connect(_outgoing.get(), &ChatOutgoing::changed, this, [this]() {
        refreshComposer();
        // The companion button's tooltip and action follow the link.
        if (_outgoing->companionLinked() != _linkedShown) {
            // A change that only concerns the busy state of the composer leaves the list alone.
            _linkedShown = _outgoing->companionLinked();
            scheduleList();
        }
    });
    // Started after the connections are made, so that changes reported during the start reach the
    // screen.
    _state->start();
    _dropTarget->setDropEnabled(_state->settings().active);
    _focusBinding = new FocusBinding(_state->composerFocus(), *_composer->field(), this);
    // Needs both services. Without them _area stays null, which the code outside this block checks
    // before using it.
    if (_hooks.files && _hooks.composer) {
        _area = new ChatComposerArea(*this, *_state, *_composer, *_accessorySlot, _keys, *_hooks.composer,
                                     *_hooks.files, outgoingFlags, outgoingClock, outgoingTimers, this);
        // The area is the receiver of the connections below, so the function cannot run for a
        // deleted area. Outside a localizations scope there is nothing to refresh yet.
        const auto refreshArea = [this]() {
            if (inWindow()) {
                _area->refresh();
            }
        };
        connect(&_state->composerFocus(), &dorrivel::FocusNode::focusChanged, _area, refreshArea);
        // The spelling engine may have a focus node of its own; the area follows both.
        if (dorrivel::SpellComposerEngine* spell = _state->spell(); spell && spell->groupFocus()) {
            connect(spell->groupFocus(), &dorrivel::FocusNode::focusChanged, _area, refreshArea);
        }
    }

    // Under a parent that already has the texts the screen is built here; otherwise header and
    // list return early and the first show builds them.
    rebuildHeader();
    rebuildComposerArea();
    scheduleList();
}

ChatScreen::~ChatScreen()
{
    // From here on isShown() answers false, so work that asks through the port no longer takes the
    // page for present.
    _disposing = true;
    // The actions and the entries' widgets read the state: they go before it.
    delete _actions;
    // An empty list of items takes the entries away while the state they read still exists.
    _list->setItems({}, {});
    _state->setComposerEditable(nullptr);
    delete _area;
    // Cleared because refreshComposer looks at this pointer, and the state and the sending object
    // below can still emit signals.
    _area = nullptr;
    delete _focusBinding;
    delete _spellBinding;
    // The sending object refers to the state and therefore goes first.
    _outgoing.reset();
    _state.reset();
}

// The route asks the state first: the handler returns true only if the screen exists and back()
// found nothing to do. The route stores the handler, hence the guarded pointer.
mosswick::PageRoute* ChatScreen::page(ChatScreen* screen)
{
    auto* route = new mosswick::PageRoute(screen);
    QPointer<ChatScreen> guarded(screen);
    route->setBackHandler([guarded]() { return guarded && !guarded->_state->back(); });
    return route;
}

// Keeps the drop target in step with the state; the constructor sets the same pair from the
// settings.
void ChatScreen::setActive(bool active)
{
    _state->setActive(active);
    _dropTarget->setDropEnabled(active);
}

// Does the list at once as well, which also clears a pending rebuild: the timer then finds nothing
// due.
void ChatScreen::rebuildNow()
{
    rebuildHeader();
    rebuildComposerArea();
    rebuildList();
}

// -- Port

bool ChatScreen::isShown() const
{
    // Tested before the route lookup, which has no use in a screen that is being taken down.
    if (_disposing) {
        return false;
    }
    const mosswick::Route* route = mosswick::Route::of(this);
    // A screen without a route or navigator, such as an embedded one, counts as shown. On a
    // navigator the route has to be the active one.
    return route == nullptr || route->navigator() == nullptr || route->isActive();
}

bool ChatScreen::hasScrollPosition() const
{
    // Visibility is asked relative to the screen: a hidden screen does not matter here, but a list
    // that gave way to the empty hint does.
    return _list && _list->isVisibleTo(this) && _list->hasScrollPosition();
}

void ChatScreen::scrollToEntry(int index, double alignment)
{
    // The index counts the state's current entries. With a rebuild still due the list holds older
    // ones, and the same index could mean another message.
    if (_listDue) {
        rebuildList();
    }
    _list->scrollToEntry(index, alignment, !mosswick::KitContext::of(this).disableAnimations());
}

void ChatScreen::scrollToOldest()
{
    _list->setOffset(_list->maxOffset());
}

void ChatScreen::clearFocus()
{
    // The focus widget is application-wide, so other windows are left alone. Within this window it
    // may also lie outside the conversation.
    if (QWidget* focused = QApplication::focusWidget(); focused && window()->isAncestorOf(focused)) {
        focused->clearFocus();
    }
}

void ChatScreen::closePage()
{
    // Without a route there is no page to close, and the call does nothing.
    if (mosswick::Route* route = mosswick::Route::of(this)) {
        route->close();
    }
}

// The sheet keeps the order of the given days. The label function works on a date with time, so
// the start of the day is passed, while the option carries the plain date.
QFuture<std::optional<QDate>> ChatScreen::chooseDay(const QList<QDate>& days)
{
    QList<mosswick::ChoiceOption<QDate>> options;
    for (const QDate& day : days) {
        options.append({chatDayLabel(this, day.startOfDay()), day});
    }
    return mosswick::showSingleChoiceSheet<QDate>(this, options, l10n(this)->chatJumpToDate());
}

// The sheet's result is dropped: nobody waits for it to be closed.
void ChatScreen::showEncryptionError(const QString& failure)
{
    (void)showErrorSheet(this, l10n(this)->encryptionError(failure));
}

void ChatScreen::showPushRefused(bool noPeerChat)
{
    const auto texts = l10n(this);
    (void)showErrorSheet(this, noPeerChat ? texts->parluneNoChatWithPeer() : texts->parlunePushRejected());
}

QFuture<void> ChatScreen::copyArmored(const QString& armored)
{
    return copyToClipboard(this, armored, l10n(this)->secretMessageCopied(), chatRect());
}

void ChatScreen::showHandedOff()
{
    mosswick::showAppToast(this, l10n(this)->handoffDone(), chatRect());
}

void ChatScreen::showLinkCompanionSheet()
{
    (void)showLinkParluneSheet(this, _outgoing->companionMenu());
}

void ChatScreen::openCompanionApp()
{
    (void)openParluneApp(this, _outgoing->companionMenu());
}

// In global coordinates, to place a toast over the conversation and not over the whole window.
// While the screen is hidden or has no size there is no useful rectangle, and the answer is
// nullopt.
std::optional<QRectF> ChatScreen::chatRect() const
{
    if (!isVisible() || size().isEmpty()) {
        return std::nullopt;
    }
    return QRectF(QPointF(mapToGlobal(QPoint(0, 0))), QSizeF(size()));
}

// -- Building

void ChatScreen::onStateChanged()
{
    // The list is left out here, as it follows the state's entriesChanged and highlightChanged.
    rebuildHeader();
    rebuildComposerArea();
}

// Names the values whose change calls for a new header. A new value shown by one of the builders
// has to be added here, or the old header stays. The language is not part of it, so changeEvent
// clears the remembered text.
QString ChatScreen::headerSignature() const
{
    const ListSelectionController& selection = _state->selection();
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(static_cast<int>(_state->header()))
        .arg(_state->title())
        .arg(selection.count())
        .arg(selection.allSelected())
        .arg(_state->offersAddToContacts());
}

// Tells whether texts can be looked up, which needs a localizations scope among the parents.
bool ChatScreen::inWindow() const
{
    return LocalizationsScope::find(this) != nullptr;
}

void ChatScreen::rebuildHeader()
{
    if (!inWindow()) {
        return;
    }
    const QString signature = headerSignature();
    // The signature may match while no header exists yet, so the pointer is checked as well.
    if (signature == _headerShown && _header) {
        return;
    }
    _headerShown = signature;
    // The old header goes before the new one is built, so the holder has one at a time.
    delete _header;
    switch (_state->header()) {
    case ChatHeader::selection:
        _header = buildSelectionHeader();
        break;
    case ChatHeader::search:
        _header = buildSearchHeader();
        break;
    case ChatHeader::normal:
        _header = buildNormalHeader();
        break;
    }
    _headerHolder->layout()->addWidget(_header);
}

// The avatar, the title and the arrow share one row, which is clickable as a whole.
QWidget* ChatScreen::buildNormalHeader()
{
    const auto texts = l10n(this);
    const QString title = _state->title();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ChatTitleRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(chatAvatar(_secureStore, _state->peer(), title, kAvatarRadius));
    layout->addSpacing(kTitleGap);
    auto* titleView = new mosswick::TextView(title);
    titleView->setObjectName(QStringLiteral("ChatTitle"));
    titleView->setMaxLines(1);
    titleView->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleMedium; });
    layout->addWidget(titleView);
    layout->addWidget(new mosswick::IconView(icons::expandMore(), kExpandIconSize));
    layout->addStretch(1);
    row->setCursor(Qt::PointingHandCursor);
    // eventFilter recognises this row by its object name, so renaming it would switch off the
    // preview.
    row->installEventFilter(this);

    mosswick::AppScreenBarOptions o;
    o.titleWidget = row;
    o.centerTitle = false;
    // An embedded conversation has no page to go back from and asks for no leading button.
    o.automaticallyImplyLeading = !_state->settings().embedded;
    auto* search = new mosswick::AppIconButton(mosswick::icons::search(), texts->search(),
                                               [this]() { _state->openSearch(); });
    search->setObjectName(QStringLiteral("ChatSearchButton"));
    o.actions.push_back(search);
    if (_hooks.openChatMenu) {
        auto* more = new mosswick::AppIconButton(mosswick::icons::moreVert(), texts->moreActions(),
                                                 [this]() { _actions->showChatMenu(); });
        more->setObjectName(QStringLiteral("ChatMoreButton"));
        o.actions.push_back(more);
    }
    // Part of the header signature, so the button comes and goes as soon as the state changes its
    // answer.
    if (_state->offersAddToContacts()) {
        auto* area = new QWidget;
        area->setFixedHeight(kAddContactHeight);
        auto* areaLayout = new QVBoxLayout(area);
        areaLayout->setContentsMargins(0, 0, 0, 0);
        auto* add = new mosswick::PrimaryButton(texts->addToContacts(), [this]() { _actions->addPeerToContacts(); });
        add->setObjectName(QStringLiteral("AddToContactsButton"));
        add->setIcon(chat_icons::personAdd());
        add->setPadding(kAddContactPadding);
        areaLayout->addWidget(add);
        o.bottom = area;
    }
    auto* bar = mosswick::appScreenBar(title, std::move(o));
    bar->setObjectName(QStringLiteral("ChatHeader"));
    return bar;
}

QWidget* ChatScreen::buildSelectionHeader()
{
    const ListSelectionController& selection = _state->selection();
    mosswick::AppScreenBarOptions o;
    o.leading = selectionBarLeading(this, selection);
    o.actions = selectionBarActions(this, selection, false);
    o.centerTitle = false;
    // The number is fixed when the bar is made. Going from 2 to 3 selected messages changes the
    // signature and makes a new bar.
    auto* bar = mosswick::appScreenBar(l10n(this)->selectedCount(selection.count()), std::move(o));
    bar->setObjectName(QStringLiteral("ChatSelectionHeader"));
    return bar;
}

QWidget* ChatScreen::buildSearchHeader()
{
    const auto texts = l10n(this);
    mosswick::AppScreenBarOptions o;
    o.automaticallyImplyLeading = false;
    o.titleSpacing = 0;
    o.centerTitle = false;
    auto* close = new mosswick::AppIconButton(mosswick::icons::close(), texts->close(),
                                              [this]() { _state->closeSearch(); });
    close->setObjectName(QStringLiteral("ChatSearchClose"));
    o.leading = close;
    mosswick::AppBarSearchField::Options field;
    field.hint = texts->search();
    field.autofocus = true;
    field.padding = kSearchFieldInsets;
    auto* search = new mosswick::AppBarSearchField(field);
    search->setObjectName(QStringLiteral("ChatSearchField"));
    // Set before the signal is connected, so that filling the field is not reported back as
    // typing.
    search->lineEdit()->setText(_state->searchText());
    connect(search->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { _state->setSearchText(text); });
    // Every new search header has a new field, so the actions are told each time.
    _actions->setSearchInput(search->lineEdit());
    o.titleWidget = search;
    auto* bar = mosswick::appScreenBar(QString(), std::move(o));
    bar->setObjectName(QStringLiteral("ChatSearchHeader"));
    return bar;
}

void ChatScreen::rebuildComposerArea()
{
    // The selection's bottom bar and the search leave no composer.
    const bool shown = !_state->selecting() && !_state->searching();
    // Done even without texts at hand, as visibility depends on the state alone.
    _composerHolder->setVisible(shown);
    if (!inWindow()) {
        return;
    }
    rebuildSelectionBar();
    const auto texts = l10n(this);
    _dropTarget->setHint(texts->dropFileHint());
    ChatComposer::Options o = _composer->options();
    // The hint stands in for all the texts: it differs on the first build, when the options are
    // empty, and on the first rebuild in another language. The callbacks are set along with it, so
    // _area has to exist before the first build.
    if (o.hint != texts->messageHint()) {
        o.hint = texts->messageHint();
        o.emojiTooltip = texts->chatComposerEmojiButton();
        o.attachTooltip = texts->attachFileTooltip();
        o.sendTooltip = texts->encryptTooltip();
        if (_area) {
            o.onEmoji = [this]() { (void)_area->pickEmoji(); };
            o.onAttach = [this]() { (void)_area->attach(); };
        }
        QPointer<ChatScreen> self(this);
        // False hands the key back to the composer. This is the answer without a spelling engine
        // or after the screen is gone.
        o.onKey = [self](QKeyEvent* event) {
            dorrivel::SpellComposerEngine* spell = self ? self->_state->spell() : nullptr;
            if (!spell) {
                return false;
            }
            // Release is tested first, so it counts as Up even when auto-repeat sends it. A
            // repeated press counts as Repeat and a first press as Down.
            const auto kind = event->type() == QEvent::KeyRelease ? dorrivel::ComposerKeyEvent::Kind::Up
                              : event->isAutoRepeat()              ? dorrivel::ComposerKeyEvent::Kind::Repeat
                                                                   : dorrivel::ComposerKeyEvent::Kind::Down;
            return spell->handleComposerKey({kind, event->key(), event->modifiers()});
        };
        _composer->setOptions(std::move(o));
    }
    refreshComposer();
}

// Runs on every change of the composer's text, so it compares before it sets anything.
void ChatScreen::refreshComposer()
{
    if (!inWindow()) {
        return;
    }
    ChatComposer::Options o = _composer->options();
    const bool canSend = _outgoing->canSend();
    const bool busy = _outgoing->sending();
    // An unset onSend marks the first run. After that, typing a second letter leaves both flags as
    // they were and the options untouched.
    if (!o.onSend || o.canSend != canSend || o.busy != busy) {
        o.canSend = canSend;
        o.busy = busy;
        o.onSend = [this]() { (void)_outgoing->send(); };
        _composer->setOptions(std::move(o));
    }
    const std::optional<QString> editing =
        _state->editing() ? std::optional<QString>(_state->editing()->id()) : std::nullopt;
    // Compared by message id, so going straight from editing one message to another makes a new
    // banner, while typing keeps the one that stands.
    if (editing != _bannerFor) {
        _bannerFor = editing;
        _composer->setBanner(editing ? editBanner(this, [this]() { _state->cancelEditMessage(); }) : nullptr);
    }
    if (_area) {
        _area->refresh();
    }
}

void ChatScreen::rebuildSelectionBar()
{
    // In selection mode the bar stands in the composer's place; its actions need something selected.
    const int shownFor = _state->selecting() ? (_state->selectedIds().isEmpty() ? 0 : 1) : -1;
    // -1 means no bar, 0 a bar with nothing selected, 1 a bar with a selection. Selecting a third
    // message keeps the value at 1 and the bar in place. The second test makes sure that the
    // remembered value and the existing bar agree.
    if (shownFor == _selectionBarFor && (_selectionBar != nullptr) == (shownFor >= 0)) {
        return;
    }
    _selectionBarFor = shownFor;
    if (_selectionBar) {
        // Its own button may be what asked for this.
        _selectionBar->hide();
        // Deleting is put off until the button's handler has returned; hiding it first keeps two
        // bars from showing together.
        _selectionBar->deleteLater();
        _selectionBar = nullptr;
    }
    if (shownFor >= 0) {
        _selectionBar = _actions->selectionBottomBar();
        static_cast<QVBoxLayout*>(_body->layout())->addWidget(_selectionBar);
    }
}

void ChatScreen::onHighlightChanged()
{
    // Only the bubbles that start or stop flashing are made anew, not the whole list.
    const std::optional<QString> now = _state->highlightId();
    // The message shown as lit before and the one lit now. If both are the same, a repeated flash,
    // it is still refreshed.
    for (const std::optional<QString>& id : {_highlightShown, now}) {
        // With a rebuild due the list's entries may not match the state's indexes, and the rebuild
        // takes in the highlight anyway.
        if (id && !_listDue) {
            _list->refresh(_state->entryIndexOf(chatBubbleKey(*id)));
        }
    }
    _highlightShown = now;
}

// Collects requests: the first one starts a timer of zero length, and later ones in the same pass
// find the flag set.
void ChatScreen::scheduleList()
{
    if (_listDue) {
        return;
    }
    _listDue = true;
    QTimer::singleShot(0, this, [this]() {
        // The rebuild may have been done meanwhile by scrollToEntry or rebuildNow.
        if (_listDue) {
            rebuildList();
        }
    });
}

// Two cases: a conversation without messages gets an explanation and a help button, a search
// without hits a single line.
QWidget* ChatScreen::buildEmptyHint()
{
    const auto texts = l10n(this);
    if (_state->messages().isEmpty()) {
        auto* action = new QWidget;
        auto* layout = new QVBoxLayout(action);
        layout->setContentsMargins(0, kHelpButtonSpace, 0, 0);
        auto* help = new mosswick::SecondaryButton(texts->howToDeliverMessage(),
                                                   [this]() { (void)showAppIntroSheet(this, kDeliveryIntroStep); });
        help->setObjectName(QStringLiteral("HowToDeliverButton"));
        help->setIcon(mosswick::icons::helpOutline());
        layout->addWidget(help);
        auto* hint = new ChatEmptyHint(texts->chatEmptyTitle(), texts->chatEmptyOffline(), action);
        hint->setObjectName(QStringLiteral("ChatEmptyHint"));
        return hint;
    }
    auto* hint = new ChatEmptyHint(texts->nothingFound());
    hint->setObjectName(QStringLiteral("ChatNothingFound"));
    return hint;
}

void ChatScreen::rebuildList()
{
    // Cleared before the early return, otherwise scheduleList would refuse later requests.
    _listDue = false;
    if (!inWindow()) {
        return; // the first show builds it
    }
    const QList<ChatEntry>& entries = _state->entries();
    // A conversation without messages counts as "empty" even during a search; "nothing" needs
    // messages that do not match.
    const QString emptyKind = _state->messages().isEmpty() ? QStringLiteral("empty")
                              : _state->nothingFound()     ? QStringLiteral("nothing")
                                                           : QString();
    // The hint is built when its kind changes, not on every rebuild.
    if (emptyKind != _emptyShown) {
        delete _empty;
        _empty = nullptr;
        _emptyShown = emptyKind;
        if (!emptyKind.isEmpty()) {
            _empty = buildEmptyHint();
            _stack->layout()->addWidget(_empty);
        }
    }
    // Hint and list exclude each other; while the list is hidden, hasScrollPosition answers false.
    _list->setVisible(emptyKind.isEmpty());

    const QList<ChatMessage>& messages = _state->messages();
    const QSet<QString>& selected = _state->selectedIds();
    const bool selecting = _state->selecting();
    const std::optional<QString>& highlight = _state->highlightId();
    QList<MessageList::Item> items;
    items.reserve(entries.size());
    for (const ChatEntry& entry : entries) {
        // The zero is a placeholder for the signature, which is filled in below.
        MessageList::Item item{entry.key, 0, estimateOf(entry, messages)};
        if (entry.kind == ChatEntryKind::bubble) {
            const ChatMessage& m = messages[entry.message];
            const bool lit = highlight == m.id();
            // Covers the changeable values a bubble is drawn from, so that one whose hash stays
            // equal can be told from one that needs building. The flash counter goes in only for
            // the lit message: when it moves from 4 to 5, the others still hash 0. The companion
            // link likewise counts only where a hand-off bar shows.
            item.signature =
                qHashMulti(0, selecting, selected.contains(m.id()), lit ? _state->highlightTick() : 0,
                           entry.handoff && _outgoing->companionLinked(), entry.handoff, entry.promo, entry.appear,
                           m.handedOff(), m.delivered(), m.editedAt().value_or(QDateTime()).toMSecsSinceEpoch(),
                           _state->savedRecordIds().contains(m.id()));
        } else {
            // Chips and dividers depend on nothing but their day.
            item.signature = qHash(entry.day);
        }
        items.append(std::move(item));
    }
    // Items are appended in the order of the state's entries, because entryWidget uses the list's
    // index to find the entry again.
    _list->setItems(std::move(items), [this](int index, QWidget* parent) { return entryWidget(index, parent); });
}

// Makes the widget for one entry from the state as it is at the time of the call. A bubble is
// wrapped from inside out: appear animation, pill, then the entry with its search cover.
QWidget* ChatScreen::entryWidget(int index, QWidget* parent)
{
    const QList<ChatEntry>& entries = _state->entries();
    const ChatEntry& entry = entries[index];
    if (entry.kind == ChatEntryKind::dayChip) {
        return chatDateChip(chatDayLabel(this, entry.day.startOfDay()), [this]() { _state->showDatesSheet(); },
                            parent);
    }
    if (entry.kind == ChatEntryKind::unreadDivider) {
        return chatUnreadDivider(l10n(this)->unreadMessages(), parent);
    }
    const ChatMessage& m = _state->messages()[entry.message];
    // Copied, since the callbacks below outlive this call and the reference to the message.
    const QString id = m.id();
    MessageBubble::Options o{.message = m};
    o.ownAddress = _ownAddress;
    o.peerAddress = _state->peer();
    o.selectionMode = _state->selecting();
    o.selected = _state->selectedIds().contains(id);
    o.onStartSelection = [this, id]() { _state->enterSelection(id); };
    o.onToggleSelected = [this, id]() { _state->toggleSelected(id); };
    // Left unset for the others. The counter lets the same message flash a second time.
    if (_state->highlightId() == id) {
        o.highlightToken = _state->highlightTick();
    }
    o.onTextSelected = [this, id](const QString& text) { _state->textSelection().onSelected(id, text); };
    const std::optional<VaultRecordsMeta>& meta = messageRecords(m);
    // Capturing by value copies the message and its records, as the menu may open after the
    // state's list or the cache has changed.
    o.onMenu = [this, m, meta]() { _actions->showMessageMenu(m, meta); };
    // Without anything to open the callback stays unset.
    if (_actions->opens(m, meta)) {
        o.onOpen = [this, m, meta]() { _actions->openMessage(m, meta); };
    }
    if (meta) {
        o.records = bubbleRecordsOf(
            *l10n(this), m, *meta, [this, m]() { _actions->saveRecords(m); }, _state->savedRecordIds().contains(id));
    }
    if (entry.handoff) {
        o.handoff = handoffOf(m);
    }
    o.textCache = _textCache;
    // Made inside the list, so that the bubble finds the window's texts, theme and text scale.
    auto* entryView = new BubbleEntry(parent);
    auto* bubble = new MessageBubble(std::move(o), entryView);
    bubble->setObjectName(QStringLiteral("MessageBubble"));
    // The filter has to see a press before the bubble handles it.
    bubble->installEventFilter(this);
    QWidget* content = bubble;
    // The animation starts at the bottom corner on the sender's side: right for outgoing messages,
    // left for incoming ones.
    if (entry.appear) {
        content = new mosswick::BubbleAppearAnimation(
            bubble, Qt::AlignBottom | (m.outgoing() ? Qt::AlignRight : Qt::AlignLeft), entryView);
    }
    // Wrapped around the animation, so that the pill itself does not take part in it.
    if (entry.promo) {
        content = withPromoPill(content, entryView);
    }
    std::function<void()> onHit;
    // An opened search without a usable query leaves the bubbles working as usual; the cover comes
    // with the first real query.
    if (_state->searching() && !chatSearchQuery(_state->searchText()).isEmpty()) {
        onHit = [this, id]() { _state->openSearchHit(id); };
    }
    entryView->setContent(content, std::move(onHit));
    return entryView;
}

// Chooses the bar's actions. A text message copies its armored text. One with a sealed file acts
// on the file and also offers to reveal it.
BubbleHandoff ChatScreen::handoffOf(const ChatMessage& message)
{
    const QString peer = _state->peer();
    HandoffCallbacks callbacks;
    callbacks.onCompanion = [this, message]() { _outgoing->companionAction(message); };
    // Without a file name onReveal stays empty.
    if (!message.qvfName()) {
        callbacks.onCopy = [this, message]() { (void)_outgoing->handoffCopy(message); };
    } else if (_hooks.files) {
        const ChatFileServices& files = *_hooks.files;
        // The outer function runs on the click and passes the inner one to handoffFile, which
        // counts the hand-off only if the copy reports success. The message is copied into both;
        // the file services are held by reference and must stay as long as the bubble.
        callbacks.onCopy = [this, &files, message, peer]() {
            (void)_outgoing->handoffFile(
                message, [this, &files, message, peer]() { return copyQvfToClipboard(this, files, message, peer); });
        };
        callbacks.onReveal = [this, &files, message, peer]() {
            (void)_outgoing->handoffFile(message, [this, &files, message, peer]() {
                // Revealing answers at once, so its result is wrapped to fit the same signature as
                // the copy.
                return base::readyFuture(revealQvf(this, files, message, peer));
            });
        };
    } else {
        // Without file services the buttons only write a line to the log, and the message is not
        // marked as handed off.
        callbacks.onCopy = []() {
            qDebug().noquote() << kChatNotBuiltYetLine + QStringLiteral("copying a sealed file");
        };
        callbacks.onReveal = []() {
            qDebug().noquote() << kChatNotBuiltYetLine + QStringLiteral("showing a sealed file");
        };
    }
    return bubbleHandoff(*l10n(this), _outgoing->handoffActions(message), std::move(callbacks));
}

// Putting the bubble into the layout moves it from the entry to the column, so the entry handles
// bubble and pill as one content.
QWidget* ChatScreen::withPromoPill(QWidget* bubble, QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("ChatPromoEntry"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bubble);
    // Given its parent right away, because the pill looks up its texts in its constructor.
    auto* pill = new ParlunePromoPill([this]() { _outgoing->dismissParlunePromo(); },
                                      [this]() { showLinkCompanionSheet(); }, column);
    layout->addWidget(pill);
    return column;
}

// Works out the records of a message on the first request and keeps the answer by id. Finding none
// is remembered as well, so plain messages are not examined again on every rebuild.
const std::optional<VaultRecordsMeta>& ChatScreen::messageRecords(const ChatMessage& message)
{
    auto it = _recordsMeta.find(message.id());
    if (it == _recordsMeta.end()) {
        it = _recordsMeta.insert(message.id(), messageVaultRecords(message));
    }
    return *it;
}

void ChatScreen::onDropFiles(const QStringList& paths)
{
    if (!_hooks.dropFiles) {
        qDebug().noquote() << kChatNotBuiltYetLine + QStringLiteral("sending dropped files");
        return;
    }
    // Files sealed for another recipient open that recipient's conversation.
    QPointer<ChatScreen> self(this);
    // Called later by the drop handling, when the screen may be gone or being taken down, hence
    // both checks. An empty address or the peer already shown changes nothing.
    const auto openOtherChat = [self](const QString& peer) {
        if (self && !self->_disposing && !peer.isEmpty() && peer != self->_state->peer() &&
            self->_state->settings().onOpenChat) {
            self->_state->settings().onOpenChat(peer, std::nullopt);
        }
        // Already finished: the callback has to return a future, but there is nothing to wait for.
        return QtFuture::makeReadyFuture();
    };
    (void)_hooks.dropFiles(this, _keys, paths, _state->peer(), _state->title(), openOtherChat);
}

// -- Events

void ChatScreen::applyTextScale()
{
    const QuillvaneSettingsScope* scope = QuillvaneSettingsScope::maybeOf(this);
    // Without a settings scope the scaling is switched off and both factors are neutral.
    if (!scope) {
        _scaleArea->setScales(false, 1.0, 1.0);
        return;
    }
    _scaleArea->setScales(scope->chatTextScaleOn(), scope->textScale(), scope->chatTextScale());
}

void ChatScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), mosswick::ListColors::background(this));
}

void ChatScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeWallpaper();
    // Whether one or two panes fit depends on the room available, so the state is told on each
    // resize and again on each show.
    _state->layoutChanged(mosswick::twoPaneLayout(this));
}

// Called for a resize of the screen and, through the filter, of the body, whose size also changes
// when the header or the composer grows.
void ChatScreen::placeWallpaper()
{
    _wallpaper->setGeometry(_body->rect());
    _wallpaper->lower();
}

void ChatScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // No header means that earlier attempts found no texts. On later shows it exists, and the
    // content is left standing.
    if (!_header) {
        rebuildNow();
    }
    if (QuillvaneSettingsScope* scope = QuillvaneSettingsScope::maybeOf(this)) {
        // The screen can be shown many times; the unique connection keeps one link to the scope.
        // Qt supports this for member functions, not for lambdas.
        connect(scope, &QuillvaneSettingsScope::changed, this, &ChatScreen::applyTextScale, Qt::UniqueConnection);
    }
    // Applied on every show, since changes made before the connection existed were not reported.
    applyTextScale();
    _state->layoutChanged(mosswick::twoPaneLayout(this));
}

void ChatScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
        // The signature holds no language or direction, so without clearing it the rebuild would
        // find nothing changed.
        _headerShown.clear();
        rebuildHeader();
    }
}

// Watches the body, the list's viewport, the bubbles and the title row. It swallows nothing but
// the release on the title row; everything else goes on to its receiver.
bool ChatScreen::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched == _body) {
        placeWallpaper();
    } else if (type == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (qobject_cast<MessageBubble*>(watched)) {
            // Before the bubble sees it: a right click keeps the selection for the menu.
            _state->textSelection().onPointerDown(press->buttons());
        } else if (watched == _body || watched == _list->viewport()) {
            // A tap that no control takes.
            clearFocus();
        }
    } else if (type == QEvent::MouseButtonRelease && watched->objectName() == u"ChatTitleRow") {
        _actions->previewPeer();
        // Taken here, so that the release does not travel on to the header behind the row.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
