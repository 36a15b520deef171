#pragma once

#include <QRegularExpression>
#include <QString>

// The text rules the stored formats were defined with: ECMAScript regular
// expressions and the trimming of their producers, on top of PCRE2 and QString.
namespace app {

// ECMAScript's white space and line terminators as the body of a PCRE2 class.
// PCRE2's own \s lacks U+00A0, U+FEFF, U+2028 and the other Unicode spaces.
inline constexpr char16_t kEcmaSpaceClassBody[] =
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

// A pattern with ECMAScript semantics (not multi-line, case sensitive): "\s" and
// "\S" as ECMAScript defines them, "." matching no line terminator, "^" and "$"
// only at the ends of the subject, "[]" matching nothing and "[^]" anything.
[[nodiscard]] QRegularExpression ecmaRegex(const QString& pattern);

// Whether `value` as a whole matches the ECMAScript `pattern`.
[[nodiscard]] bool ecmaFullMatch(const QString& pattern, const QString& value);

// Leading and trailing Unicode white space and U+FEFF removed.
[[nodiscard]] QString trimText(const QString& text);

// Whether `c` is ECMAScript white space or a line terminator.
[[nodiscard]] bool isEcmaSpace(QChar c);

} // namespace app
