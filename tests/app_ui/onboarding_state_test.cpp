/*
 * Checks the rules behind onboarding without building its screens: the agreement sentence, the
 * recovery phrase on its way through clipboard, quiz and import, key derivation, the support mail,
 * the PIN choice and the security settings. Tests that depend on time or stored flags drive fake
 * clocks and a temporary preference file, so a minute passes at once and runs share no saved
 * state. Key derivation answers through futures, so those tests wait on the event loop for up to
 * five seconds. The one fixed phrase feeds both the code under test and the expected values.
 */
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/services/clipboard_scan.h"
#include "app/services/identity_service.h"
#include "app/services/profile_scope.h"
#include "app/ui/error_report.h"
#include "app/ui/onboarding/onboarding_state.h"
#include "base/preference_store.h"
#include "hollin/src/bip39.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <set>

using namespace Qt::StringLiterals;

namespace {

// A valid phrase: the standard test vector of zero entropy.
const QStringList kPhrase = {u"abandon"_s, u"abandon"_s, u"abandon"_s, u"abandon"_s, u"abandon"_s, u"abandon"_s,
                             u"abandon"_s, u"abandon"_s, u"abandon"_s, u"abandon"_s, u"abandon"_s, u"about"_s};

// The caller owns the catalogue. In a chained call such as english()->off() the temporary lives
// until the end of the full expression, long enough for the text to be compared or stored in a
// row.
std::unique_ptr<app::AppLocalizations> english()
{
    return app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
}

// Declaration order matters here: the store needs the directory's path, the scope needs the store,
// and the flags need scope, store and clock. Destruction runs in reverse, so the directory goes
// last, after everything that may still use its file.
struct Flags
{
    qvtest::TempDir dir;
    base::PreferenceStore prefs{dir.filePath(u"preferences.json"_s)};
    app::ProfileScope scope{prefs};
    qvtest::FakeClock clock;
    app::AppFlags flags{scope, prefs, clock};
};

} // namespace

