/*
 * Checks the seed phrase card from its texts up to the buttons that start a print. The text tests
 * pass seedCardTexts a catalogue and a fake clock and compare what comes back. The print tests run
 * printSeedPhrase with scripted confirm and present steps, so no dialog opens and the lambdas
 * record which step was reached and with what. A Screen carries the catalogue and the fake time
 * that those calls look up through the window, so it is built first and outlives the awaited
 * futures.
 */
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/seed_card.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<const app::AppLocalizations> catalogue(const char16_t* language)
{
    return app::lookupAppLocalizations(app::CatalogueLocale::fromTag(language));
}

// QDateTime takes the parts as local time here, so the expected dates hold in whatever time zone
// the machine runs.
qint64 localMs(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

// A window with a catalogue and the kit's fake time.
struct Screen
{
    qvtest::FakeClock clock;
    // Built from the clock, so it has to be declared after it.
    qvtest::FakeTimerService timers{clock};
    // Declared last so that it is destroyed first: its kit context was handed the addresses of the
    // clock and the timers above.
    QWidget window;
    explicit Screen(const char16_t* language)
    {
        mosswick::KitContext::of(&window).setTimeSources(&clock, &timers);
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(language), &window);
    }
};

} // namespace

class SeedCardScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    void cardLanguage_data()
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("printed");
        // With these interface languages the card is printed in English: the row "ar" expects the
        // English seedPhrase.
        for (const char* language : {"ar", "fa", "bn", "en"}) {
            QTest::newRow(language) << QString::fromLatin1(language) << u"en"_s;
        }
        // These print in the interface language itself: the row "ru" expects the Russian texts.
        for (const char* language : {"ru", "tr", "es"}) {
            QTest::newRow(language) << QString::fromLatin1(language) << QString::fromLatin1(language);
        }
    }
    void cardLanguage()
    {
        QFETCH(QString, interface);
        QFETCH(QString, printed);
        qvtest::FakeClock clock;
        // pdfL10n makes the choice under test. The expected side is looked up directly from the
        // printed language, so rewording a catalogue does not break the test.
        const auto chosen = app::pdfL10n(app::lookupAppLocalizations(app::CatalogueLocale::fromTag(interface)));
        const auto expected = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(printed));
        const brackenly::SeedCardTexts texts = app::seedCardTexts(*chosen, clock);
        QCOMPARE(texts.label, expected->seedPhrase());
        QCOMPARE(texts.keepSafe, expected->seedPrintKeepSafe());
        QCOMPARE(texts.productName, u"Quillvane"_s);
    }

    void cardIsDatedWithTheLocalDay_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("date");
        QTest::newRow("first of March") << localMs(2026, 3, 1, 9, 30) << u"2026-03-01"_s;
        // This row and the next are two minutes apart but must give different days and years. A
        // date taken in UTC would put one of them on the wrong day on a machine whose zone differs
        // from UTC.
        QTest::newRow("just before midnight") << localMs(2026, 12, 31, 23, 59) << u"2026-12-31"_s;
        QTest::newRow("just after midnight") << localMs(2027, 1, 1, 0, 1) << u"2027-01-01"_s;
    }
    void cardIsDatedWithTheLocalDay()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, date);
        qvtest::FakeClock clock;
        clock.setMs(ms);
        QCOMPARE(app::seedCardTexts(*catalogue(u"en"), clock).date, date);
    }

    void refusedWarningOpensNoPreview_data()
    {
        QTest::addColumn<int>("answer"); // -1: dismissed
        QTest::newRow("cancelled") << 0;
        QTest::newRow("dismissed") << -1;
    }
    void refusedWarningOpensNoPreview()
    {
        QFETCH(int, answer);
        Screen screen(u"en");
        int presented = 0;
        app::SeedPrintDependencies deps;
        deps.confirm = [answer](QWidget*, const app::AppLocalizations&) {
            // Turns the row's number into the three possible answers: -1 gives an empty optional,
            // 0 gives false, and 1 would give true. Both rows here must count as a refusal.
            return QtFuture::makeReadyFuture(answer < 0 ? std::nullopt : std::optional(answer == 1));
        };
        deps.present = [&presented](QWidget*, brackenly::PrintPreviewOptions) {
            ++presented;
            return QtFuture::makeReadyFuture(true);
        };
        qvtest::await(app::printSeedPhrase(&screen.window, base::SecretBytes::fromUtf8(u"abandon ability"_s), deps));
        QCOMPARE(presented, 0);
    }

    void confirmedWarningOpensThePreviewOfTheCard()
    {
        Screen screen(u"fa");
        screen.clock.setMs(localMs(2026, 3, 1, 12, 0));
        QString warningTitle;
        // Stays empty unless present is called, so the check below can tell a missing preview from
        // one with default options.
        std::optional<brackenly::PrintPreviewOptions> shown;
        app::SeedPrintDependencies deps;
        deps.confirm = [&warningTitle](QWidget*, const app::AppLocalizations& l10n) {
            warningTitle = l10n.attentionTitle();
            return QtFuture::makeReadyFuture(std::optional(true));
        };
        deps.present = [&shown](QWidget*, brackenly::PrintPreviewOptions options) {
            shown = std::move(options);
            return QtFuture::makeReadyFuture(false);
        };
        qvtest::await(
            app::printSeedPhrase(&screen.window, base::SecretBytes::fromUtf8(u"abandon ability able"_s), deps));

        const auto persian = catalogue(u"fa");
        QCOMPARE(warningTitle, persian->attentionTitle()); // the screen speaks its own language
        QVERIFY(shown);
        QCOMPARE(shown->name, u"Quillvane"_s);
        // Persian is one of the languages whose card comes out in English, yet the preview's own
        // labels must follow the interface.
        QCOMPARE(shown->l10n.printLabel, persian->printAction());
        QCOMPARE(shown->l10n.failedLabel, persian->printFailed());
        const brackenly::PrintDocument document = shown->build(brackenly::initialPageFormat());
        QCOMPARE(document.pageCount(), 1);
        // A4 in points, at 72 to the inch: 210 mm × 72 / 25.4 = 595.2756 and 297 mm × 72 / 25.4 =
        // 841.8898.
        QCOMPARE(brackenly::paperPoints(document.layout()), QSizeF(595.275590551181, 841.8897637795275));
        QCOMPARE(document.layout().margins(), QMarginsF());
        // The print dialog runs as an open prompt of the window.
        QVERIFY(shown->promptGate);
        // Starts at a value no count can have, so a gate that never runs its callback fails the
        // comparison. The count is read inside the callback, while the prompt is open, and must be
        // back at 0 once the future has finished.
        int openDuringDialog = -1;
        QVERIFY(qvtest::await(shown->promptGate([&]() {
            openDuringDialog = app::BiometricPromptGate::of(&screen.window).activeCount();
            return QtFuture::makeReadyFuture(true);
        })));
        QCOMPARE(openDuringDialog, 1);
        QCOMPARE(app::BiometricPromptGate::of(&screen.window).activeCount(), 0);
        // Must come before the log call. Qt also fails the test when the announced message does
        // not arrive, so this checks the text and its prefix.
        QTest::ignoreMessage(QtDebugMsg, "[Print] open preview name=Quillvane");
        shown->log(u"open preview name=Quillvane"_s);
    }

    void actionsReadTheCatalogue()
    {
        Screen screen(u"ru");
        int prints = 0;
        int copies = 0;
        // The print callback comes first and the copy callback second.
        auto* actions = new app::SeedSheetActions([&prints]() { ++prints; }, [&copies]() { ++copies; }, &screen.window);
        const auto russian = catalogue(u"ru");
        auto* copy = static_cast<mosswick::KitButton*>(actions->copyButton());
        auto* print = static_cast<mosswick::KitButton*>(actions->printButton());
        QCOMPARE(copy->label(), russian->copy());
        QCOMPARE(print->label(), russian->printSeedAction());
        screen.window.resize(600, 200);
        screen.window.show();
        // The clicks go to real widget positions, so the window has to be shown and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QTest::mouseClick(print->body(), Qt::LeftButton);
        QTest::mouseClick(copy->body(), Qt::LeftButton);
        // Exactly one each: a click that ran both callbacks would leave a 2 here.
        QCOMPARE(prints, 1);
        QCOMPARE(copies, 1);
    }
};

QV_TEST_CLASS(SeedCardScreenTest)
#include "seed_card_test.moc"
