/*
 * Tests the ready-made sheets (confirm, info, single choice, multi toggle) and the title bar and
 * scroll body that sheets can hold. The usual path is to open a sheet over a KitWindow, process
 * events so that its widgets can be found, act by button, key or outside tap, and read the
 * returned result. That result stays unfinished while the sheet is open; it then finishes with a
 * value, or with none when the sheet was dismissed. Keys mostly go straight to handleKey, so just
 * the test with a focused field needs an active window.
 */
#include "base/errors.h"
#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace mosswick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// The ways to answer a confirm sheet; confirmAnswers has one switch branch for each.
enum class ConfirmAnswer
{
    confirmButton,
    cancelButton,
    enter,
    escape,
    outside,
};

QList<TextView*> textsOf(const QWidget* root)
{
    return root->findChildren<TextView*>();
}

// Compares whole texts, at any depth below root. QString treats null and empty as equal, so
// searching for QString() finds a view whose text is empty.
bool showsText(const QWidget* root, const QString& text)
{
    const auto views = textsOf(root);
    return std::any_of(views.begin(), views.end(), [&text](const TextView* t) { return t->text() == text; });
}

// The point is close to the corner of the top layer, clear of the card in the 900-wide windows
// used by the callers.
void tapOutside(KitWindow& w)
{
    QTest::mouseClick(w.top(), Qt::LeftButton, {}, QPoint(5, 5));
}

} // namespace

// Has to stand at global scope, because the macro specialises a Qt template; the enum itself can
// stay in the unnamed namespace.
Q_DECLARE_METATYPE(ConfirmAnswer)

class StandardSheetsTest final : public QObject
{
    Q_OBJECT

private slots:
    void confirmAnswers_data()
    {
        QTest::addColumn<ConfirmAnswer>("answer");
        QTest::addColumn<bool>("escDismisses");
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 nothing, -2 still open
        QTest::newRow("confirm button") << ConfirmAnswer::confirmButton << false << true << 1;
        QTest::newRow("cancel button") << ConfirmAnswer::cancelButton << false << true << 0;
        QTest::newRow("Enter confirms") << ConfirmAnswer::enter << false << true << 1;
        // Escape has two meanings. By default it answers no, which gives the value false; with
        // escDismisses set it closes the sheet without a value.
        QTest::newRow("Escape cancels") << ConfirmAnswer::escape << false << true << 0;
        QTest::newRow("Escape dismisses when asked") << ConfirmAnswer::escape << true << true << -1;
        QTest::newRow("a tap outside dismisses") << ConfirmAnswer::outside << false << true << -1;
        QTest::newRow("a tap outside of a fixed sheet does nothing") << ConfirmAnswer::outside << false << false << -2;
    }
    void confirmAnswers()
    {
        QFETCH(ConfirmAnswer, answer);
        QFETCH(bool, escDismisses);
        QFETCH(bool, dismissible);
        QFETCH(int, expected);
        KitWindow w(900);
        ConfirmSheetOptions o;
        o.title = u"Block this contact?"_s;
        o.message = u"They can no longer write to you."_s;
        o.escDismisses = escDismisses;
        o.isDismissible = dismissible;
        auto result = showAppConfirmBottomSheet(w.widget.get(), u"Cancel"_s, u"Block"_s, o);
        QCoreApplication::processEvents();
        auto* keys = w.find<PrimaryActionShortcuts>();
        QVERIFY(keys);
        switch (answer) {
        case ConfirmAnswer::confirmButton:
            w.find<PrimaryButton>()->body()->click();
            break;
        case ConfirmAnswer::cancelButton:
            w.find<SecondaryButton>()->body()->click();
            break;
        case ConfirmAnswer::enter:
            // handleKey reports whether the key was used, so an ignored key fails right here and
            // not later at the result.
            QVERIFY(keys->handleKey(Qt::Key_Return, false));
            break;
        case ConfirmAnswer::escape:
            QVERIFY(keys->handleKey(Qt::Key_Escape, false));
            break;
        case ConfirmAnswer::outside:
            tapOutside(w);
            break;
        }
        QCoreApplication::processEvents();
        // The fixed sheet is still open, so the test ends before result() is read.
        if (expected == -2) {
            QVERIFY(!result.isFinished());
            return;
        }
        QVERIFY(result.isFinished());
        const std::optional<bool> value = result.result();
        // 1 and 0 both stand for a value and -1 for none. Checking this first keeps "answered no"
        // apart from "dismissed".
        QCOMPARE(value.has_value(), expected >= 0);
        if (value) {
            QCOMPARE(*value, expected == 1);
        }
    }

