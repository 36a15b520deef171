/*
 * Turns what the user does in one conversation (menu choices, taps on a message, header and
 * selection actions, keys) into calls on the screen's state, its outgoing part and the hooks. A
 * menu or sheet is built from the message and the hooks that are set, and its answer comes back
 * later, so callbacks check that this object still exists and mostly that the conversation is
 * still shown before they act. Messages and ids are captured by value for that wait. Keys take
 * another path: an application-wide filter narrows them to this window, a context of the current
 * state decides the action, and the action runs on the key press.
 */
#include "app/ui/chat/chat_screen_actions.h"

#include "app/generated/localizations_scope.h"
#include "app/services/vault_notes.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/block_list.h"
#include "app/ui/chat/chat_files.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/chat/chat_outgoing.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/contacts.h"
#include "app/ui/chat/message_copy.h"
#include "app/ui/chat/vault_records_message.h"
#include "app/ui/settings/interface_settings.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/system_share.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// The bottom inset is 0 because the column ends with its own spacing, kMetaEndGap.
constexpr QMargins kMetaSheetInsets{16, 8, 16, 0};
constexpr int kMetaGap = 16;
constexpr int kMetaEndGap = 8;
constexpr int kMetaBoxPadding = 12;
constexpr double kMetaBoxRadius = 12;
constexpr double kMetaBoxMaxHeightFraction = 0.4;

// Prefers the locale of the catalogue around the widget, so that the label of a vault note is made
// for the language the texts are shown in; without a scope the widget's own locale serves.
QString catalogueLocaleName(const QWidget* context)
{
    if (const LocalizationsScope* scope = LocalizationsScope::find(context)) {
        return scope->locale().toString();
    }
    return context->locale().name();
}

QColor dangerColor()
{
    return QColor::fromRgba(mosswick::AppColors::danger);
}

// Adds an object name to the chat's menu item, so that an item can be found whatever language its
// label is in.
mosswick::AppBottomSheetMenuItem* menuItem(const mosswick::Icon& icon, const QString& label, const QString& name,
                                           std::function<void()> onTap, bool danger = false)
{
    mosswick::AppBottomSheetMenuItem* item = chatMenuItem(icon, label, std::move(onTap), danger);
    item->setObjectName(name);
    return item;
}

// The metadata as plain, selectable monospace text on a rounded box.
class MetaBox final : public QWidget
{
public:
    // Sets up what does not depend on the surroundings. Font, colours and height wait for
    // showEvent, because the theme and the window are looked up through the parents, which the box
    // does not have yet when showMeta creates it.
    explicit MetaBox(const QString& text, QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("MessageMetaBox"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kMetaBoxPadding, kMetaBoxPadding, kMetaBoxPadding, kMetaBoxPadding);
        _text = new QPlainTextEdit(text);
        _text->setObjectName(QStringLiteral("MessageMetaText"));
        _text->setReadOnly(true);
        // Selectable, without a caret: nothing here is to be typed.
        _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _text->setFrameShape(QFrame::NoFrame);
        _text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        _text->viewport()->setAutoFillBackground(false);
        _text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        // Keys and values read left to right in every language.
        _text->setLayoutDirection(Qt::LeftToRight);
        // Adding the editor to the layout makes the box its parent, and so its owner.
        layout->addWidget(_text);
    }
    [[nodiscard]] QPlainTextEdit* text() const { return _text; }


protected:
    // Runs again on every show, so the font, the text colour and the height follow the theme and
    // window size found at that moment.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
        const mosswick::TextStyle style = theme.textTheme.bodySmall;
        // The theme's style gives the size and colour but not the family; the style hint lets Qt
        // choose another fixed-width font where none is named "monospace", which keeps the
        // indentation aligned.
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(static_cast<int>(style.resolvedSize()));
        _text->setFont(font);
        QPalette palette = _text->palette();
        palette.setColor(QPalette::Text, style.color.value_or(QColor::fromRgba(theme.colorScheme.onSurface)));
        _text->setPalette(palette);
        // As high as the lines need, up to 40 % of the window; beyond that it scrolls.
        const QFontMetrics metrics(font);
        const int lines = std::max(1, _text->document()->lineCount());
        const int textHeight = lines * metrics.lineSpacing() +
                               2 * static_cast<int>(std::ceil(_text->document()->documentMargin())) +
                               metrics.descent();
        // The padding is taken off twice, above and below, so that the whole box and not just the
        // text stays within the limit. In a window 800 high the box may take 320 and the text 296:
        // ten lines of 16 with a document margin of 4 and a descent of 4 need 172 and get it,
        // while thirty lines need 492, are held to 296 and scroll.
        _text->setFixedHeight(std::min(textHeight, maxHeight() - 2 * kMetaBoxPadding));
    }
    void paintEvent(QPaintEvent*) override
    {
        const mosswick::ColorScheme& scheme = mosswick::AppTheme::of(this).colorScheme;
        const QRgb highest = scheme.surfaceContainerHighest;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A highest container colour of 0 counts as not set by the theme, and the plain surface
        // colour takes its place; otherwise the box would be painted fully transparent.
        p.setBrush(QColor::fromRgba(highest != 0 ? highest : scheme.surface));
        p.drawRoundedRect(QRectF(rect()), kMetaBoxRadius, kMetaBoxRadius);
    }

