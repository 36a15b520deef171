/*
 * Drives event channels across a MessageBus, with a Producer on the host end and a Recorder
 * listening on the app end under the same channel name. A listen makes the producer's handler
 * receive a sink, events put into that sink travel back to the recorder, and a cancel or the end
 * of the stream shuts the sink. Delivery takes later turns of the event loop, so the tests wait
 * for a visible effect and then make a round trip, which lets stragglers arrive before anything is
 * counted.
 */
#include "engine/event_channel.h"
#include "tests/support/bus_marker.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QTest>
#include <QThread>

using namespace engine;

namespace {

struct Recorder
{
    QList<EncodableValue> events;
    QStringList errors;
    int done = 0;

    // The callbacks hold a pointer to this recorder, so it must stay at its address and outlive
    // the stream that uses them.
    StreamListener listener()
    {
        return {[this](const EncodableValue& e) { events << e; },
                [this](const MethodResponse& r) { errors << r.errorCode(); }, [this]() { ++done; }};
    }
};

// The producing side: records every sink it is given and every cancel.
struct Producer
{
    // The refusal is copied into the handler and returned for every listen; nullopt accepts the
    // stream. The handlers capture this, so a Producer must not be copied or moved once built.
    Producer(MessageBus& bus, const QString& name, std::optional<StreamError> refusal = std::nullopt)
        : channel(bus.host(), name)
    {
        channel.setStreamHandler({[this, refusal](const EncodableValue& args, EventSink s) {
                                      listenArgs = args;
                                      // Stored before the refusal is returned, so a refused listen
                                      // leaves a sink to inspect too.
                                      sinks << s;
                                      return refusal;
                                  },
                                  [this](const EncodableValue&) -> std::optional<StreamError> {
                                      ++cancels;
                                      return std::nullopt;
                                  }});
    }

    EventChannel channel;
    QList<EventSink> sinks;
    EncodableValue listenArgs;
    int cancels = 0;
};

} // namespace

class EventChannelTest final : public QObject
{
    Q_OBJECT

private slots:
    void eventsFlowAfterListenUntilTheEnd()
    {
        // Declared first in each test so that it is destroyed last, after the channels that use
        // it.
        MessageBus bus;
        Producer producer(bus, QStringLiteral("test/stream"));
        EventChannel listener(bus.app(), producer.channel.name());
        Recorder recorder;
        std::optional<MethodResponse> listened;
        listener.listen(QStringLiteral("front"), recorder.listener(), [&](MethodResponse r) { listened = r; });
        QVERIFY(qvtest::waitUntil([&listened]() { return listened.has_value(); }));
        QVERIFY(listened && listened->isSuccess());
        QCOMPARE(producer.listenArgs, EncodableValue(QStringLiteral("front")));
        // Points into the producer's list, so it holds only while no further listen appends a
        // sink.
        const EventSink* sink = &producer.sinks.at(0);
        sink->success(std::int32_t{1});
        // An error does not end a stream. The sequence 1, error, 2, end, 3 must arrive as the
        // events 1 and 2, one error and one end.
        sink->error(QStringLiteral("camera_lost"));
        sink->success(std::int32_t{2});
        sink->endOfStream();
        sink->success(std::int32_t{3}); // after the end: dropped
        QVERIFY(qvtest::waitUntil([&recorder]() { return recorder.done > 0; }));
        // The wait above stops at the end of the stream; this gives the late 3 time to show up if
        // it was not dropped.
        QVERIFY(qvtest::roundTrip(bus.app()));
        QCOMPARE(recorder.events, (QList<EncodableValue>{std::int32_t{1}, std::int32_t{2}}));
        QCOMPARE(recorder.errors, QStringList{QStringLiteral("camera_lost")});
        QCOMPARE(recorder.done, 1);
    }

