#pragma once

#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/chat_search_screen.h"
#include "app/ui/chat/chats_screen_state.h"
#include "app/ui/chat/contacts.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace dorrivel {
class FocusManager;
class FocusNode;
} // namespace dorrivel

namespace mosswick {
class PaneDragDivider;
class PrimaryFab;
class PullToTitleController;
} // namespace mosswick

namespace app {

class ChatSearchScreen;
class LastTextPreviews;
class VaultLevelList;
struct ShellHooks;

// The filter pages side by side, one shown: a drag, a sideways wheel or trackpad
// turn goes to the neighbouring page and snaps to it.
class ChatsPager final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatsPager(int initialPage, QWidget* parent = nullptr);

    // The page widget at `index` (taken as its own).
    void setPage(int index, QWidget* page);
    [[nodiscard]] QWidget* page(int index) const { return _pages.at(static_cast<size_t>(index)); }
    [[nodiscard]] int currentPage() const noexcept { return _target; }
    // Without animation.
    void jumpTo(int page);
    // Slides to the page (at once while the kit's animations are off) and says so.
    void turnTo(int page);
    // A locked pager stays where it is.
    void setLocked(bool locked) { _locked = locked; }
    // The current page's place while sliding (0 at rest on page 0, 1 on page 1, ...).
    [[nodiscard]] double position() const noexcept { return _position; }

signals:
    // The user turned to the page.
    void pageTurned(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void place();
    void watch(QObject* object);

    std::array<QWidget*, 3> _pages{};
    int _target = 0;
    double _position = 0;
    bool _locked = false;
    QVariantAnimation* _slide;
    double _wheel = 0;
    bool _pressed = false;
    bool _dragging = false;
    QPointF _pressAt;
};

// What the chats tab stands on, made by the composition root.
struct ChatsTabParts
{
    ChatsScreenServices core;
    // The conversations it shows and their later parts.
    ChatScreenServices chat;
    ChatScreenHooks chatHooks;
    ContactServices contacts;
    ChatSearchServices search;
    const base::Clock& clock;
};

// The tab's parts and the shell's: its screens and actions (QR add, dropped files,
// refresh, backup, title spinner) and its pull-to-refresh progress.
struct ChatsTabServices
{
    ChatsTabParts parts;
    const ShellHooks& shell;
    mosswick::PullToTitleController& pull;
};

// The Chats tab: the conversations in three filter pages, the list bar of the
// wide layout with its search and menus, the conversation beside the list (from
// 600 wide) or as a page, selection and deletion, and the files dropped on it.
class ChatsScreen final : public QWidget, private ChatsScreenPort
{
    Q_OBJECT

public:
    ChatsScreen(ChatsTabServices services, const IdentityKeys& keys, ChatsScreenInputs inputs,
                QWidget* parent = nullptr);
    ~ChatsScreen() override;

    [[nodiscard]] ChatsScreenState& state() const { return *_state; }
    // While the Chats tab is the visible tab.
    void setActive(bool active);
    // Builds what is due now instead of on the next turn (screenshots, benchmarks).
    void rebuildNow();

    [[nodiscard]] ChatsPager* pager() const { return _pager; }
    // The conversation in the detail pane, or null.
    [[nodiscard]] ChatScreen* detailChat() const { return _detail; }
    // The list of a filter page.
    [[nodiscard]] VaultLevelList* pageList(ChatsFilter filter) const;
    [[nodiscard]] dorrivel::FocusNode& detailFocus() const { return *_detailFocus; }
    // The list pane's width beside the conversation; 0 in a single column.
    [[nodiscard]] int listPaneWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ChatsScreenPort
    [[nodiscard]] bool isShown() const override { return !_disposing; }
    [[nodiscard]] bool twoPane() const override;
    void afterFrame(std::function<void()> step) override;
    [[nodiscard]] QFuture<void> pushChatPage(const QString& peer, const std::optional<QString>& initialText) override;
    void focusDetail() override;
    [[nodiscard]] QFuture<std::optional<bool>> askDelete(int count) override;
    [[nodiscard]] QFuture<std::optional<QString>> pickRecipient() override;
    [[nodiscard]] QFuture<std::optional<QString>> searchPage() override;

    void scheduleRebuild();
    void rebuild();
    [[nodiscard]] bool inWindow() const;
    [[nodiscard]] QWidget* buildListBar();
    [[nodiscard]] QWidget* buildListColumn(bool forPane);
    [[nodiscard]] QWidget* buildList(bool forPane);
    [[nodiscard]] QWidget* buildEmptyState();
    [[nodiscard]] QWidget* buildDetail();
    [[nodiscard]] QWidget* dropTarget(QWidget* child);
    void fillPages(bool forPane);
    [[nodiscard]] ChatScreenSettings chatSettings(const QString& peer, const std::optional<QString>& initialText,
                                                  bool embedded);
    void openChatFromOutside(const QString& peer);
    [[nodiscard]] QFuture<void> refresh();
    void showAddMenu();
    void showOverflowMenu();
    void scanQr();
    void onDropFiles(const QStringList& paths);
    void placeFab();
    void relayoutPanes();

    ChatsTabServices _s;
    const IdentityKeys& _keys;
    bool _disposing = false;
    ChatsScreenState* _state;
    std::unique_ptr<dorrivel::FocusManager> _focusManager;
    std::unique_ptr<dorrivel::FocusNode> _detailFocus;
    std::unique_ptr<LastTextPreviews> _previews;

    QPointer<QWidget> _body;
    // Kept across rebuilds: the pager with its lists, the conversation of the pane.
    QPointer<QWidget> _pagerArea;
    ChatsPager* _pager = nullptr;
    std::array<QPointer<VaultLevelList>, 3> _lists;
    std::array<QPointer<QWidget>, 3> _pageHolders;
    QPointer<ChatScreen> _detail;
    QString _detailKey;
    // The list's pane (its whole column in the narrow layout) and the divider beside it.
    QPointer<QWidget> _listPane;
    QPointer<mosswick::PaneDragDivider> _divider;
    std::optional<bool> _builtWide;
    mosswick::PrimaryFab* _fab;
    bool _rebuildQueued = false;
    bool _active = false;
};

} // namespace app
