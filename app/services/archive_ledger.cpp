/*
 * Turns chat messages into ledger lines and back, and merges two ledgers of one conversation.
 * Reading goes from bytes to strict UTF-8 text, to lines, to JSON objects, and from there either
 * to messages, which opens the envelope or sealed file and checks its sender, or to the merge,
 * which works on the JSON alone and decrypts nothing. The digest under "sha" identifies a message
 * across ledgers, and the two flags are the only fields a merge changes. parseLedgers runs the
 * message path over many peers and survives single bad lines.
 */
#include "app/services/archive_ledger.h"

#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/models/stored_time.h"
#include "app/services/archive_io.h"
#include "app/services/chat_store.h"
#include "base/clock.h"
#include "base/errors.h"
#include "jessamor/src/bech32.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace app {

namespace {

constexpr char kAt[] = "at";
constexpr char kOut[] = "out";
constexpr char kSha[] = "sha";
constexpr char kArmored[] = "armored";
constexpr char kQvf[] = "qvf";
constexpr char kHandedOff[] = "handedOff";
constexpr char kDelivered[] = "delivered";

[[nodiscard]] bool hasString(const base::Json& line, const char* key)
{
    const auto it = line.find(key);
    return it != line.end() && it->is_string();
}

// Passes signed and unsigned integers; a number written as 12.0 is a float and fails.
[[nodiscard]] bool hasInteger(const base::Json& line, const char* key)
{
    const auto it = line.find(key);
    return it != line.end() && it->is_number_integer();
}

[[nodiscard]] QString stringAt(const base::Json& line, const char* key)
{
    return base::toQString(line.at(key).get<std::string>());
}

// The ledger's literal key values, as the merge compares them.
[[nodiscard]] bool saysNotHandedOff(const base::Json& line)
{
    // Only a literal false counts. A missing key, true or a value of another type leaves the
    // message handed off.
    const auto it = line.find(kHandedOff);
    return it != line.end() && it->is_boolean() && !it->get<bool>();
}

[[nodiscard]] bool saysDelivered(const base::Json& line)
{
    const auto it = line.find(kDelivered);
    return it != line.end() && it->is_boolean() && it->get<bool>();
}

[[noreturn]] void badLine()
{
    throw base::FormatError(QStringLiteral("Malformed ledger line"));
}

// The own address is accepted for incoming lines too, because ledgerLineFor seals a message that
// has no envelope with the own keys, whichever direction it had.
void checkSender(const QString& sender, const IdentityKeys& keys, const QString& peer, bool outgoing)
{
    if (sender == keys.address() || (!outgoing && sender == peer)) {
        return;
    }
    throw base::FormatError(QStringLiteral("Ledger line from another sender"));
}

} // namespace

bool isArchivePeer(QStringView peer)
{
    // Bech32 also allows an address all in upper case; refusing it gives each address one folder
    // name.
    if (peer.isEmpty() || peer.toString() != peer.toString().toLower()) {
        return false;
    }
    try {
        (void)jessamor::decodeBech32(peer);
        return true;
    } catch (const base::Error&) {
        return false;
    }
}

QString decodeUtf8Strict(QByteArrayView bytes, const QString& what)
{
    // Stateless makes a sequence cut off at the end of the input an error instead of keeping it
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result in a QString runs the conversion, so hasError has an answer only after
    // this line.
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw base::FormatError(what + QStringLiteral(" is not valid UTF-8"));
    }
    return text;
}