// Qt Test runs a slot once for each row filled in by the slot of the same name ending in _data, so
// the two must be renamed together. Since Q_OBJECT sits in a source file, the .moc include at the
// end is needed to link.
class OnboardingStateTest final : public QObject
{
    Q_OBJECT

private slots:
    // Each expected string is a span's text, a bar, then its address. A string that ends at the
    // bar, such as "Agree to |", is plain text without a link.
    void agreementLinksFollowTheSentence_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("terms first") << u"Agree to Terms and Privacy."_s
                                     << QStringList{u"Agree to |"_s, u"Terms|T"_s, u" and |"_s, u"Privacy|P"_s,
                                                    u".|"_s};
        // The spans follow the sentence, not the order of the link list, since a translation may
        // name the two documents the other way round.
        QTest::newRow("privacy first") << u"Privacy, then Terms"_s
                                       << QStringList{u"Privacy|P"_s, u", then |"_s, u"Terms|T"_s};
        // A label the sentence doesn't contain yields no span, and the rest of the text still
        // comes through whole.
        QTest::newRow("privacy missing") << u"Only the Terms here"_s
                                         << QStringList{u"Only the |"_s, u"Terms|T"_s, u" here|"_s};
        QTest::newRow("neither") << u"Nothing"_s << QStringList{u"Nothing|"_s};
    }
    void agreementLinksFollowTheSentence()
    {
        QFETCH(QString, sentence);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const auto& span : app::agreementSpans(sentence, {{u"Terms"_s, u"T"_s}, {u"Privacy"_s, u"P"_s}})) {
            got << span.text + u'|' + span.url;
        }
        QCOMPARE(got, expected);
    }

    // The order is fixed as terms, then privacy. The label must equal the catalogue's own wording,
    // because spans are found by looking for the label in the sentence.
    void agreementAddressesAreOnTheProductSite()
    {
        const auto texts = english();
        const auto links = app::agreementLinks(*texts);
        QCOMPARE(links.size(), 2);
        QCOMPARE(links[0].url, u"https://quillvane.app/terms"_s);
        QCOMPARE(links[1].url, u"https://quillvane.app/privacy"_s);
        QCOMPARE(links[0].label, texts->termsOfUse());
    }

    void theSeedClipboardWipesOnlyItsOwnPhrase()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        app::ClipboardScan scan;
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString numbered = hollin::bip39::numberedMnemonic(kPhrase);
        {
            // The inner block ends the clipboard object's life before the last checks, so they see
            // what its destructor does.
            app::SeedClipboard seed(timers, scan);
            seed.copy(app::phraseBytes(kPhrase));
            QCOMPARE(clipboard->text(), numbered);
            QVERIFY(numbered.startsWith(u"1. abandon\n2. abandon\n"_s));
            // KDE clipboard managers read this hint and keep content marked "secret" out of their
            // history.
            QCOMPARE(clipboard->mimeData()->data(u"x-kde-passwordManagerHint"_s), "secret"_ba);
            // The app's own clipboard scan must skip the phrase that the app has just put there.
            QVERIFY(!scan.shouldProcess(numbered));
            // The limit is tested from both sides: at 59 seconds the phrase is still there, and
            // one more second makes 60 and wipes it.
            timers.advance(std::chrono::seconds(59));
            QCOMPARE(clipboard->text(), numbered);
            timers.advance(std::chrono::seconds(1));
            QCOMPARE(clipboard->text(), QString());
            QVERIFY(!seed.pending());

            // Other text copied meanwhile stays.
            seed.copy(app::phraseBytes(kPhrase));
            // When the timer fires at 60 seconds the clipboard no longer holds the phrase, so the
            // wipe must leave it alone. Clearing without comparing would destroy the user's own
            // text.
            clipboard->setText(u"mine"_s);
            timers.advance(std::chrono::seconds(60));
            QCOMPARE(clipboard->text(), u"mine"_s);

            // A second copy restarts the minute.
            seed.copy(app::phraseBytes(kPhrase));
            timers.advance(std::chrono::seconds(40));
            seed.copy(app::phraseBytes(kPhrase));
            // Now 80 seconds have passed since the first copy but only 40 since the second. A
            // first timer left running would have wiped at 60, and the count of one active timer
            // confirms that it was replaced.
            timers.advance(std::chrono::seconds(40));
            QCOMPARE(clipboard->text(), numbered);
            QCOMPARE(timers.activeTimers(), 1);

            // Next wipes at once.
            seed.wipeIfPending();
            QCOMPARE(clipboard->text(), QString());
            QCOMPARE(timers.activeTimers(), 0);

            // This copy is left pending on purpose, so that the destructor has something to wipe
            // and a timer to stop.
            seed.copy(app::phraseBytes(kPhrase));
        }
        // Leaving wipes.
        QCOMPARE(clipboard->text(), QString());
        QCOMPARE(timers.activeTimers(), 0);
    }

    // Positions count from zero: 11 is the last word, "about", and 0 is the first, "abandon". The
    // same answer "abandon" is therefore wrong at 11 and right at 0. An answer of blanks is
    // trimmed to nothing and counts as missing, not as wrong.
    void answersAreTrimmedAndCaseFree_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("mark");
        QTest::newRow("spaces and case") << u"  ABOUT "_s << 11 << int(app::AnswerMark::none);
        QTest::newRow("empty") << u"   "_s << 11 << int(app::AnswerMark::missing);
        QTest::newRow("wrong") << u"abandon"_s << 11 << int(app::AnswerMark::wrong);
        QTest::newRow("right elsewhere") << u"abandon"_s << 0 << int(app::AnswerMark::none);
    }
    void answersAreTrimmedAndCaseFree()
    {
        QFETCH(QString, answer);
        QFETCH(int, position);
        QFETCH(int, mark);
        QCOMPARE(int(app::checkAnswer(app::phraseBytes(kPhrase), position, answer)), mark);
    }

    // Twelve positions give 12 * 11 / 2 = 66 unordered pairs. Since a < b is required, each pair
    // has one form and the set can't count it twice. With 5000 draws an even picker hits each pair
    // about 76 times, and the fixed seed keeps the run repeatable.
    void pickedPositionsReachEveryPair()
    {
        std::mt19937 generator(29);
        std::set<std::pair<int, int>> seen;
        for (int i = 0; i < 5000; ++i) {
            const auto [a, b] = app::pickPositions(12, generator);
            QVERIFY(a >= 0 && a < b && b < 12);
            seen.insert({a, b});
        }
        QCOMPARE(seen.size(), std::size_t(66));
    }

    void importedPhrasesAreCheckedInOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("error");
        const QString twelve = kPhrase.join(u' ');
        // This is the form the clipboard copy produces, so a phrase copied out of the app can be
        // pasted back in.
        QTest::newRow("numbered") << hollin::bip39::numberedMnemonic(kPhrase) << int(app::PhraseProblem::none)
                                  << QString();
        QTest::newRow("commas, upper case") << kPhrase.join(u", "_s).toUpper() << int(app::PhraseProblem::none)
                                            << QString();
        QTest::newRow("11 words") << kPhrase.mid(1).join(u' ') << int(app::PhraseProblem::wordCount)
                                  << u"12 words required, entered: 11"_s;
        QTest::newRow("13 words") << twelve + u" about"_s << int(app::PhraseProblem::wordCount)
                                  << u"12 words required, entered: 13"_s;
        // The misspelt word replaces the first one, so the count is still 12 and passes. The
        // unknown word must then be named, since a checksum error would not tell the user what to
        // correct.
        QTest::newRow("unknown before checksum") << u"abandn "_s + kPhrase.mid(1).join(u' ')
                                                 << int(app::PhraseProblem::unknownWords)
                                                 << u"Not in the BIP-39 word list: abandn. Check the spelling of these words"_s;
        // Both words are unknown, yet the count of 2 is reported, because the count is checked
        // first.
        QTest::newRow("count before unknown") << u"abandn abandn"_s << int(app::PhraseProblem::wordCount)
                                              << u"12 words required, entered: 2"_s;
        // The count is right and all words are in the list, so only the checksum can fail. The
        // last word carries the checksum bits, and for zero entropy it must be "about".
        QTest::newRow("checksum") << QStringList(12, u"abandon"_s).join(u' ') << int(app::PhraseProblem::checksum)
                                  << english()->seedChecksumError();
    }
    void importedPhrasesAreCheckedInOrder()
    {
        QFETCH(QString, text);
        QFETCH(int, problem);
        QFETCH(QString, error);
        const app::PhraseCheck check = app::checkPhrase(text);
        QCOMPARE(int(check.problem), problem);
        QCOMPARE(app::phraseErrorText(check, *english()), error);
        // The result holds a phrase exactly when there is no problem, so callers can't take a
        // rejected phrase by mistake. The words inside are already normalised: the numbered and
        // upper-case rows both compare equal to the plain list.
        QCOMPARE(check.phrase.has_value(), problem == int(app::PhraseProblem::none));
        if (check.phrase) {
            QCOMPARE(app::phraseWords(*check.phrase), kPhrase);
        }
    }

    void pastedTextIsNormalisedOrKept()
    {
        // Numbering, dots and line breaks go, and letters become lower case.
        QCOMPARE(app::pastedPhraseText(u"1. Abandon\n2. about"_s), u"abandon about"_s);
        // With no word in the text, stripping would leave nothing, so the text is only trimmed and
        // the user still sees what was pasted.
        QCOMPARE(app::pastedPhraseText(u"  12. , 3.  "_s), u"12. , 3."_s);
    }

    void theDerivationTellsStoreFailuresApartAndRetries()
    {
        int calls = 0;
        // The derive callback reads this variable by reference, so assigning it between runs
        // decides how the next run ends.
        std::exception_ptr failure = std::make_exception_ptr(
            app::KeyStoreWriteException(std::make_exception_ptr(base::Error(u"keyring refused"_s))));
        app::DeriveKeysState state(app::phraseBytes(kPhrase), [&](const base::SecretBytes& phrase) {
            ++calls;
            // Checked on each call, so a retry must hand over the whole phrase again. If it
            // didn't, the run would fail with "wrong phrase" and never reach done.
            if (app::phraseWords(phrase) != kPhrase) {
                return QtFuture::makeExceptionalFuture(std::make_exception_ptr(base::Error(u"wrong phrase"_s)));
            }
            if (failure) {
                return QtFuture::makeExceptionalFuture(failure);
            }
            return QtFuture::makeReadyFuture();
        });
        QSignalSpy changed(&state, &app::DeriveKeysState::changed);
        state.run();
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), app::DeriveKeysState::Status::failed, 5000);
        QVERIFY(state.storeFailure());
        QCOMPARE(state.errorType(), u"app::KeyStoreWriteException"_s);
        // The details are the error text, a blank line and the type name.
        QCOMPARE(state.details(), state.errorText() + u"\n\napp::KeyStoreWriteException"_s);

        failure = std::make_exception_ptr(base::Error(u"derivation broke"_s));
        state.run();
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), app::DeriveKeysState::Status::failed, 5000);
        QVERIFY(!state.storeFailure());
        QCOMPARE(state.details(), u"derivation broke\n\nbase::Error"_s);

        failure = nullptr;
        state.run();
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), app::DeriveKeysState::Status::done, 5000);
        // One call per run(): the state neither retries by itself nor skips the work after a
        // failure.
        QCOMPARE(calls, 3);
    }

    void theDetailsAndTheMailCarryNoPhraseWord()
    {
        // A failure whose cause is another type: only its own text and type go out.
        app::DeriveKeysState state(app::phraseBytes(kPhrase), [](const base::SecretBytes&) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("disk full")));
        });
        state.run();
        QTRY_COMPARE_WITH_TIMEOUT(state.status(), app::DeriveKeysState::Status::failed, 5000);
        const QString body = u"Error details:\n"_s + state.details();
        const QString link = app::supportMailto(body, u"Quillvane: error report"_s);
        // Percent-encoding leaves letters as they are, so a plain search finds a leaked word in
        // the link too. The search matches substrings, so any wording with "about" in it would
        // also fail here.
        for (const QString& text : {state.details(), link}) {
            QVERIFY(!text.contains(u"abandon"_s));
            QVERIFY(!text.contains(u"about"_s));
        }
    }

    // The expected escapes match JavaScript's encodeURIComponent: letters, digits and -_.!~*'()
    // stay, a space becomes %20 rather than a plus, and é becomes its UTF-8 bytes %C3%A9. An
    // unescaped & would end the body and start another mail field.
    void theMailLinkEncodesLikeAUriComponent()
    {
        const QString link = app::supportMailto(u"a&b?c\nd e-_.!~*'()é"_s, u"Quillvane: error report"_s);
        QCOMPARE(link, u"mailto:support@quillvane.app?subject=Quillvane%3A%20error%20report"
                       "&body=a%26b%3Fc%0Ad%20e-_.!~*'()%C3%A9"_s);
    }

    void thePinLengthChangesOnlyBeforeTheFirstEntry()
    {
        app::PinChoice pin;
        QCOMPARE(pin.length(), 4);
        QVERIFY(pin.setLength(6));
        QCOMPARE(pin.enter(base::SecretBytes(QByteArrayView("123456"))), app::PinChoice::Entry::first);
        QVERIFY(pin.repeating());
        // The first entry has six digits, so a switch to four now would make a matching repeat
        // impossible.
        QVERIFY(!pin.setLength(4));
        QCOMPARE(pin.length(), 6);
        // A mismatch drops the first entry as well. The choice starts over, which is why the
        // length can be changed again below.
        QCOMPARE(pin.enter(base::SecretBytes(QByteArrayView("123457"))), app::PinChoice::Entry::mismatch);
        QVERIFY(!pin.repeating());
        QVERIFY(pin.setLength(4));
        QCOMPARE(pin.enter(base::SecretBytes(QByteArrayView("1234"))), app::PinChoice::Entry::first);
        QCOMPARE(pin.enter(base::SecretBytes(QByteArrayView("1234"))), app::PinChoice::Entry::matched);
        QVERIFY(!pin.setLength(9));
    }

    // A stored value between two steps takes the label of the lower one: 120 is past 60 but short
    // of 300, so it reads as one minute. Any negative value tested, here -5, means never.
    void securityLabels_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("-5") << qint64(-5) << u"Never"_s;
        QTest::newRow("0") << qint64(0) << english()->relockAlways();
        QTest::newRow("30") << qint64(30) << u"After 30 sec"_s;
        QTest::newRow("60") << qint64(60) << u"After 1 min"_s;
        QTest::newRow("120") << qint64(120) << u"After 1 min"_s;
        QTest::newRow("300") << qint64(300) << u"After 5 min"_s;
        QTest::newRow("600") << qint64(600) << u"After 10 min"_s;
    }
    void securityLabels()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, label);
        QCOMPARE(app::relockLabel(seconds, *english()), label);
    }

    void securityChoicesWriteOnlyChanges()
    {
        Flags f;
        app::SecurityChoices choices(f.flags);
        QCOMPARE(choices.wipeThreshold(), 5);
        QCOMPARE(choices.relockSeconds(), 0);
        QCOMPARE(app::wipeThresholdLabel(0, *english()), english()->off());
        // Two failed attempts make a needless write visible. Choosing 5 again, the current
        // threshold, must leave the count at 2, while the change to 3 resets it to 0.
        f.flags.setPinFailedCount(2);
        choices.chooseWipeThreshold(5);
        QCOMPARE(f.flags.pinFailedCount(), 2);
        choices.chooseWipeThreshold(3);
        QCOMPARE(f.flags.pinWipeThreshold(), 3);
        QCOMPARE(f.flags.pinFailedCount(), 0);
        choices.chooseRelockSeconds(300);
        QCOMPARE(f.flags.relockSeconds(), 300);
        // Making the choices isn't enough to allow the offer; finish() does that.
        QVERIFY(!f.flags.parluneOfferEligible());
        choices.finish();
        QVERIFY(f.flags.parluneOfferEligible());
    }
};

QV_TEST_CLASS(OnboardingStateTest)
#include "onboarding_state_test.moc"
