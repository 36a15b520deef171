#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSvgRenderer;

namespace mosswick {

// The folder of the kit's service logos inside the application's resources: its
// "index.json" maps normalised service names to file stems, each a "<stem>.svg".
inline constexpr char16_t kServiceIconsRoot[] = u":/mosswick/assets/service_icons";

// An index of service logos: a map from a normalised service name (lower-case
// letters and digits only) to a logo file. It is read at most once; until the read
// ends, and for good when it fails, it knows no logo.
class ServiceIconIndex final : public QObject
{
    Q_OBJECT

public:
    // Gives the index text. The default reads "<root>/index.json" in a worker.
    using Reader = std::function<QFuture<QByteArray>()>;

    explicit ServiceIconIndex(QString root, Reader reader = {}, QObject* parent = nullptr);
    ~ServiceIconIndex() override;

    // Starts the read the first time; every call gives the one shared result, which
    // completes (never fails) when the read has ended either way.
    QFuture<void> ensureLoaded();
    // The read has ended, whether or not it gave a map.
    [[nodiscard]] bool isSettled() const { return _settled; }
    [[nodiscard]] bool hasMap() const { return _map.has_value(); }
    // How many times a read was started (at most once).
    [[nodiscard]] int readsStarted() const { return _readsStarted; }

    // The logo file of the first candidate the map knows, compared without case,
    // blanks or punctuation; nothing before the map is loaded.
    [[nodiscard]] std::optional<QString> assetFor(const QStringList& candidates) const;
    // The drawn logo of a file that assetFor gave; null when it cannot be read or drawn.
    [[nodiscard]] QSvgRenderer* renderer(const QString& path);

signals:
    // The read has ended (see isSettled).
    void settled();

private:
    void settle(std::optional<QHash<QString, QString>> map);

    QString _root;
    Reader _reader;
    int _readsStarted = 0;
    bool _settled = false;
    std::optional<QHash<QString, QString>> _map;
    QPromise<void> _promise;
    QHash<QString, QSvgRenderer*> _renderers;
};

// The kit's lookup of service logos from record titles, web addresses and issuers.
class ServiceIcons final
{
public:
    ServiceIcons() = delete;

    // One or more characters that are neither letters nor digits.
    [[nodiscard]] static const QRegularExpression& nonAlnum();
    // The trimmed title, then its first word.
    [[nodiscard]] static QStringList titleCandidates(const QString& title);
    // The host of an address, then its shorter suffixes, then its core name.
    [[nodiscard]] static QStringList hostCandidates(const QString& text);
    // The issuer itself, then the host candidates of it.
    [[nodiscard]] static QStringList issuerCandidates(const QString& issuer);
    // The lookup key of a candidate: lower case, letters and digits only.
    [[nodiscard]] static QString keyOf(const QString& candidate);

    // The index of the kit's own logos, shared by the whole process.
    [[nodiscard]] static ServiceIconIndex& shared();
    [[nodiscard]] static std::optional<QString> assetFor(const QStringList& candidates);
    static QFuture<void> ensureLoaded();
};

// Up to two capitals from the first two words of a name; "?" for a blank name.
[[nodiscard]] QString initialsFor(const QString& name);

} // namespace mosswick
