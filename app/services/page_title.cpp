#include "app/services/page_title.h"

#include "app/models/text_rules.h"
#include "base/futures.h"
#include "fenwold/src/staged_get.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <array>
#include <memory>

namespace app {

namespace {

constexpr QStringView kLogPrefix = u"[PageTitle] ";
constexpr QStringView kTimedOut = u"timed out";

struct NamedReference
{
    QStringView name;
    char16_t character;
};

constexpr std::array<NamedReference, 12> kNamedReferences{{
    {u"amp", u'&'},
    {u"lt", u'<'},
    {u"gt", u'>'},
    {u"quot", u'"'},
    {u"apos", u'\''},
    {u"nbsp", u'\u00A0'},
    {u"laquo", u'\u00AB'},
    {u"raquo", u'\u00BB'},
    {u"ndash", u'\u2013'},
    {u"mdash", u'\u2014'},
    {u"hellip", u'\u2026'},
    {u"copy", u'\u00A9'},
}};

QString spaceClass()
{
    return QLatin1Char('[') + QString::fromUtf16(kEcmaSpaceClassBody) + QLatin1Char(']');
}

// Built once; matching is safe from any thread.
const QRegularExpression& titleTag()
{
    static const QRegularExpression re(QStringLiteral("<title(?:") + spaceClass() +
                                           QStringLiteral("[^>]*)?>([\\s\\S]*?)</title") + spaceClass() +
                                           QStringLiteral("*>"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& tags()
{
    static const QRegularExpression re(QStringLiteral("<[^>]*>"));
    return re;
}

const QRegularExpression& entity()
{
    static const QRegularExpression re(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    return re;
}

const QRegularExpression& spaceRun()
{
    static const QRegularExpression re(spaceClass() + QLatin1Char('+'));
    return re;
}

void appendCodePoint(QString& out, char32_t code)
{
    if (code > 0xFFFF) {
        const QChar pair[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
        out.append(pair, 2);
    } else {
        out.append(QChar(static_cast<char16_t>(code)));
    }
}

// The character a reference stands for; false when it stays as written.
bool decodeReference(QStringView body, QString& out)
{
    if (body.startsWith(u'#')) {
        const bool hex = body.startsWith(u"#x");
        bool ok = false;
        const qulonglong code = body.mid(hex ? 2 : 1).toULongLong(&ok, hex ? 16 : 10);
        // Past the last code point, or a lone surrogate half: that would make the
        // title invalid text (and blind the white-space step to it), so it stays as written.
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        appendCodePoint(out, static_cast<char32_t>(code));
        return true;
    }
    const QString name = body.toString().toLower();
    for (const NamedReference& ref : kNamedReferences) {
        if (ref.name == name) {
            out.append(QChar(ref.character));
            return true;
        }
    }
    return false;
}

QString decodeReferences(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    auto it = entity().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(from, m.capturedStart() - from));
        if (!decodeReference(m.capturedView(1), out)) {
            out.append(m.capturedView());
        }
        from = m.capturedEnd();
    }
    out.append(QStringView(text).mid(from));
    return out;
}

// Scheme, host and path: what the log may show of an address the user typed.
QString addressForLog(const QUrl& uri)
{
    return uri.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// The error's name only: Qt's own error texts may quote the whole address.
QString networkErrorName(QNetworkReply::NetworkError error)
{
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key != nullptr ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}

bool isWebScheme(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// Only a 200 with an HTML body (or no content type) is read.
fenwold::StagedGetOptions::Head judgeHead(int status, const QNetworkReply& reply)
{
    if (status != 200) {
        return fenwold::StagedGetOptions::Head::refuse;
    }
    if (reply.hasRawHeader(QByteArrayLiteral("Content-Type"))) {
        const QByteArray mediaType =
            reply.rawHeader(QByteArrayLiteral("Content-Type")).split(';').constFirst().trimmed().toLower();
        if (!mediaType.isEmpty() && mediaType != "text/html" && mediaType != "application/xhtml+xml") {
            return fenwold::StagedGetOptions::Head::refuse;
        }
    }
    return fenwold::StagedGetOptions::Head::accept;
}

} // namespace

QFuture<std::optional<QString>> PageTitle::fetch(const QUrl& uri, base::TimerService& timers)
{
    if (!isWebScheme(uri)) {
        return base::readyFuture(std::optional<QString>());
    }
    const fenwold::StagedGetStage stage{kStageTimeout, kTimedOut.toString()};
    fenwold::StagedGetOptions options;
    options.url = uri;
    options.request = [](const QUrl& url) {
        // Credentials in an address are never sent. Redirects are followed by the
        // fetch, not by the client, so that every hop is checked (and Qt 6.4 loses
        // a reply when it follows a second redirect on a reused connection itself).
        QNetworkRequest request(url.adjusted(QUrl::RemoveUserInfo));
        request.setRawHeader(QByteArrayLiteral("accept"), QByteArrayLiteral("text/html"));
        return request;
    };
    options.redirects = fenwold::StagedGetOptions::Redirects::checkedHere;
    options.maxRedirects = kMaxRedirects;
    options.connect = stage;
    options.head = stage;
    options.body = stage;
    options.restartOnProgress = true;
    options.maxBodyBytes = kMaxBodyBytes;
    options.atCap = fenwold::StagedGetOptions::AtCap::answerWhatCame;
    options.checkHead = judgeHead;
    return fenwold::stagedGet(std::move(options), timers)
        .then([](const fenwold::StagedGetResult& got) -> std::optional<QString> {
            if (got.refused) {
                return std::nullopt; // a refused answer is no failure of the transfer
            }
            // The declared charset is not consulted; malformed sequences become U+FFFD.
            return extractHtmlTitle(QString::fromUtf8(got.body));
        })
        .onFailed([uri](const fenwold::StagedGetError& e) -> std::optional<QString> {
            const QString error =
                e.networkError() != QNetworkReply::NoError ? networkErrorName(e.networkError()) : e.message();
            qDebug().noquote() << kLogPrefix + addressForLog(uri) + QStringLiteral(": ") + error;
            return std::nullopt;
        });
}

std::optional<QString> PageTitle::extractHtmlTitle(const QString& html)
{
    const QRegularExpressionMatch m = titleTag().match(html);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    QString text = m.captured(1);
    text.remove(tags());
    text = decodeReferences(text);
    text.replace(spaceRun(), QStringLiteral(" "));
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ') {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == u' ') {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    return text.mid(begin, end - begin);
}

} // namespace app
