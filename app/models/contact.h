#pragma once

#include "base/clock.h"
#include "base/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace app {

// A known address with its display name and favourite mark.
class Contact final
{
public:
    struct Changes
    {
        std::optional<QString> name{};
        std::optional<bool> isFavorite{};
        std::optional<std::int64_t> updatedAt{};
    };

    explicit Contact(QString address, QString name = {}, bool isFavorite = false,
                     std::optional<std::int64_t> updatedAt = std::nullopt);

    // Throws base::FormatError when a member is missing or has the wrong type.
    [[nodiscard]] static Contact fromJson(const base::Json& object);
    // "name", "address", "isFavorite" (always), "updatedAt" when present.
    [[nodiscard]] base::Json toJson() const;

    // The address always stays.
    [[nodiscard]] Contact copyWith(const Changes& changes) const;
    // The same contact with `updatedAt` set to the clock's current millisecond.
    [[nodiscard]] Contact touched(const base::Clock& clock) const;

    [[nodiscard]] const QString& name() const { return _name; }
    [[nodiscard]] const QString& address() const { return _address; }
    [[nodiscard]] bool isFavorite() const { return _isFavorite; }
    // Milliseconds since the epoch; nothing on contacts never touched.
    [[nodiscard]] const std::optional<std::int64_t>& updatedAt() const { return _updatedAt; }

    [[nodiscard]] bool operator==(const Contact&) const = default;

private:
    QString _address;
    QString _name;
    bool _isFavorite;
    std::optional<std::int64_t> _updatedAt;
};

} // namespace app
