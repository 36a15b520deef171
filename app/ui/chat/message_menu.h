#pragma once

#include "app/models/chat_message.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the menu of one message offers, and the texts its entries work with,
// decided without widgets.
namespace app {

enum class MessageMenuEntry
{
    copySelectedText,
    // An image file.
    openMedia,
    // An audio or video file.
    playMedia,
    // The file entries of a file message (decrypt and save, copy the sealed file, show in folder).
    fileEntries,
    copyText,
    edit,
    copySecretMessage,
    // The message carries vault records.
    saveRecords,
    // A text message: its text becomes a vault note.
    moveToVault,
    metadata,
    report,
    deleteMessage,
};

// The entries in their order, each only where it applies. `recordCount` is set when
// the message carries records; `selectedText` is what is selected inside its bubble.
[[nodiscard]] QList<MessageMenuEntry> messageMenuEntries(const ChatMessage& message, const QString& selectedText,
                                                         std::optional<int> recordCount);

// The metadata as shown: valid JSON indented by two spaces with its member order kept;
// anything else (not JSON, nested too deep) as stored.
[[nodiscard]] QString formatMessageMeta(const QString& meta);

// The title of the vault note a message's text becomes: the conversation's title,
// then the message's local time as the locale writes a medium date ("yMMMd") and a
// 24-hour time ("Hm"), for example «Alice, Sep 4, 2025 14:05».
[[nodiscard]] QString messageVaultNoteLabel(const QString& chatTitle, const QDateTime& at, const QString& localeName);

} // namespace app