    void confirmKeysStayWithAFocusedField()
    {
        KitWindow w(900);
        // The field can take real keyboard focus only in an active window, so the test waits for
        // activation before it opens the sheet.
        w.widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.widget.get()));
        auto* field = new QLineEdit;
        ConfirmSheetOptions o;
        o.message = u"Rename?"_s;
        o.content = field;
        auto result = showAppConfirmBottomSheet(w.widget.get(), u"Cancel"_s, u"OK"_s, o);
        QCoreApplication::processEvents();
        field->setFocus();
        // These are real key events sent to the field, not calls to handleKey. While the field has
        // the focus, neither key may answer the sheet.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!result.isFinished());
        // The same keys answer once the field lets the focus go.
        field->clearFocus();
        // Key_Enter is the keypad key and Key_Return the main one; the sheet has to accept both.
        QVERIFY(w.find<PrimaryActionShortcuts>()->handleKey(Qt::Key_Enter, false));
        QVERIFY(result.isFinished());
        QCOMPARE(result.result(), std::optional<bool>(true));
    }

    void confirmTitleAndGaps()
    {
        KitWindow w(900);
        ConfirmSheetOptions o;
        o.message = u"Log out now?"_s;
        (void)showAppConfirmBottomSheet(w.widget.get(), u"No"_s, u"Yes"_s, o);
        QCoreApplication::processEvents();
        // No title: the message is the only text, with no gap above it.
        QWidget* column = w.find<TextView>()->parentWidget();
        // Direct children only, so that texts nested deeper are not counted.
        QCOMPARE(column->findChildren<TextView*>(Qt::FindDirectChildrenOnly).size(), 1);
        // A layout counts its spacers as items too, so a count of 1 shows that no gap was left
        // behind for the absent title.
        QCOMPARE(column->layout()->count(), 1);
    }

    void infoSheetClosesByKeysAndButton()
    {
        KitWindow w(900);
        InfoSheetOptions o;
        o.message = u"Saved."_s;
        auto viaEnter = showInfoBottomSheet(w.widget.get(), u"Close"_s, o);
        QCoreApplication::processEvents();
        auto* keys = w.find<PrimaryActionShortcuts>();
        // Space is not one of the sheet's keys: it must be reported as unused and leave the sheet
        // open for the Return that follows.
        QVERIFY(!keys->handleKey(Qt::Key_Space, false));
        QVERIFY(keys->handleKey(Qt::Key_Return, false));
        QVERIFY(viaEnter.isFinished());
        // The second sheet is opened after the first has finished, so the button found below
        // belongs to the new one.
        auto viaButton = showInfoBottomSheet(w.widget.get(), u"Close"_s, o);
        QCoreApplication::processEvents();
        w.find<SecondaryButton>()->body()->click();
        QVERIFY(viaButton.isFinished());
    }

    void infoSheetLayout()
    {
        KitWindow w(900);
        InfoSheetOptions o;
        // A title that is set but empty is not the same as no title: it keeps its text view,
        // whereas the confirm sheet with no title shows the message alone.
        o.title = QString(u""_s);
        o.message = u"Nothing new."_s;
        o.icon = std::nullopt;
        QStringList detail;
        for (int i = 0; i < 40; ++i) {
            detail << u"line %1"_s.arg(i);
        }
        o.detail = detail.join(u'\n');
        (void)showInfoBottomSheet(w.widget.get(), u"Close"_s, o);
        QCoreApplication::processEvents();
        QVERIFY(!w.find<AppBottomSheetInfoIcon>());
        // The empty title still stands, with its gap below.
        QVERIFY(showsText(w.top(), QString()));
        QVERIFY(showsText(w.top(), u"Nothing new."_s));
        auto* shown = w.find<SheetDetailText>();
        QVERIFY(shown);
        QCOMPARE(shown->shownText(), detail.mid(0, 12).join(u'\n') + u'\u2026');
    }

    void infoSheetNeedsAMessage()
    {
        KitWindow w(900);
        bool thrown = false;
        // The message is left out, so the call must throw.
        try {
            (void)showInfoBottomSheet(w.widget.get(), u"Close"_s, InfoSheetOptions{});
        } catch (const base::InvalidArgumentError&) {
            thrown = true;
        }
        QVERIFY(thrown);
        // The depth is still that of a window without a sheet, so the failed call pushed no route.
        QCOMPARE(w.root().depth(), 1);
    }

    void infoSheetAutoCloses_data()
    {
        QTest::addColumn<bool>("hover");
        QTest::newRow("untouched it closes") << false;
        QTest::newRow("a hover keeps it open") << true;
    }
    void infoSheetAutoCloses()
    {
        QFETCH(bool, hover);
        KitWindow w(900, 700, true);
        InfoSheetOptions o;
        o.message = u"You have the newest version."_s;
        o.autoClose = 10s;
        auto result = showInfoBottomSheet(w.widget.get(), u"Close"_s, o);
        // The countdown is looked at after the sheet has finished coming in; the scope is expected
        // to have started by then.
        QTRY_VERIFY(w.top()->isEntryCompleted());
        QCoreApplication::processEvents();
        auto* scope = w.find<AutoCloseScope>();
        QVERIFY(scope && scope->isStarted());
        // The close button shows the countdown.
        QVERIFY(AutoCloseScope::progressOf(w.find<SecondaryButton>()));
        if (hover) {
            // The move is sent by hand to a text inside the scope, so the real pointer plays no
            // part. One such move is enough to cancel the countdown.
            QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, {});
            QApplication::sendEvent(scope->findChild<TextView*>(), &move);
        }
        // The window's own timers are moved on, so nobody waits ten real seconds. At 9 s the sheet
        // must still be open; 2 s more makes 11, past the limit of 10.
        w.timers.advance(9s);
        QVERIFY(!result.isFinished());
        w.timers.advance(2s);
        // Closing may take a moment after the timer fires, hence the retry. With a hover the
        // expected value already holds at the first look, so the cancelled state is checked as
        // well.
        QTRY_COMPARE(result.isFinished(), !hover);
        if (hover) {
            QVERIFY(scope->isCancelled());
        }
    }

    void singleChoice_data()
    {
        QTest::addColumn<QString>("title");
        // The index of the selected option, turned into that option's value when the sheet is
        // opened.
        QTest::addColumn<int>("selected"); // -1: none
        QTest::addColumn<int>("tap");
        QTest::newRow("titled, second selected, first tapped") << u"Relock after"_s << 1 << 0;
        QTest::newRow("untitled, nothing selected") << QString() << -1 << 2;
    }
    void singleChoice()
    {
        QFETCH(QString, title);
        QFETCH(int, selected);
        QFETCH(int, tap);
        KitWindow w(900);
        // The values differ from the row numbers, so a sheet that returned an index would fail.
        // "Never" carries 0, which must come back as a chosen value and not as no choice.
        const QList<ChoiceOption<int>> options{{u"1 minute"_s, 60}, {u"5 minutes"_s, 300}, {u"Never"_s, 0}};
        auto result = showSingleChoiceSheet<int>(w.widget.get(), options, title,
                                                 selected < 0 ? std::nullopt : std::optional<int>(options[selected].value));
        QCoreApplication::processEvents();
        const auto rows = w.top()->findChildren<SettingsListRow*>(u"choice"_s);
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < rows.size(); ++i) {
            // The trailing icon marks the selected row. With selected at -1 no index matches, so
            // no row may have one.
            QCOMPARE(!rows[i]->options().trailingIcon.isNull(), i == selected);
        }
        // An empty title must leave no empty text view behind, unlike the set but empty title of
        // the info sheet.
        QCOMPARE(showsText(w.top(), title), !title.isEmpty());
        QTest::mouseClick(rows[tap], Qt::LeftButton);
        QVERIFY(result.isFinished());
        QCOMPARE(result.result(), std::optional<int>(options[tap].value));
    }

    void singleChoiceDismissed()
    {
        KitWindow w(900);
        auto result = showSingleChoiceSheet<QString>(w.widget.get(), {{u"A"_s, u"a"_s}}, u"Pick"_s);
        QCoreApplication::processEvents();
        tapOutside(w);
        // A dismissed sheet still finishes its result, so a caller who waits for it is released,
        // but without a value.
        QVERIFY(result.isFinished());
        QVERIFY(!result.result().has_value());
    }

    void multiToggle_data()
    {
        QTest::addColumn<QList<int>>("initial");
        QTest::addColumn<QList<int>>("afterToggleAll");
        // The first switch turns everything off only when everything is on; from a mixed or empty
        // state it turns everything on.
        QTest::newRow("all on: everything off") << QList<int>{1, 2, 3} << QList<int>{};
        QTest::newRow("one off: everything on") << QList<int>{1, 3} << QList<int>{1, 2, 3};
        QTest::newRow("none on: everything on") << QList<int>{} << QList<int>{1, 2, 3};
    }
    void multiToggle()
    {
        QFETCH(QList<int>, initial);
        QFETCH(QList<int>, afterToggleAll);
        KitWindow w(900);
        const QList<ChoiceOption<int>> options{{u"Errors"_s, 1}, {u"Warnings"_s, 2}, {u"Info"_s, 3}};
        // A copy to compare with later: the sheet must work on its own state and leave the
        // caller's list as it was.
        const QList<int> callers = initial;
        auto result = showMultiToggleSheet<int>(w.widget.get(), u"All levels"_s, options, initial, u"Levels"_s);
        QCoreApplication::processEvents();
        // The first switch is the one for all options, followed by one per option in order, so
        // option i has switch i + 1.
        const auto switches = w.top()->findChildren<SettingsSwitch*>();
        QCOMPARE(switches.size(), 4);
        // The top switch starts on only if all three options are on.
        QCOMPARE(switches[0]->value(), initial.size() == 3);
        QTest::mouseClick(switches[0], Qt::LeftButton);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(switches[i + 1]->value(), afterToggleAll.contains(options[i].value));
        }
        QCOMPARE(initial, callers);
        // A tap on an option row toggles it; the check gives the set.
        QTest::mouseClick(switches[1]->parentWidget(), Qt::LeftButton, {}, QPoint(20, 10));
        // Works out what the row tap does to option 1. If it was on, removeOne takes it out: {1,
        // 2, 3} becomes {2, 3}. If it was off, removeOne returns false and 1 goes to the front,
        // which keeps the order of the options: {} becomes {1}.
        QList<int> expected = afterToggleAll;
        if (!expected.removeOne(1)) {
            expected.prepend(1);
        }
        w.find<SheetTitleBar>()->actionButton()->click();
        QVERIFY(result.isFinished());
        QCOMPARE(result.result(), std::optional<QList<int>>(expected));
    }

    void multiToggleClosedGivesNothing()
    {
        KitWindow w(900);
        auto result = showMultiToggleSheet<int>(w.widget.get(), u"All"_s, {{u"A"_s, 1}, {u"B"_s, 2}}, {1}, u"Filter"_s);
        QCoreApplication::processEvents();
        // Index 2 is option B, since index 0 is the switch for all. The change is made so that
        // closing has something to drop.
        QTest::mouseClick(w.top()->findChildren<SettingsSwitch*>()[2], Qt::LeftButton);
        // Closing is not the same as confirming with the action button: the changed set is lost
        // and the caller gets no value.
        w.find<SheetTitleBar>()->closeButton()->click();
        QVERIFY(result.isFinished());
        QVERIFY(!result.result().has_value());
    }

    void titleBarEnds_data()
    {
        QTest::addColumn<bool>("nested");
        QTest::addColumn<bool>("action");
        QTest::addColumn<bool>("closeShown");
        // The nested sheet without an action is the one case here that hides the close button.
        QTest::newRow("nested sheet, no action: no ends") << true << false << false;
        QTest::newRow("nested sheet with action") << true << true << true;
        QTest::newRow("centred card, no action") << false << false << true;
    }
    void titleBarEnds()
    {
        QFETCH(bool, nested);
        QFETCH(bool, action);
        QFETCH(bool, closeShown);
        KitWindow w(900);
        SheetTitleBar* bar = nullptr;
        // The builder hands the bar out through the captured pointer, so bar is null until the
        // sheet has been built.
        auto makeBar = [&bar, action](QWidget*) {
            SheetTitleBar::Options o;
            o.title = u"Title"_s;
            if (action) {
                o.onAction = [] {};
            }
            bar = new SheetTitleBar(o);
            return new AppBottomSheetBody(bar);
        };
        if (nested) {
            // The second sheet is opened from a widget inside the first, which is what makes it
            // nested. The outer builder must therefore have set card before the second call.
            QWidget* card = nullptr;
            (void)showAppBottomSheet(w.widget.get(), [&card](QWidget*) {
                card = new QWidget;
                card->setMinimumHeight(300);
                return card;
            });
            QCoreApplication::processEvents();
            (void)showAppBottomSheet(card, makeBar);
        } else {
            (void)showAppBottomSheet(w.widget.get(), makeBar);
        }
        QCoreApplication::processEvents();
        // isVisibleTo asks whether the button would show if the bar did, so the state of the bar's
        // ancestors does not matter.
        QCOMPARE(bar->closeButton()->isVisibleTo(bar), closeShown);
        // The width kept at the ends goes to 0 along with the button, so the title has the full
        // bar when there is nothing beside it.
        QCOMPARE(bar->slotWidth(), closeShown ? 44 : 0);
        QCOMPARE(bar->height(), 44);
        // The title stays centred whatever the ends.
        const QRect title(bar->titleView()->mapTo(bar, QPoint(0, 0)), bar->titleView()->size());
        // QRect::center() rounds down, so the sum is done in doubled pixels. A title at 150 with
        // width 100 in a bar of 400 has its centre at 199, and 199 * 2 + 1 = 399 is within 1 of
        // 400.
        QVERIFY(std::abs(title.center().x() * 2 + 1 - bar->width()) <= 1);
    }

    void titleBarCloseHonoursPopGuard()
    {
        KitWindow w(900);
        SheetTitleBar* bar = nullptr;
        auto result = showAppBottomSheet(w.widget.get(), [&bar](QWidget*) {
            bar = new SheetTitleBar({u"Form"_s, nullptr, {}, {}, {}, {}});
            return new AppBottomSheetBody(bar);
        });
        QCoreApplication::processEvents();
        bool allow = false;
        // The guard reads allow through a reference, so the test can change its answer between the
        // two clicks without setting a new guard.
        w.top()->setPopGuard([&allow] { return allow; });
        // The guard says no, so the click must leave the sheet open and the result unfinished.
        bar->closeButton()->click();
        QVERIFY(!result.isFinished());
        allow = true;
        bar->closeButton()->click();
        QVERIFY(result.isFinished());
        QVERIFY(!result.result().has_value());
    }

    void scrollBodyIsLimited()
    {
        KitWindow w(900, 600);
        AppBottomSheetScrollBody* body = nullptr;
        auto* tall = new QWidget;
        // Far taller than the 600-high window, so the limit must take effect.
        tall->setMinimumHeight(2000);
        (void)showAppBottomSheet(w.widget.get(), [&body, tall](QWidget*) {
            AppBottomSheetScrollBody::Options o;
            o.header = {new QLabel(u"head"_s)};
            o.content = tall;
            o.footer = {new QLabel(u"foot"_s)};
            body = new AppBottomSheetScrollBody(o);
            return body;
        });
        QCoreApplication::processEvents();
        // The column may be at most 0.85 of the window height, here 510, however tall the content
        // is.
        QCOMPARE(body->column()->heightForWidth(448), static_cast<int>(0.85 * 600));
        // The scroll area gets what is left within that limit: more than nothing, but less than
        // the content's 2000, so the content has to scroll.
        QVERIFY(body->scroll()->height() > 0);
        QVERIFY(body->scroll()->height() < 2000);
    }
};

QV_TEST_CLASS(StandardSheetsTest)
#include "standard_sheets_test.moc"
