/*
 * Draws a single A4 sheet whose top-left quarter carries a title, a label, a QR code of the
 * phrase, its words in two numbered columns, and a notice above a date. Drawing has two steps:
 * seedCardLayout measures the texts and computes the rectangles in points, then paintSeedCard
 * fills them. Both take fonts from cardFont and lines from wordColumn, and must use the same
 * device, or text and rectangles no longer match. The document holds the phrase as secret bytes
 * and unpacks it into strings only while a page is drawn.
 */
#include "brackenly/src/seed_card.h"

#include "quenby/src/qr_encoder.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <cstring>
#include <memory>

namespace brackenly {

namespace {

// A family with Latin and Cyrillic letters that the system carries; the PDF embeds it.
constexpr QLatin1StringView kCardFontFamily("DejaVu Sans");
// These sizes and gaps are in points, 1/72 inch, like all coordinates in the layout.
constexpr double kTitleSize = 16;
constexpr double kLabelSize = 11;
constexpr double kWordSize = 10;
constexpr double kKeepSafeSize = 9;
constexpr double kDateSize = 8;
constexpr double kTitleGap = 3;
constexpr double kQrGap = 14;
constexpr double kWordPadding = 1;
constexpr double kDateGap = 6;
const QColor kFoldColor(0x9E, 0x9E, 0x9E);
const QColor kKeepSafeColor(0xC6, 0x28, 0x28);
const QColor kDateColor(0x75, 0x75, 0x75);
constexpr double kFoldWidth = 0.5;
constexpr double kFoldDash = 3;

// With no margins the origin is the paper's corner, so the fold lines cross at the true middle of
// the sheet.
QPageLayout a4WithoutMargins()
{
    return {QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter};
}

// A font whose size is in points of the painter's scale (scaleToPoints) on `device`.
QFont cardFont(double points, bool bold, const QPaintDevice& device)
{
    QFont font{QString(kCardFontFamily)};
    // Qt multiplies a point size by dpi / 72, and the painter's scale would do so again; this
    // cancels one of the two. At 600 dpi, 16 points become 1.92, which Qt turns back into 16
    // painter units, scaled to about 133 device pixels.
    font.setPointSizeF(points * 72.0 / device.logicalDpiY());
    font.setBold(bold);
    // Hinting would fit glyphs to the pixel grid at the small unscaled size, and their widths
    // would not scale evenly.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void wipeString(QString& text)
{
    if (!text.isEmpty()) {
        // A shared string gets its own buffer here, so the zeros do not reach other holders. To
        // clear the characters themselves, the string passed in must be their only holder.
        text.detach();
        std::memset(static_cast<void*>(text.data()), 0, static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

// The phrase's words for the time of one drawing; wiped afterwards.
struct Words
{
    QStringList list;
    explicit Words(const base::SecretBytes& phrase)
    {
        QString text = phrase.toUtf8String();
        // Skipping empty parts means that a doubled or trailing space yields no empty, numbered
        // word.
        list = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        wipeString(text);
    }
    ~Words()
    {
        for (QString& word : list) {
            wipeString(word);
        }
    }
    // A copy would share the words' buffers, and wiping would then clear a detached duplicate
    // instead of the shared text.
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
};

QList<QRectF> columnLines(qsizetype count, double left, double top, double width, const QFontMetricsF& metrics)
{
    QList<QRectF> rects;
    // Rows touch each other, with the padding inside them: a font height of 12 gives rows of 14,
    // so the third starts 28 below the top.
    const double height = metrics.height() + 2 * kWordPadding;
    for (qsizetype i = 0; i < count; ++i) {
        rects.push_back(QRectF(left, top + static_cast<double>(i) * height, width, height));
    }
    return rects;
}

double columnWidth(const QStringList& lines, const QFontMetricsF& metrics)
{
    double width = 0;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    return width;
}

} // namespace

QString seedCardDate(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QStringList wordColumn(const QStringList& words, int column)
{
    // Rounds up, so an odd count puts the extra word first: 13 words give 7 and 6, numbered 1 to 7
    // and 8 to 13. With no words both columns are empty.
    const qsizetype firstCount = (words.size() + 1) / 2;
    const qsizetype from = column == 0 ? 0 : firstCount;
    const qsizetype to = column == 0 ? firstCount : words.size();
    QStringList lines;
    for (qsizetype i = from; i < to; ++i) {
        lines.push_back(QString::number(i + 1) + QStringLiteral(". ") + words[i]);
    }
    return lines;
}

SeedCardLayout seedCardLayout(const SeedCardTexts& texts, const QStringList& words, const QPaintDevice& device)
{
    SeedCardLayout l;
    l.page = QRectF(QPointF(), paperPoints(a4WithoutMargins()));
    // A quarter of A4 is 297.64 by 420.945 points; the padding of 28 on each side leaves an inner
    // area 241.64 wide.
    l.card = QRectF(0, 0, l.page.width() / 2, l.page.height() / 2);
    l.inner = l.card.adjusted(kSeedCardPadding, kSeedCardPadding, -kSeedCardPadding, -kSeedCardPadding);
    const double centre = l.inner.center().x();
    auto centred = [centre](double top, double width, double height) {
        return QRectF(centre - width / 2, top, width, height);
    };

    // Measured against the target device, because text widths can differ between a screen and a
    // printer.
    const QFontMetricsF title(cardFont(kTitleSize, true, device), &device);
    const QFontMetricsF label(cardFont(kLabelSize, false, device), &device);
    const QFontMetricsF word(cardFont(kWordSize, false, device), &device);
    const QFontMetricsF keepSafe(cardFont(kKeepSafeSize, false, device), &device);
    const QFontMetricsF date(cardFont(kDateSize, false, device), &device);

    // The running top edge: each item from the title to the word columns starts below the previous
    // one.
    double y = l.inner.top();
    l.title = centred(y, std::min(title.horizontalAdvance(texts.productName), l.inner.width()), title.height());
    y = l.title.bottom() + kTitleGap;
    l.label = centred(y, std::min(label.horizontalAdvance(texts.label), l.inner.width()), label.height());
    y = l.label.bottom() + kQrGap;
    l.qr = centred(y, kSeedCardQrSide, kSeedCardQrSide);
    y = l.qr.bottom() + kQrGap;

    const QStringList first = wordColumn(words, 0);
    const QStringList second = wordColumn(words, 1);
    const double firstWidth = columnWidth(first, word);
    const double secondWidth = columnWidth(second, word);
    // The two columns and their gap are centred as one block. Widths of 60 and 70 make 154 with
    // the gap, so the first column starts 77 left of the centre and the second 7 right of it.
    const double rowLeft = centre - (firstWidth + kSeedCardColumnGap + secondWidth) / 2;
    l.firstColumn = columnLines(first.size(), rowLeft, y, firstWidth, word);
    l.secondColumn = columnLines(second.size(), rowLeft + firstWidth + kSeedCardColumnGap, y, secondWidth, word);

    // The last two lines sit at the bottom of the inner area.
    l.date = centred(l.inner.bottom() - date.height(), std::min(date.horizontalAdvance(texts.date), l.inner.width()),
                     date.height());
    // The huge height leaves the width as the only limit, so the result is the full height of the
    // wrapped notice. It is then placed upwards from the date.
    const QRectF wrapped =
        keepSafe.boundingRect(QRectF(0, 0, l.inner.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, texts.keepSafe);
    const double keepSafeWidth = std::min(wrapped.width(), l.inner.width());
    l.keepSafe = centred(l.date.top() - kDateGap - wrapped.height(), keepSafeWidth, wrapped.height());
    return l;
}

void paintSeedCard(QPainter& painter, const SeedCardTexts& texts, const base::SecretBytes& phrase)
{
    const QPaintDevice& device = *painter.device();
    // Lives until the function returns, so the words are wiped even if encoding or drawing throws.
    const Words words(phrase);
    const SeedCardLayout l = seedCardLayout(texts, words.list, device);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Fold lines, dashes first; Qt counts dashes in pen widths.
    QPen fold(kFoldColor, kFoldWidth, Qt::CustomDashLine, Qt::FlatCap);
    // A dash of 3 points with a pen of 0.5 is 6 pen widths. The flat cap keeps that length; a
    // square one would lengthen each dash and shorten the gaps.
    fold.setDashPattern({kFoldDash / kFoldWidth, kFoldDash / kFoldWidth});
    painter.setPen(fold);
    painter.drawLine(QPointF(l.page.width() / 2, l.page.height()), QPointF(l.page.width() / 2, 0));
    painter.drawLine(QPointF(0, l.page.height() / 2), QPointF(l.page.width(), l.page.height() / 2));

    auto text = [&](const QRectF& rect, double size, bool bold, const QColor& colour, int flags, const QString& t) {
        painter.setFont(cardFont(size, bold, device));
        painter.setPen(colour);
        painter.drawText(rect, flags, t);
    };
    const int centredTop = Qt::AlignHCenter | Qt::AlignTop;
    text(l.title, kTitleSize, true, Qt::black, centredTop, texts.productName);
    text(l.label, kLabelSize, false, Qt::black, centredTop, texts.label);

    // Joined again from the split words, so the code holds single spaces whatever the spacing in
    // the phrase. The low correction level needs the fewest modules, which makes each one larger
    // in the fixed square.
    QByteArray payload = words.list.join(QLatin1Char(' ')).toUtf8();
    const quenby::QrMatrix matrix = quenby::encodeQr(payload, quenby::QrErrorCorrection::low);
    base::wipe(payload);
    quenby::paintQr(painter, l.qr, matrix, Qt::black);

    painter.setFont(cardFont(kWordSize, false, device));
    painter.setPen(Qt::black);
    for (int column = 0; column < 2; ++column) {
        // These lines are new strings that contain the words, so each is wiped as soon as it is
        // drawn. Their count matches the rectangles because both come from wordColumn over the
        // same list.
        QStringList lines = wordColumn(words.list, column);
        const QList<QRectF>& rects = column == 0 ? l.firstColumn : l.secondColumn;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            painter.drawText(rects[i].adjusted(0, kWordPadding, 0, -kWordPadding), Qt::AlignLeft | Qt::AlignTop,
                             lines[i]);
            wipeString(lines[i]);
        }
    }

    // Needs the same wrap flag as the measurement in seedCardLayout, which reserved the height for
    // several lines.
    text(l.keepSafe, kKeepSafeSize, false, kKeepSafeColor, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
         texts.keepSafe);
    text(l.date, kDateSize, false, kDateColor, centredTop, texts.date);
    painter.restore();
}

PrintDocument seedCardDocument(SeedCardTexts texts, base::SecretBytes phrase)
{
    // A std::function must be copyable, so the phrase sits behind a shared pointer: copies of the
    // document refer to one buffer, released with the last of them.
    auto held = std::make_shared<const base::SecretBytes>(std::move(phrase));
    return PrintDocument(a4WithoutMargins(), 1, [texts = std::move(texts), held](QPainter& painter, int) {
        paintSeedCard(painter, texts, *held);
    });
}

} // namespace brackenly
