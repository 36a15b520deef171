/*
 * Stores a contact as JSON and makes changed copies, leaving the original as it is. Marking a
 * contact as touched goes through the general copy, which carries the address over.
 */
#include "app/models/contact.h"

#include "base/json.h"

namespace app {

Contact::Contact(QString address, QString name, bool isFavorite, std::optional<std::int64_t> updatedAt)
    : _address(std::move(address)), _name(std::move(name)), _isFavorite(isFavorite), _updatedAt(updatedAt)
{}

Contact Contact::fromJson(const base::Json& object)
{
    base::requireObject(object, QStringLiteral("contact"));
    // Read ahead of the call because C++ does not fix the order of arguments: when both strings
    // are missing, the name is reported first.
    QString name = base::requireString(object, "name");
    return Contact(base::requireString(object, "address"), std::move(name), base::boolOr(object, "isFavorite"),
                   base::optInt64(object, "updatedAt"));
}

base::Json Contact::toJson() const
{
    base::Json out = base::Json::object();
    base::putString(out, "name", _name);
    base::putString(out, "address", _address);
    out["isFavorite"] = _isFavorite;
    base::putOptInt64(out, "updatedAt", _updatedAt);
    return out;
}

Contact Contact::copyWith(const Changes& changes) const
{
    // An empty name replaces the old one, but an absent updatedAt keeps it, so a copy cannot clear
    // the time.
    return Contact(_address, changes.name.value_or(_name), changes.isFavorite.value_or(_isFavorite),
                   changes.updatedAt ? changes.updatedAt : _updatedAt);
}

Contact Contact::touched(const base::Clock& clock) const
{
    return copyWith({.updatedAt = clock.nowMs()});
}

} // namespace app
