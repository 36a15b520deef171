/*
 * Checks two ways of getting news from a worker thread to this one: named ports, which post
 * messages through a shared registry, and textures, which announce new frames by id. In both, the
 * worker finishes first and the test then lets its own event loop run to see what arrived. The
 * port registry is one shared instance, so the tests keep to separate port names and leave none
 * registered behind them.
 */
#include "engine/message_ports.h"
#include "engine/texture_registry.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace engine;

class MessagePortsTest final : public QObject
{
    Q_OBJECT

private slots:
    void aNamedPortReceivesCopiesOnItsThread()
    {
        QList<EncodableValue> received;
        QThread* receivedOn = nullptr;
        // The callback writes into the locals above, which are declared first so that they outlive
        // the port.
        MessagePort port([&](const EncodableValue& m) {
            received << m;
            receivedOn = QThread::currentThread();
        });
        auto& registry = MessagePortRegistry::instance();
        QVERIFY(registry.registerPort(QStringLiteral("test/port"), &port));
        QVERIFY(registry.registerPort(QStringLiteral("test/port"), &port)); // the same port again is fine
        MessagePort other(nullptr);
        // A name belongs to one port at a time, so a different port is turned away while the first
        // holds it.
        QVERIFY(!registry.registerPort(QStringLiteral("test/port"), &other));

        std::unique_ptr<QThread> sender(QThread::create([&registry]() {
            QVERIFY(registry.send(QStringLiteral("test/port"), QStringLiteral("from a worker")));
        }));
        sender->start();
        // Waiting for the thread runs no events here, which is why the message must still be
        // undelivered on the next line.
        sender->wait();
        QVERIFY(received.isEmpty()); // posted, not called
        QVERIFY(qvtest::waitUntil([&received]() { return !received.isEmpty(); }));
        QCOMPARE(received, QList<EncodableValue>{QStringLiteral("from a worker")});
        QCOMPARE(receivedOn, QThread::currentThread());
    }

    void aPortLeavesTheRegistryWhenItGoes()
    {
        auto& registry = MessagePortRegistry::instance();
        {
            MessagePort port(nullptr);
            QVERIFY(registry.registerPort(QStringLiteral("test/short"), &port));
            QVERIFY(registry.hasPort(QStringLiteral("test/short")));
        }
        // The port's destructor gave up the name, so sending to it fails and a new port may take
        // it.
        QVERIFY(!registry.hasPort(QStringLiteral("test/short")));
        QVERIFY(!registry.send(QStringLiteral("test/short"), {}));
        MessagePort next(nullptr);
        QVERIFY(registry.registerPort(QStringLiteral("test/short"), &next));
        QVERIFY(registry.removePort(QStringLiteral("test/short")));
    }

    void texturesServeTheirLatestFrame()
    {
        TextureRegistry textures;
        QImage frame(4, 4, QImage::Format_RGBA8888);
        frame.fill(Qt::red);
        // The registry keeps a callback, not an image, and asks it when a frame is wanted.
        const std::int64_t first = textures.registerTexture([&frame]() { return frame; });
        // A texture without a frame source still gets an id of its own.
        const std::int64_t second = textures.registerTexture(nullptr);
        QCOMPARE(first, 1);
        QCOMPARE(second, 2);
        QCOMPARE(textures.frame(first).pixelColor(0, 0), QColor(Qt::red));

        QSignalSpy available(&textures, &TextureRegistry::frameAvailable);
        std::unique_ptr<QThread> camera(QThread::create([&]() { textures.markFrameAvailable(first); }));
        camera->start();
        camera->wait();
        QVERIFY(qvtest::waitUntil([&available]() { return available.count() > 0; }));
        QCOMPARE(available.count(), 1);

        QVERIFY(textures.unregisterTexture(first));
        // Only the first removal reports success; after it, the id yields a null image.
        QVERIFY(!textures.unregisterTexture(first));
        QVERIFY(textures.frame(first).isNull());
        textures.markFrameAvailable(first); // gone: announces nothing
        // Announcements arrive in order: the next texture's comes after any of the one gone.
        const std::int64_t third = textures.registerTexture(nullptr);
        textures.markFrameAvailable(third);
        QVERIFY(qvtest::waitUntil([&available]() { return available.count() > 1; }));
        // One announcement came from the worker, none from the removed texture and one from the
        // third, which makes 2. The id in the last signal confirms which texture it was.
        QCOMPARE(available.count(), 2);
        QCOMPARE(available.last().at(0).value<std::int64_t>(), third);
        QCOMPARE(third, 3); // ids are not reused
    }
};

QV_TEST_CLASS(MessagePortsTest)
#include "message_ports_test.moc"
