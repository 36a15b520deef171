/*
 * Plays the system's side of the passkey provider: signed CBOR requests go in through
 * PluginAuthenticator, the app's answers come in over the method channel, and the outcome is read
 * from the result code, the encoded response and the messages posted to the queue. An accepted
 * operation blocks its caller until it is answered, cancelled or timed out, so it runs on a second
 * thread, and the test takes the open message from the queue before it answers. FakeHost and
 * FakeWebAuthnApi stand for Windows and record what was asked of them, while Rig joins them to a
 * real state, provider, channel and authenticator.
 */
#include "base/crypto.h"
#include "engine/method_channel.h"
#include "hollin/src/webauthn.h"
#include "hollin/src/webauthn_request.h"
#include "runner/passkey/authenticator_transport.h"
#include "runner/passkey/passkey_channel.h"
#include "runner/passkey/passkey_provider.h"
#include "runner/passkey/passkey_state.h"
#include "runner/passkey/plugin_authenticator.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

using namespace runner::passkey;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

namespace {

// The private half of the system's signing key. Requests are signed with it, and its public half
// is what FakeWebAuthnApi and the Rig environment hand out for checking them.
const QByteArray kHostScalar = QByteArray::fromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
// An upper bound for things that are expected to happen. A passing test goes on as soon as they
// do.
constexpr std::chrono::seconds kLongWait{20};

// The system's library as the tests play it: a signing key, Windows' view of the
// authenticator, and what was asked of it.
class FakeWebAuthnApi final : public WebAuthnApi
{
public:
    // Adding also makes the authenticator known, so a later getAuthenticatorState succeeds. That
    // is how isDefaultProvider turns from false to true in smallMethods.
    HResult addAuthenticator(const AddAuthenticatorOptions& options,
                             std::optional<AddAuthenticatorResponse>& response) override
    {
        const std::lock_guard lock(mutex);
        ++added;
        addedInfo = options.authenticatorInfo;
        known = true;
        response = AddAuthenticatorResponse{base::crypto::p256PublicKey(kHostScalar)};
        return kSOk;
    }
    // The state is written even for an unknown authenticator. The result code tells whether it
    // counts.
    HResult getAuthenticatorState(const QUuid&, std::uint32_t& state) override
    {
        const std::lock_guard lock(mutex);
        state = enabledState;
        return known ? kSOk : kNteNotFound;
    }
    // The list is kept even when addResult is a failure, so a test can check what was sent
    // together with the error that came back.
    HResult addCredentials(const QUuid&, const QList<PluginCredentialDetails>& credentials) override
    {
        const std::lock_guard lock(mutex);
        listed = credentials;
        return addResult;
    }
    // Counted and cleared whatever removeResult says. Because it empties the list, a removal made
    // after an add would leave nothing in listed.
    HResult removeAllCredentials(const QUuid&) override
    {
        const std::lock_guard lock(mutex);
        ++removals;
        listed.clear();
        return removeResult;
    }
    std::optional<QByteArray> operationSigningPublicKey(const QUuid&) override
    {
        return base::crypto::p256PublicKey(kHostScalar);
    }

    // Held inside the calls, since the worker thread can make them as well as the test thread.
    std::mutex mutex;
    int added = 0;
    QByteArray addedInfo;
    bool known = false;
    std::uint32_t enabledState = kAuthenticatorStateEnabled;
    int removals = 0;
    QList<PluginCredentialDetails> listed;
    HResult addResult = kSOk;
    HResult removeResult = kSOk;
};

class FakeHost final : public AuthenticatorHost
{
public:
    // Accepts the one class id the authenticator is known by. Refusal is nullopt, and the fixed
    // cookie 7 is what revokeClassObject expects back.
    std::optional<std::uint64_t> registerClassObject(const QUuid& clsid,
                                                     std::shared_ptr<ClassFactory> classFactory) override
    {
        const std::lock_guard lock(mutex);
        if (refuseRegistration || clsid != authenticatorClsid()) {
            return std::nullopt;
        }
        factory = std::move(classFactory);
        registered.notify_all();
        return 7;
    }
    void revokeClassObject(std::uint64_t cookie) override
    {
        // The gate is waited for before the lock is taken. Waiting with the mutex held would block
        // waitForFactory and anyone else who needs it.
        if (revokeGate) {
            revokeGate->wait();
        }
        const std::lock_guard lock(mutex);
        // Becomes true only when the caller hands back the cookie it got at registration, so a
        // wrong cookie fails the tests that check it.
        revoked = cookie == 7;
        factory.reset();
        // The same condition variable announces both registration and revocation. Each waiter
        // tells them apart by its own predicate.
        registered.notify_all();
    }
    // A null pointer stands for a system without the library.
    WebAuthnApi* webAuthnApi() override { return withLibrary ? &api : nullptr; }
    bool isPackaged() const override { return packaged; }
    bool openUri(const QString& uri) override
    {
        // The address is noted even when the shell is set to fail, so a refused attempt can still
        // be checked.
        opened << uri;
        return shellSucceeds;
    }

    std::shared_ptr<ClassFactory> waitForFactory()
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a factory registered before this call is
        // found at once. After a timeout the result is null, which callers must check.
        registered.wait_for(lock, kLongWait, [this]() { return factory != nullptr; });
        return factory;
    }

