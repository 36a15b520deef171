// The composer, its format toolbar and link prompt, the formatting help and the
// voice overlay's numbers.
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/composer_format_toolbar.h"
#include "app/ui/composer/markdown_help_screen.h"
#include "app/ui/composer/voice_recording_overlay.h"
#include "app/ui/screen_texts.h"
#include "mosswick/src/standard_sheets.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using app::ComposerKeyOutcome;
using app::KeyPhase;
using mosswick::TextEditValue;

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Puts the toolbar above the composer in one shown window, both working on the composer's
// controller, and turns the callbacks into counters and lists a test can read. The callbacks
// capture this object, so it has to stay in place while the window lives.
struct ComposerWindow : qvtest::ScreenWindow
{
    ComposerWindow()
    {
        app::ChatComposer::Options o;
        o.hint = u"message text"_s;
        o.canSend = true;
        o.onSend = [this] { ++sends; };
        // Returning true tells the composer the key was dealt with. Presses and releases go to
        // separate lists, so a test can show that both phases of a key arrive and in which order.
        o.onKey = [this](QKeyEvent* event) {
            (event->type() == QEvent::KeyPress ? keys : releases) << event->key();
            return true;
        };
        // The composer asks this callback which modifiers are down, so a test can let the keyboard
        // state differ from the modifiers carried by the event.
        o.heldModifiers = [this] { return held; };
        composer = new app::ChatComposer(o);
        app::ComposerFormatToolbar::Options t;
        t.l10n = app::markdownComposerL10n(*texts());
        t.editLabels = {u"Cut"_s, u"Copy"_s, u"Paste"_s, u"Select all"_s};
        t.onHelp = [this] { ++helps; };
        toolbar = new app::ComposerFormatToolbar(composer->controller(), t);
        layout()->addWidget(toolbar);
        layout()->addStretch(1);
        layout()->addWidget(composer);
        composer->field()->setFocus();
        // Focus may arrive only after the event loop has run, hence the polling. It comes last
        // because the tests send keys to a field that is expected to be active.
        QTRY_VERIFY(composer->field()->hasFocus());
    }
    [[nodiscard]] QWidget* field() const { return composer->field(); }
    [[nodiscard]] QAbstractButton* chip(const char* name) const
    {
        return toolbar->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // Sets the held modifiers before the click, so the keyboard state and the event agree. The
    // value stays set after the call, until the next press or a direct assignment to held.
    void press(int key, Qt::KeyboardModifiers modifiers = {})
    {
        held = modifiers;
        QTest::keyClick(field(), Qt::Key(key), modifiers);
    }

    app::ChatComposer* composer = nullptr;
    app::ComposerFormatToolbar* toolbar = nullptr;
    Qt::KeyboardModifiers held;
    int sends = 0;
    int helps = 0;
    QList<int> keys;
    QList<int> releases;
};

// Gives null while no prompt with that field is in the window. Callers therefore poll with it, and
// look the field up afresh instead of keeping a pointer past the prompt's closing.
QLineEdit* promptField(const ComposerWindow& w, const char* name)
{
    return w.widget->findChild<QLineEdit*>(QString::fromLatin1(name));
}

} // namespace