private:
    [[nodiscard]] int maxHeight() const
    {
        // The share is taken of the top-level window, not of the sheet, whose own height depends
        // on this box.
        const QWidget* host = window();
        return static_cast<int>(host->height() * kMetaBoxMaxHeightFraction);
    }

    QPlainTextEdit* _text;
};

} // namespace

// The screen becomes the QObject parent and so owns this object; it must not be null, since nearly
// every method here reads it.
ChatScreenActions::ChatScreenActions(QWidget* screen, ChatScreenState& state, ChatOutgoing& outgoing,
                                     const IdentityKeys& keys, SecureStore& secureStore, const ChatScreenHooks& hooks)
    : QObject(screen), _screen(screen), _state(state), _outgoing(outgoing), _keys(keys), _secureStore(secureStore),
      _hooks(hooks)
{
    // Before any focused field: the application sees every key first.
    qApp->installEventFilter(this);
}

// Touches nothing but the application. As a child of the screen this object can be deleted after
// the screen's own members, the state among them, are gone.
ChatScreenActions::~ChatScreenActions()
{
    qApp->removeEventFilter(this);
}

// Callbacks ask this when they run, not when they are made, because the page can be left while a
// sheet is open. It reads the state, so a QPointer to this object has to be tested first.
bool ChatScreenActions::shown() const
{
    return _state.isShown();
}

// The chat's area in global coordinates, over which toasts are placed. It is measured at the call,
// so a caller that needs it later keeps a copy.
QRectF ChatScreenActions::chatRect() const
{
    return {QPointF(_screen->mapToGlobal(QPoint(0, 0))), QSizeF(_screen->size())};
}

// An embedded conversation has no page of its own: the route found from it would be that of the
// screen around it, and closing that would take away more than the chat. Without a route nothing
// happens.
void ChatScreenActions::closePageUnlessEmbedded()
{
    if (_state.settings().embedded) {
        return;
    }
    if (mosswick::Route* route = mosswick::Route::of(_screen)) {
        route->close();
    }
}

void ChatScreenActions::copyWithToast(const QString& text)
{
    (void)copyToClipboard(_screen, text, l10n(_screen)->messageCopied(), chatRect());
}

// -- One message

