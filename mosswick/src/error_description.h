#pragma once

#include "base/errors.h"

#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace mosswick {

// What went wrong, as far as the user's next step is concerned.
enum class ErrorKind
{
    offline,
    timeout,
    serverUnavailable,
    rejected,
    unknown,
};

// "ErrorKind." + the value's name.
[[nodiscard]] QString errorKindName(ErrorKind kind);

// A failure in two forms: a short text for the user and a complete one for the log.
struct ErrorDescription
{
    ErrorKind kind = ErrorKind::unknown;
    QString text;
    QString raw;

    [[nodiscard]] QString toString() const;
    friend bool operator==(const ErrorDescription&, const ErrorDescription&) = default;
};

// Failures of the network code that describeError sorts by their type. Their text
// form names the type, as base::Error::toString promises for such types.

// An operation did not finish within its time limit.
class TimeoutError : public base::Error
{
public:
    TimeoutError(QString message, std::chrono::milliseconds limit);
    [[nodiscard]] std::chrono::milliseconds limit() const noexcept { return _limit; }
    [[nodiscard]] QString toString() const override;
    void raise() const override { throw *this; }
    [[nodiscard]] TimeoutError* clone() const override { return new TimeoutError(*this); }

private:
    std::chrono::milliseconds _limit;
};

// The operating system's part of a socket failure.
struct OsError
{
    int code = 0;
    QString message;
};

// A connection could not be made or broke off.
class SocketError : public base::Error
{
public:
    explicit SocketError(QString message, std::optional<OsError> osError = std::nullopt);
    [[nodiscard]] const std::optional<OsError>& osError() const noexcept { return _osError; }
    [[nodiscard]] QString toString() const override;
    void raise() const override { throw *this; }
    [[nodiscard]] SocketError* clone() const override { return new SocketError(*this); }

private:
    std::optional<OsError> _osError;
};

// A failure type whose text form is "Type: message".
#define QV_DECLARE_NAMED_ERROR(Type)                                                                                   \
    class Type : public base::Error                                                                                    \
    {                                                                                                                  \
    public:                                                                                                            \
        using base::Error::Error;                                                                                      \
        [[nodiscard]] QString toString() const override { return QStringLiteral(#Type ": ") + message(); }             \
        void raise() const override { throw *this; }                                                                   \
        [[nodiscard]] Type* clone() const override { return new Type(*this); }                                         \
    };

// The secure channel failed: handshake, certificate, protocol.
QV_DECLARE_NAMED_ERROR(TlsError)
// A failure reported by the platform's HTTP client (its message may name a status as "HTTP 404").
QV_DECLARE_NAMED_ERROR(HttpError)
// The HTTP client library could not reach the server at all.
QV_DECLARE_NAMED_ERROR(ClientConnectionError)

inline constexpr int kDetailMaxChars = 600;
inline constexpr int kDetailMaxLines = 8;
inline constexpr int kHttpTextMaxChars = 240;
inline constexpr int kHttpTextMaxLines = 3;
inline constexpr int kHttpRawBodyMaxChars = 2048;

// Sorts a failure into a kind; the raw text is the failure's text form.
[[nodiscard]] ErrorDescription describeError(const std::exception& error);
[[nodiscard]] ErrorDescription describeError(const std::exception_ptr& error);
// An HTTP answer with a status the caller did not expect.
[[nodiscard]] ErrorDescription describeHttpResponse(int status, const QString& body = {},
                                                    const std::optional<QString>& contentType = std::nullopt);
// A technical text made fit to show: no stack trace, an HTML page by its title,
// quoted absolute paths without their folders, at most maxLines lines and maxChars
// characters (an ellipsis marks a cut).
[[nodiscard]] QString sanitizeErrorDetail(const QString& text, int maxChars = kDetailMaxChars,
                                          int maxLines = kDetailMaxLines);
// The title of an HTML page, entities decoded and blanks folded; none when it is missing or empty.
[[nodiscard]] std::optional<QString> htmlTitle(const QString& html);
[[nodiscard]] bool looksLikeHtml(const QString& text);

} // namespace mosswick
