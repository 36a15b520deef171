/*
 * Turns exceptions and unexpected HTTP answers into an ErrorDescription: a kind, a short text to
 * show and a fuller raw text. describeError hands standard exceptions to describe(), which tests
 * their dynamic type, takes credentials and queries out of URLs and passes free-form messages on
 * to sanitizeErrorDetail. HTTP answers go through describeHttpResponse, which describe() also
 * calls when a failure message names a status. The patterns are built once, on first use, and
 * nothing else is kept between calls.
 */
#include "mosswick/src/error_description.h"

#include <QRegularExpression>
#include <QStringList>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

// Whitespace as ECMAScript's \s sees it; PCRE2's \s lacks several of these.
#define QV_ECMA_SPACE u"[\\t\\n\\x{000B}\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

// The html and body tags need a blank or a closing bracket right after the name, so a longer tag
// name that merely begins with one of them does not match. The pieces join as adjacent literals
// before _s applies, so QV_ECMA_SPACE has to stay a plain literal.
const QRegularExpression& htmlStartPattern()
{
    static const QRegularExpression re(u"<!doctype" QV_ECMA_SPACE u"|<html(?:" QV_ECMA_SPACE u"|>)|<body(?:" QV_ECMA_SPACE
                                       u"|>)|<title>"_s,
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The lazy group stops at the first closing tag, and the dot option lets a title run over several
// lines.
const QRegularExpression& titlePattern()
{
    static const QRegularExpression re(u"<title[^>]*>(.*?)</title>"_s, QRegularExpression::CaseInsensitiveOption |
                                                                          QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// The newline is part of the match: a frame such as "#0 main" on the very first line is not found,
// and cutting at the match start drops the newline too.
const QRegularExpression& stackStartPattern()
{
    static const QRegularExpression re(u"\\n#\\d+" QV_ECMA_SPACE u"+"_s);
    return re;
}

const QRegularExpression& statusInMessagePattern()
{
    // The word boundaries keep "HTTP 4041" from being read as status 404.
    static const QRegularExpression re(u"\\bHTTP (\\d{3})\\b"_s);
    return re;
}

// A quote, an absolute path (POSIX or drive letter), its file name captured, and a closing quote.
const QRegularExpression& quotedAbsolutePathPattern()
{
    static const QRegularExpression re(u"(['\"])(?:/|[A-Za-z]:[/\\\\])(?:[^'\"/\\\\]*[/\\\\])*([^'\"/\\\\]+)(['\"])"_s);
    return re;
}

const QRegularExpression& whitespaceRunPattern()
{
    static const QRegularExpression re(QV_ECMA_SPACE u"+"_s);
    return re;
}

// A URL's credentials and its query or fragment: tokens and codes travel there, and
// the platform's HTTP client quotes the whole URL in its failure messages.
const QRegularExpression& urlSecretsPattern()
{
    // Group 1 is the scheme, 2 the credentials with their @, 3 the host and path, 4 the query or
    // fragment with its leading sign; withoutUrlSecrets relies on this numbering. Group 2 cannot
    // contain a slash, so an @ in the path does not count as the end of credentials.
    static const QRegularExpression re(
        u"\\b([A-Za-z][A-Za-z0-9+.\\-]*://)([^\\s/?#@'\"<>]*@)?([^\\s?#'\"<>]*)([?#][^\\s'\"<>]*)?"_s);
    return re;
}

#undef QV_ECMA_SPACE

const QString kHtmlPage = u"HTML page"_s;
const QString kEllipsis = u"\u2026"_s;
const QString kSocketErrorText = u"socket error"_s;
const QString kTlsPrefix = u"TLS: "_s;
const QString kTimeoutPrefix = u"timeout "_s;
const QString kHttpHeadPrefix = u"HTTP "_s;

// Has to accept the same characters as QV_ECMA_SPACE, or trimming and the patterns would disagree
// about what is blank.
bool isEcmaSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

QString trimEnd(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && isEcmaSpace(s.at(end - 1))) {
        --end;
    }
    return s.left(end);
}

QString trimBoth(const QString& s)
{
    qsizetype start = 0;
    while (start < s.size() && isEcmaSpace(s.at(start))) {
        ++start;
    }
    return trimEnd(s.mid(start));
}

// The first `n` UTF-16 units, never splitting a surrogate pair.
QString leftWhole(const QString& s, qsizetype n)
{
    if (n >= s.size()) {
        return s;
    }
    // A high surrogate as the last unit would lose its partner, so the result is then n - 1 units
    // long.
    if (n > 0 && s.at(n - 1).isHighSurrogate()) {
        --n;
    }
    return s.left(n);
}

// Copies the stretches between matches unchanged, with `last` at the end of the previous match,
// and puts back groups 1 and 3 of each URL. A query "?t=1" shrinks to "?" and an ellipsis, which
// still shows that something stood there.
QString withoutUrlSecrets(const QString& text)
{
    QString out;
    qsizetype last = 0;
    auto it = urlSecretsPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += m.captured(1) + m.captured(3);
        if (m.capturedLength(4) > 0) {
            out += m.captured(4).at(0) + kEllipsis;
        }
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// 30000 gives "timeout 30s" and 1500 gives "timeout 1500ms": only whole seconds are shortened, so
// no fraction is lost.
QString timeoutText(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0) {
        return kTimeoutPrefix + QString::number(ms / 1000) + u's';
    }
    return kTimeoutPrefix + QString::number(ms) + u"ms"_s;
}

// The system's error number is left out here but stays in raw through SocketError::toString. The
// fixed text keeps the result from being empty when both messages are.
QString socketText(const SocketError& e)
{
    QStringList parts;
    if (!e.message().isEmpty()) {
        parts << e.message();
    }
    if (e.osError() && !e.osError()->message.isEmpty()) {
        parts << u'(' + e.osError()->message + u')';
    }
    return parts.isEmpty() ? kSocketErrorText : parts.join(u' ');
}

// "Type: message" becomes "message" when the part before the colon is one word.
QString stripTypePrefix(const QString& text)
{
    // "ClientConnectionError: refused" becomes "refused", while "could not connect: refused" stays
    // whole because of its spaces.
    const qsizetype at = text.indexOf(u": "_s);
    if (at > 0 && !text.left(at).contains(u' ')) {
        return text.mid(at + 2);
    }
    return text;
}

// The first matching type wins. URLs are cleaned before sanitizeErrorDetail shortens the text,
// because a cut between a password and its @ would leave credentials that the pattern no longer
// recognises.
ErrorDescription describe(const std::exception& error)
{
    const auto* typed = dynamic_cast<const base::Error*>(&error);
    const QString raw = withoutUrlSecrets(typed ? typed->toString() : QString::fromUtf8(error.what()));
    if (const auto* e = dynamic_cast<const TimeoutError*>(&error)) {
        return {ErrorKind::timeout, timeoutText(e->limit()), raw};
    }
    if (const auto* e = dynamic_cast<const SocketError*>(&error)) {
        return {ErrorKind::offline, sanitizeErrorDetail(withoutUrlSecrets(socketText(*e))), raw};
    }
    if (const auto* e = dynamic_cast<const TlsError*>(&error)) {
        return {ErrorKind::serverUnavailable, sanitizeErrorDetail(kTlsPrefix + withoutUrlSecrets(e->message())), raw};
    }
    if (const auto* e = dynamic_cast<const HttpError*>(&error)) {
        // A status in the message replaces the whole message: "HTTP 503" gives serverUnavailable
        // with "HTTP 503" as both text and raw, since no body is passed on.
        const auto m = statusInMessagePattern().match(e->message());
        if (m.hasMatch()) {
            return describeHttpResponse(m.captured(1).toInt());
        }
        return {ErrorKind::offline, sanitizeErrorDetail(withoutUrlSecrets(e->message())), raw};
    }
    if (dynamic_cast<const ClientConnectionError*>(&error)) {
        return {ErrorKind::offline, sanitizeErrorDetail(stripTypePrefix(raw)), raw};
    }
    // A FormatError with an empty message falls through, so its toString form is shown instead of
    // nothing.
    if (const auto* e = dynamic_cast<const base::FormatError*>(&error); e && !e->message().isEmpty()) {
        return {ErrorKind::unknown, sanitizeErrorDetail(withoutUrlSecrets(e->message())), raw};
    }
    return {ErrorKind::unknown, sanitizeErrorDetail(raw), raw};
}

} // namespace

QString errorKindName(ErrorKind kind)
{
    // A value outside the enum leaves the switch just as `unknown` does and gets the same name.
    switch (kind) {
    case ErrorKind::offline:
        return u"ErrorKind.offline"_s;
    case ErrorKind::timeout:
        return u"ErrorKind.timeout"_s;
    case ErrorKind::serverUnavailable:
        return u"ErrorKind.serverUnavailable"_s;
    case ErrorKind::rejected:
        return u"ErrorKind.rejected"_s;
    case ErrorKind::unknown:
        break;
    }
    return u"ErrorKind.unknown"_s;
}

QString ErrorDescription::toString() const
{
    return u"ErrorDescription("_s + errorKindName(kind) + u", "_s + text + u')';
}

TimeoutError::TimeoutError(QString message, std::chrono::milliseconds limit)
    : base::Error(std::move(message)), _limit(limit)
{
}

QString TimeoutError::toString() const
{
    const QString head = u"TimeoutError after "_s + QString::number(_limit.count()) + u" ms"_s;
    return message().isEmpty() ? head : head + u": "_s + message();
}

SocketError::SocketError(QString message, std::optional<OsError> osError)
    : base::Error(std::move(message)), _osError(std::move(osError))
{
}

QString SocketError::toString() const
{
    QString s = u"SocketError: "_s + message();
    if (_osError) {
        s += u" (OS Error: "_s + _osError->message + u", errno = "_s + QString::number(_osError->code) + u')';
    }
    return s;
}

ErrorDescription describeError(const std::exception& error)
{
    return describe(error);
}

// The pointer is rethrown to get at the exception, and catching by reference keeps the dynamic
// type that describe() tests. A null pointer must not be rethrown, so it returns early with empty
// texts.
ErrorDescription describeError(const std::exception_ptr& error)
{
    if (!error) {
        return {ErrorKind::unknown, {}, {}};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        static const QString kUnknownFailure = u"unknown failure"_s;
        return {ErrorKind::unknown, kUnknownFailure, kUnknownFailure};
    }
}

// From 400 to 499 the kind also depends on the body: a plain 404 is rejected, a 404 with an HTML
// page is serverUnavailable. 3xx and everything from 500 up are serverUnavailable, and other
// statuses stay unknown.
ErrorDescription describeHttpResponse(int status, const QString& body, const std::optional<QString>& contentType)
{
    const QString trimmed = trimBoth(body);
    const bool html = (contentType && contentType->toLower().contains(u"text/html"_s)) || looksLikeHtml(trimmed);
    ErrorKind kind = ErrorKind::unknown;
    if (status >= 500 || (status >= 300 && status <= 399)) {
        kind = ErrorKind::serverUnavailable;
    } else if (status >= 400) {
        kind = html ? ErrorKind::serverUnavailable : ErrorKind::rejected;
    }
    const QString head = kHttpHeadPrefix + QString::number(status);
    QString text;
    // Tested before html, so an HTML content type without a body gives the bare status line and
    // not "HTML page".
    if (trimmed.isEmpty()) {
        text = head;
    } else if (html) {
        text = head + u'\n' + htmlTitle(trimmed).value_or(kHtmlPage);
    } else {
        // The status line counts towards both limits, which leaves two lines for the body.
        text = sanitizeErrorDetail(head + u'\n' + trimmed, kHttpTextMaxChars, kHttpTextMaxLines);
    }
    QStringList raw{head};
    if (contentType) {
        raw << *contentType;
    }
    if (!trimmed.isEmpty()) {
        raw << (trimmed.size() > kHttpRawBodyMaxChars ? leftWhole(trimmed, kHttpRawBodyMaxChars) + kEllipsis : trimmed);
    }
    return {kind, text, raw.join(u'\n')};
}

// The HTML step comes first, because the stack cut could otherwise hit a "#1 " line inside the
// page and lose its title. A negative maxChars or maxLines switches that limit off.
QString sanitizeErrorDetail(const QString& input, int maxChars, int maxLines)
{
    QString text = input;
    if (const auto m = htmlStartPattern().match(text); m.hasMatch()) {
        const QString prefix = trimEnd(text.left(m.capturedStart()));
        const QString page = htmlTitle(text.mid(m.capturedStart())).value_or(kHtmlPage);
        text = prefix.isEmpty() ? page : prefix + u'\n' + page;
    }
    if (const auto m = stackStartPattern().match(text); m.hasMatch()) {
        text = text.left(m.capturedStart());
    }
    text.replace(quotedAbsolutePathPattern(), u"\\1\u2026/\\2\\3"_s);

    // Blank lines go before the count, so they do not use up maxLines.
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        if (!trimBoth(line).isEmpty()) {
            lines << trimEnd(line);
        }
    }
    bool cut = false;
    if (maxLines >= 0 && lines.size() > maxLines) {
        lines = lines.mid(0, maxLines);
        cut = true;
    }
    QString out = trimBoth(lines.join(u'\n'));
    // The ellipsis comes on top of the limit: 700 units at the default 600 give at most 601. Both
    // cuts share one ellipsis.
    if (maxChars >= 0 && out.size() > maxChars) {
        out = trimEnd(leftWhole(out, maxChars));
        cut = true;
    }
    return cut ? out + kEllipsis : out;
}

std::optional<QString> htmlTitle(const QString& html)
{
    const auto m = titlePattern().match(html);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    QString title = m.captured(1);
    // The ampersand is decoded last, so "&amp;lt;" ends as "&lt;" and is not decoded twice.
    title.replace(u"&lt;"_s, u"<"_s)
        .replace(u"&gt;"_s, u">"_s)
        .replace(u"&quot;"_s, u"\""_s)
        .replace(u"&#39;"_s, u"'"_s)
        .replace(u"&nbsp;"_s, u" "_s)
        .replace(u"&amp;"_s, u"&"_s);
    title.replace(whitespaceRunPattern(), u" "_s);
    title = trimBoth(title);
    // A blank title counts as none, so that the callers' value_or falls back to "HTML page".
    if (title.isEmpty()) {
        return std::nullopt;
    }
    return title;
}

// A match anywhere in the text is enough, not just at its start.
bool looksLikeHtml(const QString& text)
{
    return htmlStartPattern().match(text).hasMatch();
}

} // namespace mosswick