void ChatScreenActions::showMessageMenu(const ChatMessage& message, const std::optional<VaultRecordsMeta>& records)
{
    const auto texts = l10n(_screen);
    // Taken before the menu opens, so the copy item copies the text that was selected then, even
    // if the selection changes while the menu is up.
    const QString selected = _state.textSelection().selectedTextFor(message.id());
    // No value means that the message carries no records, which messageMenuEntries can tell apart
    // from records with a count of 0.
    const std::optional<int> recordCount =
        records ? std::optional<int>(static_cast<int>(records->records.size())) : std::nullopt;
    // The items live in the sheet and may be tapped after this object is gone, hence the QPointer
    // instead of a bare `this`. The message is copied into each item for the same reason.
    QPointer<ChatScreenActions> self(this);
    const auto run = [self, message](MessageMenuEntry entry) {
        return [self, message, entry]() {
            if (self && self->shown()) {
                self->runMenuEntry(entry, message);
            }
        };
    };
    std::vector<QWidget*> items;
    // messageMenuEntries decides which entries suit the message and in what order; the cases below
    // then drop those whose hook is unset, so an entry that could do nothing does not appear.
    for (const MessageMenuEntry entry : messageMenuEntries(message, selected, recordCount)) {
        switch (entry) {
        case MessageMenuEntry::copySelectedText:
            items.push_back(menuItem(mosswick::icons::contentCopy(), texts->copySelectedText(),
                                     QStringLiteral("MessageMenuCopySelected"), [self, selected]() {
                                         if (self && self->shown()) {
                                             self->copyWithToast(selected);
                                         }
                                     }));
            break;
        case MessageMenuEntry::openMedia:
            if (_hooks.openMedia) {
                items.push_back(menuItem(chat_icons::visibilityOutlined(), texts->mediaOpenAction(),
                                         QStringLiteral("MessageMenuOpen"), run(entry)));
            }
            break;
        case MessageMenuEntry::playMedia:
            if (_hooks.openMedia) {
                items.push_back(menuItem(chat_icons::playCircleOutlined(), texts->mediaPlayAction(),
                                         QStringLiteral("MessageMenuPlay"), run(entry)));
            }
            break;
        case MessageMenuEntry::fileEntries:
            // These items come ready made from the hook and carry their own actions; they do not
            // pass through runMenuEntry.
            if (_hooks.fileMenuItems) {
                for (mosswick::AppBottomSheetMenuItem* item :
                     _hooks.fileMenuItems(_screen, _keys, message, _state.peer())) {
                    items.push_back(item);
                }
            }
            break;
        case MessageMenuEntry::copyText:
            items.push_back(menuItem(mosswick::icons::contentCopy(), texts->copyTextAction(),
                                     QStringLiteral("MessageMenuCopyText"), run(entry)));
            break;
        case MessageMenuEntry::edit:
            items.push_back(
                menuItem(chat_icons::editOutlined(), texts->edit(), QStringLiteral("MessageMenuEdit"), run(entry)));
            break;
        case MessageMenuEntry::copySecretMessage:
            items.push_back(menuItem(chat_icons::lockOutlined(), texts->copySecretMessage(),
                                     QStringLiteral("MessageMenuCopySecret"), run(entry)));
            break;
        case MessageMenuEntry::saveRecords:
            if (_hooks.saveMessageRecords) {
                items.push_back(menuItem(svgAssetIcon(QString::fromUtf16(kVaultIconOutline)),
                                         texts->saveToVaultCount(recordCount.value_or(0)),
                                         QStringLiteral("MessageMenuSaveRecords"), run(entry)));
            }
            break;
        case MessageMenuEntry::moveToVault:
            if (_hooks.offerToVault) {
                items.push_back(menuItem(svgAssetIcon(QString::fromUtf16(kVaultIconOutline)),
                                         texts->saveToVaultAction(), QStringLiteral("MessageMenuMoveToVault"),
                                         run(entry)));
            }
            break;
        case MessageMenuEntry::metadata:
            items.push_back(menuItem(chat_icons::dataObject(), texts->messageMeta(), QStringLiteral("MessageMenuMeta"),
                                     run(entry)));
            break;
        case MessageMenuEntry::report:
            items.push_back(menuItem(chat_icons::flagOutlined(), texts->reportAbuseAction(),
                                     QStringLiteral("MessageMenuReport"), run(entry)));
            break;
        case MessageMenuEntry::deleteMessage:
            items.push_back(menuItem(mosswick::icons::deleteOutline(), texts->deleteAction(),
                                     QStringLiteral("MessageMenuDelete"), run(entry), true));
            break;
        }
    }
    // The builder below hands out this one menu instead of making a new one at each call.
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(QStringLiteral("MessageMenu"));
    (void)mosswick::showAppBottomSheet(_screen, [menu](QWidget*) { return menu; });
}

