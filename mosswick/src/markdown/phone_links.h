#pragma once

#include <QList>
#include <QString>

namespace mosswick {

// One phone number found in a text: offsets in UTF-16 units (end exclusive) and
// the "tel:" address it opens.
struct PhoneLinkMatch final
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString href;

    friend bool operator==(const PhoneLinkMatch&, const PhoneLinkMatch&) = default;
};

// Phone numbers written in plain message text. Stateless.
class PhoneLinks final
{
public:
    PhoneLinks() = delete;

    // The phone numbers of a text, in text order.
    [[nodiscard]] static QList<PhoneLinkMatch> allMatches(const QString& text);
    // Whether a candidate (its text and its digits alone) is taken for a phone number:
    // 10 to 15 digits when written with a plus sign or with parentheses, else exactly
    // 11 digits starting with 7 or 8.
    [[nodiscard]] static bool looksLikePhone(const QString& matched, const QString& digits);
};

} // namespace mosswick
