/*
 * Turns selected messages into plain text for copying. selectedInOrder filters the conversation,
 * and messagesCopyText joins the bodies under author and time headings, keeping the order it is
 * given. The functions share no state.
 */
#include "app/ui/chat/message_copy.h"

#include "app/ui/chat/chat_style.h"

#include <QStringList>

namespace app {

QString messageBody(const ChatMessage& message)
{
    return message.isFile() ? message.fileName().value_or(QString()) : message.text();
}

QString ownCopyName(const std::optional<QString>& displayName, const QString& ownAddress)
{
    // A name of nothing but spaces trims to empty and so falls back to the address.
    const QString name = displayName.value_or(QString()).trimmed();
    return name.isEmpty() ? shortAddress(ownAddress) : name;
}

QList<ChatMessage> selectedInOrder(const QList<ChatMessage>& messages, const QSet<QString>& ids)
{
    QList<ChatMessage> selected;
    for (const ChatMessage& m : messages) {
        if (ids.contains(m.id())) {
            selected.append(m);
        }
    }
    return selected;
}

QString messageCopyTime(const ChatMessage& message)
{
    // 5 March 2024, 9:07 local time, comes out as 05.03.2024 09:07.
    const QDateTime local = message.sentAt().value_or(message.at()).toLocalTime();
    const QDate day = local.date();
    const QTime time = local.time();
    const QLatin1Char zero('0');
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(day.day(), 2, 10, zero)
        .arg(day.month(), 2, 10, zero)
        .arg(day.year())
        .arg(time.hour(), 2, 10, zero)
        .arg(time.minute(), 2, 10, zero);
}

QString messagesCopyText(const QList<ChatMessage>& messages, const MessageCopyAuthors& authors)
{
    // A single message goes without a heading, so it can be pasted as it is. An empty list falls
    // through to the join and gives an empty string.
    if (messages.size() == 1) {
        return messageBody(messages.first());
    }
    QStringList parts;
    parts.reserve(messages.size());
    for (const ChatMessage& m : messages) {
        parts << (m.outgoing() ? authors.own : authors.peer) + QStringLiteral(", ") + messageCopyTime(m) +
                     QStringLiteral(":\n") + messageBody(m);
    }
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace app