// Carries out an entry chosen in showMessageMenu. The caller has already checked that the
// conversation is shown.
void ChatScreenActions::runMenuEntry(MessageMenuEntry entry, const ChatMessage& message)
{
    switch (entry) {
    case MessageMenuEntry::copySelectedText:
    case MessageMenuEntry::fileEntries:
        break; // their items act themselves
    // Viewing and playing share one hook, which gets the message and chooses by it. The hook is
    // called without a test because showMessageMenu adds these two entries only when it is set;
    // calling an empty std::function would throw.
    case MessageMenuEntry::openMedia:
    case MessageMenuEntry::playMedia:
        (void)_hooks.openMedia(_screen, _keys, message, _state.peer());
        break;
    case MessageMenuEntry::copyText:
        copyWithToast(message.text());
        break;
    case MessageMenuEntry::edit:
        _state.startEditMessage(message);
        break;
    case MessageMenuEntry::copySecretMessage:
        (void)_outgoing.handoffCopy(message);
        break;
    case MessageMenuEntry::saveRecords:
        saveRecords(message);
        break;
    case MessageMenuEntry::moveToVault:
        moveToVault(message);
        break;
    case MessageMenuEntry::metadata:
        (void)showMeta(message.meta().value_or(QString()));
        break;
    case MessageMenuEntry::report:
        (void)reportAbuse(_screen, _state.peer(), messageBody(message));
        break;
    case MessageMenuEntry::deleteMessage:
        (void)confirmDeleteMessage(message);
        break;
    }
}

// Tells whether openMessage would open something for this message. The two conditions must stay in
// step: records first, whatever their count, then a file for which a card hook is set.
bool ChatScreenActions::opens(const ChatMessage& message, const std::optional<VaultRecordsMeta>& records) const
{
    return records.has_value() || (message.isFile() && _hooks.showFileCard);
}

void ChatScreenActions::openMessage(const ChatMessage& message, const std::optional<VaultRecordsMeta>& records)
{
    // Records win over the file card: a message that has both opens the records sheet and returns.
    if (records) {
        // Saving is offered for incoming messages whose id is not yet among the saved ones. An
        // outgoing message, or one saved earlier, opens the same sheet without it.
        const bool canSave = !message.outgoing() && !_state.savedRecordIds().contains(message.id());
        (void)showMessageVaultRecordsSheet(_screen, message, *records, canSave)
            .then(base::continuationContext(), base::whileAlive(this, [this, message](bool save) {
                      if (save && shown()) {
                          saveRecords(message);
                      }
                  }));
        return;
    }
    if (!message.isFile() || !_hooks.showFileCard) {
        return;
    }
    // The card may stay open longer than this object lives, so each of its actions goes through
    // the guarded pointer.
    QPointer<ChatScreenActions> self(this);
    ChatFileCardActions actions;
    actions.onMessageMenu = [self, message]() {
        if (self && self->shown()) {
            // No records are passed because this branch is reached only when the message has none.
            self->showMessageMenu(message, std::nullopt);
        }
    };
    actions.onDelete = [self, message]() {
        if (self && self->shown()) {
            (void)self->confirmDeleteMessage(message);
        }
    };
    actions.onMovedToVault = [self]() {
        if (self && self->shown()) {
            // The message's file now lies in the vault, so a conversation on a page of its own is
            // left; in the detail pane it stays.
            self->closePageUnlessEmbedded();
        }
    };
    (void)_hooks.showFileCard(_screen, std::move(actions), _keys, message, _state.peer());
}

// Used by both the message menu and the records sheet. The state learns of the save only when the
// hook answers true and the conversation is still shown; on false nothing is marked.
void ChatScreenActions::saveRecords(const ChatMessage& message)
{
    if (!_hooks.saveMessageRecords) {
        return;
    }
    const QString id = message.id();
    (void)_hooks.saveMessageRecords(_screen, message)
        .then(base::continuationContext(), base::whileAlive(this, [this, id](bool saved) {
                  if (saved && shown()) {
                      _state.markRecordsSaved(id);
                  }
              }));
}

