/*
 * Tests the app introduction at two levels: the text helpers and page state as plain values, then
 * the sheet itself in a test window. The sheet tests open it at a chosen page, press buttons found
 * by their label, and use the returned future to tell whether it has closed. Since screens and
 * questions appear and vanish asynchronously, each step polls for its effect before the next one
 * acts.
 */
#include "app/ui/app_intro_sheet.h"

#include "tests/app_ui/screen_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "mosswick/src/buttons.h"

#include <QTest>

using app::AppIntroState;
using namespace Qt::StringLiterals;

namespace {

app::AppIntroScreen* introOf(const qvtest::ScreenWindow& w)
{
    // Searches the whole widget tree and gives null as long as the introduction is not there, so
    // callers poll it.
    return w.widget->findChild<app::AppIntroScreen*>();
}

} // namespace

class AppIntroSheetTest : public QObject
{
    Q_OBJECT

private slots:
    void boldMarkup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QList<bool>>("bold");
        QTest::newRow("none") << QStringLiteral("plain") << QStringList{QStringLiteral("plain")} << QList<bool>{false};
        // A marker without a partner is ordinary text and stays visible, asterisks included.
        QTest::newRow("one marker stays") << QStringLiteral("a ** b") << QStringList{QStringLiteral("a ** b")}
                                          << QList<bool>{false};
        QTest::newRow("pair") << QStringLiteral("Write **almost** here") << QStringList{u"Write "_s, u"almost"_s,
                                                                                        u" here"_s}
                              << QList<bool>{false, true, false};
        QTest::newRow("leading, empty parts dropped") << QStringLiteral("**Or** chat") << QStringList{u"Or"_s,
                                                                                                      u" chat"_s}
                                                      << QList<bool>{true, false};
    }
    void boldMarkup()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QFETCH(QList<bool>, bold);
        QStringList gotParts;
        QList<bool> gotBold;
        // Splits the spans into two lists so that a failure shows whether the text or the boldness
        // is wrong.
        for (const app::BoldSpan& span : app::boldMarkupSpans(text)) {
            gotParts << span.text;
            gotBold << span.bold;
        }
        QCOMPARE(gotParts, parts);
        QCOMPARE(gotBold, bold);
    }

    void stepLineIcons()
    {
        // Fewer markers than icons: the extra icon goes.
        const QList<app::StepLinePart> fewer = app::stepLineParts(QStringLiteral("Tap [icon] now"), 2);
        // The three parts are "Tap ", the icon and " now"; an int part is the zero-based index of
        // the icon to draw.
        QCOMPARE(fewer.size(), 3);
        QCOMPARE(std::get<int>(fewer[1]), 0);
        QCOMPARE(std::get<QString>(fewer[2]), QStringLiteral(" now"));
        // More markers than icons: the rest stays text.
        const QList<app::StepLinePart> more = app::stepLineParts(QStringLiteral("[icon] or [icon]"), 1);
        // No empty text part comes before the leading icon, hence two parts and not three.
        QCOMPARE(more.size(), 2);
        QCOMPARE(std::get<int>(more[0]), 0);
        QCOMPARE(std::get<QString>(more[1]), QStringLiteral(" or [icon]"));
    }

    void pagesOnlyMoveForward()
    {
        AppIntroState state(2);
        QCOMPARE(state.page(), 2);
        // This call also changes the state: false means it moved on from page 2 instead of
        // closing. lastPage() holds only after it, so the order of these lines matters.
        QVERIFY(!state.primary());
        QVERIFY(state.lastPage());
        // On the last page both the primary action and a close attempt close at once.
        QCOMPARE(state.closeAttempt(), AppIntroState::CloseStep::close);
        QVERIFY(state.primary());
    }

    void openedOnTheThirdPage()
    {
        qvtest::ScreenWindow w(400);
        QFuture<void> closed = app::showAppIntroSheet(w.widget.get(), 2);
        app::AppIntroScreen* intro = nullptr;
        // The assignment sits inside the polled expression, so the pointer comes from the attempt
        // that succeeded.
        QTRY_VERIFY_WITH_TIMEOUT((intro = introOf(w)) != nullptr, 5000);
        QWidget* dots = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dots = intro->findChild<QWidget*>(u"IntroDots"_s)) != nullptr, 5000);
        QCOMPARE(dots->width(), 2 * 16);
        QVERIFY(intro->findChild<QWidget*>(u"AppIntroPage2"_s));
        // Next leads to the last page, where the button reads differently; that one finishes the
        // sheet and with it the future.
        qvtest::visibleButton(intro, w.texts()->nextLabel())->body()->click();
        mosswick::KitButton* gotIt = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((gotIt = qvtest::visibleButton(intro, w.texts()->gotItAction())) != nullptr, 5000);
        gotIt->body()->click();
        qvtest::await(closed);
    }

    void closingEarlyAsksOnce()
    {
        qvtest::ScreenWindow w(400);
        QFuture<void> closed = app::showAppIntroSheet(w.widget.get(), 0);
        app::AppIntroScreen* intro = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((intro = introOf(w)) != nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(intro, w.texts()->closeLabel()) != nullptr, 5000);
        qvtest::visibleButton(intro, w.texts()->closeLabel())->body()->click();
        // The question is looked up from the window's widget, not from the introduction as the
        // close button is.
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(w.widget.get(), w.texts()->yesLabel()) != nullptr, 5000);
        QVERIFY(intro->state().questionOpen());

        // A second close attempt while asking closes only the question.
        intro->closeAttempt();
        // Both the button and the state must settle before the checks below, or an unfinished
        // future would prove nothing and the next click could meet a question still closing.
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(w.widget.get(), w.texts()->yesLabel()) == nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!intro->state().questionOpen(), 5000);
        QVERIFY(!closed.isFinished());
        QCOMPARE(intro->state().page(), 0);

        // Enter on the question keeps the introduction.
        qvtest::visibleButton(intro, w.texts()->closeLabel())->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(w.widget.get(), w.texts()->yesLabel()) != nullptr, 5000);
        // The key goes to whatever has focus, as a real key press would. The fallback is needed
        // because focusWidget() can be null, which keyClick does not accept.
        QTest::keyClick(w.widget->window()->focusWidget() ? w.widget->window()->focusWidget() : w.widget.get(),
                        Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!intro->state().questionOpen(), 5000);
        QVERIFY(!closed.isFinished());
        QVERIFY(introOf(w) != nullptr);

        // Yes closes it.
        qvtest::visibleButton(intro, w.texts()->closeLabel())->body()->click();
        mosswick::KitButton* yes = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((yes = qvtest::visibleButton(w.widget.get(), w.texts()->yesLabel())) != nullptr, 5000);
        yes->body()->click();
        qvtest::await(closed);
    }
};

QV_TEST_CLASS(AppIntroSheetTest)
#include "app_intro_sheet_test.moc"
