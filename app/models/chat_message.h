#pragma once

#include "base/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace app {

// One message of a conversation: a text sealed into an envelope, or a file sealed
// into a ".qvf" file, in either direction, with its hand-off and delivery state.
class ChatMessage final
{
public:
    struct Init
    {
        QString id{};
        QString text{}; // for a file message the note sent with it
        bool outgoing = false;
        QDateTime at{};                    // stored on this device (local time)
        std::optional<QDateTime> sentAt{}; // carried by an incoming envelope (UTC)
        std::optional<QDateTime> editedAt{};
        std::optional<QString> meta{};
        QString armored{}; // empty for a file message
        QString armorSha{};
        std::optional<QString> fileName{};
        std::optional<std::int64_t> fileSize{};
        std::optional<QString> qvfName{}; // present exactly on file messages
        bool handedOff = true;
        bool delivered = false;

        [[nodiscard]] bool operator==(const Init&) const = default;
    };

    explicit ChatMessage(Init init);

    // Throws base::FormatError when a member is missing or has the wrong type and
    // TimeRangeError when a time lies outside the date range.
    [[nodiscard]] static ChatMessage fromJson(const base::Json& object);
    [[nodiscard]] base::Json toJson() const;

    // `delivered` is kept when not given; every other field stays.
    [[nodiscard]] ChatMessage withHandedOff(bool handedOff, std::optional<bool> delivered = std::nullopt) const;
    // Outgoing, not handed off, and with a sealed file or an armor to hand over.
    [[nodiscard]] bool awaitsHandoff() const;
    [[nodiscard]] bool isFile() const { return _d.qvfName.has_value(); }

    [[nodiscard]] const QString& id() const { return _d.id; }
    [[nodiscard]] const QString& text() const { return _d.text; }
    [[nodiscard]] bool outgoing() const { return _d.outgoing; }
    [[nodiscard]] const QDateTime& at() const { return _d.at; }
    [[nodiscard]] const std::optional<QDateTime>& sentAt() const { return _d.sentAt; }
    [[nodiscard]] const std::optional<QDateTime>& editedAt() const { return _d.editedAt; }
    [[nodiscard]] const std::optional<QString>& meta() const { return _d.meta; }
    [[nodiscard]] const QString& armored() const { return _d.armored; }
    [[nodiscard]] const QString& armorSha() const { return _d.armorSha; }
    [[nodiscard]] const std::optional<QString>& fileName() const { return _d.fileName; }
    [[nodiscard]] const std::optional<std::int64_t>& fileSize() const { return _d.fileSize; }
    [[nodiscard]] const std::optional<QString>& qvfName() const { return _d.qvfName; }
    [[nodiscard]] bool handedOff() const { return _d.handedOff; }
    [[nodiscard]] bool delivered() const { return _d.delivered; }

    // Times compare as instants.
    [[nodiscard]] bool operator==(const ChatMessage&) const = default;

private:
    Init _d;
};

} // namespace app
