/*
 * Walks through the onboarding screens in a real window on top of the application's services:
 * welcome, new phrase, its verification, import, key derivation and PIN. The fixture pushes a
 * screen on the root navigator, and the tests then press named widgets and look at the top page,
 * the screen's state, the clipboard and the recorded launches. Page changes and much of the
 * clipboard wiping finish through the event loop, so they are awaited with a time limit. The
 * clipboard is shared by the whole process, and tests put their own content there before they
 * expect it to be emptied.
 */
#include "app/services/identity_service.h"
#include "app/services/pin_guard.h"
#include "app/ui/onboarding/derive_keys_sheet.h"
#include "app/ui/onboarding/pin_setup_screen.h"
#include "app/ui/onboarding/seed_create_screen.h"
#include "app/ui/onboarding/seed_import_screen.h"
#include "app/ui/onboarding/welcome_screen.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "hollin/src/bip39.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Legal, winner and thank each occur twice, so a word alone does not tell its position; the
// verification test looks the word up by index.
const QStringList kPhrase = {u"legal"_s, u"winner"_s, u"thank"_s, u"year"_s,   u"wave"_s,  u"sausage"_s,
                             u"worth"_s, u"useful"_s, u"legal"_s, u"winner"_s, u"thank"_s, u"yellow"_s};

// A device with biometrics that answers the question as the test says.
class BiometricDevice final : public app::LocalAuthentication
{
public:
    // Answers both the support and the biometrics query, so the two cannot disagree.
    bool available = true;
    // Succeeds in every case. Whether the user agrees to biometrics is decided by the separate
    // callback that the PIN test passes in.
    QFuture<bool> authenticate(const QString&, const std::optional<QString>&) override
    {
        return QtFuture::makeReadyFuture(true);
    }
    QFuture<void> stopAuthentication() override { return QtFuture::makeReadyFuture(); }
    QFuture<bool> isDeviceSupported() override { return QtFuture::makeReadyFuture(available); }
    QFuture<bool> canCheckBiometrics() override { return QtFuture::makeReadyFuture(available); }
};

struct Onboarding : qvtest::ScreenWindow
{
    qvtest::ApplicationFixture f{true, false};

    // The window belongs to the base class and would outlive the application fixture, which is a
    // member here. Resetting it first destroys the screens while the services they use still
    // exist.
    ~Onboarding() { widget.reset(); }

    [[nodiscard]] app::OnboardingServices services() const { return f.s().onboardingServices(); }

    // Waits until the page is visible, because focus and mouse events need a shown widget. The
    // result of the wait is ignored, so a screen that never appears fails at the test's own
    // checks.
    template <class Screen> Screen* open(Screen* screen)
    {
        root().push(new mosswick::PageRoute(screen));
        (void)QTest::qWaitFor([screen]() { return screen->isVisible(); }, 5000);
        return screen;
    }
    // Gives the first match in the whole window, or null. Several tests wait on that null to learn
    // whether a part of a sheet has been built yet.
    template <class T> T* named(const QString& name) const { return widget->findChild<T*>(name); }
    // The cast is unchecked, so the widget must exist and be a KitButton. The click goes to the
    // inner body, which is the actual button.
    static void press(QWidget* kitButton) { static_cast<mosswick::KitButton*>(kitButton)->body()->click(); }
    // Null while something other than a page route is on top, such as a sheet.
    [[nodiscard]] QWidget* topPage() const
    {
        auto* page = qobject_cast<mosswick::PageRoute*>(top());
        return page ? page->page() : nullptr;
    }
};

QClipboard& clipboard()
{
    return *QGuiApplication::clipboard();
}

} // namespace

