/*
 * Checks how a date is built up from day, month and year, first as plain DateParts values and then
 * through the field a user taps. The field tests open picker grids on top of a KitWindow, tap
 * cells by accessible name and run the event loop after each step, because the next picker opens
 * in answer to the last tap. Results are read in two places, the list filled by onChanged and the
 * state of the field itself, so a change that reaches just one of them fails. The last test does
 * the same for a select field with two options.
 */
#include "mosswick/src/choice_fields.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/settings_rows.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

// Test data columns hold their values in QVariant, so the optional type is declared to the
// meta-type system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The month names stand in calendar order, because the position of a name gives its number:
// tapping "February" must yield month 2.
AppDateFieldLabels labels()
{
    return {u"Day"_s, u"Month"_s, u"Year"_s,
            {u"January"_s, u"February"_s, u"March"_s, u"April"_s, u"May"_s, u"June"_s, u"July"_s, u"August"_s,
             u"September"_s, u"October"_s, u"November"_s, u"December"_s}};
}

// The cells of the choice grid on top, by their accessible names.
QStringList gridCells(KitWindow& w)
{
    QStringList out;
    // The search covers whatever is on top now, so it must run again after each tap. The size
    // checks below also rely on the grid holding no TapTarget besides its cells.
    for (auto* b : w.top()->findChildren<TapTarget*>()) {
        out << b->accessibleName();
    }
    return out;
}

void tapCell(KitWindow& w, const QString& name)
{
    for (auto* b : w.top()->findChildren<TapTarget*>()) {
        if (b->accessibleName() == name) {
            b->click();
            QCoreApplication::processEvents();
            // Leaves at once after the click, since handling it may close the grid whose buttons
            // the loop is walking.
            return;
        }
    }
    // QFAIL returns from this helper alone; the calling test is marked as failed but runs on to
    // its next check.
    QFAIL("no such cell");
}

} // namespace

class ChoiceFieldsTest final : public QObject
{
    Q_OBJECT

private slots:
    void daysOfTheMonth_data()
    {
        QTest::addColumn<std::optional<int>>("month");
        QTest::addColumn<std::optional<int>>("year");
        QTest::addColumn<int>("days");
        QTest::newRow("month unset") << std::optional<int>() << std::optional<int>(2023) << 31;
        // Without a year the 29th has to stay possible, as the year chosen later may be a leap
        // year.
        QTest::newRow("February, no year: a leap year") << std::optional<int>(2) << std::optional<int>() << 29;
        QTest::newRow("February 2023") << std::optional<int>(2) << std::optional<int>(2023) << 28;
        QTest::newRow("February 2024") << std::optional<int>(2) << std::optional<int>(2024) << 29;
        // 1900 divides by 100 but not by 400, so it is no leap year although it divides by 4.
        QTest::newRow("February 1900") << std::optional<int>(2) << std::optional<int>(1900) << 28;
        QTest::newRow("April") << std::optional<int>(4) << std::optional<int>() << 30;
    }
    void daysOfTheMonth()
    {
        QFETCH(std::optional<int>, month);
        QFETCH(std::optional<int>, year);
        QFETCH(int, days);
        // Starting from 31, the largest day, makes keepDayValid cut down to the month's length: 31
        // becomes 28 for February 2023 and stays 31 while the month is unset.
        DateParts parts{31, month, year};
        QCOMPARE(parts.daysInMonth(), days);
        parts.keepDayValid();
        QCOMPARE(parts.day, std::optional<int>(days));
    }

    void nextPickerAndDate()
    {
        QCOMPARE(DateParts{}.nextPicker(), DateParts::Picker::day);
        QCOMPARE((DateParts{5, {}, {}}.nextPicker()), DateParts::Picker::month);
        QCOMPARE((DateParts{5, 3, {}}.nextPicker()), DateParts::Picker::year);
        // The first empty part in the order day, month, year is asked for, so a missing day comes
        // first even when both later parts are set.
        QCOMPARE((DateParts{{}, 3, 2020}.nextPicker()), DateParts::Picker::day);
        QCOMPARE((DateParts{5, 3, 2020}.date()), std::optional<QDate>(QDate(2020, 3, 5)));
        QVERIFY(!(DateParts{5, {}, 2020}.date()));
        const QList<int> years = yearChoices(2026);
        QCOMPARE(years.first(), 2026);
        QCOMPARE(years.last(), 1906);
        // Both ends count: 2026 - 1906 + 1 = 121 choices, newest first.
        QCOMPARE(years.size(), 121);
    }

