/*
 * Drives the form, its text fields and the rename sheet inside an active test window and checks
 * validation, focus, submitting and closing through widget state. FormSheet is the shared fixture
 * for most form tests: it opens a sheet of required fields whose submit returns a future, and the
 * test ends that future with finish, so the busy time between the two can be inspected. The rename
 * tests call showRenameSheet and read the outcome from the future it returns. Opening and closing
 * need turns of the event loop, so tests call processEvents before they look at the result.
 */
#include "base/errors.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QTest>

#include <memory>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// A form of `count` required fields (error "*" when empty) in a sheet, with a
// submit that stays open until the test finishes it.
struct FormSheet
{
    // Fields beyond the end of `initial` start empty, so {"name"} with a count of 3 gives "name"
    // and two blank fields. The submit and sheet callbacks capture `this`, so a FormSheet must
    // stay where it was built and not be copied or moved.
    explicit FormSheet(KitWindow& w, int count, std::vector<QString> initial = {})
    {
        QList<AppFormFieldConfig> fields;
        for (int i = 0; i < count; ++i) {
            // One line edit serves as focus node, validator source and controller, so a test that
            // types into edits[i] or focuses it acts on the very widget the form watches.
            auto* edit = new QLineEdit(i < int(initial.size()) ? initial[i] : QString());
            edits.push_back(edit);
            AppFormFieldConfig f;
            f.focusNode = edit;
            // Blanks alone count as empty because the text is trimmed first. "bad" gives a second
            // kind of error, which lets a test have a field that is filled in and still invalid.
            // No value means valid.
            f.validator = [edit]() -> std::optional<QString> {
                if (edit->text().trimmed().isEmpty()) {
                    return u"*"_s;
                }
                if (edit->text() == u"bad"_s) {
                    return u"Not allowed here"_s;
                }
                return std::nullopt;
            };
            f.builder = [edit, i](QWidget*, const AppFormFieldBinding& b) -> QWidget* {
                AppFormField::Options o;
                o.controller = edit;
                o.label = u"Field %1"_s.arg(i);
                o.errorText = b.errorText;
                // Has to equal the validator's "*": the match is how a required-field error is
                // told from one whose text is to be shown.
                o.requiredErrorText = u"*"_s;
                // The binding's callbacks are handed on so that typing and Enter in this field
                // reach the form; live validation and moving on by Enter depend on them.
                o.onChanged = b.onChanged;
                o.onSubmitted = b.onSubmitted;
                return new AppFormField(o);
            };
            fields.push_back(f);
        }
        AppForm::Options o;
        o.title = u"Edit"_s;
        o.fields = fields;
        o.keyboardShortcuts = true;
        // Each submit gets its own promise, since a finished one cannot be used again. It is
        // started but not finished, so the form stays busy until the test calls finish.
        o.onSubmit = [this] {
            ++submits;
            pending = std::make_shared<QPromise<void>>();
            pending->start();
            return pending->future();
        };
        // The options are captured by value, so the builder does not depend on the constructor's
        // locals. `form` is set only when the sheet runs this builder.
        result = showAppBottomSheet(w.widget.get(), [this, o](QWidget*) {
            form = new AppForm(o);
            return new AppBottomSheetBody(form, kStandardSheetInset);
        });
        // Gives the sheet a turn of the event loop to settle before the test uses `form`.
        QCoreApplication::processEvents();
    }

    // Call it only after a submit got through, because `pending` is null until then. The exception
    // goes in before the promise is finished, as a finished promise ignores it. The event loop
    // turn lets the form react to the outcome.
    void finish(bool fail = false)
    {
        if (fail) {
            pending->setException(std::make_exception_ptr(base::StorageError(u"disk full"_s)));
        }
        pending->finish();
        QCoreApplication::processEvents();
    }

    // Becomes null when the form is deleted, so a plain check of `form` tells whether the sheet's
    // content is still alive.
    QPointer<AppForm> form;
    std::vector<QLineEdit*> edits;
    int submits = 0;
    std::shared_ptr<QPromise<void>> pending;
    // Finishes when the sheet closes; it holds no value if the sheet was dismissed without a
    // result.
    QFuture<std::optional<QVariant>> result;
};

} // namespace

