/*
 * Turns deletions into tombstones, stores them as JSON and merges them so that the latest deletion
 * of a thing wins. Kind, peer and subject are joined into one text key, and a set holds one
 * tombstone per key. Reading, merging and the constructor all go through addAll, which alone
 * decides whether a newcomer replaces what is held. coversMessage builds the same keys to look a
 * message up, and newerThan compares two sets key by key to find what the other one still needs.
 */
#include "app/models/tombstone.h"

#include "base/json.h"

#include <algorithm>

namespace app {

namespace {

using base::Json;

// The text of `member`, or nothing when it is missing or no text.
std::optional<QString> textMember(const Json& object, const char* member)
{
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return base::toQString(it->get_ref<const std::string&>());
}

// An absent peer leaves its place empty, so a chat with "a" gets "chat//a" and message "d" in it
// gets "msg/a/d". Both mergeKey and coversMessage depend on this form; if they built keys
// differently, lookups would miss.
QString keyOf(TombstoneKind kind, const QString& peer, const QString& subject)
{
    return tombstoneKindText(kind) + QLatin1Char('/') + peer + QLatin1Char('/') + subject;
}

} // namespace

QString tombstoneKindText(TombstoneKind kind)
{
    switch (kind) {
    case TombstoneKind::msg:
        return QStringLiteral("msg");
    case TombstoneKind::chat:
        return QStringLiteral("chat");
    case TombstoneKind::record:
        return QStringLiteral("record");
    case TombstoneKind::folder:
        return QStringLiteral("folder");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return QStringLiteral("msg");
}

Tombstone::Tombstone(TombstoneKind kind, QString subject, std::optional<QString> peer, std::int64_t at)
    : _kind(kind), _subject(std::move(subject)), _peer(std::move(peer)), _at(at)
{}

Tombstone Tombstone::message(const QString& peer, const QString& armorSha, std::int64_t at)
{
    return Tombstone(TombstoneKind::msg, armorSha, peer, at);
}

Tombstone Tombstone::chat(const QString& peer, std::int64_t at)
{
    return Tombstone(TombstoneKind::chat, peer, std::nullopt, at);
}

Tombstone Tombstone::record(const QString& id, std::int64_t at)
{
    return Tombstone(TombstoneKind::record, id, std::nullopt, at);
}

Tombstone Tombstone::folder(const QString& id, std::int64_t at)
{
    return Tombstone(TombstoneKind::folder, id, std::nullopt, at);
}

std::optional<Tombstone> Tombstone::fromJson(const Json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto at = object.find("at");
    // The range is checked before the signed read: 9223372036854775808 would otherwise wrap to a
    // negative time and lose to every real deletion. Fractional numbers are refused as well.
    if (at == object.end() || !at->is_number_integer() ||
        (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        return std::nullopt;
    }
    const std::int64_t ms = at->get<std::int64_t>();
    const std::optional<QString> k = textMember(object, "k");
    if (!k) {
        return std::nullopt;
    }
    if (*k == u"msg") {
        const std::optional<QString> peer = textMember(object, "peer");
        const std::optional<QString> sha = textMember(object, "sha");
        // A message is identified by peer and digest together, so one without the other gives no
        // tombstone.
        return peer && sha ? std::optional<Tombstone>(message(*peer, *sha, ms)) : std::nullopt;
    }
    if (*k == u"chat") {
        const std::optional<QString> peer = textMember(object, "peer");
        return peer ? std::optional<Tombstone>(chat(*peer, ms)) : std::nullopt;
    }
    if (*k == u"record" || *k == u"folder") {
        const std::optional<QString> id = textMember(object, "id");
        if (!id) {
            return std::nullopt;
        }
        return *k == u"record" ? record(*id, ms) : folder(*id, ms);
    }
    return std::nullopt;
}

Json Tombstone::toJson() const
{
    Json out = Json::object();
    base::putString(out, "k", tombstoneKindText(_kind));
    // A chat made by the factory has no _peer; its subject goes out under this same member name
    // below, where fromJson looks for it.
    base::putOptString(out, "peer", _peer);
    switch (_kind) {
    case TombstoneKind::msg:
        base::putString(out, "sha", _subject);
        break;
    case TombstoneKind::chat:
        base::putString(out, "peer", _subject);
        break;
    case TombstoneKind::record:
    case TombstoneKind::folder:
        base::putString(out, "id", _subject);
        break;
    }
    out["at"] = _at;
    return out;
}

QString Tombstone::mergeKey() const
{
    return keyOf(_kind, _peer.value_or(QString()), _subject);
}

TombstoneSet::TombstoneSet(const QList<Tombstone>& tombstones)
{
    addAll(tombstones);
}

TombstoneSet TombstoneSet::fromJson(const Json& array)
{
    TombstoneSet set;
    if (!array.is_array()) {
        return set;
    }
    QList<Tombstone> read;
    for (const Json& element : array) {
        if (std::optional<Tombstone> t = Tombstone::fromJson(element)) {
            read.append(std::move(*t));
        }
    }
    // Duplicate keys within the array are settled here, the latest time winning.
    set.addAll(read);
    return set;
}

Json TombstoneSet::toJson() const
{
    QList<const OrderedMap<Tombstone>::Entry*> sorted;
    sorted.reserve(_byKey.size());
    for (const auto& entry : _byKey) {
        sorted.append(&entry);
    }
    // Sorting makes the output independent of the order in which tombstones arrived, so sets with
    // equal contents give equal JSON. The pointers stay valid because the map is not changed
    // meanwhile.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    Json out = Json::array();
    for (const auto* entry : sorted) {
        out.push_back(entry->second.toJson());
    }
    return out;
}

QList<Tombstone> TombstoneSet::items() const
{
    QList<Tombstone> out;
    out.reserve(_byKey.size());
    for (const auto& entry : _byKey) {
        out.append(entry.second);
    }
    return out;
}

bool TombstoneSet::addAll(const QList<Tombstone>& tombstones)
{
    bool changed = false;
    for (const Tombstone& t : tombstones) {
        const QString key = t.mergeKey();
        const Tombstone* held = _byKey.find(key);
        // The comparison is strict: against a held time of 100, a newcomer at 100 changes nothing
        // and one at 101 replaces it. Adding the same list again therefore answers false.
        if (!held || held->at() < t.at()) {
            _byKey.insert(key, t);
            changed = true;
        }
    }
    return changed;
}

bool TombstoneSet::coversMessage(const QString& peer, const QString& armorSha, std::int64_t atMs) const
{
    // A message's own tombstone counts whatever its time, so atMs matters only for the chat check
    // below.
    if (_byKey.contains(keyOf(TombstoneKind::msg, peer, armorSha))) {
        return true;
    }
    const Tombstone* chat = _byKey.find(keyOf(TombstoneKind::chat, QString(), peer));
    // A chat deleted at 500 covers a message of 500 but not one of 501, so a conversation resumed
    // after the deletion keeps its new messages.
    return chat && chat->at() >= atMs;
}

QList<Tombstone> TombstoneSet::newerThan(const TombstoneSet& other) const
{
    QList<Tombstone> out;
    for (const auto& [key, t] : _byKey) {
        const Tombstone* theirs = other._byKey.find(key);
        // The -1 stands for a key the other set lacks, so even a tombstone at time 0 is passed on.
        // Equal times are not.
        if (t.at() > (theirs ? theirs->at() : -1)) {
            out.append(t);
        }
    }
    return out;
}

} // namespace app
