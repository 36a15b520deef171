#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/chat_message.h"
#include "app/models/tombstone.h"
#include "base/isolate_task.h"
#include "base/json_fwd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace base {
class Clock;
}

// The ledger of a conversation ("messages.ndjson"): one compact JSON object per
// stored message and line, in both directions between a message and its line, and
// the canonical merge of two ledgers. Nothing here touches the store's state, so the
// functions also serve the background worker that rebuilds messages from a zip.
namespace app {

inline constexpr QLatin1String kLedgerFileName{"messages.ndjson"};
inline constexpr QLatin1String kZipLineSkippedLine{"[ArchiveStore] zip line skipped: "};

// The two states a ledger line carries besides its message.
struct MessageFlags
{
    bool handedOff = true;
    bool delivered = false;
    [[nodiscard]] bool operator==(const MessageFlags&) const = default;
};

// A peer folder's name: a valid address in lower case.
[[nodiscard]] bool isArchivePeer(QStringView peer);

// Strict UTF-8. Throws base::FormatError "<what> is not valid UTF-8".
[[nodiscard]] QString decodeUtf8Strict(QByteArrayView bytes, const QString& what);
// The lines of a text split at "\n", "\r\n" or "\r", without those that are blank.
[[nodiscard]] QStringList splitLedgerText(const QString& text);
// The JSON object of a line, or nothing when it is no JSON or no object.
[[nodiscard]] std::optional<base::Json> tryDecodeLedgerLine(QStringView line);
// The objects of a ledger file's bytes; lines that are blank, not JSON or not an
// object are skipped. Throws base::FormatError for a file that is not UTF-8.
[[nodiscard]] QList<base::Json> parseLedger(QByteArrayView utf8);
// Each line as compact JSON and "\n".
[[nodiscard]] QByteArray encodeLedger(const QList<base::Json>& lines);

// handed off = "handedOff" is not false; delivered = "delivered" is true.
[[nodiscard]] MessageFlags lineFlags(const base::Json& line);
// Writes the two keys again at the end: "handedOff": false only when not handed
// off, "delivered": true only when delivered.
void setLineFlags(base::Json& line, MessageFlags flags);

// The line of a message. A message with neither a stored file nor an armor (from
// before envelopes were kept) is sealed to the own address first, with its meta and
// its sent time (or its time). Throws what the envelope writer throws.
[[nodiscard]] base::Json ledgerLineFor(const IdentityKeys& keys, const ChatMessage& message,
                                       const base::Clock* clock = nullptr);

// The message of a line in the folder `peerDir` of `peer`, or nothing when the line
// names a sealed file that is not there (or whose name is not a plain name). The
// envelope or the sealed file must come from the own address, or for an incoming
// line from the peer. Throws base::FormatError for a malformed line or another
// sender, and what opening the envelope or the sealed file's header throws.
[[nodiscard]] std::optional<ChatMessage> messageFromLine(const IdentityKeys& keys, const QString& peer,
                                                         const QString& peerDir, const base::Json& line,
                                                         const std::function<QString()>& newId);

// The canonical merge of `incoming` into `local` for `peer`: one line per digest
// (the first line's fields, the flags of both merged), without lines the tombstones
// cover or whose "sha" or "at" is malformed, incoming lines whose sealed file
// `hasLocalFile` denies left out, sorted by "at" and then "sha". Nothing when the
// result encodes exactly as `local` does.
[[nodiscard]] std::optional<QList<base::Json>> mergeLedgerLines(const QList<base::Json>& local,
                                                               const QList<base::Json>& incoming,
                                                               const TombstoneSet& tombstones, const QString& peer,
                                                               const std::function<bool(const QString&)>& hasLocalFile);

// What the worker that rebuilds messages receives: copies only.
struct LedgerParseInput
{
    IdentityKeys keys;
    QMap<QString, QStringList> lines;   // peer -> kept lines
    QMap<QString, QString> folders;     // peer -> peer folder path
};

// The messages of every peer's lines (peers without any left out). A bad line is
// logged and skipped; after each line the count handled so far is reported.
[[nodiscard]] QMap<QString, QList<ChatMessage>> parseLedgers(const LedgerParseInput& input,
                                                             const base::TaskProgress& progress);

// The text of a failure for a debug line.
[[nodiscard]] QString describeFailure(const std::exception_ptr& error);

} // namespace app