// Asks first and deletes on a clear yes. A sheet that ends without an answer gives an empty
// optional, which counts as no. The result of deleteMessage is dropped, so the end of the returned
// future does not tell whether the message is gone.
QFuture<void> ChatScreenActions::confirmDeleteMessage(const ChatMessage& message)
{
    YesNoOptions options;
    options.confirmColor = dangerColor();
    const QString id = message.id();
    return showYesNoSheet(_screen, l10n(_screen)->deleteMessageQuestion(), std::move(options))
        .then(base::continuationContext(), base::whileAlive(this, [this, id](std::optional<bool> yes) {
                  if (yes.value_or(false) && shown()) {
                      (void)_state.deleteMessage(id);
                  }
              }));
}

void ChatScreenActions::moveToVault(const ChatMessage& message)
{
    if (!_hooks.offerToVault) {
        return;
    }
    VaultIncomingItem note;
    note.kind = VaultIncomingItem::Kind::note;
    // The label is built from the chat's title and the message's time, since the text alone would
    // not say where the note came from.
    note.label = messageVaultNoteLabel(_state.title(), message.at(), catalogueLocaleName(_screen));
    note.text = message.text();
    // The text moves: the message goes once the vault has saved the note, wherever the user is by then.
    note.onSaved = _state.deletionOf(message.id());
    // The note is complete, with its onSaved step, before it is handed over, because the hook may
    // use it at once.
    _hooks.offerToVault(note);
    // Asked after the hook has run, since handing the note over may itself have led away from the
    // conversation.
    if (shown()) {
        closePageUnlessEmbedded();
    }
}

QFuture<void> ChatScreenActions::showMeta(const QString& meta)
{
    // Two forms are kept: the formatted one to read and the stored one to copy.
    const QString formatted = formatMessageMeta(meta);
    QPointer<QWidget> screen(_screen);
    // Measured now, while the conversation is in place, and used later for the toast of the copy
    // button.
    const QRectF over = chatRect();
    return mosswick::showAppBottomSheet(
               _screen,
               [formatted, meta, screen, over](QWidget* context) {
                   const auto texts = l10n(context);
                   auto* body = new QWidget;
                   body->setObjectName(QStringLiteral("MessageMetaSheet"));
                   auto* column = new QVBoxLayout(body);
                   column->setContentsMargins(kMetaSheetInsets);
                   column->setSpacing(0);
                   auto* title = new mosswick::TextView(texts->messageMeta());
                   title->setAlignment(Qt::AlignCenter);
                   title->setStyleProvider([](const QWidget* w) { return mosswick::AppFonts::nameStyle(w); });
                   column->addWidget(title);
                   column->addSpacing(kMetaGap);
                   column->addWidget(new MetaBox(formatted));
                   column->addSpacing(kMetaGap);
                   // The stored text is copied, not the indented one.
                   auto* copy = new mosswick::SecondaryButton(texts->copy(), [body, meta, screen, over]() {
                       // The sheet goes first and the toast is then raised from the screen, since
                       // the sheet's widgets cannot carry a message that outlasts them. The screen
                       // may have gone too, hence the test.
                       mosswick::closeSheet(body);
                       if (screen) {
                           (void)copyToClipboard(screen, meta, l10n(screen)->metaCopied(), over);
                       }
                   });
                   copy->setObjectName(QStringLiteral("MessageMetaCopy"));
                   column->addWidget(copy);
                   column->addSpacing(kMetaEndGap);
                   return body;
               })
        .then([](const std::optional<QVariant>&) {});
}

// -- The selection

