#pragma once

#include "app/models/contact.h"
#include "app/services/chat_store.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace base {
class Clock;
}

// Searching the conversations, and picking the recipient of something to send.
namespace app {

class AppFlags;
class ChatListItem;
class IdentityKeys;
class LastTextPreviews;
class SecureStore;
class VaultStore;

inline constexpr char16_t kPickVault[] = u"vault";
inline constexpr char16_t kPickVaultRoot[] = u"vault-root";
inline constexpr char16_t kVaultPathSeparator[] = u" › ";
inline constexpr int kSearchRowStride = 61;
inline constexpr int kSearchScrollMs = 120;
inline constexpr int kSearchSeparatorStart = 64;
inline constexpr int kSearchSeparatorEnd = 12;
inline constexpr int kVaultRowIconRadius = 20;
inline constexpr int kVaultRowIconSize = 22;

// The chats with the recent peers first, in the order of `recent`, then the rest as they were.
[[nodiscard]] QList<ChatSummary> mruFirst(const QList<ChatSummary>& chats, const QStringList& recent);

// One conversation as the search compares it: its title and last text in lower case.
struct SearchableChat
{
    ChatSummary summary;
    QString title;
    QString titleLower;
    QString lastLower;
};
// The chats as the search compares them, titled from the contacts as chatTitle does.
[[nodiscard]] QList<SearchableChat> searchableChats(const QList<ChatSummary>& chats, const QList<Contact>& contacts);
// The rows whose title or stored last text (markdown included) contains the
// trimmed, lower-cased query; all of them for a blank one.
[[nodiscard]] QList<int> filterChats(const QList<SearchableChat>& chats, const QString& query);

// What the screen reads.
struct ChatSearchServices
{
    ChatStore& chats;
    SecureStore& store;
    AppFlags& flags;
    // The vault's folders for the vault targets; none where the screen offers none.
    VaultStore* vault = nullptr;
};

// The search and the picker, without widgets.
class ChatSearchState final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        bool picker = false;
        bool vaultOption = false;
    };

    ChatSearchState(ChatSearchServices services, const IdentityKeys& keys, Options options, QObject* parent = nullptr);

    [[nodiscard]] const Options& options() const noexcept { return _o; }
    // Loads again whenever the conversations or the contacts change.
    QFuture<void> load();
    [[nodiscard]] bool loaded() const noexcept { return _loaded; }

    void setQuery(const QString& query);
    [[nodiscard]] const QString& query() const noexcept { return _query; }
    [[nodiscard]] const QList<SearchableChat>& chats() const noexcept { return _chats; }
    // The rows shown for the query, as indices into chats().
    [[nodiscard]] const QList<int>& results() const noexcept { return _results; }
    [[nodiscard]] int active() const;

    // The vault rows stand above the results only while the query is blank.
    [[nodiscard]] bool showsVaultRows() const;
    // "Vault › Work › Keys"; none when no path was opened or it no longer holds.
    [[nodiscard]] std::optional<QString> vaultPathLabel(const QString& vaultTitle) const;

    enum class Key
    {
        up,
        down,
        enter,
        escape,
        other,
    };
    // True when the key was taken.
    bool handleKey(Key key);
    // A peer address, "vault" or "vault-root".
    void pick(const QString& value);
    void close();

signals:
    void changed();
    void activeChanged(int active);
    void picked(const QString& value);
    void closed();

private:
    void refilter();

    ChatSearchServices _s;
    QString _ownAddress;
    Options _o;
    QList<SearchableChat> _chats;
    QList<int> _results;
    QStringList _vaultPath;
    QString _query;
    int _active = 0;
    int _generation = 0;
    bool _loaded = false;
};

// The screen over the state: the search field in a compact bar, the vault
// targets, the conversations.
class ChatSearchScreen final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool embedded = false;
        bool picker = false;
        bool vaultOption = false;
        // Used when embedded.
        std::function<void(const QString& value)> onPick{};
        std::function<void()> onClose{};
    };

    ChatSearchScreen(ChatSearchServices services, const base::Clock& clock, const IdentityKeys& keys, Options options,
                     QWidget* parent = nullptr);
    [[nodiscard]] ChatSearchState& state() const { return *_state; }
    [[nodiscard]] QLineEdit* searchField() const { return _field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void ensureActiveVisible();
    void finish(const std::optional<QString>& value);

    ChatSearchServices _services;
    const base::Clock& _clock;
    Options _o;
    ChatSearchState* _state;
    QLineEdit* _field = nullptr;
    QScrollArea* _scroll = nullptr;
    QPointer<QWidget> _body;
    QVBoxLayout* _column = nullptr;
    // The rows shown, in result order, so that the arrows only move the mark.
    QList<QPointer<ChatListItem>> _rows;
    std::shared_ptr<LastTextPreviews> _previews;
};

// The chat search as a page of its own: the peer to open, or none.
QFuture<std::optional<QString>> showChatSearchPage(QWidget* context, ChatSearchServices services,
                                                    const base::Clock& clock, const IdentityKeys& keys);

// The picker: a centred sheet dialog from 600 wide, else a full-window page.
// A peer address, "vault", "vault-root", or none when closed without a pick.
QFuture<std::optional<QString>> showChatRecipientPicker(QWidget* context, ChatSearchServices services,
                                                         const base::Clock& clock, const IdentityKeys& keys,
                                                         bool vaultOption = false);

} // namespace app
