/*
 * Plays the program's end of the message bus against the queues that hold incoming files, shared
 * text and links until the app can take them. A test answers the queue's polls or pushes calls
 * from the host side, then compares what is still pending with what the handler received. Messages
 * cross the bus asynchronously, so a check first waits for a log line, a delivered item, an answer
 * or a round trip. In these tests setting a handler hands over what waits, and for files and text
 * it also starts a new poll, so the program's answers must be in place before that.
 */
#include "app/services/incoming_queues.h"

#include "engine/event_channel.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "tests/support/await_future.h"
#include "tests/support/bus_marker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <optional>
#include <utility>

using engine::EncodableList;
using engine::EncodableValue;

namespace {

using qvtest::s;

// The program's side of one engine: optional answers to the queues' polls, and
// the link service with its start link and stream.
struct Program
{
    // Must stay the first member: the channels below take bus.host() while they are constructed,
    // and members are built in declaration order and destroyed in reverse.
    engine::MessageBus bus;
    engine::MethodChannel openFile{bus.host(), QString(app::kOpenFileChannel)};
    engine::MethodChannel share{bus.host(), QString(app::kShareChannel)};
    engine::MethodChannel links{bus.host(), QString(app::kLinksChannel)};
    engine::EventChannel linkEvents{bus.host(), QString(app::kLinkEventsChannel)};
    // Set when the app starts to listen and cleared when it cancels, so has_value() tells a test
    // that events can be pushed.
    std::optional<engine::EventSink> sink;
    // Counts only the polls that reach a handler set by holdFiles; one that found no handler
    // leaves it at 0.
    int filePolls = 0;

    // The program keeps files for "takePendingFiles", handed out once.
    void holdFiles(const QStringList& paths)
    {
        // Held through a shared pointer so that the handler can empty the list: the lambda is not
        // mutable, and copies of it must see the same list.
        auto held = std::make_shared<QStringList>(paths);
        openFile.setMethodCallHandler([this, held](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == app::kTakePendingFilesMethod) {
                ++filePolls;
                EncodableList list;
                // The exchange leaves an empty list behind, so a first poll gets every path and
                // the next one an empty list. The returned temporary lives until the loop ends.
                for (const QString& p : std::exchange(*held, {})) {
                    list.emplace_back(p);
                }
                result.success(list);
            }
        });
    }

    // Without a start link the answer is a null value, not an error. To be called before the
    // queue's init(), which asks for the start link and then listens.
    void serveLinks(std::optional<QString> initial)
    {
        links.setMethodCallHandler([initial](const engine::MethodCall&, engine::MethodResult result) {
            result.success(initial ? EncodableValue(*initial) : EncodableValue());
        });
        linkEvents.setStreamHandler({
            [this](const EncodableValue&, engine::EventSink s) -> std::optional<engine::StreamError> {
                // Here s is the sink parameter, which hides the text helper of the same name. The
                // sink is kept so that a test can push events after this callback has returned.
                sink = s;
                return std::nullopt;
            },
            [this](const EncodableValue&) -> std::optional<engine::StreamError> {
                sink.reset();
                return std::nullopt;
            },
        });
    }

    engine::MethodResponse call(engine::MethodChannel& channel, const QString& method, EncodableValue args)
    {
        // Blocks until the app has answered, so that a test can look at the queue right after the
        // call.
        return qvtest::await(channel.invoke(method, std::move(args)));
    }
};

// Files that exist, as the program forwards them.
struct Files
{
    qvtest::TempDir dir;
    QString make(const char* name)
    {
        const QString path = dir.filePath(s(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            // QVERIFY cannot be used here, since it returns without a value on failure and this
            // function must return a string.
            qFatal("cannot make a file");
        }
        return path;
    }
};

} // namespace

