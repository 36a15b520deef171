/*
 * Checks the printed seed card from its parts to the finished page. The word columns, the date and
 * the box layout are compared as values. The page is also painted into an image at a chosen
 * resolution, where the QR code is decoded and single pixels are sampled, and finally it is
 * written as a PDF. Layout is in points, 72 to the inch, and toPixels converts its boxes for
 * looking them up in the image. The tests share one set of texts and words, so a box computed by
 * seedCardLayout can be found on the page renderPage drew.
 */
#include "brackenly/src/seed_card.h"
#include "quenby/src/qr_image_decoder.h"
#include "tests/support/test_main.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList kWords =
    u"abandon ability able about above absent absorb abstract absurd abuse access accident"_s.split(QLatin1Char(' '));

brackenly::SeedCardTexts texts()
{
    // The warning has to stay longer than one line of the card, since the layout test expects it
    // to wrap.
    return {u"Quillvane"_s, u"Seed phrase"_s,
            u"Anyone holding this sheet gets full access to your profile and messages. Keep it in a safe place."_s,
            brackenly::seedCardDate(QDate(2026, 3, 1))};
}

base::SecretBytes phrase()
{
    // Joined with single spaces, the same form the decoded QR code is compared with.
    return base::SecretBytes::fromUtf8(kWords.join(QLatin1Char(' ')));
}

// The page drawn as the printer would, at `dpi`, on white paper.
QImage renderPage(int dpi)
{
    const brackenly::PrintDocument document = brackenly::seedCardDocument(texts(), phrase());
    const QSizeF points = document.pageSize();
    // At 200 dpi an A4 page of 595.28 × 841.89 points becomes 1654 × 2339 pixels.
    QImage page(qRound(points.width() * dpi / 72), qRound(points.height() * dpi / 72), QImage::Format_RGB32);
    // QImage keeps its resolution per metre: 200 / 0.0254 rounds to 7874. It is set before the
    // painter opens on the image, so that painter and scaling work with this resolution.
    page.setDotsPerMeterX(qRound(dpi / 0.0254));
    page.setDotsPerMeterY(qRound(dpi / 0.0254));
    page.fill(Qt::white);
    QPainter painter(&page);
    // After this the painter takes points, the unit the page is laid out in.
    brackenly::scaleToPoints(painter, page);
    document.paintPage(painter, 0);
    return page;
}

QRect toPixels(const QRectF& points, int dpi)
{
    const double f = dpi / 72.0;
    // Rounds outwards to whole pixels so that no edge of the box is cut off: a 150-point side at
    // 200 dpi is 416.67 pixels.
    return QRectF(points.topLeft() * f, points.size() * f).toAlignedRect();
}

} // namespace

