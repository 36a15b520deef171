/*
 * Exercises method calls sent across a message bus: a MethodChannel on the host side holds the
 * handler and another on the application side makes the call. Every test builds its own bus, so no
 * handler carries over from one test to the next. A call leaves through invokeMethod or invoke,
 * reaches the handler with a MethodResult to answer on, and comes back as a MethodResponse.
 * Delivery needs a running event loop, so the tests wait before they look at a reply.
 */
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "tests/support/bus_marker.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QTest>

#include <optional>

using namespace engine;

namespace {

// Calls `method` from the application's side and returns what came back.
std::optional<MethodResponse> call(MessageBus& bus, const QString& channel, const QString& method,
                                   EncodableValue arguments = {})
{
    std::optional<MethodResponse> response;
    // The channel is a temporary that dies at the end of this statement, while the reply arrives
    // later, so a pending call must outlive the channel that made it.
    MethodChannel(bus.app(), channel).invokeMethod(method, std::move(arguments),
                                                   [&response](MethodResponse r) { response = std::move(r); });
    // The callback writes into a local, so the function waits here rather than return at once. If
    // the wait gives up, the caller gets an empty optional.
    [[maybe_unused]] const bool answered = qvtest::waitUntil([&response]() { return response.has_value(); });
    return response;
}

} // namespace

class MethodChannelTest final : public QObject
{
    Q_OBJECT

private slots:
    void outcomesReachTheCaller()
    {
        MessageBus bus;
        MethodChannel host(bus.host(), QStringLiteral("test/outcomes"));
        host.setMethodCallHandler([](const MethodCall& c, MethodResult result) {
            if (c.method == QLatin1String("ok")) {
                result.success(c.arguments);
            } else if (c.method == QLatin1String("bad")) {
                result.error(QStringLiteral("bad_args"), QStringLiteral("expects a map"), std::int32_t{4});
            } else {
                result.notImplemented();
            }
        });
        // 2^40 does not fit in 32 bits, so an equal list coming back shows that the integer kept
        // its width both ways.
        const EncodableValue args(EncodableList{std::int64_t{1} << 40, QStringLiteral("t")});
        QCOMPARE(call(bus, host.name(), QStringLiteral("ok"), args), MethodResponse::success(args));
        QCOMPARE(call(bus, host.name(), QStringLiteral("bad")),
                 MethodResponse::error(QStringLiteral("bad_args"), QStringLiteral("expects a map"), std::int32_t{4}));
        QCOMPARE(call(bus, host.name(), QStringLiteral("other"))->kind(), MethodResponse::Kind::NotImplemented);
        // Nobody registered this channel. That is a different outcome from a handler that declines
        // the method, which gave NotImplemented just above.
        QCOMPARE(call(bus, QStringLiteral("test/nobody"), QStringLiteral("ok"))->kind(),
                 MethodResponse::Kind::NoHandler);
    }

    void deliveryIsNeverInsideTheCall()
    {
        MessageBus bus;
        bool handled = false;
        MethodChannel host(bus.host(), QStringLiteral("test/async"));
        host.setMethodCallHandler([&handled](const MethodCall&, MethodResult result) {
            handled = true;
            result.success();
        });
        bool replied = false;
        MethodChannel(bus.app(), host.name()).invokeMethod(QStringLiteral("m"), {}, [&](MethodResponse) {
            replied = true;
        });
        // The event loop has not run since invokeMethod was called, so only a handler called from
        // inside it could have set the flag by now.
        QVERIFY(!handled);
        QVERIFY(qvtest::waitUntil([&]() { return handled && replied; }));
    }