QWidget* ChatScreenActions::selectionBottomBar()
{
    const auto texts = l10n(_screen);
    // With nothing selected both actions keep an empty onTap. The handlers read the selection when
    // tapped, so a bar built for two messages still serves for three; it needs building anew only
    // when the selection becomes empty or stops being so.
    const bool any = !_state.selectedIds().isEmpty();
    QPointer<ChatScreenActions> self(this);
    mosswick::SelectionBarAction copy{mosswick::icons::contentCopy(), texts->copy(), {}, false};
    mosswick::SelectionBarAction remove{mosswick::icons::deleteOutline(), texts->deleteAction(), {}, true};
    if (any) {
        copy.onTap = [self]() {
            if (self) {
                self->copySelected();
            }
        };
        remove.onTap = [self]() {
            if (self) {
                (void)self->confirmDeleteSelected();
            }
        };
    }
    auto* bar = new mosswick::SelectionBottomBar({copy, remove});
    bar->setObjectName(QStringLiteral("ChatSelectionBar"));
    return bar;
}

QFuture<void> ChatScreenActions::confirmDeleteSelected()
{
    // A copy, so that exactly the messages counted in the question are deleted, even if the
    // selection changes while the sheet is open.
    const QSet<QString> ids = _state.selectedIds();
    if (ids.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    const auto texts = l10n(_screen);
    // One message gets the singular question, which has no number; three get the plural one with 3
    // in it.
    const QString question =
        ids.size() == 1 ? texts->deleteMessageQuestion() : texts->deleteMessagesQuestion(ids.size());
    YesNoOptions options;
    options.confirmColor = dangerColor();
    return showYesNoSheet(_screen, question, std::move(options))
        .then(base::continuationContext(), base::whileAlive(this, [this, ids](std::optional<bool> yes) {
                  if (yes.value_or(false) && shown()) {
                      (void)_state.deleteMessages(ids);
                  }
              }));
}

void ChatScreenActions::copySelected()
{
    // The own address is passed along for the state to build the text with. No value means there
    // is nothing to copy, and then no toast appears either.
    if (const std::optional<QString> text = _state.takeSelectionCopy(_keys.address())) {
        copyWithToast(*text);
    }
}

// -- The header

void ChatScreenActions::showChatMenu()
{
    if (!_hooks.openChatMenu) {
        return;
    }
    // The three callbacks below outlive this call and are run by the menu at a time of its
    // choosing, so each checks the pointer and the shown state first.
    QPointer<ChatScreenActions> self(this);
    const auto onGone = [self]() {
        if (!self || !self->shown()) {
            return;
        }
        if (const auto& gone = self->_state.settings().onChatGone) {
            gone();
        }
        // Checked a second time: the callback just run belongs to the chats screen and may have
        // removed this conversation together with this object.
        if (self) {
            self->closePageUnlessEmbedded();
        }
    };
    const auto onMarkedAll = [self]() {
        if (self && self->shown()) {
            mosswick::showAppToast(self->_screen, l10n(self->_screen)->markAllHandedOffDone(), self->chatRect(),
                                   mosswick::AppToastStyle::card);
        }
    };
    const auto onTextSize = [self]() {
        if (self && self->shown()) {
            showTextScaleSheet(self->_screen, false, true);
        }
    };
    (void)_hooks.openChatMenu(_screen, _state.peer(), _state.awaitingHandoff(), onGone, onMarkedAll, onTextSize);
}

void ChatScreenActions::previewPeer()
{
    const QList<Contact>& contacts = _state.contacts();
    // The peer counts as a contact when its address equals that of a saved one. A contact opens
    // its card; any other peer opens the address preview, from which it can be added.
    const auto contact = std::find_if(contacts.cbegin(), contacts.cend(),
                                      [this](const Contact& c) { return c.address() == _state.peer(); });
    if (contact == contacts.cend()) {
        if (_hooks.previewAddress) {
            (void)_hooks.previewAddress(_screen, _state.peer());
        }
        return;
    }
    if (!_hooks.showContactCard) {
        return;
    }
    (void)_hooks.showContactCard(_screen, *contact)
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<Contact>& chosen) {
                  // The user chose to write a message.
                  if (chosen && shown()) {
                      // Only the presence of the answer matters: the contact in it is the peer of
                      // this very conversation, so the composer takes the focus and no other chat
                      // is opened.
                      _state.focusComposer();
                  }
              }));
}

