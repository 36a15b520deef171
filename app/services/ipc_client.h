#pragma once

#include "base/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace app {

// A companion client that the user approved once; it pairs again with its token
// alone. Immutable.
class IpcClient final
{
public:
    IpcClient(QString token, QString app, QString name, QDateTime pairedAt);

    // "token", "app", "name" (texts, required: base::FormatError otherwise) and
    // "pairedAt" (milliseconds; 0 when missing), read as a local time.
    [[nodiscard]] static IpcClient fromJson(const base::Json& object);
    [[nodiscard]] base::Json toJson() const;

    // Base64url text with padding of 32 random bytes (44 characters).
    [[nodiscard]] const QString& token() const noexcept { return _token; }
    // The client's application key, as its hello named it.
    [[nodiscard]] const QString& app() const noexcept { return _app; }
    [[nodiscard]] const QString& name() const noexcept { return _name; }
    [[nodiscard]] const QDateTime& pairedAt() const noexcept { return _pairedAt; }
    // Whether `token` is this client's, compared in constant time: a peer that
    // guesses tokens learns nothing from how long the answer takes.
    [[nodiscard]] bool hasToken(const QString& token) const;

    [[nodiscard]] bool operator==(const IpcClient& other) const;

private:
    QString _token;
    QString _app;
    QString _name;
    QDateTime _pairedAt;
};

// The client that `token` pairs, if any; every entry is compared in full.
[[nodiscard]] std::optional<IpcClient> findIpcClient(const QList<IpcClient>& clients, const QString& token);

} // namespace app
