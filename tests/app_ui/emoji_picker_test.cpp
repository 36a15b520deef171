// The emoji picker: its sections, search, picks and tones over preferences of its own.
#include "app/services/emoji_preferences.h"
#include "app/ui/composer/emoji_picker_screen.h"
#include "base/preference_store.h"
#include "mosswick/src/emoji/emoji_dataset.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using mosswick::EmojiCategory;
using mosswick::SkinTone;

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Members are built in declaration order, so recents and tones come before the state that is
// constructed from them. Two Pickers over the same preferences act like one picker opened twice:
// what the first wrote, the second reads.
struct Picker
{
    explicit Picker(base::PreferenceStore& prefs, qvtest::FakeTimerService& timers)
        : recents(prefs), tones(prefs),
          state(mosswick::EmojiDataset::instance(), recents, tones, timers, QLocale(QLocale::English))
    {
        // Started here so that each test gets a picker that is already usable;
        // firstOpeningStartsWithSmileys checks ready() with no wait in between.
        state.start();
    }
    app::RecentEmojisService recents;
    app::SkinToneService tones;
    app::EmojiPickerState state;
};

} // namespace

class EmojiPickerTest final : public QObject
{
    Q_OBJECT

private slots:
    void columns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("columns");
        // The count is proportional to neither input: doubling the scale at width 400 takes 8
        // columns down to 6, not 4, and a width 2.5 times larger gives 14, not 20.
        QTest::newRow("400 at 1") << 400.0 << 1.0 << 8;
        QTest::newRow("400 at 2") << 400.0 << 2.0 << 6;
        QTest::newRow("1000 at 1") << 1000.0 << 1.0 << 14;
    }
    void columns()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(int, columns);
        QCOMPARE(app::EmojiPickerState::columnsFor(width, scale), columns);
    }

    // With nothing picked yet, no recent section stands ahead of the smileys, and with no tone
    // chosen the tone is none.
    void firstOpeningStartsWithSmileys()
    {
        qvtest::ScreenWindow w;
        Picker p(w.prefs, w.timers);
        QVERIFY(p.state.ready());
        QCOMPARE(p.state.availableCategories().first(), EmojiCategory::smileys);
        QCOMPARE(p.state.tone(), SkinTone::none);
    }

    // Each key restarts the 120 ms wait. The keys come at 0, 100 and 200 ms, so nothing may change
    // at 319 ms and the one search runs at 320 ms with the last text. A wait that did not restart
    // would already have searched at 120 ms.
    void oneSearch120msAfterTheLastKey()
    {
        qvtest::ScreenWindow w;
        Picker p(w.prefs, w.timers);
        QSignalSpy changed(&p.state, &app::EmojiPickerState::changed);
        p.state.setSearchText(u"c"_s);
        w.timers.advance(100ms);
        p.state.setSearchText(u"ca"_s);
        w.timers.advance(100ms);
        p.state.setSearchText(u"cat"_s);
        w.timers.advance(119ms);
        QCOMPARE(changed.size(), 0);
        w.timers.advance(1ms);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(p.state.settledQuery(), u"cat"_s);
        QVERIFY(!p.state.searchResults().isEmpty());
        p.state.setSearchText({});
        w.timers.advance(120ms);
        QVERIFY(!p.state.searching());
    }

    void aToneShowsOnEveryTonedCellButNotOnRecents()
    {
        qvtest::ScreenWindow w;
        Picker p(w.prefs, w.timers);
        // Picked before a tone is set, so the plain form goes into the recents.
        p.state.pick(u"\U0001F44D"_s);
        p.tones.set(SkinTone::medium);
        Picker again(w.prefs, w.timers);
        bool toned = false;
        for (const app::EmojiGridItem& item : again.state.items(EmojiCategory::smileys)) {
            // An item with an empty plain form takes no tone and is passed over. The flag makes
            // the test fail if that were true of the whole section.
            if (!item.plain.isEmpty()) {
                QCOMPARE(item.text, mosswick::applySkinTone(item.plain, SkinTone::medium));
                toned = true;
            }
        }
        QVERIFY(toned);
        // Recents keep the text exactly as it was picked; the tone set later does not rewrite it.
        QCOMPARE(again.state.items(EmojiCategory::recent).first().text, u"\U0001F44D"_s);
    }

    void choosingDarkStoresItAndPicksTheDarkForm()
    {
        qvtest::ScreenWindow w;
        Picker p(w.prefs, w.timers);
        QSignalSpy picked(&p.state, &app::EmojiPickerState::picked);
        // One call has three effects, checked in turn: the picked signal, the stored tone and the
        // first entry of the recents.
        p.state.chooseTone(u"\U0001F44D"_s, SkinTone::dark);
        // The toned form is the base emoji followed by the modifier U+1F3FF.
        const QString dark = u"\U0001F44D\U0001F3FF"_s;
        QCOMPARE(picked.size(), 1);
        QCOMPARE(picked.first().first().toString(), dark);
        QCOMPARE(w.prefs.getString(u"emoji.skinTone.v1"_s).value_or(QString()), u"dark"_s);
        QCOMPARE(w.prefs.getStringList(u"emoji.recent.v1"_s).value_or(QStringList()).first(), dark);
    }

    void aTapOnACellPicksAndCloses()
    {
        qvtest::ScreenWindow w(600);
        app::RecentEmojisService recents(w.prefs);
        app::SkinToneService tones(w.prefs);
        app::EmojiPickerL10n l10n;
        l10n.searchHint = u"Search emoji"_s;
        l10n.nothingFound = u"Nothing found"_s;
        auto result = app::showEmojiPickerScreen(w.widget.get(), l10n, {recents, tones});
        QTRY_VERIFY(w.widget->findChild<app::EmojiGrid*>());
        auto* grid = w.widget->findChild<app::EmojiGrid*>();
        // Read before the click, because the pick closes the screen and the grid goes with it.
        const QString first = grid->items().first().text;
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center());
        QTRY_VERIFY(result.isFinished());
        QCOMPARE(result.result().value_or(QString()), first);
        QCOMPARE(recents.recents().first(), first);

        // The first screen has to be gone before the second opens, or findChild could return the
        // old one.
        QTRY_VERIFY(!w.widget->findChild<app::EmojiPickerScreen*>());
        auto none = app::showEmojiPickerScreen(w.widget.get(), l10n, {recents, tones});
        QTRY_VERIFY(w.widget->findChild<app::EmojiPickerScreen*>());
        auto* picker = w.widget->findChild<app::EmojiPickerScreen*>();
        QTest::keyClicks(picker->searchField(), u"zzqqxx"_s);
        // Typing alone does not search; the fake clock has to pass the 120 ms wait before the
        // empty result can show.
        w.timers.advance(120ms);
        QTRY_VERIFY(picker->findChild<QWidget*>(u"emoji_nothing_found"_s));
        QTest::mouseClick(picker->findChild<QAbstractButton*>(u"emoji_picker_close"_s), Qt::LeftButton);
        QTRY_VERIFY(none.isFinished());
        // Closing without a pick finishes the future with no value, which tells it apart from a
        // pick.
        QVERIFY(!none.result());
    }
};

QV_TEST_CLASS(EmojiPickerTest)
#include "emoji_picker_test.moc"