class OnboardingScreensTest final : public QObject
{
    Q_OBJECT

private slots:
    void theWelcomeLinksItsPagesAndLeadsOn()
    {
        Onboarding w;
        auto* welcome = w.open(new app::WelcomeScreen(w.services()));
        const auto texts = w.texts();
        QAbstractButton* terms = nullptr;
        // The link is found by its translated label, so the test does not depend on the order of
        // the links.
        for (QAbstractButton* link : welcome->agreement()->links()) {
            if (link->accessibleName() == texts->termsOfUse()) {
                terms = link;
            }
        }
        QVERIFY(terms);
        // The click below aims at the centre of the link, which means something only once the
        // layout has given it a size.
        QVERIFY(!terms->geometry().isEmpty());
        QTest::mouseClick(terms, Qt::LeftButton, {}, terms->rect().center());
        // The fixture records the address in a list, so the test can compare it.
        QCOMPARE(w.launched, QStringList{app::productSiteUrl(u"/terms")});

        w.press(w.named<QWidget>(u"createNewKey"_s));
        QTRY_COMPARE_WITH_TIMEOUT(w.topPage()->objectName(), u"SeedCreateScreen"_s, 5000);
    }

    // Copy, acknowledge, next: the clipboard is wiped at once and the same phrase
    // is asked back; going back shows it again, and leaving the screen wipes.
    void theNewPhraseIsCopiedWipedAndAskedBack()
    {
        Onboarding w;
        auto* create = w.open(new app::SeedCreateScreen(w.services()));
        // The phrase is created anew for the screen, so the expected text is computed from its
        // state.
        const QString numbered = hollin::bip39::numberedMnemonic(app::phraseWords(create->state().phrase()));
        auto* next = w.named<mosswick::KitButton>(u"seedCreateNext"_s);
        QVERIFY(!next->isEnabled());

        w.press(w.named<QWidget>(u"copySeed"_s));
        QCOMPARE(clipboard().text(), numbered);
        // This format asks clipboard managers that know it to treat the content as a secret and
        // leave it out of their history.
        QCOMPARE(clipboard().mimeData()->data(u"x-kde-passwordManagerHint"_s), "secret"_ba);
        w.named<QAbstractButton>(u"seedAcknowledge"_s)->click();
        QVERIFY(next->isEnabled());
        w.press(next);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<app::SeedVerifyScreen*>(w.topPage()), 5000);
        // Compared without waiting: by the time the verification is on top, the clipboard must
        // already be empty.
        QCOMPARE(clipboard().text(), QString());
        auto* verify = qobject_cast<app::SeedVerifyScreen*>(w.topPage());
        // The verification has to ask for the phrase just shown and not for a new one.
        QVERIFY(verify->state().phrase() == create->state().phrase());

