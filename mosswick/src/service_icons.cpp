/*
 * Finds a logo for a record by turning its title, address or issuer into candidate names and
 * looking up their keys in a JSON index of SVG file stems. ensureLoaded starts the one read; when
 * it ends, the bytes are decoded and settle stores the map, completes the shared future and emits
 * settled. Lookups before that find nothing, so a caller has to ask again once the future or the
 * signal reports the end. A path from assetFor goes to renderer, which caches one drawable per
 * path.
 */
#include "mosswick/src/service_icons.h"

#include "base/isolate_task.h"
#include "base/json.h"

#include <QFile>
#include <QFutureWatcher>
#include <QSet>
#include <QSvgRenderer>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace mosswick {

namespace {

// Labels that name no service of their own: top-level and common second-level domains.
const QSet<QString>& skippedLabels()
{
    static const QSet<QString> labels = {
        u"com"_s, u"net"_s, u"org"_s, u"io"_s,  u"co"_s, u"app"_s,  u"dev"_s, u"me"_s,     u"gg"_s,   u"tv"_s,  u"ai"_s,
        u"ru"_s,  u"uk"_s,  u"de"_s,  u"fr"_s,  u"es"_s, u"it"_s,   u"pt"_s,  u"br"_s,     u"tr"_s,   u"ir"_s,  u"bd"_s,
        u"in"_s,  u"us"_s,  u"ca"_s,  u"au"_s,  u"nl"_s, u"pl"_s,   u"ua"_s,  u"kz"_s,     u"by"_s,   u"jp"_s,  u"kr"_s,
        u"cn"_s,  u"eu"_s,  u"gov"_s, u"edu"_s, u"ac"_s, u"info"_s, u"biz"_s, u"online"_s, u"site"_s, u"xyz"_s, u"рф"_s,
    };
    return labels;
}

// White space as the trimming and splitting of names count it: Unicode's spaces and
// the byte order mark, as ECMAScript's trim and split count them.
bool isBlank(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

QString trimmedBlank(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) {
        ++start;
    }
    while (end > start && isBlank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

void appendOnce(QStringList& list, const QString& value)
{
    if (!list.contains(value)) {
        list.push_back(value);
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw base::Error(QStringLiteral("cannot read the service logo index"));
    }
    return file.readAll();
}

// The "keys" member of the index as a map of texts; nothing when it is not an object.
std::optional<QHash<QString, QString>> decodeIndex(const QByteArray& text)
{
    const base::Json json = base::tryParseJsonBounded(text).value_or(nullptr);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto keys = json.find("keys");
    if (keys == json.end() || !keys->is_object()) {
        return std::nullopt;
    }
    QHash<QString, QString> map;
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        // A value that is not a text is dropped and the rest kept. Keys are stored as written, so
        // the index must already hold them in the form keyOf produces.
        if (it.value().is_string()) {
            map.insert(base::toQString(it.key()), base::toQString(it.value().get<std::string>()));
        }
    }
    return map;
}

} // namespace

ServiceIconIndex::ServiceIconIndex(QString root, Reader reader, QObject* parent)
    : QObject(parent), _root(std::move(root)), _reader(std::move(reader))
{
    if (!_reader) {
        // The closure carries the path by value and no pointer to this object, so the worker can
        // outlive the index.
        _reader = [path = QString(_root + QStringLiteral("/index.json"))] {
            return base::runInWorker([path] { return readFile(path); });
        };
    }
}

ServiceIconIndex::~ServiceIconIndex()
{
    qDeleteAll(_renderers);
    // A QPromise destroyed while unfinished cancels its future. Finishing it first lets those who
    // wait see an ordinary end.
    if (!_settled && _readsStarted > 0) {
        _promise.finish();
    }
}

QFuture<void> ServiceIconIndex::ensureLoaded()
{
    if (_readsStarted > 0) {
        return _promise.future();
    }
    ++_readsStarted;
    _promise.start();
    QFuture<QByteArray> read;
    try {
        read = _reader();
    } catch (...) {
        // A reader that throws outright settles the index before this call returns, so a slot
        // connected to settled afterwards hears nothing; the returned future is already finished.
        settle(std::nullopt);
        return _promise.future();
    }
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    // Connected before setFuture, so that a read which has already ended is still noticed. The
    // watcher is a child of the index and goes with it.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        std::optional<QHash<QString, QString>> map;
        try {
            const QFuture<QByteArray> done = watcher->future();
            if (!done.isCanceled() && done.resultCount() > 0) {
                map = decodeIndex(done.result());
            }
        } catch (...) {
            // An unreadable index leaves the map absent for the rest of the run.
        }
        settle(std::move(map));
    });
    watcher->setFuture(read);
    return _promise.future();
}

