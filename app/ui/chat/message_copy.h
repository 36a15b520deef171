#pragma once

#include "app/models/chat_message.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The text that copying several selected messages puts on the clipboard.
namespace app {

// Who wrote the copied messages: the user (their display name, else their short
// address) and the peer (the conversation's title).
struct MessageCopyAuthors
{
    QString own;
    QString peer;
};

// What copying or reporting a message takes: its text, or a file message's file name.
[[nodiscard]] QString messageBody(const ChatMessage& message);

// The name that heads the user's own messages: the display name trimmed, or the
// short form of the own address when there is none.
[[nodiscard]] QString ownCopyName(const std::optional<QString>& displayName, const QString& ownAddress);

// The selected messages in conversation order (the list is oldest first).
[[nodiscard]] QList<ChatMessage> selectedInOrder(const QList<ChatMessage>& messages, const QSet<QString>& ids);

// A message's time as copied: the sent time when stamped, else the stored one, in
// local time as «DD.MM.YYYY HH:mm».
[[nodiscard]] QString messageCopyTime(const ChatMessage& message);

// One message: its body alone (the text, or a file message's file name). Several:
// each headed by «author, DD.MM.YYYY HH:mm:» on a line of its own, the blocks
// joined by a blank line.
[[nodiscard]] QString messagesCopyText(const QList<ChatMessage>& messages, const MessageCopyAuthors& authors);

} // namespace app