class ComposerTest final : public QObject
{
    Q_OBJECT

private slots:
    // The rows spell out the rule for both Enter keys: a first press sends, or is swallowed while
    // busy, and with Shift, Control or Meta it makes a new line instead. A release of Enter is
    // swallowed too, and other keys are passed on to onKey.
    void enterRule_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<KeyPhase>("phase");
        QTest::addColumn<Qt::KeyboardModifiers>("held");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<ComposerKeyOutcome>("outcome");
        const Qt::KeyboardModifiers none;
        QTest::newRow("enter") << int(Qt::Key_Return) << KeyPhase::down << none << false << ComposerKeyOutcome::send;
        QTest::newRow("numpad enter") << int(Qt::Key_Enter) << KeyPhase::down << none << false
                                      << ComposerKeyOutcome::send;
        QTest::newRow("enter while busy")
            << int(Qt::Key_Return) << KeyPhase::down << none << true << ComposerKeyOutcome::consumed;
        // Alt is not one of the newline modifiers, so it leaves the outcome at send.
        QTest::newRow("alt enter sends") << int(Qt::Key_Return) << KeyPhase::down
                                         << Qt::KeyboardModifiers(Qt::AltModifier) << false << ComposerKeyOutcome::send;
        QTest::newRow("shift enter") << int(Qt::Key_Return) << KeyPhase::down
                                     << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                     << ComposerKeyOutcome::newline;
        // Busy blocks sending only: a new line can still be typed while a send is under way.
        QTest::newRow("control numpad enter while busy")
            << int(Qt::Key_Enter) << KeyPhase::down << Qt::KeyboardModifiers(Qt::ControlModifier) << true
            << ComposerKeyOutcome::newline;
        QTest::newRow("meta enter") << int(Qt::Key_Return) << KeyPhase::down << Qt::KeyboardModifiers(Qt::MetaModifier)
                                    << false << ComposerKeyOutcome::newline;
        // Auto-repeat is swallowed, so holding Shift+Enter gives one new line and not a run of
        // them.
        QTest::newRow("shift enter repeat")
            << int(Qt::Key_Return) << KeyPhase::repeat << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
            << ComposerKeyOutcome::consumed;
        QTest::newRow("enter up") << int(Qt::Key_Enter) << KeyPhase::up << none << false
                                  << ComposerKeyOutcome::consumed;
        QTest::newRow("escape") << int(Qt::Key_Escape) << KeyPhase::down << none << false
                                << ComposerKeyOutcome::toOnKey;
        // Neither the release phase nor the busy flag keeps a key other than Enter from reaching
        // onKey.
        QTest::newRow("tab up") << int(Qt::Key_Tab) << KeyPhase::up << none << true << ComposerKeyOutcome::toOnKey;
    }
    void enterRule()
    {
        QFETCH(int, key);
        QFETCH(KeyPhase, phase);
        QFETCH(Qt::KeyboardModifiers, held);
        QFETCH(bool, busy);
        QFETCH(ComposerKeyOutcome, outcome);
        QCOMPARE(app::composerKeyOutcome(key, phase, held, busy), outcome);
    }

    void newlineReplacesTheSelection()
    {
        // The selection runs backwards, from 4 to 1. Its characters "bcd" give way to one line
        // break, which leaves "a\ne" with the caret at 2, just behind the break.
        QCOMPARE(app::withNewline({u"abcde"_s, 4, 1}), (TextEditValue{u"a\ne"_s, 2, 2}));
        // Offsets of -1 mean there is no caret yet, so the break goes to the end and the caret
        // follows it to 3.
        QCOMPARE(app::withNewline({u"ab"_s, -1, -1}), (TextEditValue{u"ab\n"_s, 3, 3}));
    }

    // Sends real key events through one window. The steps build on each other: text and send count
    // carry over from one to the next.
    void keysInTheField()
    {
        ComposerWindow w;
        w.press(Qt::Key_Return);
        QCOMPARE(w.sends, 1);
        // Enter on an empty field still calls onSend, and the key leaves no line break behind in
        // the text.
        QCOMPARE(w.composer->controller().text(), QString());

        w.composer->controller().setValue({u"abcde"_s, 1, 4});
        w.press(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(w.composer->controller().value(), (TextEditValue{u"a\ne"_s, 2, 2}));
        QCOMPARE(w.sends, 1);

        // The event says Shift, the keyboard no longer holds it: the keyboard decides.
        w.held = {};
        QTest::keyClick(w.field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(w.sends, 2);

        // Options are replaced as a whole, so the current ones are copied, changed and set again.
        // This keeps the callbacks that the window installed.
        auto o = w.composer->options();
        o.busy = true;
        w.composer->setOptions(o);
        w.press(Qt::Key_Return);
        QCOMPARE(w.sends, 2);
        // While busy, Enter is swallowed completely: the count stays at 2 and the text gains no
        // second line break.
        QCOMPARE(w.composer->controller().text(), u"a\ne"_s);

        // For a click with a modifier QTest also sends the modifier as a key of its own, so the
        // steps above may have left entries in the lists.
        w.keys.clear();
        w.releases.clear();
        // Tab, Up and Left have a meaning of their own in a text field, yet they are offered to
        // onKey as well. Each has to show up once in either list, in the order pressed.
        const QList<int> keys{Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Up, Qt::Key_Left};
        for (int key : keys) {
            w.press(key);
        }
        QCOMPARE(w.keys, keys);
        QCOMPARE(w.releases, keys);
    }

    void aSelectedRangeHasNoContextMenu()
    {
        ComposerWindow w;
        w.composer->controller().setValue({u"abc"_s, 0, 3});
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.field()->mapToGlobal(QPoint(5, 5)));
        // The field is a scroll area, which receives its mouse and menu events on the viewport, so
        // the event is sent there.
        QApplication::sendEvent(w.composer->field()->viewport(), &event);
        // Accepting the event matters as much as showing no popup: an ignored one would be offered
        // to the parent widgets, which could open a menu of their own.
        QVERIFY(event.isAccepted());
        QVERIFY(!QApplication::activePopupWidget());
    }

    void theInputStopsGrowingAt200()
    {
        ComposerWindow w;
        QCOMPARE(w.composer->inputAreaHeight(), app::ChatComposer::kMinInputHeight);
        // Forty line breaks need far more room than the maximum. The height follows the text only
        // after a layout pass, hence the polling on the next line.
        w.composer->controller().setValue({u"line\n"_s.repeated(40), -1, -1});
        QTRY_COMPARE(w.composer->inputAreaHeight(), app::ChatComposer::kMaxInputHeight);
        QCOMPARE(w.composer->field()->height(), app::ChatComposer::kMaxInputHeight);
    }

    // The circle sends like Enter does and is just as dead while busy. An action button takes over
    // its slot, after which sendCircle() gives null, so callers must not keep the old pointer.
    void sendCircleAndActionSlot()
    {
        ComposerWindow w;
        QVERIFY(w.composer->sendCircle());
        QTest::mouseClick(w.composer->sendCircle(), Qt::LeftButton);
        QCOMPARE(w.sends, 1);
        auto o = w.composer->options();
        o.busy = true;
        w.composer->setOptions(o);
        QTest::mouseClick(w.composer->sendCircle(), Qt::LeftButton);
        QCOMPARE(w.sends, 1);
        w.composer->setActionButton(new QWidget);
        QVERIFY(!w.composer->sendCircle());
    }

    // A click on a chip must not pull the focus out of the field, or the selection it is to format
    // could be lost. Qt::NoFocus on the chip prevents that.
    void aChipKeepsFocusAndSelection()
    {
        ComposerWindow w;
        w.composer->controller().setValue({u"hello"_s, 0, 5});
        QTest::mouseClick(w.chip("format_bold"), Qt::LeftButton);
        // Two marks, five letters and two marks make nine characters, so the caret at 9 stands
        // behind the closing marks.
        QCOMPARE(w.composer->controller().value(), (TextEditValue{u"**hello**"_s, 9, 9}));
        QVERIFY(w.field()->hasFocus());
        QCOMPARE(w.chip("format_bold")->focusPolicy(), Qt::NoFocus);
    }

    // The toolbar still cuts the range 0 to 3 after the selection itself has collapsed: "abc" goes
    // to the clipboard and " def" stays, with its leading space.
    void cutActsOnTheRememberedRange()
    {
        ComposerWindow w;
        w.composer->controller().setValue({u"abc def"_s, 0, 3});
        // A click in the field collapses the selection to a caret.
        QTest::mouseClick(w.composer->field()->viewport(), Qt::LeftButton, {}, QPoint(200, 10));
        QVERIFY(!w.composer->controller().value().hasRange());
        QTest::mouseClick(w.chip("format_cut"), Qt::LeftButton);
        QCOMPARE(w.composer->controller().text(), u" def"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"abc"_s);
    }

    // Counterpart to the test above: here the field only ever had a caret, so there is no earlier
    // range to fall back on and the text stays whole.
    void cutWithNothingSelectedDoesNothing()
    {
        ComposerWindow w;
        w.composer->controller().setValue({u"abc"_s, 1, 1});
        QTest::mouseClick(w.chip("format_cut"), Qt::LeftButton);
        QCOMPARE(w.composer->controller().text(), u"abc"_s);
    }

    // The range 3 to 7 covers "site", which the prompt offers as the label. Submitting replaces
    // that range with the finished link and leaves "my " before it untouched.
    void theLinkPromptInsertsALink()
    {
        ComposerWindow w;
        w.composer->controller().setValue({u"my site"_s, 3, 7});
        QTest::mouseClick(w.chip("format_link"), Qt::LeftButton);
        QTRY_VERIFY(promptField(w, "link_url"));
        QCOMPARE(promptField(w, "link_label")->text(), u"site"_s);
        QLineEdit* url = promptField(w, "link_url");
        // With the label already filled in, the address is what is left to type, so that field has
        // to get the focus by itself.
        QTRY_VERIFY(url->hasFocus());
        QTest::keyClicks(url, u"a.b"_s);
        QTest::keyClick(url, Qt::Key_Return);
        QTRY_COMPARE(w.composer->controller().text(), u"my [site](a.b)"_s);
        QTRY_VERIFY(!promptField(w, "link_url"));
    }

    // Checks the rule first on a state object of its own, then through the open prompt. The two
    // are separate: what the object is told has no effect on the prompt.
    void theLinkPromptMarksABadAddress()
    {
        ComposerWindow w;
        QTest::mouseClick(w.chip("format_link"), Qt::LeftButton);
        QTRY_VERIFY(promptField(w, "link_url"));
        QLineEdit* url = promptField(w, "link_url");
        const auto l10n = app::markdownComposerL10n(*w.texts());
        app::LinkPromptState state(l10n.linkUrlInvalid);
        QVERIFY(!state.submit({}, u"  "_s));
        // A present but empty error differs from no error at all: blank input is refused and
        // marked, only without a message.
        QCOMPARE(state.error(), std::optional<QString>(QString()));
        QVERIFY(!state.submit({}, u"not a link"_s));
        QCOMPARE(state.error(), std::optional<QString>(l10n.linkUrlInvalid));
        // Editing the address withdraws the mark at once, without waiting for the next submit.
        state.urlChanged();
        QVERIFY(!state.error());

        QTest::keyClicks(url, u"not a link"_s);
        QTest::keyClick(url, Qt::Key_Return);
        // A refused address leaves the prompt open for correction and puts nothing into the
        // composer.
        QTRY_VERIFY(promptField(w, "link_url"));
        QCOMPARE(w.composer->controller().text(), QString());
    }

    void helpListsEveryExample()
    {
        qvtest::ScreenWindow w;
        const auto l10n = app::markdownComposerL10n(*w.texts());
        QStringList titles;
        for (const app::FormatExample& example : app::formatExamples(l10n)) {
            titles << example.title;
        }
        // The order counts as well as the titles, since the help shows the examples as a list. The
        // index 11 and the count 14 below depend on this list and have to change with it.
        QCOMPARE(titles, (QStringList{u"Bold"_s, u"Italic"_s, u"Underline"_s, u"Strikethrough"_s, u"Monospace"_s,
                                      u"Code block"_s, u"Quote"_s, u"Link"_s, u"Heading"_s, u"Bulleted list"_s,
                                      u"Numbered list"_s, u"Checklist"_s, u"Divider"_s, u"Table"_s}));
        QCOMPARE(app::formatExamples(l10n).first().source, u"**Bold**"_s);
        QCOMPARE(app::formatExamples(l10n).at(11).source, u"- [ ] to do\n- [x] done"_s);

        app::showMarkdownHelp(w.widget.get());
        QTRY_VERIFY(w.find<app::MarkdownHelpScreen>());
        QTRY_COMPARE(w.find<app::MarkdownHelpScreen>()->findChildren<QWidget*>(u"help_example"_s).size(), 14);
    }

    // Fractions of a second are cut off, not rounded, and minutes run on past 59 with no hours
    // part: 3,665,000 ms are 3,665 s, which is 61 times 60 plus 5, so "61:05".
    void recordingTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"00:00"_s;
        QTest::newRow("59.9 s") << qint64(59'900) << u"00:59"_s;
        QTest::newRow("an hour") << qint64(3'600'000) << u"60:00"_s;
        QTest::newRow("61 min 5 s") << qint64(3'665'000) << u"61:05"_s;
    }
    void recordingTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(app::formatRecordingTime(std::chrono::milliseconds(ms)), text);
    }

    // Checks the overlay's plain number functions at both ends of the slide, 0 at rest and 1 fully
    // slid, where a jump would show. On the way the pill grows from 44 to 160 and takes the cancel
    // colour, and its label replaces the hint.
    void theSlideAndTheLock()
    {
        const QColor primary(0xFF326AFB);
        QCOMPARE(app::micPillWidth(app::micSlideBlend(0, 0)), 44.0);
        QCOMPARE(app::micPillColor(primary, 0), primary);
        QCOMPARE(app::slideHintOpacity(0), 1.0);
        // At 0.45 the label is still fully transparent; it starts to appear later than that.
        QCOMPARE(app::micLabelOpacity(0.45), 0.0);
        QCOMPARE(app::micPillWidth(1), 160.0);
        QCOMPARE(app::micPillColor(primary, 1), QColor(0xFFFF3B30));
        QCOMPARE(app::micLabelOpacity(1), 1.0);
        QCOMPARE(app::slideHintOpacity(1), 0.0);
        QCOMPARE(app::slideHintShift(1), -60.0);
        // With the third argument at zero there are no rings to draw, so the list is empty instead
        // of holding invisible ones.
        QVERIFY(app::pulseRings(0.3, 0.5, 1 - 1.0, 22, 300).isEmpty());
        // The exit's shrink takes the slide back to rest.
        QCOMPARE(app::micPillWidth(app::micSlideBlend(1, 1)), 44.0);
        // The lock needs the full distance: 0.99 is still open.
        QVERIFY(!app::lockClosed(0.99));
        QVERIFY(app::lockClosed(1));
        // Qt's y axis points down, so a top that is smaller by 48 means the button has moved up.
        QCOMPARE(app::lockButtonTop(0) - app::lockButtonTop(1), 48.0);
    }

    void waveformBars()
    {
        QVERIFY(app::waveformBars({}, 100, 28).isEmpty());
        // A bar takes 5 units of width, so 100 units hold 20 bars however many levels are given.
        QCOMPARE(app::waveformBars(QList<double>(50, 0.5), 100, 28).size(), 20);
        const QList<QLineF> three = app::waveformBars({0.0, 0.5, 1.0}, 100, 28);
        QCOMPARE(three.size(), 3);
        // Bars are aligned to the right edge: the last one stands 1.5 into the last 5 units, at
        // 96.5, even when three levels leave the left side free.
        QCOMPARE(three.last().x1(), 100 - 5 + 1.5);
        // Levels outside 0 to 1 must not draw outside the area: -2 gives a bar of length 3 and 7
        // gives one of 24, both within the height of 28.
        const QList<QLineF> clamped = app::waveformBars({-2.0, 7.0}, 100, 28);
        QCOMPARE(clamped.first().length(), 3.0);
        QCOMPARE(clamped.last().length(), 24.0);
    }

    // Each push is signalled, but only the newest levels are kept. Of 1100 pushes the first 76
    // drop out, so the oldest level left is the one pushed as 76 / 1100.
    void levelsKeepTheLast1024()
    {
        app::VoiceLevelSource source;
        QSignalSpy heard(&source, &app::VoiceLevelSource::level);
        for (int i = 0; i < 1100; ++i) {
            source.push(i / 1100.0);
        }
        QCOMPARE(heard.size(), 1100);
        QCOMPARE(source.levels().size(), app::VoiceLevelSource::kMaxLevels);
        QCOMPARE(source.levels().first(), 76 / 1100.0);
    }
};

QV_TEST_CLASS(ComposerTest)
#include "composer_test.moc"