    void enteringADatePartByPart()
    {
        KitWindow w(900);
        // The clock of the window decides the newest year offered.
        w.clock.setMs(QDateTime(QDate(2026, 6, 1), QTime(12, 0)).toMSecsSinceEpoch());
        QList<std::optional<QDate>> reported;
        AppDateField::Options o;
        o.label = u"Birthday"_s;
        o.labels = labels();
        o.onChanged = [&reported](const std::optional<QDate>& d) { reported << d; };
        auto* field = new AppDateField(o);
        w.layout()->addWidget(field);
        QCoreApplication::processEvents();
        QCOMPARE(field->box(DateParts::Picker::day)->shownText(), u"Day"_s);
        QVERIFY(field->box(DateParts::Picker::day)->showsHint());
        // The focus arriving on an incomplete date opens the day picker.
        field->focusNode()->setFocus();
        QCoreApplication::processEvents();
        // No month is chosen yet, so all 31 days are offered.
        QCOMPARE(gridCells(w).size(), 31);
        tapCell(w, u"31"_s);
        // A partial date is reported too, as an empty optional, so the caller learns that there is
        // no valid date yet.
        QCOMPARE(reported, QList<std::optional<QDate>>{std::nullopt});
        // The month picker follows, then the year picker.
        QCOMPARE(gridCells(w).size(), 12);
        tapCell(w, u"February"_s);
        // Day 31 does not exist in February; with the year still open it is cut to 29, not to 28.
        QCOMPARE(field->parts().day, std::optional<int>(29));
        const QStringList years = gridCells(w);
        QCOMPARE(years.first(), u"2026"_s);
        QCOMPARE(years.last(), u"1906"_s);
        tapCell(w, u"2023"_s);
        // 2023 is no leap year, so the day drops a second time, from 29 to 28, before the full
        // date is reported.
        QCOMPARE(reported.last(), std::optional<QDate>(QDate(2023, 2, 28)));
        QCOMPARE(field->box(DateParts::Picker::month)->shownText(), u"02"_s);
        // Depth 1 means that no picker is left open above the window's own route.
        QCOMPARE(w.root().depth(), 1);
        // A later change of one part reports the new date.
        field->box(DateParts::Picker::day)->click();
        QCoreApplication::processEvents();
        // With month and year known the day grid shrinks to the 28 days of February 2023.
        QCOMPARE(gridCells(w).size(), 28);
        tapCell(w, u"14"_s);
        QCOMPARE(reported.last(), std::optional<QDate>(QDate(2023, 2, 14)));
        // An empty value from the caller keeps the parts; a new date replaces them.
        field->setValue(std::nullopt);
        QCOMPARE(field->parts(), (DateParts{14, 2, 2023}));
        field->setValue(QDate(1999, 12, 31));
        QCOMPARE(field->parts(), (DateParts{31, 12, 1999}));
        // A complete date passes the focus on without a picker.
        field->focusNode()->setFocus();
        QCoreApplication::processEvents();
        QCOMPARE(w.root().depth(), 1);
    }

    void dismissedPickerChangesNothing()
    {
        KitWindow w(900);
        int calls = 0;
        AppDateField::Options o;
        o.labels = labels();
        o.onChanged = [&calls](const std::optional<QDate>&) { ++calls; };
        auto* field = new AppDateField(o);
        w.layout()->addWidget(field);
        QCoreApplication::processEvents();
        field->box(DateParts::Picker::month)->click();
        QCoreApplication::processEvents();
        // Closes the picker without a choice, so neither the callback nor the parts may show a
        // trace of it.
        w.top()->close();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
        QCOMPARE(field->parts(), DateParts{});
    }

    void selectField()
    {
        KitWindow w(900);
        QList<int> chosen;
        // The current value 7 belongs to neither option (1 and 2), which is how the field starts
        // out without a selection.
        auto* field = AppSelectField::create<int>(u"Kind"_s, {{u"Text"_s, 1}, {u"Date"_s, 2}}, 7,
                                                  [&chosen](const int& v) { chosen << v; }, u"Choose"_s);
        w.layout()->addWidget(field);
        QCoreApplication::processEvents();
        // A value that matches no option shows the hint.
        QCOMPARE(field->box()->shownText(), u"Choose"_s);
        field->box()->click();
        QCoreApplication::processEvents();
        auto rows = w.top()->findChildren<SettingsListRow*>(u"choice"_s);
        QCOMPARE(rows.size(), 2);
        // The second row is "Date" with the value 2; its choice must reach the callback and
        // replace the hint.
        rows[1]->click();
        QCoreApplication::processEvents();
        QCOMPARE(chosen, QList<int>{2});
        QCOMPARE(field->box()->shownText(), u"Date"_s);
        // An empty error text is no error.
        field->setErrorText(QString());
        QVERIFY(!field->box()->hasError());
        field->setErrorText(u"Pick one"_s);
        QVERIFY(field->box()->hasError());
    }
};

QV_TEST_CLASS(ChoiceFieldsTest)
#include "choice_fields_test.moc"
