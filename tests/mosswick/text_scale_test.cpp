/*
 * Checks how text sizes are scaled, from the app's factor through an area with a factor of its own
 * to the labels inside. The factor is set on the window's context, and each view looks up the one
 * that applies where it stands, so a view has to be in place before it is asked. Other tests cover
 * the rules for comparing scalers, the sheet in which the user picks a factor, and the label that
 * shows it.
 */
#include "mosswick/src/text_scale.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QLocale>
#include <QSlider>
#include <QTest>

#include <cmath>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

class TextScaleTest final : public QObject
{
    Q_OBJECT

private slots:
    // A text given the width the kit measured for it stays on one line, also where
    // shaping makes the laid-out line a hair wider than the font's advance.
    void aMeasuredWidthNeverWrapsItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("scale");
        QTest::newRow("a ligature") << u"Off"_s << 1.0;
        QTest::newRow("words") << u"After 5 min"_s << 1.0;
        QTest::newRow("scaled") << u"Off"_s << 1.3;
        QTest::newRow("Arabic") << u"\u062F\u0627\u0626\u0645\u064B\u0627"_s << 1.0;
    }
    void aMeasuredWidthNeverWrapsItsText()
    {
        QFETCH(QString, text);
        QFETCH(double, scale);
        KitWindow w(400);
        KitContext::of(w.widget.get()).setTextScale(scale);
        auto* view = new TextView(text);
        w.layout()->addWidget(view);
        const TextStyle style = view->resolvedStyle();
        // Layout works in whole pixels. Cutting the fraction off would make the width a little too
        // small, and the text could wrap.
        const int width = static_cast<int>(std::ceil(oneLineWidth(text, style, scale)));
        // The height of a single line is the proof: a wrapped text would need at least two.
        QCOMPARE(view->heightForWidth(width), static_cast<int>(std::ceil(style.lineHeight(scale))));
    }

    // The area steps in only when it is switched on, its base is not 0 and its scale differs from
    // the base. In the last row the text inside gets 0.9, not 1.2 * 0.9 = 1.08, so the area's
    // factor does not pile up on the app's.
    void areaScalesItsSubtree_data()
    {
        QTest::addColumn<double>("app");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("base");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("inside");
        QTest::newRow("same scale leaves it alone") << 1.2 << true << 1.2 << 1.2 << 1.2;
        QTest::newRow("base 0 leaves it alone") << 1.2 << true << 0.0 << 0.9 << 1.2;
        QTest::newRow("off leaves it alone") << 1.2 << false << 1.2 << 0.9 << 1.2;
        QTest::newRow("chat 0.9 under app 1.2") << 1.2 << true << 1.2 << 0.9 << 0.9;
    }
    void areaScalesItsSubtree()
    {
        QFETCH(double, app);
        QFETCH(bool, enabled);
        QFETCH(double, base);
        QFETCH(double, scale);
        QFETCH(double, inside);
        KitWindow w(400);
        KitContext::of(w.widget.get()).setTextScale(app);
        auto* outside = new TextView(u"Vault"_s);
        auto* label = new TextView(u"Hello"_s);
        auto* holder = new QWidget;
        auto* l = new QVBoxLayout(holder);
        l->addWidget(label);
        w.layout()->addWidget(outside);
        w.layout()->addWidget(new TextScaleArea(holder, enabled, base, scale));
        // The area must not reach views beside it: this one keeps the app's factor in each row.
        QCOMPARE(textScaleOf(outside), app);
        QVERIFY(qAbs(textScaleOf(label) - inside) < 1e-9);
        // The label's text is drawn at that factor of its unscaled size.
        KitContext::of(w.widget.get()).setTextScale(1.0);
        const int unscaled = label->resolvedStyle().font(1.0).pixelSize();
        // The app's factor has to be back before the comparison, because both the style and the
        // factor are looked up at the time of the call.
        KitContext::of(w.widget.get()).setTextScale(app);
        QCOMPARE(label->resolvedStyle().font(textScaleOf(label)).pixelSize(), qRound(unscaled * inside));
    }

    void changingTheAreaRescalesAtOnce()
    {
        KitWindow w(400);
        auto* label = new TextView(u"Hello"_s);
        auto* area = new TextScaleArea(label, true, 1.0, 1.0);
        w.layout()->addWidget(area);
        QCOMPARE(textScaleOf(label), 1.0);
        area->setScales(true, 1.0, 1.3);
        // No events are processed in between, so the new factor has to hold as soon as setScales
        // returns.
        QCOMPARE(textScaleOf(label), 1.3);
    }

    void compositeScalers()
    {
        auto none = std::make_shared<LinearTextScaler>();
        const CompositeTextScaler a(none, 1.1);
        // The bases are two separate objects, so they are compared by value and not by pointer.
        QVERIFY(a == CompositeTextScaler(std::make_shared<LinearTextScaler>(), 1.1));
        // Factors are compared exactly: a difference of 0.0000001 already makes two scalers
        // unequal.
        QVERIFY(!(a == CompositeTextScaler(none, 1.1000001)));
        // A plain scaler gives the same sizes but is another kind, so it is not equal.
        QVERIFY(!(a == LinearTextScaler(1.1)));
        QCOMPARE(a.hash(), CompositeTextScaler(none, 1.1).hash());
        QCOMPARE(a.scale(10), 11.0);
        QCOMPARE(a.toString(), u"CompositeTextScaler(base: no scaling, factor: 1.1)"_s);
    }

    void sheetBodyClampsAndSteps()
    {
        KitWindow w(400);
        std::vector<double> reported;
        TextScaleSheetBody::Options o;
        o.title = u"Text size"_s;
        // The scale lies above the slider's upper end of 1.4. The label shows the true value,
        // while the slider stands at its end.
        o.scale = 1.5;
        o.onChanged = [&reported](double v) { reported.push_back(v); };
        auto* body = new TextScaleSheetBody(o);
        w.layout()->addWidget(body);
        QCOMPARE(body->scaleLabel()->text(), u"x1.50"_s);
        QVERIFY(qAbs(body->sliderValue() - 1.4) < 1e-9);
        body->stepDownButton()->click();
        body->stepUpButton()->click();
        QCOMPARE(reported.size(), std::size_t(2));
        QVERIFY(qAbs(reported[0] - 1.4) < 1e-9);
        // Both buttons report 1.4: stepping up from a value above the range must not hand out a
        // larger one.
        QVERIFY(qAbs(reported[1] - 1.4) < 1e-9);
        QVERIFY(!body->toggle());
    }

    void labelIgnoresTheLocale()
    {
        const QLocale before;
        // German writes a decimal comma, so a label that followed the locale would read "x1,15".
        // The default locale belongs to the whole process, which is why it is set back after the
        // checks.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(textScaleLabel(1.15), u"x1.15"_s);
        QCOMPARE(textScaleLabel(1), u"x1.00"_s);
        QLocale::setDefault(before);
    }
};

QV_TEST_CLASS(TextScaleTest)
#include "text_scale_test.moc"