    FakeWebAuthnApi api;
    std::mutex mutex;
    std::condition_variable registered;
    std::shared_ptr<ClassFactory> factory;
    bool revoked = false;
    // When set, revoking waits for it: a thread that does not stop in time.
    std::optional<std::shared_future<void>> revokeGate;
    bool refuseRegistration = false;
    bool withLibrary = true;
    bool packaged = true;
    bool shellSucceeds = true;
    QStringList opened;
};

// The entry thread's message queue.
class MessageQueue final
{
public:
    runner::ThreadMessagePoster poster()
    {
        // The closure keeps the address of this queue, not a copy. The lock is needed because
        // messages can be posted from an operation's thread while the test reads on its own.
        return [this](std::uint32_t message) {
            const std::lock_guard lock(_mutex);
            _messages.push_back(message);
            _arrived.notify_all();
        };
    }
    // The next message, or 0 when none came in time.
    std::uint32_t next(std::chrono::milliseconds timeout = kLongWait)
    {
        std::unique_lock lock(_mutex);
        // Messages posted before the wait began satisfy the predicate immediately. They leave in
        // the order they came, so a test that expects open and then close also checks their order.
        if (!_arrived.wait_for(lock, timeout, [this]() { return !_messages.empty(); })) {
            return 0;
        }
        const std::uint32_t message = _messages.front();
        _messages.pop_front();
        return message;
    }
    // Says only what has arrived so far. Tests ask after the operation or call that could have
    // posted has returned.
    bool isEmpty()
    {
        const std::lock_guard lock(_mutex);
        return _messages.empty();
    }

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::deque<std::uint32_t> _messages;
};

// The signature covers exactly these CBOR bytes, so changing them afterwards makes the request
// fail its check. The default transaction id is evaluated anew at each call, which keeps requests
// that name none distinct.
OperationRequest signedRequest(const QByteArray& cbor, QUuid transaction = QUuid::createUuid())
{
    return OperationRequest{transaction, base::crypto::p256SignDer(kHostScalar, cbor), kRequestTypeCtap2Cbor, cbor};
}

// Builds a CTAP2 makeCredential request, whose fields are numbered: 1 is the client data hash, 2
// the site, 3 the user, 4 the algorithms. The hash of 32 bytes 0x42 is what getRequest must later
// give back.
QByteArray createCbor(const QCborArray& exclude = {})
{
    QCborMap request;
    request[1] = QByteArray(32, '\x42');
    request[2] = QCborMap{{QStringLiteral("id"), QStringLiteral("example.com")},
                          {QStringLiteral("name"), QStringLiteral("Example")}};
    request[3] = QCborMap{{QStringLiteral("id"), QByteArrayLiteral("user-1")},
                          {QStringLiteral("name"), QStringLiteral("ana")},
                          {QStringLiteral("displayName"), QStringLiteral("Ana")}};
    request[4] =
        QCborArray{QCborMap{{QStringLiteral("alg"), -7}, {QStringLiteral("type"), QStringLiteral("public-key")}}};
    // Without exclusions the key is left out altogether instead of being sent with an empty array.
    if (!exclude.isEmpty()) {
        request[5] = exclude;
    }
    request[7] = QCborMap{{QStringLiteral("rk"), true}};
    return request.toCborValue().toCbor();
}

// The numbering differs from createCbor: here 1 is the site and 2 the hash. The hash also has
// another fill byte, so the two kinds of request cannot be confused.
QByteArray getCbor(const QCborArray& allow = {})
{
    QCborMap request;
    request[1] = QStringLiteral("example.com");
    request[2] = QByteArray(32, '\x24');
    if (!allow.isEmpty()) {
        request[3] = allow;
    }
    return request.toCborValue().toCbor();
}

// One state, its channel on a real engine bus, and an authenticator object.
struct Rig
{
    explicit Rig(std::chrono::milliseconds timeout = kOperationTimeout)
        : state(clock), provider(host, state, {timeout, runner::kComThreadStopWait}),
          channel(provider.createChannel(bus.host()))
    {
        // The poster must be set before an operation runs. Without one a request is refused with
        // kEUnexpected, as refusedRequests shows.
        state.setMainThreadAndMode(queue.poster(), false);
        // The authenticator shares this object, so a test can change the environment after
        // construction; refusedRequests takes the library away like that. The timeout is the same
        // one given to the provider, so both follow one limit.
        environment = std::make_shared<PluginEnvironment>(PluginEnvironment{
            state, &host.api, []() -> std::optional<QByteArray> { return base::crypto::p256PublicKey(kHostScalar); },
            timeout});
        authenticator = std::make_shared<PluginAuthenticator>(environment);
    }

    // The reply comes through a callback, so the call waits until it is there. If none comes, the
    // result is nullopt, which equals no MethodResponse and fails the comparison.
    std::optional<MethodResponse> call(const QString& method, EncodableValue arguments = {})
    {
        std::optional<MethodResponse> response;
        engine::MethodChannel(bus.app(), kPasskeyChannelName.toString())
            .invokeMethod(method, std::move(arguments), [&response](MethodResponse r) { response = r; });
        [[maybe_unused]] const bool answered = qvtest::waitUntil([&response]() { return response.has_value(); });
        return response;
    }

    std::future<HResult> run(bool create, OperationRequest request)
    {
        // The request is copied into the closure because callers pass temporaries, and the
        // authenticator gets its address on another thread. The async policy is needed too: a
        // deferred task would never become ready for finish. The response goes to the shared
        // member, so read it only after finish.
        return std::async(std::launch::async, [this, create, request]() {
            return create ? authenticator->makeCredential(&request, &response)
                          : authenticator->getAssertion(&request, &response);
        });
    }

