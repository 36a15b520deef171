/*
 * Checks that QR codes are read back from image bytes and files. Most tests draw a code with the
 * project's own encoder, store it in an image format and expect decodeQrZxing to return exactly
 * the same text. Input without a readable code gives no value rather than an exception, and a log
 * line tells a picture that could not be decoded from one that simply holds no code. The file
 * variant hands its result over in a future, and there a file that cannot be read does surface as
 * an exception.
 */
#include "base/errors.h"
#include "quenby/src/qr_encoder.h"
#include "quenby/src/qr_image_decoder.h"
#include "tests/support/await_future.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// A quality of -1 leaves the choice to Qt. A failed save ends the program at once, since carrying
// on with empty bytes would look like a fault of the decoder.
QByteArray encodeImage(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) {
        qFatal("cannot write the test image");
    }
    return bytes;
}

QImage codeImage(const QByteArray& payload, int scale = 6)
{
    return quenby::renderQrImage(quenby::encodeQr(payload), scale);
}

// PNG stores its integers with the most significant byte first: 60000 is written as 00 00 EA 60.
void appendBigEndian(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// The CRC-32 that PNG puts after each chunk, worked out bit by bit without a table.
quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFU;
    for (char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k) {
            // The mask replaces a branch: a low bit of 1 gives 0 - 1, all ones, and lets the
            // polynomial through; a low bit of 0 gives zero and leaves just the shift.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// A PNG signature and a sound header chunk declaring the given size; hardly any pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // Type and data are gathered in one array because the checksum covers both, but not the length
    // in front of them.
    QByteArray chunk = "IHDR"_ba;
    appendBigEndian(chunk, width);
    appendBigEndian(chunk, height);
    chunk.append(QByteArray::fromHex("0806000000")); // 8-bit RGBA, no interlace
    QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d");
    png.append(chunk);
    appendBigEndian(png, crc32(chunk));
    // The start of pixel data, so that the header reads as complete.
    const QByteArray data = "IDAT"_ba + QByteArray::fromHex("789c000000ff");
    // A chunk's length leaves out its four-letter type: the array has 10 bytes here, so 6 is
    // written.
    appendBigEndian(png, quint32(data.size() - 4));
    png.append(data);
    appendBigEndian(png, crc32(data));
    return png;
}

struct LogLines
{
    QStringList lines;
    quenby::QrDebugLog sink()
    {
        // The returned function points back to this object, which must stay in place for as long
        // as the sink is in use.
        return [this](const QString& line) { lines.push_back(line); };
    }
};

} // namespace

