#include "mosswick/src/fonts/kit_fonts.h"
#include "mosswick/src/theme.h"
#include "tests/support/test_main.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {

// The glyph runs of `text` laid out on one line in `font`, as a view paints them.
QList<QGlyphRun> glyphRuns(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    return layout.glyphRuns();
}

} // namespace

class KitFontsTest final : public QObject
{
    Q_OBJECT

private slots:
    // Every script of the catalogue's languages, and emoji, draw real glyphs in
    // the kit's text style: no character falls to the missing-glyph box, and the
    // letters come from the family meant for them.
    void everyScriptDrawsItsGlyphs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family");
        QTest::newRow("bengali") << u"আপনার ঠিকানা শেয়ার করুন ১২টি শব্দ"_s << u"Noto Sans Bengali"_s;
        QTest::newRow("arabic") << u"شارك عنوانك: سجلان من المظروف"_s << u"Noto Sans Arabic"_s;
        QTest::newRow("persian") << u"نشانی خود را به اشتراک بگذارید ۱۲"_s << u"Noto Sans Arabic"_s;
        QTest::newRow("cyrillic") << u"Записи Сейфа: 21"_s << u"Noto Sans"_s;
        QTest::newRow("latin") << u"Fiche du Coffre\u202F?"_s << u"Noto Sans"_s;
        // A face, a thumb with a skin tone, a flag and a heart with its emoji selector.
        QTest::newRow("emoji") << u"\U0001F600\U0001F44D\U0001F3FD\U0001F1FA\U0001F1E6\u2764\uFE0F"_s
                               << u"Noto Color Emoji"_s;
    }

    void everyScriptDrawsItsGlyphs()
    {
        QFETCH(QString, text);
        QFETCH(QString, family);
        const QFont font = mosswick::TextStyle{}.withSize(16.0).font(1.0, text);
        const QList<QGlyphRun> runs = glyphRuns(text, font);
        QVERIFY(!runs.isEmpty());
        bool familyDrawn = false;
        for (const QGlyphRun& run : runs) {
            const QString drawnBy = run.rawFont().familyName();
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable(u"missing glyph in %1"_s.arg(drawnBy)));
            familyDrawn = familyDrawn || drawnBy == family;
        }
        QVERIFY2(familyDrawn, qPrintable(family + u" is not installed or not in the kit's families"_s));
    }

    // Digits and "#" are in the emoji font too; text keeps them as text.
    void digitsStayText()
    {
        const QFont font = mosswick::TextStyle{}.withSize(16.0).font(1.0, u"#1 2"_s);
        for (const QGlyphRun& run : glyphRuns(u"#1 2"_s, font))
            QCOMPARE(run.rawFont().familyName(), u"Noto Sans"_s);
    }

    // Code keeps its monospace family first and still finds other scripts.
    void monospaceKeepsTheFallbacks()
    {
        QFont font;
        mosswick::applyKitFontFamilies(font, {u"monospace"_s});
        QCOMPARE(font.families().first(), u"monospace"_s);
        QCOMPARE(font.families().mid(1), mosswick::kitFontFamilies());
        for (const QGlyphRun& run : glyphRuns(u"x = «ঠিকানা» \U0001F600"_s, font)) {
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY(glyph != 0);
        }
    }
};

QV_TEST_CLASS(KitFontsTest)
#include "kit_fonts_test.moc"
