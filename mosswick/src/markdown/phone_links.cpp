#include "mosswick/src/markdown/phone_links.h"

#include <QRegularExpression>

namespace mosswick {

namespace {

// Not after a word character or a plus sign; a digit first and last, with at least
// five digits, blanks, parentheses, full stops or hyphens between.
const QRegularExpression& candidatePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?<![A-Za-z0-9_+])\\+?\\(?[0-9][0-9 \\t().\\-]{5,}[0-9](?![A-Za-z0-9_])"));
    return pattern;
}

QString digitsOf(const QString& text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
        }
    }
    return digits;
}

} // namespace

QList<PhoneLinkMatch> PhoneLinks::allMatches(const QString& text)
{
    QList<PhoneLinkMatch> result;
    if (text.isEmpty()) {
        return result;
    }
    QRegularExpressionMatchIterator it = candidatePattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString matched = match.captured(0);
        const QString digits = digitsOf(matched);
        if (!looksLikePhone(matched, digits)) {
            continue;
        }
        // The match starts with a digit, a plus sign or a parenthesis, never a blank.
        const QString plus = matched.startsWith(u'+') ? QStringLiteral("+") : QString();
        result.append({match.capturedStart(0), match.capturedEnd(0), QStringLiteral("tel:") + plus + digits});
    }
    return result;
}

bool PhoneLinks::looksLikePhone(const QString& matched, const QString& digits)
{
    const qsizetype n = digits.size();
    const bool plus = matched.startsWith(u'+');
    const bool parens = matched.contains(u'(') && matched.contains(u')');
    if (plus || parens) {
        return n >= 10 && n <= 15;
    }
    return n == 11 && (digits.startsWith(u'7') || digits.startsWith(u'8'));
}

} // namespace mosswick