        w.root().pop();
        QTRY_COMPARE_WITH_TIMEOUT(w.topPage(), static_cast<QWidget*>(create), 5000);
        // Copied a second time so that leaving the screen has something to wipe. The first copy
        // went when the verification opened.
        w.press(w.named<QWidget>(u"copySeed"_s));
        QCOMPARE(clipboard().text(), numbered);
        w.root().pop();
        QTRY_COMPARE_WITH_TIMEOUT(clipboard().text(), QString(), 5000);
    }

    void theVerificationMarksWhatIsMissingOrWrong()
    {
        Onboarding w;
        auto* verify = w.open(new app::SeedVerifyScreen(w.services(), app::phraseBytes(kPhrase)));
        const auto texts = w.texts();
        auto frames = verify->findChildren<mosswick::FormFieldFrame*>();
        // Two words are asked for. The frames are expected in the order of the answer fields, so
        // index 0 and 1 mean the same in both.
        QCOMPARE(frames.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(verify->answerField(0)->hasFocus(), 5000);

        // First empty, second wrong: the marker only, the message, the focus on the first.
        verify->answerField(1)->setText(u"nothing"_s);
        // Field 0 was left empty, so both kinds of mistake are present in a single submit.
        w.press(w.named<QWidget>(u"seedVerifyAction"_s));
        QCOMPARE(verify->state().mark(0), app::AnswerMark::missing);
        QCOMPARE(frames[0]->errorText(), std::optional<QString>(u"*"_s));
        // The star alone marks an empty field, so no line is shown below it. The wrong word gets
        // its message as text.
        QVERIFY(!frames[0]->belowLine()->isVisible());
        QCOMPARE(frames[1]->errorText(), std::optional<QString>(texts->seedVerifyWrongWord()));
        QTRY_VERIFY_WITH_TIMEOUT(verify->answerField(0)->hasFocus(), 5000);

        // Typing takes the mark away; a right first word sends the focus to the wrong second.
        const QString first = kPhrase.at(verify->state().position(0));
        // Surrounding blanks and capitals must not matter: for the position of "legal" this types
        // "  LEGAL " and it still counts as right.
        QTest::keyClicks(verify->answerField(0), u"  "_s + first.toUpper() + u" "_s);
        QCOMPARE(frames[0]->errorText(), std::nullopt);
        // The second field still holds "nothing", so this submit leaves exactly one mistake and
        // the focus must skip the correct field.
        w.press(w.named<QWidget>(u"seedVerifyAction"_s));
        QCOMPARE(verify->state().mark(0), app::AnswerMark::none);
        QCOMPARE(verify->state().mark(1), app::AnswerMark::wrong);
        QTRY_VERIFY_WITH_TIMEOUT(verify->answerField(1)->hasFocus(), 5000);
    }

    void everyPasteEmptiesTheClipboard_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("expected");
        // The button tidies what it inserts: numbers and line breaks go and "Legal" becomes lower
        // case. The shortcut and the menu insert the text as it was copied.
        QTest::newRow("button") << u"button"_s << u"legal winner"_s;
        QTest::newRow("shortcut") << u"shortcut"_s << u"1. Legal\n2. winner"_s;
        QTest::newRow("context menu") << u"menu"_s << u"1. Legal\n2. winner"_s;
    }
    void everyPasteEmptiesTheClipboard()
    {
        QFETCH(QString, way);
        QFETCH(QString, expected);
        Onboarding w;
        auto* import = w.open(new app::SeedImportScreen(w.services()));
        app::detail::PasteAndWipeEdit* field = import->phraseField();
        clipboard().setText(u"1. Legal\n2. winner"_s);
        if (way == u"button") {
            mosswick::AppIconButton* paste = nullptr;
            // The button is found by its accessible name; the check after the loop stops the test
            // if none matched.
            for (auto* button : w.widget->findChildren<mosswick::AppIconButton*>()) {
                if (button->accessibleName() == w.texts()->pasteFromClipboard()) {
                    paste = button;
                }
            }
            QVERIFY(paste);
            paste->click();
        } else if (way == u"shortcut") {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        } else {
            // Sent to the viewport, which is the widget that receives mouse and menu events in a
            // scrolling text field. The local point is therefore given in its coordinates.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    field->viewport()->mapToGlobal(QPoint(5, 5)));
            QCoreApplication::sendEvent(field->viewport(), &event);
            QMenu* menu = nullptr;
            // The assignment sits inside the condition, so the pointer used below is the very
            // popup that ended the wait.
            QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr, 5000);
            // Qt gives the standard paste action this object name, which stays the same in every
            // language. It is enabled only while there is something to paste.
            auto* action = menu->findChild<QAction*>(u"edit-paste"_s);
            QVERIFY(action && action->isEnabled());
            action->trigger();
            // Triggering an action from code does not close its popup, which would otherwise stay
            // active.
            menu->close();
        }
        QCOMPARE(field->toPlainText(), expected);
        // The text is there at once, but the wipe may come later and is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(clipboard().text(), QString(), 5000);
    }

    // A scanned code goes in as it is; the submit names the problem, and typing takes it away.
    void theImportTakesAScanAndNamesTheProblem()
    {
        Onboarding w;
        app::OnboardingServices services = w.services();
        QStringList titles;
        // Replaced before the screen is built, so that the services it receives already hold this
        // scanner. The answer is ready at once and needs no camera.
        services.scanQr = [&titles](QWidget*, const QString& title) {
            titles << title;
            return QtFuture::makeReadyFuture(std::optional<QString>(u"Legal, winner thank"_s));
        };
        auto* import = w.open(new app::SeedImportScreen(services));
        qvtest::await(import->scan());
        QCOMPARE(titles, QStringList{w.texts()->scanSeedTitle()});
        // Unlike the paste button, a scan keeps capitals and the comma.
        QCOMPARE(import->phraseField()->toPlainText(), u"Legal, winner thank"_s);

        w.press(w.named<QWidget>(u"seedImportNext"_s));
        // The scanned text counts as three words in spite of the comma, and the message names that
        // number.
        QCOMPARE(import->errorText(), std::optional<QString>(w.texts()->seedNeed12Words(3)));
        QTest::keyClicks(import->phraseField(), u" x"_s);
        QCOMPARE(import->errorText(), std::nullopt);
    }

    // The sheet holds while it works (Escape, a press outside, the drag lock); a
    // storage failure and any other are told apart; the details copy, the report,
    // a retry that succeeds; a close after a failure answers false.
    void theDerivationSheetHoldsAndRecovers()
    {
        Onboarding w;
        auto* page = w.open(new QWidget);
        // Each attempt adds a promise that the test finishes or fails by hand. The size of the
        // list therefore also tells how many attempts have started.
        QList<std::shared_ptr<QPromise<void>>> runs;
        app::DeriveKeysState::Create create = [&runs](const base::SecretBytes& phrase) {
            // A wrong phrase fails at once without adding a run, so the waits for the run count
            // would also reveal a phrase damaged on its way through the sheet.
            if (app::phraseWords(phrase) != kPhrase) {
                return QtFuture::makeExceptionalFuture(std::make_exception_ptr(base::Error(u"not my phrase"_s)));
            }
            runs << std::make_shared<QPromise<void>>();
            runs.last()->start();
            return runs.last()->future();
        };
        // Without a title of its own the sheet uses the one for restoring keys; the second sheet
        // below passes one.
        QFuture<bool> stored = app::detail::showDeriveKeysSheet(page, app::phraseBytes(kPhrase), create, std::nullopt);
        // Waits for the run as well as the widget, since the steps below use runs.last(), which
        // needs a non-empty list.
        QTRY_VERIFY_WITH_TIMEOUT(w.named<QWidget>(u"deriveKeysWorking"_s) && runs.size() == 1, 5000);
        const auto texts = w.texts();
        QCOMPARE(w.named<mosswick::TextView>(u"deriveKeysTitle"_s)->text(), texts->restoringKeys());
        mosswick::Route* sheet = w.top();

        // Escape is turned down as long as the attempt runs. The press near the window's corner
        // must have no effect either, so the same route is still on top afterwards.
        QVERIFY(!mosswick::handleRootEscape(w.widget.get()));
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(mosswick::SheetDragLockScope::maybeOf(w.named<QWidget>(u"deriveKeysWorking"_s))->isHeld());
        QCOMPARE(w.top(), sheet);

        // The outer type marks a storage failure and the inner error carries the message. Its &, ?
        // and line break are characters that would break a mail link if they were not encoded.
        runs.last()->setException(
            std::make_exception_ptr(app::KeyStoreWriteException(std::make_exception_ptr(base::Error(u"a&b?c\nd"_s)))));
        runs.last()->finish();
        QTRY_VERIFY_WITH_TIMEOUT(w.named<mosswick::TextView>(u"deriveKeysError"_s), 5000);
        QCOMPARE(w.named<mosswick::TextView>(u"deriveKeysError"_s)->text(), texts->keysStoreErrorRetry());
        w.named<QAbstractButton>(u"technicalDetails"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.named<QAbstractButton>(u"copyDetails"_s), 5000);
        w.named<QAbstractButton>(u"copyDetails"_s)->click();
        // The details are the inner message, a blank line and the type of the outer exception.
        QCOMPARE(clipboard().text(), u"a&b?c\nd\n\napp::KeyStoreWriteException"_s);
        w.named<QAbstractButton>(u"contactSupport"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.launched.size(), 1, 5000);
        const QString mail = w.launched.first();
        // The same details as above in percent encoding: & becomes %26, ? becomes %3F, a line
        // break %0A and each colon %3A.
        QVERIFY2(mail.contains(u"a%26b%3Fc%0Ad%0A%0Aapp%3A%3AKeyStoreWriteException"_s), qPrintable(mail));
        // The report leaves the device, so no word of the phrase may be in it.
        for (const QString& word : kPhrase) {
            QVERIFY(!mail.contains(word));
        }

        w.press(w.named<QWidget>(u"retry"_s));
        QTRY_COMPARE_WITH_TIMEOUT(runs.size(), 2, 5000);
        // A retry holds the sheet again, just as the first attempt did.
        QVERIFY(!mosswick::handleRootEscape(w.widget.get()));
        // Finishing without an exception is success: the sheet closes by itself and its future
        // answers true.
        runs.last()->finish();
        QTRY_VERIFY_WITH_TIMEOUT(stored.isFinished(), 5000);
        QCOMPARE(stored.result(), true);

        QFuture<bool> closed = app::detail::showDeriveKeysSheet(page, app::phraseBytes(kPhrase), create, u"Decoy"_s);
        QTRY_COMPARE_WITH_TIMEOUT(runs.size(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.named<mosswick::TextView>(u"deriveKeysTitle"_s)->text(), u"Decoy"_s, 5000);
        // An exception of another type gets the general message for key creation and not the one
        // about storage.
        runs.last()->setException(std::make_exception_ptr(std::runtime_error("disk full")));
        runs.last()->finish();
        QTRY_VERIFY_WITH_TIMEOUT(w.named<mosswick::TextView>(u"deriveKeysError"_s), 5000);
        QCOMPARE(w.named<mosswick::TextView>(u"deriveKeysError"_s)->text(), texts->keysCreateError());
        // Once the attempt has failed nothing is running, so Escape is accepted and the caller
        // gets false.
        QVERIFY(mosswick::handleRootEscape(w.widget.get()));
        QTRY_VERIFY_WITH_TIMEOUT(closed.isFinished(), 5000);
        QCOMPARE(closed.result(), false);
    }

    void thePinIsChosenRepeatedAndStored_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("expected");
        // Biometrics end up on only if the device offers them and the user agrees; each of the
        // other two rows takes away one of the conditions.
        QTest::newRow("no biometrics") << false << true << false;
        QTest::newRow("confirmed") << true << true << true;
        QTest::newRow("refused") << true << false << false;
    }
    void thePinIsChosenRepeatedAndStored()
    {
        QFETCH(bool, available);
        QFETCH(bool, confirm);
        QFETCH(bool, expected);
        qvtest::ApplicationFixture f(true, false);
        app::ApplicationServices& s = f.s();
        // Starts at the opposite of the expected value, so the check at the end passes only if the
        // setup really writes the flag, in the "off" cases too.
        s.flags().setBiometricsEnabled(!expected);
        BiometricDevice device;
        device.available = available;
        int asked = 0;
        // The last entry is the question to the user. It is counted, because a device without
        // biometrics must not ask it at all.
        app::PinSetupState state({s.pinVerifier(), s.secureStore(), device, [&asked, confirm]() {
                                      ++asked;
                                      return QtFuture::makeReadyFuture(confirm);
                                  }});
        state.start();
        // Availability is found out asynchronously after start. Waiting for it keeps the PIN entry
        // below from running ahead of the answer.
        QTRY_COMPARE_WITH_TIMEOUT(state.biometricsAvailable(), available, 5000);
        QSignalSpy finished(&state, &app::PinSetupState::finished);

        state.setPinLength(6);
        // True means the entry was accepted, here as the first of two; nothing is stored yet.
        QVERIFY(qvtest::await(state.pinCompleted(base::SecretBytes(QByteArrayView("123456")))));
        QVERIFY(state.repeating());
        // Ignored while the repeat is due, so the length stays 6: a repeat of another length could
        // never match.
        state.setPinLength(4);
        QCOMPARE(state.pinLength(), 6);
        // A different repeat starts over, the length choice included.
        QVERIFY(!qvtest::await(state.pinCompleted(base::SecretBytes(QByteArrayView("123457")))));
        QVERIFY(!state.repeating());
        state.setPinLength(4);
        QCOMPARE(state.pinLength(), 4);
        // Neither the first entry nor the failed repeat may leave a PIN behind.
        QVERIFY(!qvtest::await(s.pinVerifier().hasPin()));

        QVERIFY(qvtest::await(state.pinCompleted(base::SecretBytes(QByteArrayView("1234")))));
        QVERIFY(qvtest::await(state.pinCompleted(base::SecretBytes(QByteArrayView("1234")))));
        // One signal for the whole run shows that the failed round did not report completion.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(asked, available ? 1 : 0);
        QCOMPARE(s.flags().biometricsEnabled(), expected);
        // Checked through the verifier, so it is the second choice, 1234, that was stored and not
        // the abandoned six digits.
        QVERIFY(qvtest::await(s.pinVerifier().verifyPin(base::SecretBytes(QByteArrayView("1234")))));
        QCOMPARE(qvtest::await(s.pinVerifier().pinLength()), 4);
    }

    void thePinSetUpGoesOn_data()
    {
        QTest::addColumn<bool>("fromRestore");
        QTest::addColumn<QString>("next");
        QTest::newRow("new profile") << false << u"SecuritySetupScreen"_s;
        // A restored profile skips the security page and goes straight to the shell.
        QTest::newRow("restored") << true << u"MainShell"_s;
    }
    void thePinSetUpGoesOn()
    {
        QFETCH(bool, fromRestore);
        QFETCH(QString, next);
        Onboarding w;
        auto* screen = w.open(new app::PinSetupScreen(w.services(), fromRestore));
        mosswick::PinPadPanel* pad = screen->scaffold()->panel();
        // The callback is set only while the length may be chosen. Its absence in the repeat round
        // is what the wait below looks for.
        QVERIFY(pad->options().onLengthChanged);
        for (int round = 0; round < 2; ++round) {
            // The fourth digit completes the entry by itself; no button is pressed.
            for (int digit : {1, 2, 3, 4}) {
                pad->entry().appendDigit(digit);
            }
            if (round == 0) {
                // All four conditions must hold before the second round types: the repeat is due,
                // the length choice is gone, the pad is idle and the old digits are cleared.
                // Otherwise the new digits could meet a pad still handling the first entry.
                QTRY_VERIFY_WITH_TIMEOUT(screen->state().repeating() && !pad->options().onLengthChanged &&
                                             !pad->entry().isBusy() && pad->entry().enteredCount() == 0,
                                         5000);
                QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->pinRepeatPrompt()));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.topPage()->objectName(), next, 10000);
        if (!fromRestore) {
            // Next: the offer flag, then the shell.
            QVERIFY(!w.f.s().flags().parluneOfferEligible());
            // The flag is compared right after the press, so it has to be set before the shell
            // opens and not by the shell later.
            w.press(w.named<QWidget>(u"securitySetupNext"_s));
            QVERIFY(w.f.s().flags().parluneOfferEligible());
            QTRY_COMPARE_WITH_TIMEOUT(w.topPage()->objectName(), u"MainShell"_s, 5000);
        }
    }
};

QV_TEST_CLASS(OnboardingScreensTest)
#include "onboarding_screens_test.moc"
