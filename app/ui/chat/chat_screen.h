#pragma once

#include "app/models/contact.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/chat/chat_composer_area.h"
#include "app/ui/chat/chat_files.h"
#include "app/ui/chat/chat_outgoing.h"
#include "app/ui/chat/chat_screen_state.h"
#include "app/ui/chat/message_bubble.h"

#include <QHash>

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace mosswick {
class AppBottomSheetMenuItem;
class MatrixWallpaper;
class PageRoute;
class TextScaleArea;
} // namespace mosswick

namespace app {

class BubbleTextCache;
class ChatScreenActions;
struct ChatFileCardActions;
struct VaultIncomingItem;
class ChatComposer;
class ComposerSpellBinding;
class FileDropTarget;
class FocusBinding;
class IdentityKeys;
class MessageList;

// The text logged for a part of the conversation that is not there yet.
inline constexpr QStringView kChatNotBuiltYetLine = u"[Chat] not built yet: ";

// What the conversation opens of other parts of the application. Unset, the
// control or menu entry that would open one is left out.
struct ChatScreenHooks
{
    // The peer's contact card; the contact when the user chose to write to it.
    std::function<QFuture<std::optional<Contact>>(QWidget* context, const Contact& contact)> showContactCard;
    // The preview of an address that is no contact, from which it can be added.
    std::function<QFuture<void>(QWidget* context, const QString& peer)> previewAddress;
    // The conversation's menu (text size, mark all as sent while `unsent` > 0, clear, block, delete).
    std::function<QFuture<void>(QWidget* context, const QString& peer, int unsent, std::function<void()> onGone,
                                std::function<void()> onMarkedAll, std::function<void()> onTextSize)>
        openChatMenu;
    // Saves the vault records a message carries; true when they were saved.
    std::function<QFuture<bool>(QWidget* context, const ChatMessage& message)> saveMessageRecords;
    // Hands a note to the vault's incoming items, in place of whatever waited there.
    std::function<void(const VaultIncomingItem& note)> offerToVault;
    // A file message: the entries of its menu, its viewer or player, its card.
    std::function<QList<mosswick::AppBottomSheetMenuItem*>(QWidget* context, const IdentityKeys& keys,
                                                           const ChatMessage& message, const QString& peer)>
        fileMenuItems;
    std::function<QFuture<void>(QWidget* context, const IdentityKeys& keys, const ChatMessage& message,
                                const QString& peer)>
        openMedia;
    std::function<QFuture<void>(QWidget* context, ChatFileCardActions actions, const IdentityKeys& keys,
                                const ChatMessage& message, const QString& peer)>
        showFileCard;
    // The files dropped on the conversation, in their order: sealed files are imported, the
    // others sealed for the peer; `openOtherChat` opens another recipient's conversation.
    std::function<QFuture<void>(QWidget* context, const IdentityKeys& keys, const QStringList& paths,
                                const QString& peer, const QString& title,
                                std::function<QFuture<void>(const QString& peer)> openOtherChat)>
        dropFiles;
    // The conversation's sealed files: copies and reveals of stored ".qvf" files, attachments.
    std::optional<ChatFileServices> files;
    // With the files: the composer's attach menu, voice, camera, emoji and accessories.
    std::optional<ChatComposerServices> composer;
};

// The conversation with one peer: the header in its three forms, the message list
// over the wallpaper and the composer; as a page of its own or inside the chats
// screen's detail pane. A view over ChatScreenState.
class ChatScreen final : public QWidget, private ChatScreenPort, private ChatOutgoingPort
{
    Q_OBJECT

public:
    ChatScreen(ChatScreenServices services, const IdentityKeys& keys, ChatScreenSettings settings,
               ChatScreenHooks hooks = {}, QWidget* parent = nullptr);
    ~ChatScreen() override;

    // The page form on a route of its own: back leaves selection, then the search, then the page.
    [[nodiscard]] static mosswick::PageRoute* page(ChatScreen* screen);

