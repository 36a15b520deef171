/*
 * Answers two requests of paired companions: one turns a text into an armored envelope, the other
 * turns an armored envelope back into text. Both go through whenPairedAndUnlocked(), check their
 * parameters, load the identity keys and then run a chain of futures whose last value is the JSON
 * answer. Sealing stores the message in the conversation before it answers; opening is left to the
 * shared intake, whose result is turned into JSON. Refusals leave through fail(), which does not
 * return.
 */
#include "app/services/local_api_messages.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/services/chat_store.h"
#include "app/services/local_api_peers.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

namespace app {

using local_api::fail;
using local_api::textParam;
using local_api::trimmedString;

namespace {

constexpr QLatin1String kRecipientAndPlaintext{"recipient and plaintext are required"};
constexpr QLatin1String kMetaNotObject{"meta must be an object with string \"type\""};
constexpr QLatin1String kMetaTypeEmpty{"meta.type is empty"};
constexpr QLatin1String kArmoredRequired{"armored is required"};

// The envelope's meta as the companion asked for it: `type` and, when present, `data`.
std::optional<QString> buildMeta(const base::Json& params)
{
    // A request without meta is fine and gives an envelope without one, but a meta that is present
    // and malformed is refused rather than ignored.
    if (!params.contains("meta")) {
        return std::nullopt;
    }
    const base::Json& meta = params.at("meta");
    if (!meta.is_object() || !meta.contains("type") || !meta.at("type").is_string()) {
        fail(kIpcBadRequest, kMetaNotObject);
    }
    const std::string type = meta.at("type").get<std::string>();
    // The type is not trimmed here, so a single space still counts as a type.
    if (type.empty()) {
        fail(kIpcBadRequest, kMetaTypeEmpty);
    }
    // Copying key by key keeps everything else the client sent out of the envelope:
    // {"type":"note","data":5,"x":1} becomes {"type":"note","data":5}. The data may be of any JSON
    // kind, null included.
    base::Json reduced = base::Json::object();
    reduced["type"] = type;
    if (meta.contains("data")) {
        reduced["data"] = meta.at("data");
    }
    return base::dumpJsonString(reduced);
}

} // namespace

// The context and the peers are held by reference and must outlive this object.
LocalApiMessages::LocalApiMessages(LocalApiContext& context, LocalApiPeers& peers, IntakeServices intake,
                                   QObject* parent)
    : QObject(parent), _context(context), _peers(peers), _intake(std::move(intake))
{}

LocalApiMessages::~LocalApiMessages() = default;

void LocalApiMessages::addMethods(QvIpcHandlers& table)
{
    table.insert(kIpcEncrypt.toString(), local_api::route(this, &LocalApiMessages::encrypt));
    table.insert(kIpcDecrypt.toString(), local_api::route(this, &LocalApiMessages::decrypt));
}

QFuture<base::Json> LocalApiMessages::encrypt(const std::shared_ptr<QvIpcConnection>& connection,
                                             const base::Json& params)
{
    // The parameters are captured by value, because the callback may run after this call has
    // returned and its references are gone.
    return _context.whenPairedAndUnlocked(this, connection, [this, params]() {
        const QString recipient = trimmedString(params, "recipient");
        const QString plaintext = textParam(params, "plaintext");
        if (recipient.isEmpty() || plaintext.isEmpty()) {
            fail(kIpcBadRequest, kRecipientAndPlaintext);
        }
        const std::optional<QString> meta = buildMeta(params);
        return _context.secureStore.loadKeyPair()
            .then([recipient, plaintext, meta](const IdentityKeys& keys) {
                // Sealed in a worker: the text may be long.
                return base::runInWorker([recipient, plaintext, meta, keys]() {
                    // The worker has its own copies of text, recipient, meta and keys and does not
                    // touch this object, which may go away while it runs.
                    EnvelopeOptions options;
                    options.meta = meta;
                    return encryptEnvelope(plaintext, recipient, keys, options);
                });
            })
            .unwrap()
            .onFailed([](const base::FormatError& e) -> QString { fail(kIpcBadAddress, e.message()); })
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, recipient, plaintext, meta](const QString& armored) {
                                       // One conversation per person, whatever the letter case the companion used.
                                       const QString peer = recipient.toLower();
                                       // The FormatError handler above stands before this step, so
                                       // an error from storing is not reported as a bad address.
                                       // If storing fails, the client gets that error and no
                                       // envelope.
                                       return _context.chats.addOutgoing(armored, peer, plaintext, true, meta)
                                           .then(base::continuationContext(),
                                                 base::whileAlive(this, [this, peer, armored](const ChatMessage&) {
                                                     // Started and not waited for; the answer does not
                                                     // depend on the name.
                                                     _peers.queryPeerName(peer);
                                                     return base::Json{{"armored", base::toJson(armored)}};
                                                 }));
                                   }))
            .unwrap();
    });
}

// The check for an empty text fails before the chain is built and so keeps its own message. A
// base::Error from loading the keys or from the intake reaches the handler at the chain's end and
// is answered as a bad request with the reason in its text.
QFuture<base::Json> LocalApiMessages::decrypt(const std::shared_ptr<QvIpcConnection>& connection,
                                             const base::Json& params)
{
    return _context.whenPairedAndUnlocked(this, connection, [this, params]() {
        const QString armored = textParam(params, "armored");
        if (armored.isEmpty()) {
            fail(kIpcBadRequest, kArmoredRequired);
        }
        // A copy for the continuation, which runs later and then needs nothing from this object.
        const IntakeServices services = _intake;
        return _context.secureStore.loadKeyPair()
            .then(base::continuationContext(), base::whileAlive(this,
                                                                [services, armored](const IdentityKeys& keys) {
                                                                    return intakeIncomingEnvelope(services, armored,
                                                                                                  keys);
                                                                }))
            .unwrap()
            .then([](const EnvelopeIntake& intake) {
                base::Json result = base::Json::object();
                result["plaintext"] = base::toJson(intake.content.text);
                result["sender"] = base::toJson(intake.sender);
                // An envelope without meta gives an answer without the key, not one with null.
                if (intake.content.meta) {
                    result["meta"] = base::toJson(*intake.content.meta);
                }
                // Milliseconds since the start of 1970 in UTC, so one minute after it is 60000.
                result["sentAt"] = intake.content.sentAt.toMSecsSinceEpoch();
                return result;
            })
            .onFailed([](const base::Error& e) -> base::Json { fail(kIpcBadRequest, local_api::kCannotDecrypt + local_api::errorText(e)); });
    });
}

} // namespace app
