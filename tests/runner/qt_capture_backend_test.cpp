/*
 * Tests the Linux camera backend from two sides. The start path runs through a QrCamera, with
 * method calls going from the app side of a MessageBus to its host side. Frame conversion is
 * called directly on frames painted in memory: halfWhiteFrame paints one, convertVideoFrame turns
 * it into four-byte pixels, and pixelAt and near read the outcome back. The first test needs a
 * machine without a camera, since it asserts an empty device list before it starts one.
 */
#include "runner/platform/linux/qt_capture_backend.h"

#include "channels/channel_names.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "runner/qr_camera/qr_camera.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

using namespace Qt::StringLiterals;
using runner::platform::convertVideoFrame;
using runner::platform::QtCaptureBackend;

namespace {

// Hands out a fixed id and drops the frame source, so no preview frame is ever pulled from it.
class NoTextures final : public runner::qr_camera::PreviewTextures
{
public:
    std::int64_t registerTexture(engine::TextureRegistry::FrameSource) override { return 1; }
    void unregisterTexture(std::int64_t) override {}
    void markFrameAvailable(std::int64_t) override {}
};

// The pixel at (x, y) of converted B, G, R, X rows.
QColor pixelAt(const runner::platform::ConvertedFrame& frame, int x, int y)
{
    // Steps by width rather than stride, so it holds only for rows without padding. Pixel (5, 6)
    // of a 16 wide frame starts at byte (6 * 16 + 5) * 4 = 404.
    const auto* p =
        reinterpret_cast<const unsigned char*>(frame.bytes.constData()) + (y * frame.format.width + x) * 4;
    return QColor(p[2], p[1], p[0]);
}

// Compares each channel on its own, which leaves room for rounding in the YUV to RGB step: 250
// against 255 passes, 248 does not.
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A frame of 16×8 whose top half is white and bottom half black, in `format`.
QVideoFrame halfWhiteFrame(QVideoFrameFormat::PixelFormat format)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(16, 8), format));
    // An unmapped frame has no memory to paint. The empty frame returned instead makes the
    // caller's size checks fail.
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    for (int y = 0; y < 8; ++y) {
        const bool white = y < 4;
        // bytesPerLine can exceed the visible row because of alignment, so rows are found through
        // it and not through the width.
        uchar* row = frame.bits(0) + y * frame.bytesPerLine(0);
        switch (format) {
        case QVideoFrameFormat::Format_YUYV:
            for (int x = 0; x < 16; x += 2) {
                // Two neighbouring pixels share four bytes, Y U Y V, so the pair at x = 6 starts
                // at byte 12.
                uchar* p = row + x * 2;
                // In video range, luma 235 is white and 16 is black; chroma 128 means no colour.
                p[0] = p[2] = white ? 235 : 16;
                p[1] = p[3] = 128;
            }
            break;
        case QVideoFrameFormat::Format_NV12:
            // Plane 0 holds one luma byte per pixel. The chroma plane is filled after the loop, as
            // it has fewer rows.
            std::memset(row, white ? 235 : 16, 16);
            break;
        default: // BGRA
            for (int x = 0; x < 16; ++x) {
                uchar* p = row + x * 4;
                // One blue pixel at the left edge of the black half. White and black look the same
                // with red and blue swapped or the row mirrored; this pixel does not.
                p[0] = white ? 255 : (x == 0 ? 200 : 0);
                p[1] = white ? 255 : 0;
                p[2] = white ? 255 : 0;
                p[3] = 255;
            }
        }
    }
    if (format == QVideoFrameFormat::Format_NV12) {
        // Chroma is halved both ways: 8 / 2 = 4 rows, each with 8 pairs of U and V, which is 16
        // bytes.
        for (int y = 0; y < 4; ++y) {
            std::memset(frame.bits(1) + y * frame.bytesPerLine(1), 128, 16);
        }
    }
    // Ends the write mapping, so that the frame can be mapped again for reading.
    frame.unmap();
    return frame;
}

} // namespace

class QtCaptureBackendTest final : public QObject
{
    Q_OBJECT

private slots:
    void thisMachineHasNoCameraAndTheStartFails()
    {
        auto backend = std::make_shared<QtCaptureBackend>(QCoreApplication::instance());
        QVERIFY(backend->listDevices().devices.empty());
        engine::MessageBus bus;
        runner::qr_camera::QrCameraTimings timings;
        timings.startSizeTries = 20;
        timings.startSizeStep = std::chrono::milliseconds(10);
        // The camera has to exist before the first invoke, as it is the one answering on the host
        // side.
        runner::qr_camera::QrCamera camera(bus.host(), std::make_unique<NoTextures>(), backend, timings);
        engine::MethodChannel channel(bus.app(), QString(channels::kQrCamera));
        const engine::MethodResponse reply = qvtest::await(channel.invoke(QString(channels::qr_camera::kStart)));
        QCOMPARE(reply.errorMessage(), u"Could not open the camera or read a frame"_s);
        // Asked for only after the start has answered, so that what the attempt logged is already
        // there.
        const QString log = qvtest::await(channel.invoke(QString(channels::qr_camera::kGetLog))).value().stringOr();
        QVERIFY2(log.contains(u"devices=0 — no cameras found"_s), qPrintable(log));
        QCOMPARE(qvtest::await(channel.invoke(QString(channels::qr_camera::kListDevices))).value(),
                 engine::EncodableValue(engine::EncodableList{}));
    }

    void videoFramesConvertUpright_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("YUYV") << int(QVideoFrameFormat::Format_YUYV);
        QTest::newRow("NV12") << int(QVideoFrameFormat::Format_NV12);
        QTest::newRow("BGRA") << int(QVideoFrameFormat::Format_BGRA8888);
    }
    void videoFramesConvertUpright()
    {
        QFETCH(int, format);
        const auto pixelFormat = QVideoFrameFormat::PixelFormat(format);
        const runner::platform::ConvertedFrame converted = convertVideoFrame(halfWhiteFrame(pixelFormat));
        QCOMPARE(converted.format.width, 16);
        QCOMPARE(converted.format.height, 8);
        // 16 * 4 = 64, so rows are packed, which pixelAt relies on.
        QCOMPARE(converted.format.stride, 64);
        QCOMPARE(converted.bytes.size(), 16 * 8 * 4);
        // Row 1 lies in the white half and row 6 in the black one, so an upside-down result fails
        // both checks.
        QVERIFY2(near(pixelAt(converted, 5, 1), Qt::white), qPrintable(pixelAt(converted, 5, 1).name()));
        QVERIFY2(near(pixelAt(converted, 5, 6), Qt::black), qPrintable(pixelAt(converted, 5, 6).name()));
        if (pixelFormat == QVideoFrameFormat::Format_BGRA8888) {
            // Compared exactly, since BGRA needs no colour arithmetic. The other formats are
            // painted without this marker.
            QCOMPARE(pixelAt(converted, 0, 7), QColor(0, 0, 200));
        }
    }

    void anEmptyFrameConvertsToNothing()
    {
        QVERIFY(convertVideoFrame(QVideoFrame()).bytes.isEmpty());
    }
};

QV_TEST_CLASS(QtCaptureBackendTest)

#include "qt_capture_backend_test.moc"
