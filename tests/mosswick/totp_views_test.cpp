#include "mosswick/src/totp_views.h"
#include "mosswick/src/theme.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace mosswick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// RFC 6238's SHA-1 key ("12345678901234567890") with eight digits.
TotpParams rfcParams()
{
    return TotpParams(u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"_s, {}, {}, TotpAlgorithm::sha1, 8, 30);
}

TotpCodeViewTexts texts()
{
    return {u"Tap to copy"_s, [](int s) { return u"Expires in %1 s"_s.arg(s); },
            [](const QString& c) { return u"Next: %1"_s.arg(c); }, u"Copy"_s};
}

} // namespace

class TotpViewsTest final : public QObject
{
    Q_OBJECT

private slots:
    void stateAt_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("next");
        QTest::newRow("six seconds left: no next code") << qint64(1111111104) << u"07081804"_s << 6 << QString();
        QTest::newRow("five seconds left: the next code") << qint64(1111111105) << u"07081804"_s << 5 << u"14050471"_s;
        QTest::newRow("the new period") << qint64(1111111110) << u"14050471"_s << 30 << QString();
    }
    void stateAt()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, code);
        QFETCH(int, left);
        QFETCH(QString, next);
        const TotpCodeState s = totpCodeStateAt(rfcParams(), QDateTime::fromSecsSinceEpoch(seconds));
        QCOMPARE(s.code, std::optional<QString>(code));
        QCOMPARE(s.secondsLeft, left);
        QCOMPARE(s.next.value_or(QString()), next);
        QCOMPARE(s.progress, left / 30.0);
    }

    void invalidSecretHasNoCode()
    {
        KitWindow w(400);
        int copies = 0;
        auto* view = new TotpCodeView(TotpParams(u"not base32 !"_s), [&copies](const QString&) { ++copies; }, texts());
        w.layout()->addWidget(view);
        QCoreApplication::processEvents();
        QVERIFY(!view->state().code);
        QVERIFY(view->statusText().isEmpty());
        QVERIFY(!view->isEnabled());
        QTest::mouseClick(view, Qt::LeftButton);
        QCOMPARE(copies, 0);
        QVERIFY(!totpCodeStateAt(std::nullopt, QDateTime::currentDateTime()).code);
    }

    void viewTicksOverThePeriodBoundary()
    {
        KitWindow w(400);
        w.clock.setMs(1111111100000);
        QStringList copied;
        auto* view = new TotpCodeView(rfcParams(), [&copied](const QString& c) { copied << c; }, texts());
        w.layout()->addWidget(view);
        QCoreApplication::processEvents();
        QCOMPARE(view->statusText(), u"Expires in 10 s"_s);
        QCOMPARE(view->barColor(), QColor::fromRgba(AppColors::primary));
        w.timers.advance(5s);
        QCOMPARE(view->statusText(), u"Next: 1405 0471"_s);
        QCOMPARE(view->barColor(), QColor::fromRgba(AppColors::danger));
        w.timers.advance(5s);
        QCOMPARE(view->state().code, std::optional<QString>(u"14050471"_s));
        QCOMPARE(view->statusText(), u"Expires in 30 s"_s);
        // Copying gives the code without the display blank.
        view->click();
        QCOMPARE(copied, QStringList{u"14050471"_s});
        QCOMPARE(view->toolTip(), u"Copy"_s);
        delete view;
        QCOMPARE(w.timers.activeTimers(), 0);
    }

    void pillWarnsFromFiveSeconds_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("warns");
        QTest::newRow("6 seconds: blue") << 6 << false;
        QTest::newRow("5 seconds: red") << 5 << true;
        QTest::newRow("1 second: red") << 1 << true;
    }
    void pillWarnsFromFiveSeconds()
    {
        QFETCH(int, seconds);
        QFETCH(bool, warns);
        int taps = 0;
        TotpCodePill::Options o;
        o.code = u"123456"_s;
        o.secondsLeft = seconds;
        o.onTap = [&taps] { ++taps; };
        o.tooltip = u"Copy"_s;
        TotpCodePill pill(o);
        QCOMPARE(pill.warns(), warns);
        QCOMPARE(pill.accentColor(), QColor::fromRgba(warns ? AppColors::danger : AppColors::primary));
        pill.click();
        QCOMPARE(taps, 1);
        // Without a code the pill does not react.
        pill.setCode(std::nullopt, seconds);
        pill.click();
        QCOMPARE(taps, 1);
    }
};

QV_TEST_CLASS(TotpViewsTest)
#include "totp_views_test.moc"
