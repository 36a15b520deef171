#pragma once

#include "base/clock.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace app {

// The title of a web page, offered as a link's label in the link-list editor.
// This is the application's only request to an address the user chose, so it is
// kept tight: a GET with "accept: text/html" and nothing else (no cookies, no
// credentials), http and https only (also on redirects), at most 8 s per stage
// and about 64 KiB of body. Every problem ends in no title.
class PageTitle final
{
public:
    PageTitle() = delete;

    // No stage (connecting, sending, the response head, each later piece of the
    // body) may take longer than this.
    static constexpr std::chrono::milliseconds kStageTimeout{8000};
    // Reading stops once this much of the body has arrived.
    static constexpr qsizetype kMaxBodyBytes = 65536;
    // Redirects followed before the request fails.
    static constexpr int kMaxRedirects = 5;

    // The page's title, or nothing. Never fails; a failed transfer leaves the
    // debug line "[PageTitle] <scheme://host/path>: <error>" (never the user,
    // password, port, query or fragment). Time-outs run on `timers`.
    [[nodiscard]] static QFuture<std::optional<QString>>
    fetch(const QUrl& uri, base::TimerService& timers = base::QtTimerService::instance());

    // The first <title> element's text: inner tags removed, character references
    // decoded, white space runs joined to one blank, trimmed; nothing when none is left.
    [[nodiscard]] static std::optional<QString> extractHtmlTitle(const QString& html);
};

} // namespace app