void ChatScreenActions::addPeerToContacts()
{
    // A saved contact raises the contacts revision; the screen reloads and the button goes.
    (void)addContactWithNamePrompt(_screen, _secureStore, _state.peer());
}

void ChatScreenActions::setSearchInput(QLineEdit* input)
{
    // The field belongs to the search header and goes with it, so every use tests the pointer
    // before touching it.
    _searchInput = input;
}

// -- Keys

ChatKeyContext ChatScreenActions::keyContext(bool escape) const
{
    // Gathers, afresh for each key, what chatKeyAction needs to choose. The flags describe this
    // moment and are not kept.
    ChatKeyContext c;
    c.shown = shown() && _screen->isVisible();
    c.active = _state.settings().active;
    const mosswick::Route* route = mosswick::Route::of(_screen);
    // A screen without a route has nothing of its own above it and counts as topmost; otherwise
    // keys belong to the current route, such as a page pushed over the chat.
    c.topmost = route == nullptr || route->isCurrent();
    c.searching = _state.searching();
    c.editing = _state.editing().has_value();
    // Suggestions are looked up for Escape alone, so ordinary typing does not pay for a search at
    // the cursor with every key.
    if (escape && c.shown) {
        dorrivel::SpellComposerEngine* spell = _state.spell();
        c.spellChipsUp = spell && spell->suggestionAtCursor().has_value();
    }
    return c;
}

void ChatScreenActions::runKeyAction(ChatKeyAction action)
{
    switch (action) {
    case ChatKeyAction::none:
        break;
    case ChatKeyAction::openSearch:
        _state.openSearch();
        break;
    case ChatKeyAction::selectSearchText:
        // Ctrl-style search keys can arrive before the field is built or after it went; then
        // nothing is selected.
        if (_searchInput) {
            _searchInput->selectAll();
            _searchInput->setFocus(Qt::ShortcutFocusReason);
        }
        break;
    case ChatKeyAction::hideSpellChips:
        if (dorrivel::SpellComposerEngine* spell = _state.spell()) {
            spell->dismissToolbar();
        }
        break;
    case ChatKeyAction::cancelEdit:
        _state.cancelEditMessage();
        break;
    }
}

bool ChatScreenActions::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: every object's events pass here, also those of objects being destroyed.
    const QEvent::Type type = event->type();
    // Both remaining types are delivered as a QKeyEvent, which the cast in handleKey relies on.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
        return false;
    }
    return handleKey(watched, event);
}

// Answers true when the key is taken, which keeps it from its target. It sees the keys of the
// whole application, so it first leaves aside objects that are not widgets and widgets of other
// windows, dialogs included.
bool ChatScreenActions::handleKey(QObject* watched, QEvent* event)
{
    const auto* target = qobject_cast<QWidget*>(watched);
    if (target == nullptr || target->window() != _screen->window()) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool escape = key->key() == Qt::Key_Escape;
    // The last field is false while a key is held down and repeats, so chatKeyAction can tell a
    // fresh press from a repeated one.
    const ChatKeyAction action = chatKeyAction(
        ChatKey{key->key(), key->modifiers(), key->nativeScanCode(), !key->isAutoRepeat()}, keyContext(escape));
    // A key taken here is taken from the window's shortcuts too (Escape), then acted on as it arrives.
    const bool override = event->type() == QEvent::ShortcutOverride;
    if (action != ChatKeyAction::none) {
        // Accepted, the key goes no further, also when acting takes its field away.
        event->accept();
        // Qt may send one press twice, first as a ShortcutOverride and then as a KeyPress. Acting
        // on both would run the action twice, and the first run could change the state by which
        // the second is judged, so the first is merely accepted.
        if (!override) {
            runKeyAction(action);
        }
        return true;
    }
    // Escape in the search field, going down or repeating, closes the search.
    if (escape && _searchInput && watched == _searchInput.data() && _state.searching()) {
        event->accept();
        if (!override) {
            _state.closeSearch();
        }
        return true;
    }
    // The key goes on to its widget as if there were no filter.
    return false;
}

} // namespace app