void ServiceIconIndex::settle(std::optional<QHash<QString, QString>> map)
{
    // The map and the flag are set before the promise and the signal, because continuations and
    // slots may look up a logo at once.
    _map = std::move(map);
    _settled = true;
    _promise.finish();
    emit settled();
}

std::optional<QString> ServiceIconIndex::assetFor(const QStringList& candidates) const
{
    if (!_map) {
        return std::nullopt;
    }
    for (const QString& candidate : candidates) {
        const auto it = _map->constFind(ServiceIcons::keyOf(candidate));
        if (it != _map->cend()) {
            return _root + QLatin1Char('/') + it.value() + QStringLiteral(".svg");
        }
    }
    return std::nullopt;
}

// The index owns the renderers, so a caller must neither delete one nor keep it longer than the
// index. A null entry is a cached failure, hence the test for presence and not for the value.
QSvgRenderer* ServiceIconIndex::renderer(const QString& path)
{
    if (const auto it = _renderers.constFind(path); it != _renderers.cend()) {
        return it.value();
    }
    // Logos are small files inside the application's resources; a missing or broken
    // one is remembered as such and the caller shows initials.
    QSvgRenderer* renderer = nullptr;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        renderer = new QSvgRenderer(file.readAll());
        if (!renderer->isValid()) {
            delete renderer;
            renderer = nullptr;
        }
    }
    _renderers.insert(path, renderer);
    return renderer;
}

const QRegularExpression& ServiceIcons::nonAlnum()
{
    static const QRegularExpression re(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return re;
}

QStringList ServiceIcons::titleCandidates(const QString& title)
{
    QStringList out;
    const QString t = trimmedBlank(title);
    if (t.isEmpty()) {
        return out;
    }
    out.push_back(t);
    // A title that opens with punctuation splits into an empty first piece, and then the whole
    // title is the one candidate. "Blue River (work)" gives itself and "Blue".
    const QString first = t.split(nonAlnum()).value(0);
    if (!first.isEmpty()) {
        out.push_back(first);
    }
    return out;
}

QStringList ServiceIcons::hostCandidates(const QString& text)
{
    const QString t = trimmedBlank(text).toLower();
    if (t.isEmpty()) {
        return {};
    }
    // Without a scheme QUrl would take a bare host for a relative path and report no host. Strict
    // parsing rejects text such as "my shop", which then stands as its own single label.
    const QUrl url(t.contains(QStringLiteral("://")) ? t : QStringLiteral("https://") + t, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : t;
    if (host.isEmpty()) {
        return {};
    }
    QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    labels.removeAll(QStringLiteral("www"));
    if (labels.isEmpty()) {
        return {};
    }
    QStringList out{host};
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        if (!skippedLabels().contains(labels[i])) {
            appendOnce(out, labels.mid(i).join(QLatin1Char('.')));
        }
    }
    qsizetype last = labels.size() - 1;
    // Stopping at the first label keeps a name even when all labels are skipped ones: "co.uk" ends
    // at "co".
    while (last > 0 && skippedLabels().contains(labels[last])) {
        --last;
    }
    appendOnce(out, labels[last]);
    return out;
}

QStringList ServiceIcons::issuerCandidates(const QString& issuer)
{
    QStringList out{issuer};
    out.append(hostCandidates(issuer));
    return out;
}

QString ServiceIcons::keyOf(const QString& candidate)
{
    return candidate.toLower().remove(nonAlnum());
}

ServiceIconIndex& ServiceIcons::shared()
{
    static ServiceIconIndex index(QString::fromUtf16(kServiceIconsRoot));
    return index;
}

std::optional<QString> ServiceIcons::assetFor(const QStringList& candidates)
{
    return shared().assetFor(candidates);
}

QFuture<void> ServiceIcons::ensureLoaded()
{
    return shared().ensureLoaded();
}

QString initialsFor(const QString& name)
{
    QStringList pieces;
    QString piece;
    for (const QChar c : trimmedBlank(name)) {
        if (isBlank(c)) {
            // Runs of blanks add no empty piece, so "  blue   river stone" gives three pieces and
            // the result "BR".
            if (!piece.isEmpty()) {
                pieces.push_back(piece);
            }
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.isEmpty()) {
        pieces.push_back(piece);
    }
    if (pieces.isEmpty()) {
        return QStringLiteral("?");
    }
    QString out;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, pieces.size()); ++i) {
        // The whole first character, never half of a surrogate pair.
        const QString& p = pieces[i];
        const qsizetype length = p.size() > 1 && p[0].isHighSurrogate() && p[1].isLowSurrogate() ? 2 : 1;
        out += p.left(length).toUpper();
    }
    return out;
}

} // namespace mosswick
