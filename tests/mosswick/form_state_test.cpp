/*
 * Tests the form logic without any widgets. The Form helper keeps the field texts, builds a
 * validator for each and counts the submits that get through, while its promise holds a submit
 * open until the test finishes it. Tests change the texts, call the state as a user interface
 * would, and watch errors, focus requests and the busy flag. Each submit that gets through has to
 * be finished through pending, or the form stays busy.
 */
#include "base/errors.h"
#include "base/futures.h"
#include "mosswick/src/form_state.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using mosswick::FormState;
using namespace Qt::Literals::StringLiterals;

namespace {

// A form over a list of texts: an empty text is a required field left empty
// ("*"), "bad" an invalid one; the submit stays open until the test finishes it.
struct Form
{
    // The validators and the submit function capture this, so a Form must stay where it was built;
    // after a move they would still point to the old object.
    explicit Form(QStringList initial) : texts(std::move(initial))
    {
        QList<FormState::Validator> validators;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            validators.append(validatorOf(i));
        }
        state = std::make_unique<FormState>(validators, [this]() {
            ++submits;
            // Each submit gets a new promise. Replacing one that is unfinished would destroy it
            // and cancel its future.
            pending = std::make_shared<QPromise<void>>();
            pending->start();
            return pending->future();
        });
    }

    // The text is read when the validator runs, not when it is made, so a test can edit texts and
    // check again. The index must stay within the list.
    FormState::Validator validatorOf(qsizetype i)
    {
        return [this, i]() -> std::optional<QString> {
            if (texts[i].isEmpty()) {
                return u"*"_s;
            }
            return texts[i] == u"bad"_s ? std::optional(u"Not allowed here"_s) : std::nullopt;
        };
    }

    QStringList texts;
    int submits = 0;
    std::shared_ptr<QPromise<void>> pending;
    // Declared last so that it is destroyed first, while the texts and the promise its functions
    // use still exist.
    std::unique_ptr<FormState> state;
};

} // namespace