    [[nodiscard]] ChatScreenState& state() const { return *_state; }
    // Sending, edits and the hand-offs of the bubbles.
    [[nodiscard]] ChatOutgoing& outgoing() const { return *_outgoing; }
    [[nodiscard]] MessageList* list() const { return _list; }
    [[nodiscard]] ChatComposer* composer() const { return _composer; }
    // None without the composer's services.
    [[nodiscard]] ChatComposerArea* composerArea() const { return _area; }
    [[nodiscard]] QWidget* header() const { return _header; }
    [[nodiscard]] FileDropTarget* dropTarget() const { return _dropTarget; }
    // A new active flag from the chats screen.
    void setActive(bool active);
    // Builds what is due now instead of on the next turn (screenshots, benchmarks).
    void rebuildNow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ChatScreenPort
    // A page on its way out of its navigator is no longer shown (it takes no more requests).
    [[nodiscard]] bool isShown() const override;
    [[nodiscard]] bool hasScrollPosition() const override;
    void scrollToEntry(int index, double alignment) override;
    void scrollToOldest() override;
    void clearFocus() override;
    void closePage() override;
    [[nodiscard]] QFuture<std::optional<QDate>> chooseDay(const QList<QDate>& days) override;

    // ChatOutgoingPort
    void showEncryptionError(const QString& failure) override;
    void showPushRefused(bool noPeerChat) override;
    [[nodiscard]] QFuture<void> copyArmored(const QString& armored) override;
    void showHandedOff() override;
    void showLinkCompanionSheet() override;
    void openCompanionApp() override;
    // Where the toasts of the conversation centre (global coordinates); none before it has a size.
    [[nodiscard]] std::optional<QRectF> chatRect() const;

    // The screen stands in a window with the catalogue (a page is made before it is pushed).
    [[nodiscard]] bool inWindow() const;
    void onStateChanged();
    void scheduleList();
    void onHighlightChanged();
    void rebuildHeader();
    void rebuildList();
    void rebuildComposerArea();
    void rebuildSelectionBar();
    // The send circle, the busy state and the edit banner, as the sending stands now.
    void refreshComposer();
    [[nodiscard]] BubbleHandoff handoffOf(const ChatMessage& message);
    // The bubble with the companion pill under it.
    [[nodiscard]] QWidget* withPromoPill(QWidget* bubble, QWidget* parent);
    void applyTextScale();
    [[nodiscard]] QString headerSignature() const;
    [[nodiscard]] QWidget* buildNormalHeader();
    [[nodiscard]] QWidget* buildSelectionHeader();
    [[nodiscard]] QWidget* buildSearchHeader();
    [[nodiscard]] QWidget* buildEmptyHint();
    [[nodiscard]] QWidget* entryWidget(int index, QWidget* parent);
    void placeWallpaper();

    void onDropFiles(const QStringList& paths);
    // The records the message carries, read once per message.
    [[nodiscard]] const std::optional<VaultRecordsMeta>& messageRecords(const ChatMessage& message);

    ChatScreenHooks _hooks;
    const IdentityKeys& _keys;
    QString _ownAddress;
    SecureStore& _secureStore;
    bool _disposing = false;
    std::unique_ptr<ChatScreenState> _state;
    ChatScreenActions* _actions = nullptr;
    std::unique_ptr<ChatOutgoing> _outgoing;
    std::optional<QString> _bannerFor;
    bool _linkedShown = false;

    mosswick::TextScaleArea* _scaleArea = nullptr;
    QWidget* _headerHolder = nullptr;
    QWidget* _header = nullptr;
    QString _headerShown;
    QWidget* _body = nullptr;
    FileDropTarget* _dropTarget = nullptr;
    mosswick::MatrixWallpaper* _wallpaper = nullptr;
    QWidget* _stack = nullptr;
    MessageList* _list = nullptr;
    QWidget* _empty = nullptr;
    QString _emptyShown;
    QWidget* _composerHolder = nullptr;
    ChatComposer* _composer = nullptr;
    QWidget* _accessorySlot = nullptr;
    ChatComposerArea* _area = nullptr;
    QWidget* _selectionBar = nullptr;
    // -1 none, 0 with nothing selected, 1 with something selected.
    int _selectionBarFor = -1;
    ComposerSpellBinding* _spellBinding = nullptr;
    FocusBinding* _focusBinding = nullptr;
    BubbleTextCache* _textCache = nullptr;
    bool _listDue = false;
    std::optional<QString> _highlightShown;
    QHash<QString, std::optional<VaultRecordsMeta>> _recordsMeta;
};

} // namespace app
