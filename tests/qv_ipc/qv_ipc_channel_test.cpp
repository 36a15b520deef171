/*
 * Drives an in-memory channel by hand to pin down the delivery rules that QvIpcChannel gives its
 * subclasses. The tests push lines and an end in through deliverLine and deliverEnd before anyone
 * listens, then subscribe and look at what the two handlers received. Delivery of this backlog
 * happens inside listen itself, so the results are checked right after it without waiting. The
 * second test has handlers that close or free the channel in the middle of that delivery.
 */
#include "qv_ipc/src/qv_ipc_channel.h"

#include "base/futures.h"
#include "tests/support/test_main.h"

#include <QTest>

namespace {

// A channel fed by the test.
class FedChannel final : public qv_ipc::QvIpcChannel
{
public:
    void sendLine(const QString& line) override
    {
        // Lines sent after a close are dropped here, so sent shows only what went out while the
        // channel was open.
        if (!isClosed()) {
            sent.append(line);
        }
    }
    QFuture<void> close() override
    {
        // Marked closed before the end is delivered, so that an end handler calling sendLine
        // already finds the channel closed.
        markClosed();
        deliverEnd(std::nullopt);
        return base::readyFuture();
    }
    void setMaxLineBytes(qsizetype) override {}
    void line(const QString& text) { deliverLine(text); }
    void end(const std::optional<QString>& error) { deliverEnd(error); }

    QStringList sent;
};

} // namespace

class QvIpcChannelTest final : public QObject
{
    Q_OBJECT

private slots:
    // What arrives before the subscription is kept and handed over in order,
    // the end last and once.
    void linesWaitForTheirListener()
    {
        FedChannel channel;
        channel.line(QStringLiteral("a"));
        channel.line(QStringLiteral("b"));
        channel.end(QStringLiteral("broken"));
        channel.line(QStringLiteral("after the end"));
        QStringList lines;
        QList<std::optional<QString>> ends;
        channel.listen([&](const QString& line) { lines.append(line); },
                       [&](const std::optional<QString>& error) { ends.append(error); });
        QCOMPARE(lines, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(ends, (QList<std::optional<QString>>{QStringLiteral("broken")}));
        // A second end, now with a listener in place, must not reach the handler.
        channel.end(std::nullopt);
        QCOMPARE(ends.size(), 1);
        // A channel takes one subscription; a second is refused even with empty handlers.
        QVERIFY_THROWS_EXCEPTION(qv_ipc::IpcStateError, channel.listen({}, {}));
    }

    // A listener that closes or destroys the channel stops the delivery there.
    void aHandlerMayEndTheChannel()
    {
        FedChannel closed;
        closed.line(QStringLiteral("close"));
        closed.line(QStringLiteral("never"));
        QStringList lines;
        int ends = 0;
        closed.listen(
            [&](const QString& line) {
                lines.append(line);
                (void)closed.close();
            },
            [&](const std::optional<QString>&) { ++ends; });
        QCOMPARE(lines, QStringList{QStringLiteral("close")});
        QCOMPARE(ends, 1);
        closed.sendLine(QStringLiteral("after close"));
        QVERIFY(closed.sent.isEmpty());

        // The same when the client had already left before the subscription.
        FedChannel left;
        left.line(QStringLiteral("close"));
        left.line(QStringLiteral("never"));
        // The end is already waiting when the handler calls close, which delivers another. Just
        // one of the two may be reported.
        left.end(std::nullopt);
        QStringList leftLines;
        int leftEnds = 0;
        left.listen(
            [&](const QString& line) {
                leftLines.append(line);
                (void)left.close();
            },
            [&](const std::optional<QString>&) { ++leftEnds; });
        QCOMPARE(leftLines, QStringList{QStringLiteral("close")});
        QCOMPARE(leftEnds, 1);

        auto destroyed = std::make_unique<FedChannel>();
        destroyed->line(QStringLiteral("drop"));
        destroyed->line(QStringLiteral("never"));
        QStringList seen;
        destroyed->listen(
            [&](const QString& line) {
                seen.append(line);
                // Frees the channel while its own listen call is still running, so the delivery
                // loop must not touch a member once the handler has returned.
                destroyed.reset();
            },
            [](const std::optional<QString>&) {});
        QCOMPARE(seen, QStringList{QStringLiteral("drop")});
    }
};

QV_TEST_CLASS(QvIpcChannelTest)
#include "qv_ipc_channel_test.moc"
