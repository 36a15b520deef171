/*
 * Rewrites patterns written with ECMAScript rules for QRegularExpression, and applies similar
 * white-space rules to plain text. ecmaRegex translates in one pass and tracks whether it is
 * inside a character class, where ".", "^" and "$" are ordinary characters. ecmaFullMatch adds
 * anchors and relies on that translation.
 */
#include "app/models/text_rules.h"

namespace app {

namespace {

const QString& spaceClassBody()
{
    static const QString body = QString::fromUtf16(kEcmaSpaceClassBody);
    return body;
}

} // namespace

QRegularExpression ecmaRegex(const QString& pattern)
{
    QString out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            // The backslash and its follower are consumed together, so an escaped "[" opens no
            // class and an escaped "." stays a literal dot.
            const QChar next = pattern.at(++i);
            if (next == QLatin1Char('s')) {
                // Inside a class the characters join the set already open; outside one they need
                // brackets of their own.
                out += inClass ? spaceClassBody() : QLatin1Char('[') + spaceClassBody() + QLatin1Char(']');
            } else if (next == QLatin1Char('S') && !inClass) {
                out += QStringLiteral("[^") + spaceClassBody() + QLatin1Char(']');
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (inClass) {
            out += c;
            if (c == QLatin1Char(']')) {
                inClass = false;
            }
            continue;
        }
        if (c == QLatin1Char('[')) {
            // In ECMAScript a "]" right after "[" or "[^" closes the class; PCRE2 would take it literally.
            if (pattern.mid(i, 2) == u"[]") {
                // An empty negative lookahead fails at every position, just as a class without
                // members matches nothing.
                out += QStringLiteral("(?!)");
                ++i;
            } else if (pattern.mid(i, 3) == u"[^]") {
                out += QStringLiteral("[\\s\\S]");
                i += 2;
            } else {
                inClass = true;
                out += c;
                if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('^')) {
                    out += QLatin1Char('^');
                    ++i;
                }
            }
        } else if (c == QLatin1Char('.')) {
            // By default the dot of PCRE2 excludes just "\n", so the four line terminators are
            // spelled out.
            out += QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");
        } else if (c == QLatin1Char('^')) {
            out += QStringLiteral("\\A");
        } else if (c == QLatin1Char('$')) {
            // A plain "$" would also match before a final line break, letting "a\n" pass for "a".
            out += QStringLiteral("\\z");
        } else {
            out += c;
        }
    }
    return QRegularExpression(out);
}

bool ecmaFullMatch(const QString& pattern, const QString& value)
{
    // The group keeps alternatives between the anchors: without it "a|b" would become "^a|b$" and
    // accept "ax".
    const QRegularExpression re = ecmaRegex(QStringLiteral("^(?:") + pattern + QStringLiteral(")$"));
    // An invalid pattern counts as no match.
    return re.isValid() && re.match(value).hasMatch();
}

QString trimText(const QString& text)
{
    // QChar::isSpace() does not count U+FEFF, so it is added.
    const auto trimmed = [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmed(text.at(begin))) {
        ++begin;
    }
    while (end > begin && trimmed(text.at(end - 1))) {
        --end;
    }
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

bool isEcmaSpace(QChar c)
{
    const char16_t u = c.unicode();
    // U+0085 is not in this set, although trimText strips it at the ends.
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

} // namespace app
