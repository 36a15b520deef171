#pragma once

#include "app/services/chat_store.h"

#include "mosswick/src/record_rows.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace base {
class Clock;
}

// The row of one conversation and the filters of the chats list.
namespace app {

class AppLocalizations;
class SecureStore;

inline constexpr int kChatListItemMinHeight = 60;
inline constexpr int kChatListItemPadding = 12;
inline constexpr int kChatListItemGap = 12;
inline constexpr int kChatListItemTitleSize = 16;
inline constexpr int kChatListClockSize = 13;
inline constexpr int kUnreadBadgeGap = 8;
inline constexpr int kUnreadBadgeHeight = 20;
inline constexpr int kUnreadBadgePadding = 6;
inline constexpr int kUnreadBadgeTextSize = 12;
inline constexpr QRgb kUnreadBadgeColor = 0xFF326AFB;

// -- Filters

// In the order of the chats pages.
enum class ChatsFilter
{
    all,
    favorites,
    unsent,
};
// "ChatsFilter." and the value's name.
[[nodiscard]] QString chatsFilterName(ChatsFilter filter);

// The chats list's filter, shared by the shell and the chats screen.
class ChatsFilterController final : public QObject
{
    Q_OBJECT

public:
    explicit ChatsFilterController(QObject* parent = nullptr);

    [[nodiscard]] ChatsFilter filter() const noexcept { return _filter; }
    [[nodiscard]] std::int64_t unsentCount() const noexcept { return _unsentCount; }
    [[nodiscard]] bool hasChats() const noexcept { return _hasChats; }
    // Tells the listeners only when it differs.
    void setFilter(ChatsFilter filter);
    // Tells the listeners once, only when either changed.
    void update(bool hasChats, std::int64_t unsentCount);

signals:
    void changed();

private:
    ChatsFilter _filter = ChatsFilter::all;
    std::int64_t _unsentCount = 0;
    bool _hasChats = false;
};

// The chip bar over the chats list; null while there is no conversation.
[[nodiscard]] QWidget* chatsFilterBar(const AppLocalizations& texts, ChatsFilterController& controller);

// -- The row

// The last texts as plain text, kept per peer while the text stays the same.
class LastTextPreviews final
{
public:
    [[nodiscard]] QString plain(const QString& peer, const QString& lastText);
    [[nodiscard]] int strips() const noexcept { return _strips; }

private:
    QHash<QString, std::pair<QString, QString>> _byPeer;
    int _strips = 0;
};

// The count of unread messages in a pill, written in full.
class UnreadBadge final : public QWidget
{
    Q_OBJECT

public:
    explicit UnreadBadge(std::int64_t count, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const { return QString::number(_count); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t _count;
};

// One conversation: avatar, title, clock while messages wait to be handed
// over, time of the last message, the last text as plain text, unread count.
class ChatListItem final : public mosswick::RecordGestureTarget
{
    Q_OBJECT

public:
    struct Options
    {
        ChatSummary summary{};
        QString title{};
        std::optional<QString> query{};
        std::function<void()> onTap{};
        // Also run by a secondary click.
        std::function<void()> onLongPress{};
        bool highlighted = false;
        bool selectionMode = false;
        bool selected = false;
        // Unset: the last text is stripped here.
        LastTextPreviews* previews = nullptr;
    };

    ChatListItem(SecureStore& store, const base::Clock& clock, const AppLocalizations& texts, Options options,
                 QWidget* parent = nullptr);

    [[nodiscard]] const Options& options() const { return _o; }
    // Marks the row (the open conversation, or the search's keyboard-active row).
    void setHighlighted(bool highlighted);
    [[nodiscard]] QColor backgroundColor() const;
    // The second line as shown ("No messages" without any message).
    [[nodiscard]] const QString& subtitleText() const { return _subtitle; }
    [[nodiscard]] bool subtitleItalic() const { return !_o.summary.lastAt.has_value(); }
    // Empty without a last message.
    [[nodiscard]] const QString& timeText() const { return _time; }
    [[nodiscard]] mosswick::HighlightedText* titleView() const { return _titleView; }
    [[nodiscard]] UnreadBadge* badge() const { return _badge; }
    [[nodiscard]] QWidget* clock() const { return _clock; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Options _o;
    QString _subtitle;
    QString _time;
    mosswick::HighlightedText* _titleView = nullptr;
    UnreadBadge* _badge = nullptr;
    QWidget* _clock = nullptr;
};

} // namespace app
