/*
 * Converts a message to and from JSON and derives changed copies of it. Reading fills an Init step
 * by step and moves it into the message at the end, so a failed read yields no message. Defaults
 * used in reading and members skipped in writing have to match, or a message would change on its
 * way through storage.
 */
#include "app/models/chat_message.h"

#include "app/models/stored_time.h"

#include "base/json.h"

namespace app {

namespace {

bool requireBool(const base::Json& object, const char* member)
{
    // An absent flag becomes an error naming the member, while a present false passes as a value.
    const std::optional<bool> value = base::optBool(object, member);
    if (!value) {
        throw base::FormatError(QString::fromUtf8(member) + QStringLiteral(": missing"));
    }
    return *value;
}

std::int64_t requireStoredMs(const base::Json& object, const char* member)
{
    const std::optional<std::int64_t> ms = optStoredMs(object, member);
    if (!ms) {
        throw base::FormatError(QString::fromUtf8(member) + QStringLiteral(": missing"));
    }
    return *ms;
}

std::optional<QDateTime> optLocalTime(const base::Json& object, const char* member)
{
    const std::optional<std::int64_t> ms = optStoredMs(object, member);
    // The test asks whether a time is present, not whether it is nonzero: 0 ms is a valid time,
    // the epoch.
    return ms ? std::optional<QDateTime>(localTimeFromMs(*ms, member)) : std::nullopt;
}

void putOptTime(base::Json& object, const char* member, const std::optional<QDateTime>& time)
{
    // An absent time leaves its member out, which optLocalTime reads back as nothing.
    if (time) {
        object[member] = storedMs(*time);
    }
}

} // namespace

ChatMessage::ChatMessage(Init init) : _d(std::move(init))
{}

ChatMessage ChatMessage::fromJson(const base::Json& object)
{
    base::requireObject(object, QStringLiteral("message"));
    Init d;
    d.id = base::requireString(object, "id");
    d.text = base::requireString(object, "text");
    d.armorSha = base::requireString(object, "armorSha");
    d.outgoing = requireBool(object, "outgoing");
    // The device's own time is required and kept local, while sentAt below is optional and kept in
    // UTC.
    d.at = localTimeFromMs(requireStoredMs(object, "at"), "at");
    if (const std::optional<std::int64_t> sent = optStoredMs(object, "sentAt")) {
        d.sentAt = utcTimeFromMs(*sent, "sentAt");
    }
    d.editedAt = optLocalTime(object, "editedAt");
    d.meta = base::optString(object, "meta");
    d.fileName = base::optString(object, "fileName");
    d.fileSize = base::optInt64(object, "fileSize");
    d.qvfName = base::optString(object, "qvfName");
    d.armored = base::stringOr(object, "armored");
    // Absence means handed off, so only a message still waiting needs the member.
    d.handedOff = base::boolOr(object, "handedOff", true);
    d.delivered = base::boolOr(object, "delivered", false);
    return ChatMessage(std::move(d));
}

base::Json ChatMessage::toJson() const
{
    base::Json out = base::Json::object();
    base::putString(out, "id", _d.id);
    base::putString(out, "text", _d.text);
    out["outgoing"] = _d.outgoing;
    out["at"] = storedMs(_d.at);
    putOptTime(out, "sentAt", _d.sentAt);
    putOptTime(out, "editedAt", _d.editedAt);
    base::putOptString(out, "meta", _d.meta);
    base::putString(out, "armored", _d.armored);
    base::putString(out, "armorSha", _d.armorSha);
    base::putOptString(out, "fileName", _d.fileName);
    base::putOptInt64(out, "fileSize", _d.fileSize);
    base::putOptString(out, "qvfName", _d.qvfName);
    // Written only when false, the opposite of delivered, because reading takes absence as true.
    // Left out here, a waiting message would come back as handed off and awaitsHandoff would no
    // longer report it.
    if (!_d.handedOff) {
        out["handedOff"] = false;
    }
    base::putBoolIfTrue(out, "delivered", _d.delivered);
    return out;
}

ChatMessage ChatMessage::withHandedOff(bool handedOff, std::optional<bool> delivered) const
{
    Init d = _d;
    d.handedOff = handedOff;
    // An explicit false resets the flag; only an absent argument keeps the old one.
    d.delivered = delivered.value_or(_d.delivered);
    return ChatMessage(std::move(d));
}

bool ChatMessage::awaitsHandoff() const
{
    // A file message has an empty armor, so its qvfName counts instead. A text message with an
    // empty armor has nothing to hand over and does not wait.
    return _d.outgoing && !_d.handedOff && (_d.qvfName.has_value() || !_d.armored.isEmpty());
}

} // namespace app