class AppFormTest final : public QObject
{
    Q_OBJECT

private slots:
    // Focus checks need an active window: hasFocus is false for widgets of an inactive one, so the
    // test stops here if activation fails. Runs anew for each data row.
    void init()
    {
        _w = std::make_unique<KitWindow>(900);
        _w->widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_w->widget.get()));
    }
    void cleanup() { _w.reset(); }

    // Only the first letter changes, so "URL Here" becomes "uRL Here", and the change is not
    // limited to ASCII.
    void decapitalize_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("word") << u"Enter a name"_s << u"enter a name"_s;
        QTest::newRow("already lower") << u"name"_s << u"name"_s;
        QTest::newRow("only the first letter") << u"URL Here"_s << u"uRL Here"_s;
        QTest::newRow("cyrillic") << u"Имя"_s << u"имя"_s;
    }
    // A missing result is folded into an empty string here, so the empty row accepts either. A
    // missing input must give a missing result, not an empty text.
    void decapitalize()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(FormFieldFrame::decapitalize(in).value_or(QString()), out);
        QVERIFY(!FormFieldFrame::decapitalize(std::nullopt));
    }

    // The first two rows pin the limit: of 100 available, a label of 50 and an error of 32 leave
    // 18 and fit, while 33 leaves 17 and does not. So 18 must remain beyond the two texts.
    void inlineErrorRule_data()
    {
        QTest::addColumn<double>("label");
        QTest::addColumn<double>("error");
        QTest::addColumn<double>("available");
        QTest::addColumn<bool>("fits");
        QTest::newRow("exactly fits") << 50.0 << 32.0 << 100.0 << true;
        QTest::newRow("one pixel too wide") << 50.0 << 33.0 << 100.0 << false;
        QTest::newRow("no width") << 1.0 << 1.0 << 0.0 << false;
        // Infinity is larger than any sum, so a plain comparison would accept it; the rule has to
        // refuse it by itself.
        QTest::newRow("unbounded") << 1.0 << 1.0 << std::numeric_limits<double>::infinity() << false;
        // Comparisons with NaN are false, so a test for "too wide" alone would let this row
        // through.
        QTest::newRow("not a number") << 1.0 << 1.0 << std::nan("") << false;
    }
    void inlineErrorRule()
    {
        QFETCH(double, label);
        QFETCH(double, error);
        QFETCH(double, available);
        QFETCH(bool, fits);
        QCOMPARE(inlineErrorFits(label, error, available), fits);
    }

    // Walks one frame through the three places an error can take. The errors are given with a
    // capital and read back in lower case, since the frame decapitalizes what it shows.
    void errorPlacementInTheFrame()
    {
        FormFieldFrame::Options o;
        o.label = u"Name"_s;
        o.requiredErrorText = u"*"_s;
        o.helperText = u"Shown to your contacts"_s;
        FormFieldFrame frame(o, new QWidget);
        // The frame stands in no layout, so it gets its size by hand. The width matters because it
        // decides whether an error fits beside the label.
        frame.resize(400, frame.heightForWidth(400));
        // A required-field error: the mark only, the help line stays.
        frame.setErrorText(u"*"_s);
        QVERIFY(!frame.errorIsInline());
        QCOMPARE(frame.belowLine()->text(), u"shown to your contacts"_s);
        // A short error sits at the end of the label row; the help stays below.
        frame.setErrorText(u"Taken"_s);
        QVERIFY(frame.errorIsInline());
        QCOMPARE(frame.labelRow()->options().inlineError, std::optional<QString>(u"taken"_s));
        QCOMPARE(frame.belowLine()->text(), u"shown to your contacts"_s);
        // A long one moves below the field in place of the help.
        frame.setErrorText(u"This name is already used by another contact of yours, choose another one"_s);
        QVERIFY(!frame.errorIsInline());
        QVERIFY(frame.belowLine()->text().startsWith(u"this name"_s));
        // The label row must drop the earlier short error, or the frame would show an error in two
        // places.
        QVERIFY(!frame.labelRow()->options().inlineError);
    }

    // The visible line count follows the text but stays within minLines and maxLines: empty text
    // gives 3, four lines give 4, eight lines give 5.
    void multiLineFieldGrowsWithItsText()
    {
        QStringList changes;
        AppFormField::Options o;
        o.label = u"Seed phrase"_s;
        o.maxLines = 5;
        o.minLines = 3;
        o.onChanged = [&changes](const QString& t) { changes << t; };
        auto* field = new AppFormField(o);
        _w->layout()->addWidget(field);
        QCoreApplication::processEvents();
        QVERIFY(field->textBox());
        QVERIFY(!field->lineEdit());
        QCOMPARE(field->visibleLines(), 3);
        // Height at the minimum of three lines, kept to prove that the fourth line really makes
        // the box taller.
        const int three = field->textBox()->height();
        field->textBox()->setPlainText(u"one\ntwo\nthree\nfour"_s);
        QCoreApplication::processEvents();
        QCOMPARE(field->visibleLines(), 4);
        QVERIFY(field->textBox()->height() > three);
        field->textBox()->setPlainText(u"1\n2\n3\n4\n5\n6\n7\n8"_s);
        QCoreApplication::processEvents();
        QCOMPARE(field->visibleLines(), 5);
        // Setting the text from code reports a change too, with the whole text and not only the
        // five lines in view.
        QCOMPARE(changes.last(), u"1\n2\n3\n4\n5\n6\n7\n8"_s);
    }

    // A field is not marked before the user has left it; after that each keystroke can clear the
    // error. The second field is there to give the focus somewhere to go.
    void liveValidation()
    {
        FormSheet s(*_w, 2);
        s.edits[0]->setFocus();
        QVERIFY(!s.form->errorAt(0));
        // Leaving an empty required field marks it.
        s.edits[1]->setFocus();
        QCOMPARE(s.form->errorAt(0), std::optional<QString>(u"*"_s));
        auto* frame = s.form->fieldAt(0)->findChild<FormFieldFrame*>();
        QVERIFY(frame->labelRow()->options().requiredMark);
        // The "*" appears as a mark at the label and the field has no help text, so nothing is
        // left for the line below.
        QVERIFY(frame->belowLine()->isHidden());
        // The keystroke that fixes it clears it.
        s.edits[0]->setFocus();
        QTest::keyClicks(s.edits[0], u"a"_s);
        QVERIFY(!s.form->errorAt(0));
    }

    // The search starts at the focused field, goes on to the later ones and wraps round. With
    // field 2 focused and valid and only field 0 empty, the focus goes to 0.
    void submitFocusesTheNextInvalidField_data()
    {
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("expected");
        QTest::newRow("none focused: the first invalid") << -1 << QStringList{u"ok"_s, u""_s, u""_s} << 1;
        QTest::newRow("after the focused valid field") << 1 << QStringList{u""_s, u"ok"_s, u""_s} << 2;
        QTest::newRow("wrapping round to the first") << 2 << QStringList{u""_s, u"ok"_s, u"ok"_s} << 0;
        // All three fields are invalid here, which shows that the focused one comes before both
        // its neighbours.
        QTest::newRow("a focused invalid field keeps the focus") << 1 << QStringList{u""_s, u"bad"_s, u""_s} << 1;
    }
    void submitFocusesTheNextInvalidField()
    {
        QFETCH(int, focused);
        QFETCH(QStringList, texts);
        QFETCH(int, expected);
        FormSheet s(*_w, 3, {texts[0], texts[1], texts[2]});
        if (focused >= 0) {
            s.edits[focused]->setFocus();
        } else if (QWidget* f = QApplication::focusWidget()) {
            // The opened sheet may have put the focus somewhere, which would change where the
            // search starts.
            f->clearFocus();
        }
        (void)s.form->submit();
        QCOMPARE(s.submits, 0);
        QVERIFY(s.edits[expected]->hasFocus());
        // A refused submit counts as an attempt although onSubmit was not called.
        QVERIFY(s.form->attempts() > 0);
    }

    void enterMovesThroughTheFieldsAndSubmitsAtTheLast()
    {
        FormSheet s(*_w, 2, {u"first"_s, QString()});
        s.edits[0]->setFocus();
        // Enter in a field that is not the last one moves on and submits nothing.
        QTest::keyClick(s.edits[0], Qt::Key_Return);
        QVERIFY(s.edits[1]->hasFocus());
        // The next field is checked as the focus arrives.
        QCOMPARE(s.form->errorAt(1), std::optional<QString>(u"*"_s));
        // Typing clears the "*"; with the field still empty, the Enter below would be refused.
        QTest::keyClicks(s.edits[1], u"second"_s);
        QTest::keyClick(s.edits[1], Qt::Key_Return);
        // Exactly one submit, so the first Enter did not cause one.
        QCOMPARE(s.submits, 1);
    }

    // The form must lock itself from the click until the submit's future ends, and unlock itself
    // even when that future fails.
    void busySubmit()
    {
        FormSheet s(*_w, 1, {u"name"_s});
        // The lookup may find no lock, so the checks on it are guarded.
        auto* lock = SheetDragLockScope::maybeOf(s.form);
        s.form->submitButton()->click();
        QCOMPARE(s.submits, 1);
        QVERIFY(s.form->isBusy());
        QVERIFY(!s.form->closeButton()->isEnabled());
        QVERIFY(!s.form->submitButton()->isEnabled());
        if (lock) {
            QVERIFY(lock->isHeld());
        }
        // A second submit and pop requests do nothing meanwhile.
        (void)s.form->submit();
        QCOMPARE(s.submits, 1);
        s.form->requestClose();
        QCoreApplication::processEvents();
        QVERIFY(!s.result.isFinished());
        // While busy, a close request is dropped altogether: the discard question, with its
        // secondary button, does not appear either.
        QVERIFY(!_w->find<SecondaryButton>());
        // A failing submit leaves the form idle and open, the error passed on.
        QTest::ignoreMessage(QtWarningMsg, "[AppForm] submit failed: disk full");
        s.finish(true);
        QVERIFY(!s.form->isBusy());
        QVERIFY(s.form->closeButton()->isEnabled());
        if (lock) {
            QVERIFY(!lock->isHeld());
        }
        // The failed submit must not close the sheet, so the user can try again.
        QVERIFY(!s.result.isFinished());
    }

    // With no fields there is nothing that could be invalid, so the first click goes through.
    void formWithoutFieldsSubmitsAtOnce()
    {
        FormSheet s(*_w, 0);
        s.form->submitButton()->click();
        QCOMPARE(s.submits, 1);
    }

    void discardQuestion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asks");
        QTest::newRow("valid input asks") << u"kept"_s << true;
        QTest::newRow("an empty required field closes at once") << QString() << false;
    }
    void discardQuestion()
    {
        QFETCH(QString, text);
        QFETCH(bool, asks);
        FormSheet s(*_w, 1, {text});
        s.form->closeButton()->click();
        QCoreApplication::processEvents();
        // The row with the empty field ends here: its sheet is already closed and no question
        // exists to answer.
        QCOMPARE(s.result.isFinished(), !asks);
        if (!asks) {
            return;
        }
        // Cancel keeps the form; OK closes it without a result.
        auto* cancel = _w->widget->findChild<SecondaryButton*>();
        QVERIFY(cancel);
        cancel->body()->click();
        QCoreApplication::processEvents();
        QVERIFY(!s.result.isFinished());
        QVERIFY(s.form);
        // Cancelling must leave the form able to ask again, so the second close starts from the
        // same state as the first.
        s.form->closeButton()->click();
        QCoreApplication::processEvents();
        PrimaryButton* ok = nullptr;
        for (auto* b : _w->widget->findChildren<PrimaryButton*>()) {
            // Picked by label, since the question's button need not be the only primary button in
            // the window.
            ok = b->label() == u"OK"_s ? b : ok;
        }
        QVERIFY(ok);
        ok->body()->click();
        QCoreApplication::processEvents();
        QVERIFY(s.result.isFinished());
        // Reading the result of an unfinished future would block, so the finished check comes
        // first.
        QVERIFY(!s.result.result().has_value());
    }

    void tapOutsideAsksBeforeLosingInput()
    {
        FormSheet s(*_w, 1, {u"kept"_s});
        Route* formRoute = _w->top();
        // A point near the route's corner lies outside the sheet, so this is a tap on the area
        // around it. It must lead to the same question as the close button.
        QTest::mouseClick(formRoute, Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
        QVERIFY(!s.result.isFinished());
        QVERIFY(s.form);
        QVERIFY(_w->widget->findChild<SecondaryButton*>());
    }

    // Replacing the fields by as many others keeps errors and focus nodes by position; another
    // count starts afresh.
    void sameLengthKeepsErrorsAnotherLengthResets()
    {
        FormSheet s(*_w, 2);
        (void)s.form->submit();
        QCOMPARE(s.form->errorAt(0), std::optional<QString>(u"*"_s));
        QWidget* node = s.form->nodeAt(0);
        QList<AppFormFieldConfig> same;
        for (int i = 0; i < 2; ++i) {
            AppFormFieldConfig f;
            // Accepts everything, so the "*" that survives below proves that setFields does not
            // validate again.
            f.validator = [] { return std::optional<QString>(); };
            same.push_back(f);
        }
        s.form->setFields(same);
        QCOMPARE(s.form->errorAt(0), std::optional<QString>(u"*"_s));
        QCOMPARE(s.form->nodeAt(0), node);
        // Going from two configs to one is the change of length that drops the old errors.
        same.pop_back();
        same[0].builder = [](QWidget*, const AppFormFieldBinding&) -> QWidget* { return new AppFormField({}); };
        s.form->setFields(same);
        QCOMPARE(s.form->fieldCount(), 1);
        QVERIFY(!s.form->errorAt(0));
    }

    // The typed text is appended to the initial one: three blanks and "x" give "   x", which is
    // trimmed to "x".
    void renameReturnsTheTrimmedText_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("trimmed, inner blanks kept") << QString() << u"  Ann  Lee "_s << u"Ann  Lee"_s;
        QTest::newRow("unchanged initial text") << u"Work"_s << QString() << u"Work"_s;
        QTest::newRow("blanks first, then a letter") << u"   "_s << u"x"_s << u"x"_s;
    }
    void renameReturnsTheTrimmedText()
    {
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        auto future = showRenameSheet(_w->widget.get(), u"Name"_s, initial, u"Rename"_s);
        QCoreApplication::processEvents();
        auto* edit = _w->find<AppFormField>()->lineEdit();
        // The test did not set the focus; the sheet itself must put it in the field.
        QVERIFY(edit->hasFocus());
        auto* form = _w->find<AppForm>();
        // The sheet is as tall as the form asks.
        QVERIFY(std::abs(form->height() - form->heightForWidth(form->width())) <= 1);
        // Applies to the first and third rows. The refused click must leave the sheet usable, as
        // the same one is used below.
        if (initial.trimmed().isEmpty()) {
            // Blanks alone cannot be submitted.
            form->submitButton()->click();
            QVERIFY(!future.isFinished());
        }
        // Drops any selection and moves to the end, so the keys append to the initial text and do
        // not replace it.
        edit->end(false);
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
        QVERIFY(future.isFinished());
        QCOMPARE(future.result(), std::optional<QString>(result));
    }

    // The empty field lets the form close without the discard question. The missing value sets a
    // dismissal apart from a text.
    void renameDismissedGivesNothing()
    {
        auto future = showRenameSheet(_w->widget.get(), u"Name"_s, QString(), u"New folder"_s);
        QCoreApplication::processEvents();
        _w->find<AppForm>()->closeButton()->click();
        QCoreApplication::processEvents();
        QVERIFY(future.isFinished());
        QVERIFY(!future.result().has_value());
    }

    void renameWithAnAsyncConfirmation()
    {
        // One promise for each confirmation, so back() is always the question asked last. The
        // callback refers to both locals, so they are declared before the sheet opens.
        std::vector<std::shared_ptr<QPromise<bool>>> answers;
        QStringList asked;
        RenameSheetOptions o;
        o.suffixText = u".pdf"_s;
        o.confirm = [&answers, &asked](const QString& text) {
            asked << text;
            answers.push_back(std::make_shared<QPromise<bool>>());
            answers.back()->start();
            return answers.back()->future();
        };
        auto future = showRenameSheet(_w->widget.get(), u"Title"_s, u"report"_s, u"Rename"_s, o);
        QCoreApplication::processEvents();
        auto* field = _w->find<AppFormField>();
        QVERIFY(field->suffixTextView());
        QVERIFY(field->lineEdit()->alignment() & Qt::AlignTrailing);
        auto* form = _w->find<AppForm>();
        form->submitButton()->click();
        QCOMPARE(asked, QStringList{u"report"_s});
        QVERIFY(form->isBusy());
        // A refusal keeps the sheet open with the text and the focus in the field.
        answers.back()->addResult(false);
        answers.back()->finish();
        QCoreApplication::processEvents();
        QVERIFY(!future.isFinished());
        QVERIFY(!form->isBusy());
        QVERIFY(field->lineEdit()->hasFocus());
        QCOMPARE(field->lineEdit()->text(), u"report"_s);
        // An acceptance closes it with the text, without the suffix.
        QTest::keyClicks(field->lineEdit(), u" 2"_s);
        // This submit asks again and appends a new promise, so back() below is no longer the
        // refused one.
        form->submitButton()->click();
        answers.back()->addResult(true);
        answers.back()->finish();
        QCoreApplication::processEvents();
        QVERIFY(future.isFinished());
        QCOMPARE(future.result(), std::optional<QString>(u"report 2"_s));
    }

private:
    std::unique_ptr<KitWindow> _w;
};

// The class is declared in a source file, so moc's output has to be included after it for Q_OBJECT
// to work.
QV_TEST_CLASS(AppFormTest)
#include "app_form_test.moc"
