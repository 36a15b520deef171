/*
 * Checks what the chat views share for display: titles and shortened addresses, list times, day
 * labels, bubble times and colours, and the empty hint. Most tests are tables in which a row holds
 * the input and the exact text expected. The time tests set a fake clock to the row's "now" and
 * pass the catalogue of the row's language, so neither the real date nor the system's language
 * matters. They do depend on the process's time zone, which initTestCase() sets before any table
 * is built. The last checks use real widgets, where clock and catalogue are found through the
 * parent window.
 */
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/chat/chat_style.h"
#include "mosswick/src/color_scheme.h"
#include "mosswick/src/kit_context.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <ctime>

using app::Contact;

namespace {

// Local times below are in this zone, which changes its clocks on the last Sundays of
// March and October.
constexpr char kZone[] = "Europe/Berlin";

// The result depends on the zone in force when it is called, so it must not be used before
// initTestCase(), for instance in a static. The default of noon stays clear of midnight and of the
// clock changes.
QDateTime local(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

std::unique_ptr<app::AppLocalizations> catalogue(const QString& language)
{
    return app::lookupAppLocalizations(app::CatalogueLocale::fromTag(language));
}

// Allows a difference of one step in red, green and blue, which covers rounding when a colour is
// blended, but requires the same alpha.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 && qAbs(a.blue() - b.blue()) <= 1 &&
           a.alpha() == b.alpha();
}

} // namespace

class ChatStyleTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", kZone);
        // Changing the variable is not enough, as the C library may have read the zone already;
        // tzset() makes it read TZ again.
        tzset();
        // Proves that the zone took effect: Berlin is two hours ahead of UTC in July, 7200
        // seconds. If this fails, Qt Test runs none of the test functions, so a missing zone shows
        // up here and not as many wrong times.
        QCOMPARE(local(2026, 7, 1).offsetFromUtc(), 7200);
    }

    void titles_data()
    {
        QTest::addColumn<QList<Contact>>("contacts");
        QTest::addColumn<QString>("title");
        // titles() repeats this address as a literal, so the two must be changed together.
        const QString address = QStringLiteral("qv1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq7xyzw");
        const QString other = QStringLiteral("qv1other");
        QTest::newRow("no contacts") << QList<Contact>{} << QStringLiteral("qv1qqqq\u20267xyzw");
        QTest::newRow("named") << QList<Contact>{Contact(other, QStringLiteral("Bo")),
                                                 Contact(address, QStringLiteral("Ann"))}
                               << QStringLiteral("Ann");
        // A name of spaces and tabs counts as no name, so the title falls back to the short
        // address.
        QTest::newRow("blank name") << QList<Contact>{Contact(address, QStringLiteral(" \t"))}
                                    << QStringLiteral("qv1qqqq\u20267xyzw");
        QTest::newRow("later non-blank wins")
            << QList<Contact>{Contact(address, QStringLiteral("  ")), Contact(address, QStringLiteral("Cy"))}
            << QStringLiteral("Cy");
        QTest::newRow("first non-blank wins")
            << QList<Contact>{Contact(address, QStringLiteral("Di")), Contact(address, QStringLiteral("Ed"))}
            << QStringLiteral("Di");
        // Trimming serves only to decide whether a name is blank; the title keeps its outer
        // spaces.
        QTest::newRow("name kept as stored") << QList<Contact>{Contact(address, QStringLiteral(" Fay "))}
                                             << QStringLiteral(" Fay ");
        // The contact's address differs in case alone and still does not match, so "Gus" is not
        // used.
        QTest::newRow("address compared exactly")
            << QList<Contact>{Contact(address.toUpper(), QStringLiteral("Gus"))} << QStringLiteral("qv1qqqq\u20267xyzw");
    }

    void titles()
    {
        QFETCH(QList<Contact>, contacts);
        QFETCH(QString, title);
        QCOMPARE(app::chatTitle(contacts, QStringLiteral("qv1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq7xyzw")), title);
    }

    void shortAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shortened");
        QTest::newRow("empty") << QString() << QString();
        // Sixteen characters is the longest address left whole.
        QTest::newRow("16 whole") << QStringLiteral("abcdefghijklmnop") << QStringLiteral("abcdefghijklmnop");
        // At 17 characters the first seven and the last five stay, and "hijkl" gives way to the
        // ellipsis.
        QTest::newRow("17 cut") << QStringLiteral("abcdefghijklmnopq") << QStringLiteral("abcdefg\u2026mnopq");
    }

    void shortAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, shortened);
        QCOMPARE(app::shortAddress(address), shortened);
        // A cut address has a fixed length whatever it was before: 7 + 1 + 5 = 13.
        if (address.size() > 16) {
            QCOMPARE(shortened.size(), 13);
        }
    }

    void listTimes_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<QString>("written");
        // 4 March 2026 is a Wednesday, so its week began on Monday 2 March; the rows test both
        // sides of that limit.
        const QDateTime wednesday = local(2026, 3, 4, 12, 0);
        const QDateTime monday = local(2026, 3, 2, 9, 30);
        QTest::newRow("today") << wednesday << local(2026, 3, 4, 7, 5) << QStringLiteral("en") << false
                               << QStringLiteral("07:05");
        // For the current day the time is already the whole text, so asking for the time adds
        // nothing to it.
        QTest::newRow("today with time") << wednesday << local(2026, 3, 4, 0, 0) << QStringLiteral("en") << true
                                         << QStringLiteral("00:00");
        QTest::newRow("yesterday") << wednesday << local(2026, 3, 3, 23, 59) << QStringLiteral("en") << false
                                   << QStringLiteral("Tue");
        // The first minute of Monday still belongs to the week and gets a weekday, here followed
        // by the time because it was asked for.
        QTest::newRow("monday of this week") << wednesday << local(2026, 3, 2, 0, 0) << QStringLiteral("en") << true
                                             << QStringLiteral("Mon, 00:00");
        QTest::newRow("weekday in russian") << wednesday << local(2026, 3, 3) << QStringLiteral("ru") << false
                                            << QStringLiteral("\u0432\u0442");
        // One minute before the week began, so a date is written, although this is only three days
        // back.
        QTest::newRow("sunday before") << wednesday << local(2026, 3, 1, 23, 59) << QStringLiteral("en") << false
                                       << QStringLiteral("01.03.26");
        // The date has the same dotted form in French; the language changes the weekday names, not
        // the order of day, month and year.
        QTest::newRow("last month with time") << wednesday << local(2026, 2, 14, 18, 7) << QStringLiteral("fr")
                                              << true << QStringLiteral("14.02.26, 18:07");
        // Thursday is in the same week as "now" but after it, and a weekday would read as a past
        // day.
        QTest::newRow("future is a date") << wednesday << local(2026, 3, 5, 8, 0) << QStringLiteral("en") << false
                                          << QStringLiteral("05.03.26");
        // Being yesterday does not help here: on a Monday, yesterday lies in the week before and
        // is written as a date.
        QTest::newRow("on a monday yesterday is a date")
            << monday << local(2026, 3, 1, 20, 0) << QStringLiteral("en") << false << QStringLiteral("01.03.26");
        QTest::newRow("year 2005") << wednesday << local(2005, 1, 9) << QStringLiteral("en") << false
                                   << QStringLiteral("09.01.05");
        // 06:00 UTC is 07:00 in Berlin in March, before summer time. The day has to be taken after
        // the conversion as well.
        QTest::newRow("utc time shown local") << wednesday << QDateTime(QDate(2026, 3, 4), QTime(6, 0), Qt::UTC)
                                              << QStringLiteral("en") << false << QStringLiteral("07:00");
        // Seen on the Sunday the clocks went forward, Monday of that week is still a weekday.
        QTest::newRow("week with a clock change")
            << local(2026, 3, 29, 20, 0) << local(2026, 3, 23, 0, 30) << QStringLiteral("en") << false
            << QStringLiteral("Mon");
    }

    void listTimes()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, time);
        QFETCH(QString, language);
        QFETCH(bool, withTime);
        QFETCH(QString, written);
        qvtest::FakeClock clock;
        // The clock takes an instant in milliseconds, so the code under test has to turn it into a
        // local day by itself.
        clock.setMs(now.toMSecsSinceEpoch());
        // The catalogue is a temporary that lives until the end of the whole expression, which is
        // long enough for the call.
        QCOMPARE(app::formatChatListTime(clock, *catalogue(language), time, withTime), written);
    }

    void dayLabels_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        // Ten minutes past midnight separates calendar days from elapsed hours: 23:59 was 11
        // minutes ago and is already yesterday.
        const QDateTime now = local(2026, 3, 4, 0, 10);
        QTest::newRow("today") << now << local(2026, 3, 4, 0, 0) << QStringLiteral("en") << QStringLiteral("Today");
        QTest::newRow("yesterday") << now << local(2026, 3, 3, 23, 59) << QStringLiteral("en")
                                   << QStringLiteral("Yesterday");
        QTest::newRow("yesterday in russian")
            << now << local(2026, 3, 3, 0, 0) << QStringLiteral("ru") << QStringLiteral("\u0412\u0447\u0435\u0440\u0430");
        // Only 25 hours and 10 minutes back, yet two dates away, so it gets a date, here with a
        // four-digit year unlike the list's two digits.
        QTest::newRow("two days ago") << now << local(2026, 3, 2, 23, 0) << QStringLiteral("en")
                                      << QStringLiteral("02.03.2026");
        // There is no word for a coming day; it is written as a date.
        QTest::newRow("tomorrow") << now << local(2026, 3, 5) << QStringLiteral("en") << QStringLiteral("05.03.2026");
        QTest::newRow("year 2005") << now << local(2005, 11, 30) << QStringLiteral("en") << QStringLiteral("30.11.2005");
        // The day before is 23 hours long: still yesterday.
        QTest::newRow("after clocks went forward")
            << local(2026, 3, 30, 9, 0) << local(2026, 3, 29, 0, 30) << QStringLiteral("en")
            << QStringLiteral("Yesterday");
        // The day before has 25 hours here. The message is 9 and a half hours old, and the label
        // follows its date.
        QTest::newRow("after clocks went back")
            << local(2026, 10, 26, 9, 0) << local(2026, 10, 25, 23, 30) << QStringLiteral("en")
            << QStringLiteral("Yesterday");
    }

    void dayLabels()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, time);
        QFETCH(QString, language);
        QFETCH(QString, label);
        qvtest::FakeClock clock;
        clock.setMs(now.toMSecsSinceEpoch());
        QCOMPARE(app::chatDayLabel(clock, *catalogue(language), time), label);
    }

    // Views reach the clock of their window and the catalogue of their scope.
    void widgetContext()
    {
        // The clock and timers are declared before the window, so they are destroyed after it and
        // the pointers it was given stay valid for its whole life.
        qvtest::FakeClock clock;
        clock.setMs(local(2026, 3, 4, 12, 0).toMSecsSinceEpoch());
        qvtest::FakeTimerService timers(clock);
        QWidget window;
        mosswick::KitContext::of(&window).setTimeSources(&clock, &timers);
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"ru"), &window);
        // The view is given neither clock nor language, so the results below show that both are
        // found through its parent.
        auto* view = new QWidget(&window);
        QCOMPARE(app::chatDayLabel(view, local(2026, 3, 3)), QStringLiteral("\u0412\u0447\u0435\u0440\u0430"));
        QCOMPARE(app::formatChatListTime(view, local(2026, 3, 3, 8, 15), true),
                 QStringLiteral("\u0432\u0442, 08:15"));
        // No theme is set on the window, so the view's colour must be that of light brightness.
        QCOMPARE(app::outgoingBubbleColor(view), app::outgoingBubbleColor(mosswick::Brightness::light));
    }

    void bubbleTimes()
    {
        QCOMPARE(app::formatBubbleTime(local(2026, 1, 2, 3, 4)), QStringLiteral("03:04"));
        // The same conversion as in the list, but in summer: 21:30 UTC becomes 23:30, two hours
        // on.
        QCOMPARE(app::formatBubbleTime(QDateTime(QDate(2026, 7, 1), QTime(21, 30), Qt::UTC)), QStringLiteral("23:30"));
    }

    void bubbleColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("outgoing");
        QTest::addColumn<QColor>("incoming");
        QTest::addColumn<QColor>("outgoingText");
        QTest::addColumn<QColor>("incomingText");
        // An alpha of 222 out of 255 is black at about 87 percent, so the text is slightly
        // transparent and not solid black.
        const QColor black87(0, 0, 0, 222);
        QTest::newRow("light") << false << QColor(226, 234, 254) << QColor(Qt::white) << black87 << black87;
        QTest::newRow("dark") << true << QColor(35, 48, 79) << QColor(0x1F, 0x1F, 0x1F) << QColor(Qt::white)
                              << QColor(Qt::white);
    }

    void bubbleColours()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, outgoing);
        QFETCH(QColor, incoming);
        QFETCH(QColor, outgoingText);
        QFETCH(QColor, incomingText);
        const auto brightness = dark ? mosswick::Brightness::dark : mosswick::Brightness::light;
        // The outgoing colour is compared with a tolerance while the incoming one below must match
        // exactly. On failure the message gives the actual colour's name.
        QVERIFY2(near(app::outgoingBubbleColor(brightness), outgoing),
                 qPrintable(app::outgoingBubbleColor(brightness).name()));
        QCOMPARE(app::incomingBubbleColor(brightness), incoming);
        // The text colour is worked out from the bubble's own colour and not from the brightness,
        // so a change to a bubble colour can also flip its text.
        QCOMPARE(app::bubbleTextColor(app::outgoingBubbleColor(brightness)), outgoingText);
        QCOMPARE(app::bubbleTextColor(app::incomingBubbleColor(brightness)), incomingText);
    }

    void emptyHintForms()
    {
        app::ChatEmptyHint pill(QStringLiteral("No messages yet"));
        pill.resize(1000, 600);
        pill.show();
        // The geometry is laid out once the window is shown, so it is read only after the window
        // is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&pill));
        const QRect pillArea = pill.content()->geometry();
        QVERIFY(pillArea.width() <= app::ChatEmptyHint::kMaxWidth);
        // The content is centred in 1000 by 600, so its middle is at 500, 300. One pixel is
        // allowed because QRect::center() works in whole pixels and rounds for even sizes.
        QVERIFY(qAbs(pillArea.center().x() - 500) <= 1);
        QVERIFY(qAbs(pillArea.center().y() - 300) <= 1);

        auto* action = new QWidget;
        action->setMinimumHeight(30);
        app::ChatEmptyHint card(QStringLiteral("Nothing here"), QStringLiteral("Add a contact first"), action);
        card.resize(1000, 600);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // With a second text and an action the hint takes the full maximum width when there is
        // room, whereas the single text above may be narrower.
        QCOMPARE(card.content()->width(), app::ChatEmptyHint::kMaxWidth);
        // The action was created without a parent; being inside the content means that the card
        // now owns and deletes it.
        QVERIFY(card.content()->isAncestorOf(action));
        // Too narrow for the maximum width, so the content shrinks to the window less one kSpace
        // on each side. The events are processed first so that the layout has followed the resize.
        card.resize(300, 600);
        QCoreApplication::processEvents();
        QCOMPARE(card.content()->width(), 300 - 2 * app::ChatEmptyHint::kSpace);
        QCOMPARE(card.content()->x(), app::ChatEmptyHint::kSpace);
    }
};

// The .moc include has to stay in this source file, because a class with Q_OBJECT is declared here
// and Qt Test finds its slots through the generated meta-object.
QV_TEST_CLASS(ChatStyleTest)
#include "chat_style_test.moc"