class FormStateTest : public QObject
{
    Q_OBJECT

private slots:
    void submitChecksEveryFieldAndFocusesTheNextInvalid_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("focused");
        QTest::addColumn<int>("focus"); // -1: nothing focused
        QTest::addColumn<bool>("submitted");
        QTest::newRow("all valid") << QStringList{u"a"_s, u"b"_s} << 0 << -1 << true;
        QTest::newRow("first invalid, none focused") << QStringList{u""_s, u"b"_s, u"bad"_s} << -1 << 0 << false;
        // The search starts at the focused field, which is valid here, and goes on to 2, although
        // field 0 is invalid as well.
        QTest::newRow("after the focused one") << QStringList{u"bad"_s, u"b"_s, u""_s} << 1 << 2 << false;
        // Nothing from field 2 to the end is invalid, so the search continues at 0.
        QTest::newRow("wraps around") << QStringList{u""_s, u"b"_s, u"c"_s} << 2 << 0 << false;
        // The focused field is itself a candidate and wins over the earlier invalid one.
        QTest::newRow("the focused one first") << QStringList{u""_s, u"bad"_s} << 1 << 1 << false;
    }

    void submitChecksEveryFieldAndFocusesTheNextInvalid()
    {
        QFETCH(QStringList, texts);
        QFETCH(int, focused);
        QFETCH(int, focus);
        QFETCH(bool, submitted);
        Form form(texts);
        QSignalSpy focusing(form.state.get(), &FormState::focusRequested);
        (void)form.state->submit(focused);
        QCOMPARE(form.submits, submitted ? 1 : 0);
        QCOMPARE(form.state->isBusy(), submitted);
        // An attempt is counted even when validation stops the submit.
        QCOMPARE(form.state->attempts(), 1);
        QCOMPARE(focusing.size(), focus < 0 ? 0 : 1);
        if (focus >= 0) {
            QCOMPARE(focusing.first().first().toInt(), focus);
            QVERIFY(form.state->errorAt(focus).has_value());
        }
        if (form.pending) {
            form.pending->finish();
        }
    }

    void enterMovesOnFromAValidFieldAndSubmitsAtTheLast()
    {
        Form form({u"a"_s, u""_s, u"c"_s});
        QSignalSpy focusing(form.state.get(), &FormState::focusRequested);
        form.state->fieldSubmitted(0, 0);
        // The next field is checked as it gets the focus.
        QCOMPARE(focusing.size(), 1);
        QCOMPARE(focusing.first().first().toInt(), 1);
        QCOMPARE(form.state->errorAt(1), std::optional<QString>(u"*"_s));
        // Field 1 is still empty, so Enter neither moves the focus nor submits; the count below
        // stays at one.
        form.state->fieldSubmitted(1, 1);
        QCOMPARE(focusing.size(), 1);
        form.texts[1] = u"b"_s;
        // Errors are kept results, not computed on reading, so the changed text counts once the
        // field is checked again.
        form.state->revalidate(1);
        QVERIFY(!form.state->errorAt(1));
        form.state->fieldSubmitted(2, 2);
        QCOMPARE(form.submits, 1);
        form.pending->finish();
    }

    void aBusyFormRefusesASecondSubmitAndClosing()
    {
        Form form({u"a"_s});
        QSignalSpy busy(form.state.get(), &FormState::busyChanged);
        QFuture<void> first = form.state->submit(-1);
        (void)form.state->submit(-1);
        QCOMPARE(form.submits, 1);
        QCOMPARE(form.state->requestClose(), FormState::CloseAnswer::refuse);
        form.pending->finish();
        qvtest::await(first);
        // The busy flag may clear a little after the future finishes, so this waits for it instead
        // of reading it once.
        QTRY_COMPARE_WITH_TIMEOUT(form.state->isBusy(), false, 5000);
        // One signal for becoming busy and one for becoming free; the refused second submit must
        // not add another.
        QCOMPARE(busy.size(), 2);
    }

    void aFailedSubmitEndsTheBusyStateAndPassesTheFailureOn()
    {
        Form form({u"a"_s});
        QFuture<void> submitted = form.state->submit(-1);
        form.pending->setException(std::make_exception_ptr(base::Error(u"offline"_s)));
        form.pending->finish();
        // The failure has to reach the caller's future, and by then the form must be free for
        // another try.
        QCOMPARE(qvtest::failureOf(submitted), u"offline"_s);
        QCOMPARE(form.state->isBusy(), false);
    }

    // The state sees the texts through the validators alone, so the "*" result is what tells it
    // that a field is empty. A form with nothing but such fields may close at once.
    void closingAsksOnlyWhenInputWouldBeLost()
    {
        Form empty({u""_s, u""_s});
        QCOMPARE(empty.state->requestClose(), FormState::CloseAnswer::allow);
        Form typed({u""_s, u"x"_s});
        QVERIFY(typed.state->hasUnsavedInput());
        QCOMPARE(typed.state->requestClose(), FormState::CloseAnswer::askFirst);
        // One question at a time.
        QCOMPARE(typed.state->requestClose(), FormState::CloseAnswer::refuse);
        // Ends the open question. Until then each further request is refused, so that a second
        // question cannot appear over the first.
        typed.state->discardAnswered();
        QCOMPARE(typed.state->requestClose(), FormState::CloseAnswer::askFirst);
    }

    void sameNumberOfFieldsKeepsErrorsAnotherStartsAnew()
    {
        Form form({u""_s, u"b"_s});
        (void)form.state->submit(-1);
        QCOMPARE(form.state->errorAt(0), std::optional<QString>(u"*"_s));
        // The same number of validators counts as the same fields, so the error from the submit
        // stays.
        form.state->setValidators({form.validatorOf(0), form.validatorOf(1)});
        QCOMPARE(form.state->errorAt(0), std::optional<QString>(u"*"_s));
        QSignalSpy errors(form.state.get(), &FormState::errorsChanged);
        // Going from two fields to one drops all errors, since an index may now mean another
        // field, and reports that with a single signal.
        form.state->setValidators({form.validatorOf(1)});
        QCOMPARE(form.state->fieldCount(), 1);
        QVERIFY(!form.state->errorAt(0));
        QCOMPARE(errors.size(), 1);
    }
};

QV_TEST_CLASS(FormStateTest)
#include "form_state_test.moc"