class IncomingQueuesTest : public QObject
{
    Q_OBJECT

private slots:
    void openableArguments()
    {
        // Only the end of the name decides, in any case: "e.Qvb" stays, "d.qvf.txt" goes. Order
        // and spelling are kept, and no file is made for these names, so existence plays no part
        // at this step.
        QCOMPARE(app::openableFileArguments({s("--x"), s("/a/B.QVF"), s("c.qvb"), s("d.qvf.txt"), s("e.Qvb")}),
                 QStringList({s("/a/B.QVF"), s("c.qvb"), s("e.Qvb")}));
    }

    // Before the shell: paths wait in order (the start's and those forwarded later);
    // the handler gets them in that order and a poll runs after.
    void filesWaitForTheHandler()
    {
        Program program;
        Files files;
        const QString a = files.make("a.qvf"), b = files.make("b.qvb"), c = files.make("c.QVF"),
                      d = files.make("d.qvf"), e = files.make("e.qvf");
        QStringList log;
        app::IncomingFiles queue(program.bus.app(), [&log](const QString& line) { log << line; });
        // An empty answer set before init() lets the first poll succeed with no files, which gives
        // the "poll: 0" line awaited below.
        program.holdFiles({});
        queue.init();
        queue.seed({a, s("   "), b, c});
        // Waits out the poll of init(), so that e, held further down, can only be fetched by the
        // poll that setHandler starts.
        QVERIFY(qvtest::waitUntil([&log]() { return log.contains(s("[IncomingFiles] poll: 0")); }));
        QCOMPARE(
            program.call(program.openFile, QString(app::kOnOpenFilesMethod), EncodableList{EncodableValue(d)}).kind(),
            engine::MethodResponse::Kind::Success);
        // The blank path given to seed() is gone; d, which came in by a call, stands behind the
        // seeded ones.
        QCOMPARE(queue.pending(), QStringList({a, b, c, d}));

        // Has to come before setHandler: the four waiting paths are delivered first, then the poll
        // brings e as the fifth.
        program.holdFiles({e});
        QStringList received;
        queue.setHandler([&received](const QString& path) { received << path; });
        QVERIFY(qvtest::waitUntil([&received]() { return received.size() >= 5; }));
        QCOMPARE(received, QStringList({a, b, c, d, e}));
        QVERIFY(queue.pending().isEmpty());
        QVERIFY(log.contains(s("[IncomingFiles] setHandler: pending=4")));
        QVERIFY(log.contains(s("[IncomingFiles] poll: 1")));
        // One line marks arrivals while no handler was set, the other a delivery with one.
        QVERIFY(log.contains(s("[IncomingFiles] deliver: handler=false")));
        QVERIFY(log.contains(s("[IncomingFiles] deliver: handler=true")));

        // The same path twice is twice; a handler set to none keeps what arrives.
        queue.setHandler({});
        queue.seed({a, a});
        QCOMPARE(queue.pending(), QStringList({a, a}));
        queue.setHandler({});
        QCOMPARE(queue.pending(), QStringList({a, a}));
    }

