#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <exception>
#include <optional>

namespace tallowby {

// In severity order: warning or above means warning and error.
enum class AppLogLevel
{
    debug,
    info,
    warning,
    error,
};

// "debug", "info", "warning", "error": the level as the log file writes it.
[[nodiscard]] QString appLogLevelName(AppLogLevel level);
// Lenient reading of a level word (trimmed, any case); unknown words are info.
[[nodiscard]] AppLogLevel parseAppLogLevel(QStringView text);

// The text form of an error: "<Type>: <message>" for the system's own errors, what() otherwise.
[[nodiscard]] QString errorText(const std::exception& error);
[[nodiscard]] QString errorText(const std::exception_ptr& error);

// One record of the log. Times are kept to the microsecond, in local time unless
// the entry was read back from a line that carried a zone.
class LogEntry final
{
public:
    LogEntry(std::int64_t timeMicros, AppLogLevel level, QString tag, QString message,
             std::optional<QString> error = std::nullopt, std::optional<QString> stack = std::nullopt,
             bool utc = false);

    // Microseconds since 1970-01-01T00:00:00Z.
    [[nodiscard]] std::int64_t timeMicros() const noexcept { return _timeMicros; }
    [[nodiscard]] bool isUtc() const noexcept { return _utc; }
    // The time to the millisecond, in local time or UTC.
    [[nodiscard]] QDateTime time() const;
    [[nodiscard]] AppLogLevel level() const noexcept { return _level; }
    [[nodiscard]] const QString& tag() const noexcept { return _tag; }
    [[nodiscard]] const QString& message() const noexcept { return _message; }
    [[nodiscard]] const std::optional<QString>& error() const noexcept { return _error; }
    [[nodiscard]] const std::optional<QString>& stack() const noexcept { return _stack; }

    // The message, then the error and the stack, each on a line of its own.
    [[nodiscard]] QString text() const;

    // ISO time, level, tag and text separated by TABs; CRs dropped, LFs written as
    // backslash and n. No final LF.
    [[nodiscard]] QString formatLine() const;
    // The entry a line of the log file describes, or nothing. Never reports what it read.
    [[nodiscard]] static std::optional<LogEntry> tryParseLine(QStringView line);

private:
    std::int64_t _timeMicros;
    AppLogLevel _level;
    bool _utc;
    QString _tag;
    QString _message;
    std::optional<QString> _error;
    std::optional<QString> _stack;
};

// YYYY-MM-DDTHH:MM:SS.mmm, then the microseconds within the millisecond when they
// are not zero; "Z" at the end for UTC, no zone for local time.
[[nodiscard]] QString formatIsoTime(std::int64_t timeMicros, bool utc);

struct ParsedTime
{
    std::int64_t micros;
    bool utc;
};
// An ISO 8601 date or date-time (basic or extended form, "T" or a space between
// date and time, a fraction of up to six digits, "Z" or an offset); a time
// without zone is local. Out-of-range fields give nothing.
[[nodiscard]] std::optional<ParsedTime> parseIsoTime(QStringView text);

} // namespace tallowby