    void aResultMayBeAnsweredLaterOnce()
    {
        MessageBus bus;
        std::optional<MethodResult> parked;
        MethodChannel host(bus.host(), QStringLiteral("test/later"));
        // The copy kept in `parked` outlives the handler. Returning from the handler must not
        // count as an answer while a copy exists.
        host.setMethodCallHandler([&parked](const MethodCall&, MethodResult result) { parked = result; });
        int replies = 0;
        std::optional<MethodResponse> last;
        MethodChannel(bus.app(), host.name()).invokeMethod(QStringLiteral("m"), {}, [&](MethodResponse r) {
            ++replies;
            last = r;
        });
        QVERIFY(qvtest::waitUntil([&parked]() { return parked.has_value(); }));
        QCOMPARE(replies, 0);
        parked->success(std::int32_t{9});
        parked->error(QStringLiteral("late")); // ignored: answered already
        QVERIFY(qvtest::waitUntil([&replies]() { return replies > 0; }));
        QVERIFY(qvtest::roundTrip(bus.app())); // a second reply would have arrived before its answer
        QCOMPARE(replies, 1);
        QCOMPARE(last, MethodResponse::success(std::int32_t{9}));
    }

    void aDroppedResultAnswersNotImplemented()
    {
        MessageBus bus;
        MethodChannel host(bus.host(), QStringLiteral("test/dropped"));
        // The handler lets its MethodResult go unanswered, and the caller must still hear back
        // instead of waiting on.
        host.setMethodCallHandler([](const MethodCall&, MethodResult) {});
        QCOMPARE(call(bus, host.name(), QStringLiteral("m"))->kind(), MethodResponse::Kind::NotImplemented);
    }

    void aChannelTakesItsHandlerAlong()
    {
        MessageBus bus;
        {
            // The inner scope destroys the channel before the call is made. If the handler stayed
            // registered, the call would answer success.
            MethodChannel host(bus.host(), QStringLiteral("test/gone"));
            host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(); });
        }
        QCOMPARE(call(bus, QStringLiteral("test/gone"), QStringLiteral("m"))->kind(), MethodResponse::Kind::NoHandler);
    }

    void aMalformedMessageGetsAnError()
    {
        MessageBus bus;
        MethodChannel host(bus.host(), QStringLiteral("test/raw"));
        bool handled = false;
        host.setMethodCallHandler([&handled](const MethodCall&, MethodResult) { handled = true; });
        std::optional<EncodableValue> reply;
        bool replied = false;
        // Sending through the messenger itself skips the method call encoding, so a plain string
        // arrives where a call is expected.
        bus.app().send(host.name(), QStringLiteral("not a call"), [&](std::optional<EncodableValue> r) {
            reply = std::move(r);
            replied = true;
        });
        QVERIFY(qvtest::waitUntil([&replied]() { return replied; }));
        QVERIFY(!handled);
        QCOMPARE(codec::decodeReply(reply).errorCode(), QStringLiteral("malformed_call"));
    }

    void eachSideHearsOnlyTheOther()
    {
        MessageBus first;
        MessageBus second;
        int hostCalls = 0;
        // The handler sits on the host side of the first bus, so hostCalls would rise if a call
        // looped back or crossed between buses.
        MethodChannel host(first.host(), QStringLiteral("test/sides"));
        host.setMethodCallHandler([&hostCalls](const MethodCall&, MethodResult result) {
            ++hostCalls;
            result.success();
        });
        // The program calling its own channel name reaches the application, which has no handler.
        std::optional<MethodResponse> own;
        host.invokeMethod(QStringLiteral("m"), {}, [&own](MethodResponse r) { own = r; });
        QVERIFY(qvtest::waitUntil([&own]() { return own.has_value(); }));
        QCOMPARE(own->kind(), MethodResponse::Kind::NoHandler);
        // Another engine's application never reaches this program's handler.
        QCOMPARE(call(second, host.name(), QStringLiteral("m"))->kind(), MethodResponse::Kind::NoHandler);
        QCOMPARE(hostCalls, 0);
    }

    void aFutureCarriesTheResponse()
    {
        MessageBus bus;
        MethodChannel host(bus.host(), QStringLiteral("test/future"));
        host.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(2.5); });
        // The temporary channel is gone before the event loop delivers the call, and the future
        // must still finish with the answer.
        QFuture<MethodResponse> future = MethodChannel(bus.app(), host.name()).invoke(QStringLiteral("m"));
        QVERIFY(qvtest::waitUntil([&future]() { return future.isFinished(); }));
        QCOMPARE(future.result().value(), EncodableValue(2.5));
    }
};

QV_TEST_CLASS(MethodChannelTest)
#include "method_channel_test.moc"
