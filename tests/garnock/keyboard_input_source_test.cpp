// The input-language switch: which keyboard group a converted text's language locks,
// read from the server's rules names, and which source a platform gets; no display needed.
#include "garnock/src/keyboard_input_source.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_main.h"

#include <QTest>

using garnock::KeyboardLayout;

namespace {

using namespace Qt::StringLiterals;

// Builds the value as five strings, each ended by a NUL, with the layouts in third place. The NULs
// are added as single characters because a C string operand stops at its first NUL, so one long
// literal would lose the later fields.
QByteArray rulesNames(const char* layouts)
{
    return QByteArray("evdev") + '\0' + "pc105" + '\0' + layouts + '\0' + ",," + '\0' + "grp:alt_shift_toggle" + '\0';
}

} // namespace

class KeyboardInputSourceTest final : public QObject
{
    Q_OBJECT

private slots:
    void groupLayoutsFromTheRulesNames()
    {
        QCOMPARE(garnock::xkbGroupLayouts(rulesNames("us,ru,ua")), (QStringList{u"us"_s, u"ru"_s, u"ua"_s}));
        QCOMPARE(garnock::xkbGroupLayouts(rulesNames("de")), QStringList{u"de"_s});
        QCOMPARE(garnock::xkbGroupLayouts(rulesNames("")), QStringList());
        // The length is given because the literal holds a NUL: 5 + 1 + 5 = 11 bytes. It ends
        // before a third field, so there are no layouts to list.
        QCOMPARE(garnock::xkbGroupLayouts(QByteArray("evdev\0pc105", 11)), QStringList());
        QCOMPARE(garnock::xkbGroupLayouts({}), QStringList());
    }

    void groupOfTheLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<int>("group"); // -1 for none
        QTest::newRow("russian second") << 25 << u"us,ru"_s << 1;
        QTest::newRow("english first") << 9 << u"us,ru"_s << 0;
        QTest::newRow("british english") << 9 << u"ru,gb"_s << 1;
        // Both gb and us serve language 9; the lowest index wins, so the group is 1 and not 2.
        QTest::newRow("first of two matches") << 9 << u"ru,gb,us"_s << 1;
        QTest::newRow("ukrainian third") << 34 << u"us,ru,ua"_s << 2;
        QTest::newRow("not installed") << 25 << u"us,de"_s << -1;
        // ru has index 4 here, and XKB groups run from 0 to 3, so a match this far along counts as
        // none.
        QTest::newRow("beyond the four groups") << 25 << u"us,de,fr,gb,ru"_s << -1;
        QTest::newRow("unknown language") << 19 << u"us,ru"_s << -1;
    }
    void groupOfTheLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, layouts);
        QFETCH(int, group);
        const std::optional<int> chosen = garnock::xkbGroupFor(language, layouts.split(u','));
        QCOMPARE(chosen.value_or(-1), group);
    }

    void theScriptStandsInForAnUnlistedLanguage()
    {
        // A Cyrillic layout of an unlisted language takes the Russian group.
        const KeyboardLayout bulgarian(u"bg"_s, u"bg"_s, u"Bulgarian"_s, QString(garnock::kScriptCyrillic), {}, {});
        const std::optional<int> lang = garnock::primaryLanguageId(bulgarian);
        // Ends the slot here if there is no id, so the next line never reads an empty optional.
        QVERIFY(lang);
        QCOMPARE(garnock::xkbGroupFor(*lang, {u"us"_s, u"ru"_s}), 1);
    }

    void onlyTheXcbPlatformGetsTheX11Source()
    {
        QVERIFY(dynamic_cast<garnock::X11KeyboardInputSource*>(garnock::keyboardInputSourceFor(u"xcb"_s).get()));
        for (const QString& platform : {u"wayland"_s, u"offscreen"_s, u"windows"_s}) {
            QVERIFY(dynamic_cast<garnock::UnavailableKeyboardInputSource*>(
                garnock::keyboardInputSourceFor(platform).get()));
        }
    }

    void withoutADisplayTheSwitchIsLoggedAndSkipped()
    {
        // Declared before the source, so it is destroyed after it and covers both select calls.
        const qvtest::ScopedEnv noDisplay("DISPLAY", QByteArray());
        garnock::X11KeyboardInputSource source;
        // An expected message has to be announced before the call that logs it; the slot fails if
        // it never comes.
        QTest::ignoreMessage(QtDebugMsg, "[KeyboardInputSource] x11 select failed: no display");
        source.select(KeyboardLayout::ru());
        const KeyboardLayout unlisted(u"x"_s, u"xx"_s, u"X"_s, u"runic"_s, {}, {});
        QTest::ignoreMessage(QtDebugMsg, "[KeyboardInputSource] no lang mapping for script=runic");
        source.select(unlisted);
    }
};

QV_TEST_CLASS(KeyboardInputSourceTest)
#include "keyboard_input_source_test.moc"
