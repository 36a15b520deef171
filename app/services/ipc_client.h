#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QString>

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

    [[nodiscard]] bool operator==(const IpcClient& other) const;

private:
    QString _token;
    QString _app;
    QString _name;
    QDateTime _pairedAt;
};

} // namespace app