class QrImageDecoderTest final : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsThroughImageFormats_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("text");
        const QList<QPair<const char*, QString>> texts{
            {"ascii", u"qv1:abcdefghijklmnopqrstuvwxyz0123456789"_s},
            {"cyrillic and emoji", u"Привет, мир 🔐 ключ"_s},
            {"surrounding white space kept", u"  \n padded text\t \n"_s},
            {"control bytes", u"\u0001\u0002 tab\there \u007f end"_s},
            {"armored lines", u"-----BEGIN QV-----\nAAECAwQFBgcICQ==\n-----END QV-----"_s},
        };
        // Every text is stored in every format, 15 rows in all, with the format and the text's
        // name in the row name.
        for (const char* format : {"png", "jpg", "bmp"}) {
            for (const auto& [name, text] : texts) {
                QTest::addRow("%s %s", format, name) << QByteArray(format) << text;
            }
        }
    }
    void roundTripsThroughImageFormats()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, text);
        const QByteArray file = encodeImage(codeImage(text.toUtf8()), format.constData(), 90);
        LogLines log;
        // The text must come back untouched: outer white space, control bytes and line breaks are
        // all part of the comparison.
        QCOMPARE(quenby::decodeQrZxing(file, log.sink()), std::optional<QString>(text));
        QVERIFY(log.lines.isEmpty());
    }

    void decodeSizeKeepsTheAspectRatio_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("decoded");
        // The longer side is brought to 1500, a factor of 0.375, so 3000 becomes 1125.
        QTest::newRow("landscape") << QSize(4000, 3000) << QSize(1500, 1125);
        QTest::newRow("portrait") << QSize(1000, 3000) << QSize(500, 1500);
        QTest::newRow("square at the limit") << QSize(1500, 1500) << QSize(1500, 1500);
        QTest::newRow("just above") << QSize(1501, 1501) << QSize(1500, 1500);
        QTest::newRow("small") << QSize(300, 200) << QSize(300, 200);
        // Here 10 * 1500 / 100000 is 0.15, which would leave no height at all, so the shorter side
        // is held at 1.
        QTest::newRow("thin strip keeps a pixel") << QSize(100000, 10) << QSize(1500, 1);
    }
    void decodeSizeKeepsTheAspectRatio()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, decoded);
        QCOMPARE(quenby::qrDecodeSize(image), decoded);
    }

    // A photo-sized image is scaled down first; a code that fills a fair part of it is still read.
    void largeImageIsScaledAndRead()
    {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        photo.fill(QColor(0xF0, 0xF0, 0xF0));
        QPainter painter(&photo);
        // The code covers 1600 of 4000 pixels, so about 600 are left of it after scaling to 1500.
        painter.drawImage(QRect(1200, 700, 1600, 1600), codeImage("large photo"_ba, 4));
        // Painting has to be finished before the image is encoded below.
        painter.end();
        QCOMPARE(quenby::decodeQrZxing(encodeImage(photo, "png")), std::optional(u"large photo"_s));
    }

    // Dark modules on transparent pixels whose colour bytes are black read as on white.
    void transparentBackgroundReadsAsWhite()
    {
        const QImage code = codeImage("on glass"_ba);
        QImage image(code.size(), QImage::Format_ARGB32);
        for (int y = 0; y < code.height(); ++y) {
            for (int x = 0; x < code.width(); ++x) {
                // Both colours have black colour bytes and differ only in alpha, so a decoder that
                // just dropped the alpha would see an all-black picture.
                image.setPixel(x, y, qGray(code.pixel(x, y)) < 128 ? 0xFF000000U : 0x00000000U);
            }
        }
        QCOMPARE(quenby::decodeQrZxing(encodeImage(image, "png")), std::optional(u"on glass"_s));
    }

    // Dark 120 on light 144 with a little noise: block thresholds see only noise in
    // the flat areas and miss the code; one threshold per row histogram reads it.
    void faintNoisyCodeIsReadByRowHistograms()
    {
        const QImage code = codeImage("hist"_ba, 1);
        QImage image(code.width() * 8, code.height() * 8, QImage::Format_RGB32);
        // The fixed seed gives the same noise on every run.
        std::mt19937 noise(1);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The noise adds -3 to 3, so dark pixels lie in 117 to 123 and light ones in 141
                // to 147: close together, but never overlapping.
                const int level = (qGray(code.pixel(x / 8, y / 8)) < 128 ? 120 : 144) + int(noise() % 7) - 3;
                image.setPixel(x, y, qRgb(level, level, level));
            }
        }
        QCOMPARE(quenby::decodeQrZxing(encodeImage(image, "png")), std::optional(u"hist"_s));
    }

    void givesNoneWithoutACode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged");
        QImage blank(400, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QByteArray png = encodeImage(codeImage("cut short"_ba), "png");
        QTest::newRow("image without a code") << encodeImage(blank, "png") << QString();
        QTest::newRow("text file") << "not an image at all\n"_ba << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
        // The first half still starts like a PNG, so reading begins and then fails, which is
        // logged. The text and the empty file above are turned away without a line.
        QTest::newRow("truncated png") << png.left(png.size() / 2) << u"[quenby] decodeImage failed: "_s;
        // At four bytes a pixel this would need 14.4 GB, so it has to be refused on the declared
        // size alone.
        QTest::newRow("huge declared size")
            << pngHeaderOnly(60000, 60000) << u"[quenby] decodeImage failed: image too large"_s;
    }
    void givesNoneWithoutACode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        LogLines log;
        QCOMPARE(quenby::decodeQrZxing(bytes, log.sink()), std::nullopt);
        if (logged.isEmpty()) {
            QCOMPARE(log.lines, QStringList());
        } else {
            QCOMPARE(log.lines.size(), 1);
            // Only the start is compared, because the truncated row leaves the rest of its message
            // open.
            QVERIFY2(log.lines.front().startsWith(logged), qPrintable(log.lines.front()));
        }
    }

    void decodesAFileInAWorker()
    {
        qvtest::TempDir dir;
        const QString path = dir.write(u"code.png"_s, encodeImage(codeImage(" from disk "_ba), "png"));
        // The spaces around the text show that the file route does not trim either.
        QCOMPARE(qvtest::await(quenby::decodeQrFromImageFile(path)), std::optional(u" from disk "_s));
    }

    void unreadableFileFails()
    {
        qvtest::TempDir dir;
        // The error arises in the work behind the future and comes out where the result is
        // awaited.
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError,
                                 qvtest::await(quenby::decodeQrFromImageFile(dir.filePath(u"missing.png"_s))));
    }
};

QV_TEST_CLASS(QrImageDecoderTest)
#include "qr_image_decoder_test.moc"