// "a\r\n\r\nb" gives "a" and "b": each "\r\n" counts as one break, and the empty line between them
// is dropped. Kept lines are not trimmed.
QStringList splitLedgerText(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    auto take = [&](qsizetype end) {
        const QStringView line = QStringView(text).sliced(start, end - start);
        if (!line.trimmed().isEmpty()) {
            lines.append(line.toString());
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r') {
            take(i);
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // A last line without a line break still counts.
    if (start < n) {
        take(n);
    }
    return lines;
}

std::optional<base::Json> tryDecodeLedgerLine(QStringView line)
{
    std::optional<base::Json> value = base::tryParseJsonBounded(line.toUtf8());
    if (value && !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

QList<base::Json> parseLedger(QByteArrayView utf8)
{
    QList<base::Json> lines;
    for (const QString& line : splitLedgerText(decodeUtf8Strict(utf8, QStringLiteral("Ledger")))) {
        if (std::optional<base::Json> object = tryDecodeLedgerLine(line)) {
            lines.append(std::move(*object));
        }
    }
    return lines;
}

QByteArray encodeLedger(const QList<base::Json>& lines)
{
    QByteArray out;
    for (const base::Json& line : lines) {
        out.append(base::dumpJson(line));
        out.append('\n');
    }
    return out;
}

MessageFlags lineFlags(const base::Json& line)
{
    return MessageFlags{!saysNotHandedOff(line), saysDelivered(line)};
}

// Both keys go first and return only with a value that differs from the default. Equal flags thus
// leave equal keys, which matters because mergeLedgerLines compares encoded bytes; a stored
// "handedOff": true disappears.
void setLineFlags(base::Json& line, MessageFlags flags)
{
    line.erase(kHandedOff);
    line.erase(kDelivered);
    if (!flags.handedOff) {
        line[kHandedOff] = false;
    }
    if (flags.delivered) {
        line[kDelivered] = true;
    }
}

base::Json ledgerLineFor(const IdentityKeys& keys, const ChatMessage& message, const base::Clock* clock)
{
    base::Json line = base::Json::object();
    line[kAt] = storedMs(message.at());
    line[kOut] = message.outgoing();
    // The message's own digest is kept even when a new envelope is sealed below, so the line still
    // matches other copies of the message in a merge.
    line[kSha] = base::toJson(message.armorSha());
    if (message.qvfName()) {
        line[kQvf] = base::toJson(*message.qvfName());
    } else if (!message.armored().isEmpty()) {
        line[kArmored] = base::toJson(message.armored());
    } else {
        EnvelopeOptions options;
        options.meta = message.meta();
        options.sentAt = message.sentAt() ? *message.sentAt() : message.at();
        options.clock = clock;
        line[kArmored] = base::toJson(encryptEnvelope(message.text(), keys.address(), keys, options));
    }
    setLineFlags(line, MessageFlags{message.handedOff(), message.delivered()});
    return line;
}

std::optional<ChatMessage> messageFromLine(const IdentityKeys& keys, const QString& peer, const QString& peerDir,
                                           const base::Json& line, const std::function<QString()>& newId)
{
    if (!line.is_object() || !hasInteger(line, kAt) || !line.contains(kOut) || !line.at(kOut).is_boolean()
        || !hasString(line, kSha)) {
        badLine();
    }
    const base::Json& atValue = line.at(kAt);
    // Checked before the signed read, where 18446744073709551615 would turn into -1, a time just
    // before 1970. Negative numbers are not unsigned and go on to localTimeFromMs.
    if (atValue.is_number_unsigned() && atValue.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxStoredMs)) {
        throw TimeRangeError(QStringLiteral("at: out of range"));
    }
    const std::int64_t atMs = atValue.get<std::int64_t>();
    ChatMessage::Init init;
    init.at = localTimeFromMs(atMs, kAt);
    init.outgoing = line.at(kOut).get<bool>();
    init.armorSha = stringAt(line, kSha);
    const MessageFlags raw = lineFlags(line);
    init.delivered = raw.delivered;
    // Delivery implies handing off, so a line with "handedOff": false and "delivered": true yields
    // a message with both set.
    init.handedOff = raw.handedOff || raw.delivered;

    // A sealed file takes precedence: with "qvf" present, "armored" is not looked at.
    if (hasString(line, kQvf)) {
        const QString name = stringAt(line, kQvf);
        // Must come before the name is joined to the folder, or "../x" would reach outside it.
        if (!isPlainFileName(name)) {
            return std::nullopt;
        }
        const QString path = QDir(peerDir).filePath(name);
        if (!QFileInfo(path).isFile()) {
            return std::nullopt;
        }
        const QvfInfo info = readQvfInfo(path, keys);
        checkSender(info.sender, keys, peer, init.outgoing);
        // The id is drawn only after the sender check, so a rejected line uses none up.
        init.id = newId();
        init.text = info.note.value_or(QString());
        init.sentAt = info.sentAt;
        init.fileName = info.name;
        init.fileSize = info.size;
        // This is the name on disk; fileName above is the one recorded inside the sealed file.
        init.qvfName = name;
        return ChatMessage(std::move(init));
    }
    if (!hasString(line, kArmored)) {
        badLine();
    }
    const QString armored = stringAt(line, kArmored);
    const EnvelopeContent content = decryptEnvelope(armored, keys);
    checkSender(senderAddressFromArmor(armored), keys, peer, init.outgoing);
    init.id = newId();
    init.text = content.text;
    init.meta = content.meta;
    init.sentAt = content.sentAt;
    // Kept as read, so that ledgerLineFor writes the same envelope back instead of sealing a new
    // one.
    init.armored = armored;
    return ChatMessage(std::move(init));
}

std::optional<QList<base::Json>> mergeLedgerLines(const QList<base::Json>& local, const QList<base::Json>& incoming,
                                                  const TombstoneSet& tombstones, const QString& peer,
                                                  const std::function<bool(const QString&)>& hasLocalFile)
{
    QList<base::Json> kept;
    // Maps a digest to its position in kept. A position stays valid when an append moves the
    // list's elements; a pointer might not.
    QHash<QString, qsizetype> byDigest;
    auto absorb = [&](const base::Json& line) {
        if (!hasString(line, kSha) || !hasInteger(line, kAt)) {
            return;
        }
        const QString sha = stringAt(line, kSha);
        const std::int64_t at = line.at(kAt).get<std::int64_t>();
        // Applies to local lines as well, so a merge also removes messages deleted elsewhere.
        if (tombstones.coversMessage(peer, sha, at)) {
            return;
        }
        const auto found = byDigest.constFind(sha);
        if (found == byDigest.cend()) {
            byDigest.insert(sha, kept.size());
            kept.append(line);
            return;
        }
        base::Json& first = kept[*found];
        // Flags only move forward: "handedOff": false survives only if both lines say it, and one
        // delivered line is enough.
        const MessageFlags merged{!(saysNotHandedOff(first) && saysNotHandedOff(line)),
                                  saysDelivered(first) || saysDelivered(line)};
        setLineFlags(first, merged);
    };
    // Local lines go first, so for a shared digest the local fields win. They are not tested for
    // their sealed file, unlike the incoming ones.
    for (const base::Json& line : local) {
        absorb(line);
    }
    for (const base::Json& line : incoming) {
        if (hasString(line, kQvf)) {
            const QString name = stringAt(line, kQvf);
            if (!isPlainFileName(name) || !hasLocalFile(name)) {
                continue;
            }
        }
        absorb(line);
    }
    // Digests are unique in kept, so time and then digest fix the order completely: (5, "b"), (5,
    // "a"), (3, "c") becomes (3, "c"), (5, "a"), (5, "b").
    std::stable_sort(kept.begin(), kept.end(), [](const base::Json& a, const base::Json& b) {
        const std::int64_t atA = a.at(kAt).get<std::int64_t>();
        const std::int64_t atB = b.at(kAt).get<std::int64_t>();
        if (atA != atB) {
            return atA < atB;
        }
        return stringAt(a, kSha) < stringAt(b, kSha);
    });
    // Compares bytes, so a local ledger that was merely out of order or held a dropped line counts
    // as changed.
    if (encodeLedger(kept) == encodeLedger(local)) {
        return std::nullopt;
    }
    return kept;
}

QMap<QString, QList<ChatMessage>> parseLedgers(const LedgerParseInput& input, const base::TaskProgress& progress)
{
    QMap<QString, QList<ChatMessage>> chats;
    const base::Clock& clock = base::SystemClock::instance();
    const auto newId = [&clock]() { return ChatStore::newId(clock); };
    std::int64_t handled = 0;
    for (auto peer = input.lines.cbegin(); peer != input.lines.cend(); ++peer) {
        const QString folder = input.folders.value(peer.key());
        QList<ChatMessage> messages;
        for (const QString& text : peer.value()) {
            // The try sits inside the loop, so a line that fails costs only itself; badLine sends
            // undecodable text down the same logging path.
            try {
                const std::optional<base::Json> line = tryDecodeLedgerLine(text);
                if (!line) {
                    badLine();
                }
                if (std::optional<ChatMessage> message = messageFromLine(input.keys, peer.key(), folder, *line, newId)) {
                    messages.append(std::move(*message));
                }
            } catch (const std::exception&) {
                const QString debug = kZipLineSkippedLine + describeFailure(std::current_exception());
                qDebug().noquote() << debug;
            }
            // Outside the try and shared by all peers: skipped lines count too, and peers with 3
            // and 2 lines report 1 to 5. An exception from progress ends the whole run.
            progress(++handled);
        }
        if (!messages.isEmpty()) {
            chats.insert(peer.key(), std::move(messages));
        }
    }
    return chats;
}

// Rethrows to recover the type; the pointer must not be null, which std::rethrow_exception does
// not allow. base::Error comes first so that its own text is used.
QString describeFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const base::Error& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace app