    // Members are built in the order they are declared, so this order matters: the clock comes
    // before the state that uses it, host and state before the provider, and provider and bus
    // before the channel.
    qvtest::FakeClock clock;
    FakeHost host;
    PasskeyState state;
    PasskeyWorkerProvider provider;
    engine::MessageBus bus;
    std::unique_ptr<runner::PasskeyChannel> channel;
    MessageQueue queue;
    std::shared_ptr<PluginEnvironment> environment;
    std::shared_ptr<PluginAuthenticator> authenticator;
    OperationResponse response;
};

// An operation that does not end in time yields kEUnexpected, a code that none of the callers
// expects, so the comparison fails.
HResult finish(std::future<HResult>& future)
{
    return future.wait_for(kLongWait) == std::future_status::ready ? future.get() : kEUnexpected;
}

} // namespace

class PasskeyProviderTest final : public QObject
{
    Q_OBJECT

private slots:
    void authenticatorInfoIsCanonical()
    {
        const QByteArray info = authenticatorInfo();
        QCOMPARE(info.size(), 88);
        // Compared byte for byte, since a check of the parsed map alone would also accept other
        // encodings of the same content.
        QCOMPARE(info.toHex(), QByteArrayLiteral("a5"
                                                 "0182684649444f5f325f30684649444f5f325f31"
                                                 "03503c90769bdc0747b099a3663038bef0f3"
                                                 "04a362726bf5627570f5627576f5"
                                                 "098168696e7465726e616c"
                                                 "0a81a263616c67266474797065"
                                                 "6a7075626c69632d6b6579"));
        const QCborMap map = QCborValue::fromCbor(info).toMap();
        QCOMPARE(map.keys(), (QList<QCborValue>{1, 3, 4, 9, 10}));
        // Ties the bytes to the identifier that hollin uses itself, so the two cannot drift apart
        // unnoticed.
        QCOMPARE(map[3].toByteArray(), hollin::webauthn::aaguidBytes());
        QCOMPARE(map[10].toArray()[0].toMap()[QStringLiteral("alg")].toInteger(), -7);
    }

