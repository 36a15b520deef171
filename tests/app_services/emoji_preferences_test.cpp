/*
 * Tests the stored list of recent emojis, the repair of wrongly decoded text and the stored skin
 * tone. The services work on a PreferenceStore whose file lies in a temporary folder, and init()
 * makes both anew before each test and data row. Several tests look into the store as well as
 * asking the service, so a change kept only in memory would be noticed.
 */
#include "app/services/emoji_preferences.h"
#include "base/preference_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using mosswick::SkinTone;

namespace {

using namespace Qt::StringLiterals;

// These keys must equal the ones the services use, because the tests read and write the store
// directly.
const QString kRecent = u"emoji.recent.v1"_s;
const QString kTone = u"emoji.skinTone.v1"_s;

QString emoji(char32_t codePoint)
{
    // Code points above U+FFFF take two QChars, so a single QChar could not hold U+1F600.
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace

class EmojiPreferencesTest final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<qvtest::TempDir>();
        _prefs = std::make_unique<base::PreferenceStore>(_dir->filePath(u"preferences.json"_s));
    }

    void picksGoFirstOnceAndTheTwentyNinthDropsTheOldest()
    {
        app::RecentEmojisService recents(*_prefs);
        // Pushes U+1F600 to U+1F61C, 29 in all. The list keeps 28, so the last one comes first and
        // U+1F600 falls out.
        for (char32_t c = 0x1F600; c < 0x1F600 + 29; ++c) {
            recents.push(emoji(c));
        }
        QStringList stored = *_prefs->getStringList(kRecent);
        QCOMPARE(stored.size(), 28);
        QCOMPARE(stored.first(), emoji(0x1F600 + 28));
        QVERIFY(!stored.contains(emoji(0x1F600)));

        // U+1F605 is still in the list, so pushing it again must move it to the front without
        // leaving a second copy.
        recents.push(emoji(0x1F605));
        stored = *_prefs->getStringList(kRecent);
        QCOMPARE(stored.first(), emoji(0x1F605));
        QCOMPARE(stored.count(emoji(0x1F605)), 1);
        QCOMPARE(recents.recents(), stored);
        // An empty string is ignored and leaves the stored list as it was.
        recents.push({});
        QCOMPARE(*_prefs->getStringList(kRecent), stored);
    }

    void misreadEntriesAreRepairedAndWrittenBack()
    {
        // The UTF-8 bytes F0 9F 98 80 of U+1F600 read as Windows-1252.
        const QString misread = u"\u00F0\u0178\u02DC\u20AC"_s;
        // Once repaired, the first entry equals the second, so four stored entries become three.
        _prefs->setStringList(kRecent, {misread, emoji(0x1F600), u"ok"_s, emoji(0x2764)});
        app::RecentEmojisService recents(*_prefs);
        const QStringList expected{emoji(0x1F600), u"ok"_s, emoji(0x2764)};
        QCOMPARE(recents.load(), expected);
        QCOMPARE(*_prefs->getStringList(kRecent), expected);
    }

    void repair_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("repaired");
        QTest::newRow("misread emoji") << u"\u00F0\u0178\u02DC\u20AC"_s << emoji(0x1F600);
        // The two characters stand for the bytes C3 A9, which are the UTF-8 form of U+00E9.
        QTest::newRow("misread letter") << u"\u00C3\u00A9"_s << u"\u00E9"_s;
        QTest::newRow("plain ascii") << u"abc"_s << QString();
        QTest::newRow("a real emoji") << emoji(0x1F600) << QString();
        // The single byte E9 begins a longer UTF-8 sequence and is not valid alone, so there is
        // nothing to repair.
        QTest::newRow("not utf-8") << u"\u00E9"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void repair()
    {
        QFETCH(QString, text);
        QFETCH(QString, repaired);
        const std::optional<QString> result = app::repairMojibake(text);
        // A null string in the row means that no repair is expected, which differs from a repair
        // that gives some text.
        if (repaired.isNull()) {
            QVERIFY(!result);
        } else {
            QCOMPARE(result.value_or(QString()), repaired);
        }
    }

    void toneNamesAreExact_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<SkinTone>("tone");
        QTest::newRow("dark") << u"dark"_s << SkinTone::dark;
        QTest::newRow("mediumLight") << u"mediumLight"_s << SkinTone::mediumLight;
        // Names are matched with their case, and one that does not match falls back to none.
        QTest::newRow("capital letter") << u"Dark"_s << SkinTone::none;
        QTest::newRow("unknown") << u"purple"_s << SkinTone::none;
    }
    void toneNamesAreExact()
    {
        QFETCH(QString, stored);
        QFETCH(SkinTone, tone);
        _prefs->setString(kTone, stored);
        app::SkinToneService tones(*_prefs);
        QCOMPARE(tones.load(), tone);
    }

    void aNewToneIsStoredThenAnnounced()
    {
        app::SkinToneService tones(*_prefs);
        QCOMPARE(tones.load(), SkinTone::none);
        QSignalSpy heard(&tones, &app::SkinToneService::toneChanged);
        tones.set(SkinTone::dark);
        // Setting the same tone again must not emit toneChanged, so the spy still counts one
        // signal.
        tones.set(SkinTone::dark);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(_prefs->getString(kTone).value_or(QString()), u"dark"_s);
    }

private:
    // Declared before _prefs, so on destruction the store goes first and the folder holding its
    // file after it.
    std::unique_ptr<qvtest::TempDir> _dir;
    std::unique_ptr<base::PreferenceStore> _prefs;
};

QV_TEST_CLASS(EmojiPreferencesTest)
#include "emoji_preferences_test.moc"
