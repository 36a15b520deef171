#pragma once

#include <QString>

#include <optional>

namespace app {

// The memory of the main shell's clipboard scan: the last clipboard text it let
// through, so that the same text is not offered twice, and the texts the
// application copied (or the user pasted) itself, so that the scan never hands
// the application's own output back as incoming. Lives as long as its engine;
// neither a lock nor a profile switch clears it.
class ClipboardScan final
{
public:
    // Whether the clipboard may hold something new. Qt offers no clipboard change
    // counter, so this is always true and the text comparison is the only filter.
    [[nodiscard]] bool hasNewContent() const { return true; }
    // False when the trimmed text equals the last text seen; otherwise remembers it and answers true.
    bool shouldProcess(const QString& text);
    // Remembers the trimmed text as seen and returns it.
    QString markSeen(const QString& text);

    [[nodiscard]] const std::optional<QString>& lastSeen() const noexcept { return _lastSeen; }

private:
    std::optional<QString> _lastSeen;
};

} // namespace app