    void requestAndAnswerThroughTheChannel()
    {
        Rig rig;
        QCOMPARE(rig.call(QStringLiteral("getRequest")),
                 MethodResponse::error(QStringLiteral("no_request"), QStringLiteral("no pending passkey operation")));
        auto operation = rig.run(true, signedRequest(createCbor()));
        // Taking the open message first makes sure the operation is parked before the channel asks
        // for it. Asking earlier would race with the other thread.
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        QVERIFY(rig.provider.hasPendingOperation());

        const std::optional<MethodResponse> request = rig.call(QStringLiteral("getRequest"));
        QVERIFY(request && request->isSuccess());
        QCOMPARE(request->value().member(QStringLiteral("mode")), EncodableValue(QStringLiteral("create")));
        QCOMPARE(request->value().member(QStringLiteral("clientDataHash")), EncodableValue(QByteArray(32, '\x42')));
        QCOMPARE(request->value().member(QStringLiteral("fresh")), EncodableValue(false));
        // Reads the JSON with hollin's own parser, which shows that the CBOR request was turned
        // into a form that parser accepts.
        const auto parsed = hollin::PasskeyCreationRequest::parse(
            request->value().member(QStringLiteral("requestJson")).stringOr(), std::nullopt);
        QCOMPARE(parsed.rpId, QStringLiteral("example.com"));
        QCOMPARE(parsed.userName, QStringLiteral("ana"));

        // A complete without a JSON string is refused and does not use up the operation, so the
        // fail that follows can still answer it.
        QCOMPARE(rig.call(QStringLiteral("complete"), EncodableMap{}),
                 MethodResponse::error(QStringLiteral("bad_args"), QStringLiteral("complete expects a JSON string")));
        QVERIFY(rig.provider.hasPendingOperation());
        QCOMPARE(rig.call(QStringLiteral("fail"),
                          EncodableMap{{QStringLiteral("error"), QStringLiteral("InvalidStateError")},
                                       {QStringLiteral("message"), QStringLiteral("exists")}}),
                 MethodResponse::success());
        // The name given to fail decides the code the system sees: InvalidStateError becomes
        // kNteExists.
        QCOMPARE(finish(operation), kNteExists);
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyClose);
        QVERIFY(rig.response.encodedResponse.isEmpty());
        // Taken out by the operation: a late answer finds nothing.
        QCOMPARE(rig.call(QStringLiteral("complete"), QStringLiteral("{}")), MethodResponse::success());
        // With the operation gone, getRequest is back to the error it gave at the start.
        QVERIFY(rig.call(QStringLiteral("getRequest"))->kind() == MethodResponse::Kind::Error);
        // The late complete was answered with success but must not post a second close.
        QVERIFY(rig.queue.isEmpty());
    }

    void errorNames_data()
    {
        QTest::addColumn<EncodableValue>("argument");
        QTest::addColumn<HResult>("result");
        // Sets only the error name. A missing message is therefore accepted as well.
        const auto named = [](const char* name) {
            return EncodableValue(EncodableMap{{QStringLiteral("error"), QString::fromLatin1(name)}});
        };
        // The same code also stands for a timeout, a closed window and a cancel from the system.
        QTest::newRow("cancel") << named("cancel") << kNteUserCancelled;
        QTest::newRow("InvalidStateError") << named("InvalidStateError") << kNteExists;
        QTest::newRow("NotSupportedError") << named("NotSupportedError") << kNteNotSupported;
        QTest::newRow("NotAllowedError") << named("NotAllowedError") << kNteNotFound;
        QTest::newRow("SecurityError") << named("SecurityError") << kNtePerm;
        // From here on the rows show the fallback: an unlisted name, an empty one, one of the
        // wrong type and an argument that is no map all end as kEFail.
        QTest::newRow("TypeError") << named("TypeError") << kEFail;
        QTest::newRow("empty name") << named("") << kEFail;
        QTest::newRow("name not a text") << EncodableValue(EncodableMap{{QStringLiteral("error"), std::int32_t{3}}})
                                         << kEFail;
        // The text is a known name, but it is not inside a map, so it must not be taken as one.
        QTest::newRow("no map") << EncodableValue(QStringLiteral("NotAllowedError")) << kEFail;
    }
    void errorNames()
    {
        QFETCH(EncodableValue, argument);
        QFETCH(HResult, result);
        Rig rig;
        auto operation = rig.run(false, signedRequest(getCbor()));
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        // The app gets success whatever it reports. The mapped code goes to the waiting operation.
        QCOMPARE(rig.call(QStringLiteral("fail"), argument), MethodResponse::success());
        QCOMPARE(finish(operation), result);
    }

    void unansweredRequestTimesOut()
    {
        // The test never advances the fake clock, so these 50 ms pass in real time.
        Rig rig(std::chrono::milliseconds(50));
        auto operation = rig.run(true, signedRequest(createCbor()));
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        QCOMPARE(finish(operation), kNteUserCancelled);
        // The window is told to close for a request that is gone.
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyClose);
        QVERIFY(!rig.provider.hasPendingOperation());
        QCOMPARE(rig.call(QStringLiteral("complete"), QStringLiteral("{}")), MethodResponse::success());
        // An answer after the timeout is accepted quietly and posts nothing, so no window is
        // closed twice.
        QVERIFY(rig.queue.isEmpty());
        // The timeout must release the busy flag too, or later requests would be turned away with
        // kErrorBusy.
        QVERIFY(rig.state.tryTakeBusy());
    }

    void cancelMatchesTheTransaction()
    {
        Rig rig;
        const QUuid transaction = QUuid::createUuid();
        auto operation = rig.run(false, signedRequest(getCbor(), transaction));
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        const CancelOperationRequest other{QUuid::createUuid()};
        // A cancel for another transaction leaves the parked operation alone, and a null request
        // is refused before anything is compared.
        QCOMPARE(rig.authenticator->cancelOperation(&other), kNteNotFound);
        QVERIFY(rig.provider.hasPendingOperation());
        QCOMPARE(rig.authenticator->cancelOperation(nullptr), kEInvalidArg);
        const CancelOperationRequest same{transaction};
        // The matching id wakes the waiting thread, which then ends with the cancelled code.
        QCOMPARE(rig.authenticator->cancelOperation(&same), kSOk);
        QCOMPARE(finish(operation), kNteUserCancelled);
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyClose);
    }

    void windowCancelEndsTheRequest()
    {
        Rig rig;
        auto operation = rig.run(true, signedRequest(createCbor()));
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        // The user closed the passkey window.
        rig.provider.cancelPendingOperation();
        // This way of cancelling names no transaction. It ends whatever is pending, with the same
        // result as a cancel from the system.
        QCOMPARE(finish(operation), kNteUserCancelled);
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyClose);
        QVERIFY(rig.queue.isEmpty());
    }

    void oneOperationAtATime()
    {
        Rig rig;
        auto first = rig.run(true, signedRequest(createCbor()));
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        OperationRequest second = signedRequest(getCbor());
        OperationResponse secondResponse;
        // Called directly on the test thread, because a refusal for being busy must return at once
        // instead of waiting its turn.
        QCOMPARE(rig.authenticator->getAssertion(&second, &secondResponse), kErrorBusy);
        QVERIFY(rig.provider.hasPendingOperation());
        // The first operation has to be ended here. Otherwise finish would wait in vain, and the
        // future's destructor would block until the operation itself ended.
        rig.provider.cancelPendingOperation();
        QCOMPARE(finish(first), kNteUserCancelled);
    }

    void refusedRequests_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<HResult>("result");
        QTest::newRow("no signature") << 0 << kNteBadSignature;
        QTest::newRow("signature of other bytes") << 1 << kNteBadSignature;
        QTest::newRow("request type 2") << 2 << kEInvalidArg;
        QTest::newRow("no response argument") << 3 << kEInvalidArg;
        QTest::newRow("malformed CBOR") << 4 << kInvalidData;
        QTest::newRow("no main thread") << 5 << kEUnexpected;
        QTest::newRow("no library") << 6 << kEInvalidArg;
    }
    // Starts from a valid request and spoils one thing per row, so the result code can be traced
    // to that one cause. The number in the row picks the case in the switch below.
    void refusedRequests()
    {
        QFETCH(int, kind);
        QFETCH(HResult, result);
        Rig rig;
        OperationRequest request = signedRequest(createCbor());
        OperationResponse response;
        // Old content in the caller's response must be wiped by a refusal, not handed back as if
        // it were an answer.
        response.encodedResponse = "stale";
        OperationResponse* out = &response;
        switch (kind) {
        case 0:
            request.requestSignature.clear();
            break;
        case 1:
            // The key is right and the signature is well formed, but it covers other bytes. The
            // check must therefore compare the content, not just the shape.
            request.requestSignature = base::crypto::p256SignDer(kHostScalar, "other");
            break;
        case 2:
            request.requestType = 2;
            break;
        case 3:
            out = nullptr;
            break;
        case 4:
            // One byte follows the complete CBOR item. The longer bytes are signed anew, since
            // otherwise the row would stop at kNteBadSignature and never reach the parser.
            request = signedRequest(createCbor() + '\0');
            break;
        case 5:
            // An empty poster leaves no way to ask for a window, so the operation must not stay
            // parked.
            rig.state.setMainThreadAndMode({}, false);
            break;
        case 6:
            rig.environment->api = nullptr;
            break;
        }
        // Runs on the test thread: a refused request returns without waiting for an answer.
        QCOMPARE(rig.authenticator->makeCredential(&request, out), result);
        QVERIFY(rig.queue.isEmpty());
        QVERIFY(!rig.provider.hasPendingOperation());
        // A refusal must leave nothing behind: no message, no pending operation and no stored
        // request.
        QVERIFY(!rig.state.request());
        if (out) {
            QVERIFY(response.encodedResponse.isEmpty());
        }
        // The busy flag is free for the next request.
        QVERIFY(rig.state.tryTakeBusy());
    }

    void sessionAndLockStatus()
    {
        Rig rig;
        // Starts with the opposite of the expected value, so a call that reports success without
        // writing the status is noticed.
        PluginLockStatus status = PluginLockStatus::Unlocked;
        QCOMPARE(rig.authenticator->getLockStatus(nullptr), kEInvalidArg);
        QCOMPARE(rig.authenticator->getLockStatus(&status), kSOk);
        QCOMPARE(status, PluginLockStatus::Locked);

        // The numbers come in 32-bit and 64-bit form on purpose, since both can arrive over the
        // channel. A freshMs of 0 means the session is never fresh.
        const EncodableMap decoy{{QStringLiteral("slot"), QStringLiteral("decoy")},
                                 {QStringLiteral("ttlMs"), std::int32_t{60000}},
                                 {QStringLiteral("freshMs"), std::int64_t{0}},
                                 {QStringLiteral("records"), EncodableList{}}};
        QCOMPARE(rig.call(QStringLiteral("setIndex"), decoy), MethodResponse::success(std::int64_t{0}));
        QCOMPARE(rig.host.api.removals, 0); // the decoy profile never reaches the system
        QCOMPARE(rig.call(QStringLiteral("session")), MethodResponse::success(QStringLiteral("decoy")));
        QCOMPARE(rig.authenticator->getLockStatus(&status), kSOk);
        QCOMPARE(status, PluginLockStatus::Unlocked);
        // Parks a bare operation with no thread waiting for it, just so that getRequest has
        // something to describe.
        QVERIFY(rig.state.park(std::make_unique<PendingOperation>()));
        QCOMPARE(rig.call(QStringLiteral("getRequest"))->value().member(QStringLiteral("fresh")),
                 EncodableValue(false));

        // Exactly the 60000 ms given as ttlMs. The session is over at the limit itself, not one
        // tick later.
        rig.clock.advance(std::chrono::seconds(60));
        QCOMPARE(rig.call(QStringLiteral("session")), MethodResponse::success());
        QCOMPARE(rig.authenticator->getLockStatus(&status), kSOk);
        // The lock status follows the session, so its end locks the authenticator without a
        // further call.
        QCOMPARE(status, PluginLockStatus::Locked);

        EncodableMap fresh = decoy;
        fresh.insert(QStringLiteral("freshMs"), std::int32_t{1000});
        QCOMPARE(rig.call(QStringLiteral("setIndex"), fresh)->kind(), MethodResponse::Kind::Success);
        QCOMPARE(rig.call(QStringLiteral("getRequest"))->value().member(QStringLiteral("fresh")), EncodableValue(true));
        // Freshness ends at its own limit of 1000 ms, while the session, good for 60000 ms, goes
        // on as the check below shows.
        rig.clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(rig.call(QStringLiteral("getRequest"))->value().member(QStringLiteral("fresh")),
                 EncodableValue(false));
        QCOMPARE(rig.call(QStringLiteral("session")), MethodResponse::success(QStringLiteral("decoy")));

        // Ends the session at once, with no time passing.
        QCOMPARE(rig.call(QStringLiteral("clearSession")), MethodResponse::success());
        QCOMPARE(rig.call(QStringLiteral("session")), MethodResponse::success());
        QCOMPARE(rig.authenticator->getLockStatus(&status), kSOk);
        QCOMPARE(status, PluginLockStatus::Locked);
        QCOMPARE(rig.call(QStringLiteral("clearIndex")), MethodResponse::success());
        // A slot name alone is not enough. The argument must be a map.
        QCOMPARE(rig.call(QStringLiteral("setIndex"), QStringLiteral("main")),
                 MethodResponse::error(QStringLiteral("bad_args"), QStringLiteral("setIndex expects a map")));
    }

    void mainIndexReachesTheSystem()
    {
        Rig rig;
        // Only the credential id and the site name vary between records. The user handle is
        // base64url text: "dXNlcg" stands for the bytes "user".
        const auto record = [](const QString& credentialId, const QString& rpName) {
            return EncodableValue(EncodableMap{{QStringLiteral("recordId"), QStringLiteral("r1")},
                                               {QStringLiteral("rpId"), QStringLiteral("example.com")},
                                               {QStringLiteral("rpName"), rpName},
                                               {QStringLiteral("userName"), QStringLiteral("ana")},
                                               {QStringLiteral("displayName"), QStringLiteral("Ana")},
                                               {QStringLiteral("credentialId"), credentialId},
                                               {QStringLiteral("userHandle"), QStringLiteral("dXNlcg")}});
        };
        const auto index = [](EncodableList records) {
            return EncodableValue(EncodableMap{{QStringLiteral("slot"), QStringLiteral("main")},
                                               {QStringLiteral("ttlMs"), std::int64_t{60000}},
                                               {QStringLiteral("records"), std::move(records)}});
        };
        // Unknown to the system: nothing done.
        QCOMPARE(rig.call(QStringLiteral("setIndex"), index({record(QStringLiteral("AQI"), {})})),
                 MethodResponse::success(std::int64_t{1}));
        // A session is set all the same, but the system's list is not touched while the
        // authenticator is unknown there.
        QCOMPARE(rig.host.api.removals, 0);

        rig.host.api.known = true;
        // A failure code with the top bit set. It must cross the channel as the positive number
        // 2147942405; read as a signed 32-bit value it would be -2147024891.
        rig.host.api.addResult = 0x80070005;
        // Of the three entries only the first is usable. The second has a credential id that is
        // not base64url and the third is no map; both are skipped without failing the call.
        QCOMPARE(rig.call(QStringLiteral("setIndex"), index({record(QStringLiteral("AQI"), {}),
                                                             record(QStringLiteral("no*base64"), QStringLiteral("X")),
                                                             EncodableValue(QStringLiteral("not a map"))})),
                 MethodResponse::success(std::int64_t{2147942405}));
        QCOMPARE(rig.host.api.removals, 1);
        // The old list is removed before the new one is added. In the other order the fake's list
        // would be empty here.
        QCOMPARE(rig.host.api.listed.size(), 1);
        // "AQI" decodes to the two bytes 1 and 2, so the system gets raw bytes and not the text.
        QCOMPARE(rig.host.api.listed[0].credentialId, QByteArrayLiteral("\x01\x02"));
        // The record had no site name, so the site's id takes its place.
        QCOMPARE(rig.host.api.listed[0].rpName, QStringLiteral("example.com"));
        QCOMPARE(rig.host.api.listed[0].userId, QByteArrayLiteral("user"));

        // No records: everything removed, the removal's result answered.
        rig.host.api.removeResult = 0x8007001F;
        QCOMPARE(rig.call(QStringLiteral("setIndex"), index({})), MethodResponse::success(std::int64_t{2147942431}));
        // The count runs on from the earlier call, so 2 means one more removal.
        QCOMPARE(rig.host.api.removals, 2);
        QVERIFY(rig.host.api.listed.isEmpty());
    }

    void smallMethods()
    {
        Rig rig;
        // Taking the flag also clears it: after one vaultChanged the first take gives true and the
        // next gives false.
        QCOMPARE(rig.call(QStringLiteral("takeVaultChanged")), MethodResponse::success(false));
        QCOMPARE(rig.call(QStringLiteral("vaultChanged")), MethodResponse::success());
        QCOMPARE(rig.call(QStringLiteral("takeVaultChanged")), MethodResponse::success(true));
        QCOMPARE(rig.call(QStringLiteral("takeVaultChanged")), MethodResponse::success(false));
        QCOMPARE(rig.call(QStringLiteral("takeInbox")), MethodResponse::success(EncodableList{}));
        QCOMPARE(rig.call(QStringLiteral("takeEvents")), MethodResponse::success(EncodableList{}));
        QCOMPARE(rig.call(QStringLiteral("nope")), MethodResponse::notImplemented());
        QCOMPARE(rig.call(QStringLiteral("isProviderSupported")), MethodResponse::success(true));
        // False because the system does not know the authenticator yet.
        QCOMPARE(rig.call(QStringLiteral("isDefaultProvider")), MethodResponse::success(false));

        // Deferred: the authenticator is added, nothing is opened.
        QCOMPARE(rig.call(QStringLiteral("openProviderSettings"), EncodableMap{{QStringLiteral("deferPane"), true}}),
                 MethodResponse::success(QStringLiteral("settings")));
        QCOMPARE(rig.host.api.added, 1);
        QVERIFY(rig.host.opened.isEmpty());
        // Adding it made it known, and it is enabled, so it now counts as the default provider.
        QCOMPARE(rig.call(QStringLiteral("isDefaultProvider")), MethodResponse::success(true));
        rig.host.shellSucceeds = false;
        QCOMPARE(rig.call(QStringLiteral("openProviderSettings")), MethodResponse::success(QStringLiteral("rejected")));
        // The second call finds the authenticator known and does not add it again, even though
        // opening the settings failed.
        QCOMPARE(rig.host.api.added, 1);
        // The refused attempt is recorded, and it is the only one so far, since the deferred call
        // opened nothing.
        QCOMPARE(rig.host.opened, QStringList{QStringLiteral("ms-settings:passkeys-advancedoptions")});
        QCOMPARE(rig.call(QStringLiteral("openProviderPane")), MethodResponse::success(false));

        rig.host.packaged = false;
        // The library is still there, so being unpackaged is enough to make the provider
        // unsupported.
        QCOMPARE(rig.call(QStringLiteral("isProviderSupported")), MethodResponse::success(false));
        QCOMPARE(rig.call(QStringLiteral("openProviderSettings")), MethodResponse::success(QStringLiteral("rejected")));
    }

    void stateUnderTwoThreads()
    {
        // Completions race the waiting side: each operation gets exactly one answer.
        qvtest::FakeClock clock;
        PasskeyState state(clock);
        MessageQueue queue;
        state.setMainThreadAndMode(queue.poster(), false);
        // Many rounds give the two threads the chance to meet in different orders, with a new
        // operation parked each time.
        for (int round = 0; round < 200; ++round) {
            auto operation = std::make_unique<PendingOperation>();
            operation->transactionId = QUuid::createUuid();
            QVERIFY(state.park(std::move(operation)));
            std::thread answer([&state, round]() {
                // Even rounds complete the operation and then cancel it, odd rounds only cancel.
                // The later cancel must not overwrite the answer already given.
                if (round % 2 == 0) {
                    state.completePendingOperation(QByteArrayLiteral("{}"), {});
                }
                state.cancelPendingOperation();
            });
            QVERIFY(state.waitForCompletion(kLongWait));
            // Joining before the operation is taken makes the cancel of an even round hit one that
            // is completed but still parked, which is the case under test.
            answer.join();
            const std::unique_ptr<PendingOperation> taken = state.takePendingOperation();
            QVERIFY(taken && taken->completed);
            // An empty error name marks a real completion: round 0 was completed first, so its
            // name is empty, while round 1 was only cancelled and has one.
            QCOMPARE(taken->errorName.isEmpty(), round % 2 == 0);
            QCOMPARE(queue.next(), runner::kMsgPasskeyClose);
            // Two answers were tried in an even round, yet just one close may be posted.
            QVERIFY(queue.isEmpty());
        }
    }

    void workerRegistration_data()
    {
        QTest::addColumn<bool>("passkeyMode");
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("added");
        // Of the four rows only this one adds the authenticator: normal mode, packaged and not yet
        // known. Each other row changes one or more of these conditions.
        QTest::newRow("normal, packaged, unknown") << false << true << false << 1;
        QTest::newRow("normal, packaged, known") << false << true << true << 0;
        QTest::newRow("normal, unpackaged") << false << false << false << 0;
        QTest::newRow("passkey mode") << true << true << false << 0;
    }
    void workerRegistration()
    {
        QFETCH(bool, passkeyMode);
        QFETCH(bool, packaged);
        QFETCH(bool, known);
        QFETCH(int, added);
        qvtest::FakeClock clock;
        PasskeyState state(clock);
        FakeHost host;
        // The host is set up before the worker starts, because its thread reads these fields.
        host.packaged = packaged;
        host.api.known = known;
        PasskeyWorkerProvider provider(host, state);
        provider.setMainThreadAndMode([](std::uint32_t) {}, passkeyMode);
        provider.startComThread();
        // Started twice on purpose. The second call must not change the outcome checked below.
        provider.startComThread();
        QVERIFY(host.waitForFactory());
        // When this returns in time, the worker has finished its revocation, so the fields below
        // can be read without the lock.
        provider.stopComThread();
        QVERIFY(host.revoked);
        QCOMPARE(host.api.added, added);
        if (added) {
            QCOMPARE(host.api.addedInfo, authenticatorInfo());
        }
    }

    void stopGivesUpOnAStuckThread()
    {
        qvtest::FakeClock clock;
        PasskeyState state(clock);
        // Outlives the provider: the thread left behind still reaches it.
        static FakeHost host;
        std::promise<void> release;
        // Keeps the worker inside revokeClassObject until the promise is fulfilled.
        host.revokeGate = release.get_future().share();
        {
            // A stop wait of 20 ms instead of the default keeps the test short. The thread will
            // not stop within it in any case.
            PasskeyWorkerProvider provider(host, state, {kOperationTimeout, std::chrono::milliseconds(20)});
            provider.startComThread();
            QVERIFY(host.waitForFactory());
            // Must return although the thread is still held at the gate, which is why revoked is
            // still false afterwards.
            provider.stopComThread();
            QVERIFY(!host.revoked);
        }
        // The thread left behind ends by itself once the host lets it.
        release.set_value();
        std::unique_lock lock(host.mutex);
        // The predicate also covers a thread that revoked before this wait began, when the
        // notification would already be past.
        QVERIFY(host.registered.wait_for(lock, kLongWait, []() { return host.revoked; }));
    }

    void workerWithoutHost()
    {
        qvtest::FakeClock clock;
        PasskeyState state(clock);
        NoAuthenticatorHost host;
        PasskeyWorkerProvider provider(host, state);
        provider.startComThread();
        provider.stopComThread(); // the thread ended at once
        // With no host to talk to, the calls still answer: syncing reports that nothing was done
        // and registering reports that it is not implemented.
        QCOMPARE(provider.syncCredentials({}), kSyncNothingDone);
        QVERIFY(!provider.isProviderSupported());
        QCOMPARE(provider.registerAuthenticator(), kENotImpl);
    }

    void fullCreateAndSignIn()
    {
        Rig rig;
        // Already known to the system, so the worker has no authenticator to add when it starts.
        rig.host.api.known = true;
        rig.provider.setMainThreadAndMode(rig.queue.poster(), false);
        rig.provider.startComThread();
        const std::shared_ptr<ClassFactory> factory = rig.host.waitForFactory();
        QVERIFY(factory);
        // The object comes from the factory the worker registered, as it would for the system, and
        // not from the authenticator that Rig made itself.
        const std::shared_ptr<PluginAuthenticator> authenticator = factory->createInstance();

        const QByteArray credentialId = QByteArrayLiteral("\x01") + QByteArray(16, '\x5a');
        // The key comes from fixed inputs, so creation and sign-in below use the same passkey.
        const hollin::webauthn::PasskeyKey key = hollin::webauthn::detail::makePasskeyKey(
            QStringLiteral("example.com"), base::SecretBytes(QByteArray(32, '\x33')), credentialId);
        // The uncompressed form of the point: the byte 4, then X, then Y.
        const QByteArray publicPoint = QByteArrayLiteral("\x04") + key.publicX() + key.publicY();

        // Creation.
        OperationResponse created;
        const OperationRequest create =
            signedRequest(createCbor(QCborArray{QCborMap{{QStringLiteral("id"), QByteArrayLiteral("\x09")},
                                                         {QStringLiteral("type"), QStringLiteral("public-key")}}}));
        // Captures by reference, so the request, response and authenticator must outlive the call.
        // finish is awaited before the response is read.
        auto creating =
            std::async(std::launch::async, [&]() { return authenticator->makeCredential(&create, &created); });
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        const std::optional<MethodResponse> createRequest = rig.call(QStringLiteral("getRequest"));
        const auto creation = hollin::PasskeyCreationRequest::parse(
            createRequest->value().member(QStringLiteral("requestJson")).stringOr(), std::nullopt);
        // The excluded id arrives in CBOR as the byte 9 and reaches the app as its base64url text
        // "CQ".
        QCOMPARE(creation.excludeCredentials, (QList<hollin::PasskeyDescriptor>{{QStringLiteral("CQ")}}));
        const QByteArray attestationAuthData = hollin::webauthn::attestationAuthData(key);
        const QString registration = hollin::webauthn::registrationResponseJson(
            hollin::webauthn::attestationObjectNone(attestationAuthData), QStringLiteral("{}"), key);
        QCOMPARE(rig.call(QStringLiteral("complete"), registration), MethodResponse::success());
        QCOMPARE(finish(creating), kSOk);
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyClose);
        // The system gets the CTAP2 form with numbered fields, not the JSON the app sent: 1 is the
        // format and 2 the authenticator data.
        const QCborMap attestation = QCborValue::fromCbor(created.encodedResponse).toMap();
        QCOMPARE(attestation[1].toString(), QStringLiteral("none"));
        // The authenticator data must come through unchanged.
        QCOMPARE(attestation[2].toByteArray(), attestationAuthData);

        // Sign-in without an allow list: the user picked the passkey.
        OperationResponse signedIn;
        const OperationRequest get = signedRequest(getCbor());
        auto signing = std::async(std::launch::async, [&]() { return authenticator->getAssertion(&get, &signedIn); });
        QCOMPARE(rig.queue.next(), runner::kMsgPasskeyOpen);
        const std::optional<MethodResponse> getRequest = rig.call(QStringLiteral("getRequest"));
        QCOMPARE(getRequest->value().member(QStringLiteral("mode")), EncodableValue(QStringLiteral("sign")));
        // The signature has to cover the hash from the request, so it is taken from what the
        // channel delivered and not built again here.
        const QByteArray clientDataHash =
            *getRequest->value().member(QStringLiteral("clientDataHash")).getIf<QByteArray>();
        const QByteArray authData = hollin::webauthn::assertionAuthData(u"example.com");
        const QByteArray signature = hollin::webauthn::signWebAuthn(key, authData, clientDataHash);
        // The last argument is the user handle in base64url: "dXNlci0x" is "user-1", which must
        // appear as raw bytes in the response.
        const QString assertion = hollin::webauthn::assertionResponseJson(authData, QStringLiteral("{}"), key,
                                                                          signature, QStringLiteral("dXNlci0x"));
        QCOMPARE(rig.call(QStringLiteral("complete"), assertion), MethodResponse::success());
        QCOMPARE(finish(signing), kSOk);
        const QCborMap response = QCborValue::fromCbor(signedIn.encodedResponse).toMap();
        QCOMPARE(response[1].toMap()[QStringLiteral("id")].toByteArray(), credentialId);
        QCOMPARE(response[2].toByteArray(), authData);
        QCOMPARE(response[4].toMap()[QStringLiteral("id")].toByteArray(), QByteArrayLiteral("user-1"));
        // Says that the user chose the account, which fits a request that named no allowed
        // credentials.
        QCOMPARE(response[6], QCborValue(true));
        // Checks the signature against the authenticator data followed by the client data hash.
        // Joined in the other order, or with either part altered, it would not verify.
        QVERIFY(
            base::crypto::p256VerifyDer(publicPoint, QByteArray(authData + clientDataHash), response[3].toByteArray()));

        // The worker is stopped first, because it revokes the class object on its way out.
        rig.provider.stopComThread();
        QVERIFY(rig.host.revoked);
    }
};

QV_TEST_CLASS(PasskeyProviderTest)
#include "passkey_provider_test.moc"