    // What the program sends on "quillvane/openfile", and what becomes of it.
    void openFilesCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argument");
        // The argument column is a keyword that the test turns into a value. The answer is
        // "success" or an error code, and polls counts only those the call itself starts.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("polls");
        QTest::newRow("one path") << s("onOpenFiles") << s("list") << s("success") << 1 << 0;
        // An empty list or no argument is a hint that files are waiting, so the queue fetches them
        // with a poll.
        QTest::newRow("empty list polls") << s("onOpenFiles") << s("empty") << s("success") << 0 << 1;
        QTest::newRow("no argument polls") << s("onOpenFiles") << s("null") << s("success") << 0 << 1;
        QTest::newRow("a text is refused") << s("onOpenFiles") << s("text") << s("bad_args") << 0 << 0;
        // One wrong entry refuses the whole list: the valid path in front of it is not queued
        // either.
        QTest::newRow("a number in the list is refused") << s("onOpenFiles") << s("mixed") << s("bad_args") << 0 << 0;
        // A path that is not an existing file is no error for the caller: it is left out and the
        // call still succeeds.
        QTest::newRow("a missing file is dropped") << s("onOpenFiles") << s("missing") << s("success") << 0 << 0;
        QTest::newRow("a folder is dropped") << s("onOpenFiles") << s("folder") << s("success") << 0 << 0;
        QTest::newRow("other methods answer nothing") << s("somethingElse") << s("list") << s("success") << 0 << 0;
    }
    void openFilesCalls()
    {
        QFETCH(QString, method);
        QFETCH(QString, argument);
        QFETCH(QString, answer);
        QFETCH(int, queued);
        QFETCH(int, polls);
        Program program;
        Files files;
        const QString path = files.make("x.qvf");
        QStringList log;
        app::IncomingFiles queue(program.bus.app(), [&log](const QString& line) { log << line; });
        queue.init();
        // The poll of init() must end before holdFiles sets a handler; otherwise it could be
        // counted too and the comparison of filePolls would be off by one.
        QVERIFY(qvtest::waitUntil([&log]() { return log.contains(s("[IncomingFiles] poll: no native handler")); }));
        program.holdFiles({});
        // Starts as null, and the "null" row matches no branch below, so it is sent like this.
        EncodableValue args;
        if (argument == s("list")) {
            args = EncodableList{EncodableValue(path)};
        } else if (argument == s("empty")) {
            args = EncodableList{};
        } else if (argument == s("text")) {
            args = EncodableValue(path);
        } else if (argument == s("mixed")) {
            args = EncodableList{EncodableValue(path), EncodableValue(std::int32_t{3})};
        } else if (argument == s("missing")) {
            args = EncodableList{EncodableValue(files.dir.filePath(s("gone.qvf")))};
        } else if (argument == s("folder")) {
            // The folder's name ends in an accepted suffix, so the name alone would let it
            // through.
            QDir().mkpath(files.dir.filePath(s("f.qvb")));
            args = EncodableList{EncodableValue(files.dir.filePath(s("f.qvb")))};
        }
        const engine::MethodResponse response = program.call(program.openFile, method, args);
        // A poll of our own goes after any the call started, so once it is back those were counted.
        qvtest::await(queue.poll());
        QCOMPARE(response.isSuccess() ? s("success") : response.errorCode(), answer);
        QVERIFY(response.value().isNull());
        QCOMPARE(queue.pending().size(), queued);
        // The added one is the test's own poll: "empty list polls" gives 1 + 1 = 2, "one path"
        // gives 0 + 1 = 1.
        QCOMPARE(program.filePolls, polls + 1);
    }

    // Without a program handler the poll ends normally; the program's own error
    // reaches whoever awaits the poll.
    void filePollFailures()
    {
        Program program;
        app::IncomingFiles queue(program.bus.app(), [](const QString&) {});
        queue.init();
        // No handler is set on the channel yet, and await would pass on a failure of the poll.
        qvtest::await(queue.poll());
        program.openFile.setMethodCallHandler(
            [](const engine::MethodCall&, engine::MethodResult result) { result.error(s("broken")); });
        QCOMPARE(qvtest::failureOf(queue.poll()), s("takePendingFiles failed: broken"));
    }

    // One text waits, the newest; blanks are dropped; wrong types are refused.
    void sharedText()
    {
        Program program;
        app::IncomingShare queue(program.bus.app(), [](const QString&) {});
        queue.init(); // its poll finds no handler; the calls below are answered after it
        const QString method = QString(app::kOnSharedTextMethod);
        QVERIFY(program.call(program.share, method, EncodableValue(s(" first "))).isSuccess());
        QVERIFY(program.call(program.share, method, EncodableValue(s("second"))).isSuccess());
        // A blank text and a null are answered with success but do not displace "second"; the
        // number after them is refused and leaves it in place as well.
        QVERIFY(program.call(program.share, method, EncodableValue(s("  "))).isSuccess());
        QVERIFY(program.call(program.share, method, EncodableValue()).isSuccess());
        QCOMPARE(program.call(program.share, method, EncodableValue(std::int32_t{1})).errorCode(), s("bad_args"));
        QCOMPARE(queue.pending(), std::optional<QString>(s("second")));

        bool polled = false;
        // Set only now, after the poll of init() has gone unanswered, so this text can reach the
        // queue only through the poll that setHandler starts.
        program.share.setMethodCallHandler([&polled](const engine::MethodCall& call, engine::MethodResult result) {
            polled = call.method == app::kTakeSharedTextMethod;
            result.success(EncodableValue(s("from the poll")));
        });
        QStringList received;
        queue.setHandler([&received](const QString& text) { received << text; });
        QVERIFY(qvtest::waitUntil([&received]() { return received.size() >= 2; }));
        QVERIFY(polled);
        QCOMPARE(received, QStringList({s("second"), s("from the poll")}));
        QVERIFY(!queue.pending());
    }

    // The start's link, then the stream; one link waits, the newest; the
    // interceptor sees every link first, the waiting one again on retry and when
    // the shell's handler arrives.
    void links()
    {
        Program program;
        program.serveLinks(s("qv://first"));
        app::DeepLinks links(program.bus.app(), [](const QString&) {});
        links.init();
        links.init(); // once
        QVERIFY(qvtest::waitUntil([&]() { return program.sink.has_value(); })); // it listens after the start's link
        QCOMPARE(links.pending(), std::optional<QString>(s("qv://first")));
        program.sink->success(EncodableValue(s(" qvlogin://sign?x=1 ")));
        program.sink->success(EncodableValue(std::int32_t{4}));
        program.sink->success(EncodableValue(s("not a link")));
        // The prefix adds five characters to a tail of the full permitted length, so the link is
        // just over the limit.
        program.sink->success(EncodableValue(QString(s("qv://") + QString(app::kMaxLinkLength, QLatin1Char('a')))));
        QVERIFY(qvtest::roundTrip(program.bus.host()));
        QCOMPARE(links.pending(), std::optional<QString>(s("qvlogin://sign?x=1")));

        QStringList offered;
        bool take = false;
        // Returning true takes the link, false leaves it to wait. Setting the interceptor offers
        // it nothing yet: the list of offers compared below begins with the first retry.
        links.setInterceptor([&](const QString& link) {
            offered << link;
            return take;
        });
        links.retryPending();
        QCOMPARE(links.pending(), std::optional<QString>(s("qvlogin://sign?x=1")));
        take = true;
        links.retryPending();
        QVERIFY(!links.pending());

        // Declined by the interceptor, the link waits for the shell, which gets
        // it after the interceptor has seen it once more.
        take = false;
        program.sink->success(EncodableValue(s("qv://contact")));
        QVERIFY(qvtest::roundTrip(program.bus.host()));
        QStringList handled;
        links.setHandler([&handled](const QString& link) { handled << link; });
        // Compared without waiting, so setHandler has to deliver the waiting link before it
        // returns.
        QCOMPARE(handled, QStringList({s("qv://contact")}));
        // Four offers: the declined retry, the taken retry, the contact link on arrival, and the
        // same link again when the handler is set.
        QCOMPARE(offered,
                 QStringList({s("qvlogin://sign?x=1"), s("qvlogin://sign?x=1"), s("qv://contact"), s("qv://contact")}));
        links.setHandler({});
        // The interceptor is still set and declines, and there is no handler any more, so the link
        // has to wait.
        program.sink->success(EncodableValue(s("qvshare://wake")));
        QVERIFY(qvtest::roundTrip(program.bus.host()));
        QCOMPARE(links.pending(), std::optional<QString>(s("qvshare://wake")));
        links.setHandler({});
        QCOMPARE(links.pending(), std::optional<QString>(s("qvshare://wake")));
    }
};

// The class has Q_OBJECT in a .cpp, so the moc output is included after it.
QV_TEST_CLASS(IncomingQueuesTest)
#include "incoming_queues_test.moc"
