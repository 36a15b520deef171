/*
 * Answers the method calls of the passkey channel by translating them into calls on PasskeyState
 * and ProviderServices. PasskeyMethodChannel registers one handler, which forwards each call to
 * handlePasskeyCall; that function picks a branch by method name, reads the arguments and answers
 * through the result object. It keeps no state of its own: pending request, session and index live
 * in the PasskeyState that is passed in. Arguments are read leniently, apart from a few type
 * checks that answer with an error.
 */
#include "runner/passkey/passkey_channel.h"

#include "channels/passkey_members.h"
#include "runner/passkey/passkey_encoding.h"

namespace runner::passkey {

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

using namespace channels::passkey;

const QString kNoRequestCode(code::kNoRequest);
const QString kNoRequestMessage = QStringLiteral("no pending passkey operation");
const QString kBadArgsCode = QStringLiteral("bad_args");
const QString kCompleteExpectsString = QStringLiteral("complete expects a JSON string");
const QString kSetIndexExpectsMap = QStringLiteral("setIndex expects a map");

const QString kModeCreate(mode::kCreate);
const QString kModeSign(mode::kSign);

// Lenient readers: a missing key or another type reads as the empty value.
QString textOf(const EncodableValue& map, const QString& key)
{
    return map.member(key).stringOr();
}

std::int64_t integerOf(const EncodableValue& map, const QString& key)
{
    // A missing number and a sent 0 look the same to the caller.
    return map.member(key).integer().value_or(0);
}

QByteArray bytesOf(const EncodableValue& map, const QString& key)
{
    // An invalid text gives no bytes: the record then has no credential id.
    return base64UrlDecode(textOf(map, key).toUtf8()).value_or(QByteArray());
}

QList<IndexRecord> recordsOf(const EncodableValue& arguments)
{
    // A missing or mistyped list gives no records, and elements that are not maps are dropped
    // while the others keep their order. One bad element therefore does not spoil the whole call.
    QList<IndexRecord> records;
    // member() answers a copy: keep it while the list is read.
    const EncodableValue value = arguments.member(QString(member::kRecords));
    const auto* list = value.getIf<EncodableList>();
    if (!list) {
        return records;
    }
    for (const EncodableValue& element : *list) {
        if (!element.isMap()) {
            continue;
        }
        // The values are matched to the fields of IndexRecord by position, so this order must
        // follow the struct. Most of them are strings, and the compiler would not notice two
        // swapped ones.
        records.append(IndexRecord{
            textOf(element, QString(member::kRecordId)),
            textOf(element, QString(member::kRpId)),
            textOf(element, QString(member::kRpName)),
            textOf(element, QString(member::kUserName)),
            textOf(element, QString(member::kDisplayName)),
            bytesOf(element, QString(member::kCredentialId)),
            bytesOf(element, QString(member::kUserHandle)),
        });
    }
    return records;
}

} // namespace

ProviderServices::~ProviderServices() = default;

// Each path answers `result` exactly once, and a new branch has to do the same. Unknown names end
// in notImplemented().
void handlePasskeyCall(PasskeyState& state, ProviderServices& services, const engine::MethodCall& call,
                       engine::MethodResult result)
{
    const QString& method = call.method;
    const EncodableValue& arguments = call.arguments;
    if (method == kGetRequest) {
        const std::optional<RequestSnapshot> request = state.request();
        if (!request) {
            result.error(kNoRequestCode, kNoRequestMessage);
            return;
        }
        result.success(EncodableMap{
            {QString(member::kMode), request->isCreate ? kModeCreate : kModeSign},
            {QString(member::kRequestJson), QString::fromUtf8(request->requestJson)},
            {QString(member::kClientDataHash), request->clientDataHash},
            {QString(member::kFresh), request->fresh},
        });
    } else if (method == kComplete) {
        // Only the argument's type is checked here; the text is handed on as UTF-8 without being
        // parsed, together with an empty error name.
        const auto* json = arguments.getIf<QString>();
        if (!json) {
            result.error(kBadArgsCode, kCompleteExpectsString);
            return;
        }
        state.completePendingOperation(json->toUtf8(), {});
        result.success();
    } else if (method == kFail) {
        const QString name = textOf(arguments, QString(member::kError));
        // No response is passed, so the error name is what tells the failure. An empty or missing
        // name is replaced by kErrorUnknown.
        state.completePendingOperation(std::nullopt, name.isEmpty() ? QString::fromLatin1(kErrorUnknown) : name);
        result.success();
    } else if (method == kSession) {
        const std::optional<QString> slot = state.session();
        // Having no session is an ordinary answer, given as a default-built value and not as an
        // error.
        result.success(slot ? EncodableValue(*slot) : EncodableValue());
    } else if (method == kClearSession) {
        state.clearSession();
        result.success();
    } else if (method == kSetIndex) {
        if (!arguments.isMap()) {
            result.error(kBadArgsCode, kSetIndexExpectsMap);
            return;
        }
        const QString slot = textOf(arguments, QString(member::kSlot));
        const QList<IndexRecord> records = recordsOf(arguments);
        // The session is stored before the system is asked to sync, so it stays in place even if
        // syncing fails. The caller sees that failure only as the number in the answer; for other
        // slots the number is kSOk and nothing was synced.
        state.setSession(slot, integerOf(arguments, QString(member::kTtlMs)),
                         integerOf(arguments, QString(member::kFreshMs)));
        // Only the main profile's passkeys are given to the system.
        const HResult synced = slot == QLatin1String(kSlotMain) ? services.syncCredentials(records) : kSOk;
        result.success(EncodableValue(static_cast<std::int64_t>(synced)));
    } else if (method == kClearIndex) {
        state.clearIndex();
        result.success();
    } else if (method == kVaultChanged) {
        state.setVaultChanged();
        result.success();
    } else if (method == kTakeVaultChanged) {
        result.success(state.takeVaultChanged());
    } else if (method == kIsProviderSupported) {
        result.success(services.isProviderSupported());
    } else if (method == kIsDefaultProvider) {
        result.success(services.isDefaultProvider());
    } else if (method == kOpenProviderSettings) {
        result.success(services.openProviderSettings(arguments.member(QString(member::kDeferPane)).isTrue()));
    } else if (method == kOpenProviderPane) {
        result.success(services.openProviderPane());
    } else if (method == kTakeInbox || method == kTakeEvents) {
        // Both names are recognised but have nothing to deliver here; the empty list keeps callers
        // from getting notImplemented().
        result.success(EncodableList{});
    } else {
        result.notImplemented();
    }
}

PasskeyMethodChannel::PasskeyMethodChannel(engine::Messenger& messenger, PasskeyState& state,
                                           ProviderServices& services)
    : _channel(messenger, kPasskeyChannelName.toString())
{
    // The handler keeps references to `state` and `services`, so both must outlive the channel.
    // `result` is moved on, which leaves handlePasskeyCall as the one place that answers.
    _channel.setMethodCallHandler([&state, &services](const engine::MethodCall& call, engine::MethodResult result) {
        handlePasskeyCall(state, services, call, std::move(result));
    });
}

PasskeyMethodChannel::~PasskeyMethodChannel() = default;

} // namespace runner::passkey