class SeedCardTest final : public QObject
{
    Q_OBJECT

private slots:
    // The first column takes half the words, rounded up: 12 give 6 and 6, 3 give 2 and 1, and 1
    // gives 1 and 0. Numbering carries on into the second column.
    void wordColumnsSplitAtTheMiddle_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::newRow("twelve") << 12 << QStringList{u"1. abandon"_s, u"2. ability"_s, u"3. able"_s,
                                                     u"4. about"_s,   u"5. above"_s,   u"6. absent"_s}
                                << QStringList{u"7. absorb"_s, u"8. abstract"_s, u"9. absurd"_s,
                                               u"10. abuse"_s, u"11. access"_s,  u"12. accident"_s};
        QTest::newRow("odd count: the first column is longer")
            << 3 << QStringList{u"1. abandon"_s, u"2. ability"_s} << QStringList{u"3. able"_s};
        QTest::newRow("one word") << 1 << QStringList{u"1. abandon"_s} << QStringList{};
    }
    void wordColumnsSplitAtTheMiddle()
    {
        QFETCH(int, count);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        const QStringList words = kWords.mid(0, count);
        QCOMPARE(brackenly::wordColumn(words, 0), first);
        QCOMPARE(brackenly::wordColumn(words, 1), second);
    }

    void dateHasTwoDigitMonthAndDay()
    {
        QCOMPARE(brackenly::seedCardDate(QDate(2026, 3, 1)), u"2026-03-01"_s);
        QCOMPARE(brackenly::seedCardDate(QDate(2031, 12, 25)), u"2031-12-25"_s);
    }

    // The boxes of the card as the page lays them out, measured on an image device.
    void layoutFollowsTheCard()
    {
        // The device lends its resolution for measuring text; its 10 × 10 pixels have no bearing
        // on the page size expected below.
        QImage device(10, 10, QImage::Format_RGB32);
        device.setDotsPerMeterX(5906); // 150 dpi
        device.setDotsPerMeterY(5906);
        const brackenly::SeedCardLayout l = brackenly::seedCardLayout(texts(), kWords, device);

        QCOMPARE(l.page.size(), QSizeF(595.275590551181, 841.8897637795275));
        // The card is the upper-left quarter of the page: 595.28 / 2 = 297.64 wide and 841.89 / 2
        // = 420.94 high.
        QCOMPARE(l.card, QRectF(0, 0, 297.6377952755905, 420.94488188976374));
        // A margin of 28 points on each side leaves 241.64 × 364.94 for the content.
        QCOMPARE(l.inner, l.card.adjusted(28, 28, -28, -28));
        const double centre = l.inner.center().x();

        QCOMPARE(l.title.top(), 28.0);
        QCOMPARE(l.label.top(), l.title.bottom() + 3);
        QCOMPARE(l.qr.size(), QSizeF(150, 150));
        QCOMPARE(l.qr.top(), l.label.bottom() + 14);
        for (const QRectF& r : {l.title, l.label, l.qr, l.keepSafe, l.date}) {
            QCOMPARE(r.center().x(), centre);
            QVERIFY(l.inner.contains(r));
        }

        QCOMPARE(l.firstColumn.size(), 6);
        QCOMPARE(l.secondColumn.size(), 6);
        QCOMPARE(l.firstColumn.front().top(), l.qr.bottom() + 14);
        QCOMPARE(l.secondColumn.front().top(), l.firstColumn.front().top());
        // Both columns and the 24-point gap are centred as one block, so columns of unequal width
        // still sit evenly around the middle.
        QCOMPARE(l.secondColumn.front().left(), l.firstColumn.front().right() + 24);
        const double rowLeft = l.firstColumn.front().left();
        const double rowRight = l.secondColumn.front().right();
        QCOMPARE((rowLeft + rowRight) / 2, centre);
        for (qsizetype i = 1; i < 6; ++i) {
            QCOMPARE(l.firstColumn[i].top(), l.firstColumn[i - 1].bottom());
            QCOMPARE(l.firstColumn[i].left(), rowLeft);
        }

        // The warning and the date sit at the bottom, below the words.
        QCOMPARE(l.date.bottom(), l.inner.bottom());
        // These two boxes are placed upwards from the bottom while the words run down from the QR
        // code, so the next check makes sure the two parts do not meet.
        QCOMPARE(l.keepSafe.bottom(), l.date.top() - 6);
        QVERIFY(l.keepSafe.top() > l.firstColumn.back().bottom());
        QVERIFY(l.keepSafe.height() > l.date.height()); // the warning wraps
    }

    void qrCodeReadsBackAsTheWords()
    {
        constexpr int kDpi = 200;
        const QImage page = renderPage(kDpi);
        QImage device(1, 1, QImage::Format_RGB32);
        // The resolution is copied from the rendered page, so that text measures the same and the
        // QR box lies where it was drawn.
        device.setDotsPerMeterX(page.dotsPerMeterX());
        device.setDotsPerMeterY(page.dotsPerMeterY());
        const brackenly::SeedCardLayout l = brackenly::seedCardLayout(texts(), kWords, device);
        // The decoder needs white around the code. 14 points is also the gap to the label above
        // and the words below, so the crop reaches up to them without going into them.
        const QImage code = page.copy(toPixels(l.qr.adjusted(-14, -14, 14, 14), kDpi));
        QCOMPARE(quenby::decodeQrImage(code), std::optional(kWords.join(QLatin1Char(' '))));
        // Nothing outside the card but the fold lines: the lower-right quarter stays blank off them.
        const QImage quarter =
            page.copy(page.width() / 2 + 8, page.height() / 2 + 8, page.width() / 2 - 16, page.height() / 2 - 16);
        QImage white(quarter.size(), quarter.format());
        white.fill(Qt::white);
        QCOMPARE(quarter, white);
    }

    // Dashes of 3 points and gaps of 3 points, starting with a dash at the bottom edge.
    void foldLinesAreDashed()
    {
        constexpr int kDpi = 288; // 4 pixels per point
        const QImage page = renderPage(kDpi);
        const int x = page.width() / 2;
        // Samples the vertical fold at a height given in points. 1.5 points is 6 pixels up, the
        // middle of the first dash (0 to 3); 4.5 is the middle of the first gap (3 to 6), and 7.5
        // and 10.5 repeat the pattern.
        auto grey = [&](double pointsFromBottom) {
            const int y = page.height() - 1 - qRound(pointsFromBottom * 4);
            // White is 255; the limit of 240 leaves room for a light or smoothed line.
            return qGray(page.pixel(x, y)) < 240;
        };
        QVERIFY(grey(1.5));
        QVERIFY(!grey(4.5));
        QVERIFY(grey(7.5));
        QVERIFY(!grey(10.5));
        const int y = page.height() / 2;
        // The horizontal fold follows the same pattern, measured from the left edge.
        QVERIFY(qGray(page.pixel(qRound(1.5 * 4), y)) < 240);
        QVERIFY(qGray(page.pixel(qRound(4.5 * 4), y)) >= 240);
        // Two points to the left of the fold, at a height inside the first dash, the paper must be
        // white: the line is thin, and the pixel is not white merely because of a gap.
        QCOMPARE(page.pixel(x - 8, page.height() - 10), QColor(Qt::white).rgb());
    }

    void pdfHasOneA4Page()
    {
        const base::SecretBytes pdf =
            brackenly::writePdf(brackenly::seedCardDocument(texts(), phrase()), u"Quillvane"_s);
        const QByteArray bytes = pdf.toByteArray();
        QVERIFY(bytes.startsWith("%PDF-"));
        // The lookahead leaves out "/Type /Pages", the node that lists the pages and would
        // otherwise be counted as one.
        static const QRegularExpression kPage(u"/Type\\s*/Page(?!s)"_s);
        int pages = 0;
        // Latin-1 maps each byte to one character, so the binary parts of the PDF pass through the
        // search unharmed.
        for (auto it = kPage.globalMatch(QString::fromLatin1(bytes)); it.hasNext(); it.next()) {
            ++pages;
        }
        QCOMPARE(pages, 1);
        // Stops after the whole points of the width, leaving open how the fraction and the height
        // are written.
        QVERIFY(bytes.contains("/MediaBox [0 0 595"));
    }
};

QV_TEST_CLASS(SeedCardTest)
#include "seed_card_test.moc"