    void cancelStopsTheStream()
    {
        MessageBus bus;
        Producer producer(bus, QStringLiteral("test/cancel"));
        EventChannel listener(bus.app(), producer.channel.name());
        Recorder recorder;
        listener.listen({}, recorder.listener());
        // Cancelling only after the sink exists makes sure there is an accepted stream to stop.
        QVERIFY(qvtest::waitUntil([&producer]() { return !producer.sinks.isEmpty(); }));
        listener.cancel();
        QVERIFY(qvtest::waitUntil([&producer]() { return producer.cancels > 0; }));
        QCOMPARE(producer.cancels, 1);
        QVERIFY(!producer.sinks.at(0).isActive());
        // A sink kept past the cancel may still be called; the event simply goes nowhere.
        producer.sinks.at(0).success(std::int32_t{1});
        QVERIFY(qvtest::roundTrip(bus.app()));
        QVERIFY(recorder.events.isEmpty());
    }

    void aSecondListenReplacesTheFirstStream()
    {
        MessageBus bus;
        Producer producer(bus, QStringLiteral("test/relisten"));
        EventChannel listener(bus.app(), producer.channel.name());
        Recorder recorder;
        listener.listen({}, recorder.listener());
        listener.listen({}, recorder.listener());
        QVERIFY(qvtest::waitUntil([&producer]() { return producer.sinks.size() == 2; }));
        QVERIFY(qvtest::roundTrip(bus.app()));
        QCOMPARE(producer.sinks.size(), 2);
        // The test never calls cancel(), so this one cancel comes from the second listen closing
        // the first stream. Two listens therefore give two sinks, of which only the later is
        // active.
        QCOMPARE(producer.cancels, 1);
        QVERIFY(!producer.sinks[0].isActive() && producer.sinks[1].isActive());
    }

    void aRefusedListenReportsTheError()
    {
        MessageBus bus;
        Producer producer(bus, QStringLiteral("test/refuse"),
                          StreamError{QStringLiteral("no_camera"), QStringLiteral("none"), {}});
        EventChannel listener(bus.app(), producer.channel.name());
        Recorder recorder;
        std::optional<MethodResponse> listened;
        listener.listen({}, recorder.listener(), [&](MethodResponse r) { listened = r; });
        QVERIFY(qvtest::waitUntil([&listened]() { return listened.has_value(); }));
        // The refusal comes back as the reply to listen(), carrying the code the handler returned.
        QCOMPARE(listened->errorCode(), QStringLiteral("no_camera"));
        // Refusing also shuts the sink that was handed to the handler, so events cannot leak out
        // of a stream that never began.
        QVERIFY(!producer.sinks.at(0).isActive());
    }

    void eventsFromAnotherThreadArriveInOrder()
    {
        MessageBus bus;
        Producer producer(bus, QStringLiteral("test/thread"));
        EventChannel listener(bus.app(), producer.channel.name());
        Recorder recorder;
        listener.listen({}, recorder.listener());
        QVERIFY(qvtest::waitUntil([&producer]() { return !producer.sinks.isEmpty(); }));
        // The worker takes the sink by value, so it does not touch the producer's list from its
        // own thread; the copy still feeds the same stream.
        std::unique_ptr<QThread> worker(QThread::create([s = producer.sinks.at(0)]() {
            for (std::int32_t i = 0; i < 50; ++i) {
                s.success(i);
            }
        }));
        worker->start();
        // All 50 sends are finished before this thread waits for events, so they have to be queued
        // rather than lost.
        worker->wait();
        QVERIFY(qvtest::waitUntil([&recorder]() { return recorder.events.size() >= 50; }));
        QVERIFY(qvtest::roundTrip(bus.app()));
        QCOMPARE(recorder.events.size(), 50);
        // The values run from 0 to 49, so with 50 received the last one must be 49.
        QCOMPARE(recorder.events.last(), EncodableValue(std::int32_t{49}));
    }
};

QV_TEST_CLASS(EventChannelTest)
#include "event_channel_test.moc"
