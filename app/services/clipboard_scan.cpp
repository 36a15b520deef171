/*
 * Holds one trimmed text that both methods overwrite, so "a" and " a " count as the same, but "a",
 * "b", "a" passes three times.
 */
#include "app/services/clipboard_scan.h"

#include "app/models/text_rules.h"

namespace app {

bool ClipboardScan::shouldProcess(const QString& text)
{
    QString trimmed = trimText(text);
    if (_lastSeen && *_lastSeen == trimmed) {
        return false;
    }
    _lastSeen = std::move(trimmed);
    return true;
}

QString ClipboardScan::markSeen(const QString& text)
{
    QString trimmed = trimText(text);
    _lastSeen = trimmed;
    return trimmed;
}

} // namespace app
