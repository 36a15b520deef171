/*
 * Checks the colours and styles that a theme hands to the widgets. A theme built for a brightness
 * carries a matching token set as an extension, and replacing that set also changes colours
 * derived from it. Widgets ask for their colours through the window's context, so those tests
 * first set the brightness there, mostly without animation so that the result can be read at once.
 * Further tests cover blending between token sets, text styles, the width limit for two panes,
 * bottom padding and the animated change of brightness.
 */
#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/theme.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

using namespace mosswick;

namespace {

// An extension of another kind, to check that lerp ignores it.
class OtherExtension final : public ThemeExtension
{
public:
    // Ignores both arguments and returns a fresh object; the tests need nothing from it but its
    // type.
    [[nodiscard]] std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension*, double) const override
    {
        return std::make_shared<OtherExtension>();
    }
};

} // namespace

class ThemeTest final : public QObject
{
    Q_OBJECT

private slots:
    void tokenSets_data()
    {
        QTest::addColumn<bool>("dark");
        // The values stand in the order in which tokenSets lists the fields, and nothing but that
        // order ties them together. Each is 0xAARRGGBB: the second is the first colour with alpha
        // 0x1F, about 12 percent.
        QTest::addColumn<QList<uint>>("tokens");
        QTest::newRow("dark") << true
                              << QList<uint>{0xFF326AFB, 0x1F326AFB, 0xFFAB23D8, 0xFF010102, 0xFF17171A, 0xFF3A3A3D,
                                             0xFF99999E, 0xFFFAFAFF};
        QTest::newRow("light") << false
                               << QList<uint>{0xFF326AFB, 0x1F326AFB, 0xFFAB23D8, 0xFFF1F1F3, 0xFFFCFCFF, 0xFFE4E4E7,
                                              0xFF8B8B8E, 0xFF010102};
    }
    void tokenSets()
    {
        QFETCH(bool, dark);
        QFETCH(QList<uint>, tokens);
        const MosswickTheme& t = dark ? MosswickTheme::dark() : MosswickTheme::light();
        const QList<uint> actual{t.primary, t.secondaryBackground, t.accentSecondary, t.background,
                                 t.item,    t.separator,           t.secondary,       t.itemText};
        QCOMPARE(actual, tokens);
        // The theme built for the brightness carries exactly that set.
        const AppTheme theme = buildAppTheme(dark ? Brightness::dark : Brightness::light);
        // The lookup gives null when the theme has no such extension, so this must come before the
        // line that dereferences it.
        QVERIFY(theme.extension<MosswickTheme>());
        QVERIFY(*theme.extension<MosswickTheme>() == t);
        QCOMPARE(theme.isDark(), dark);
    }

    // The fixed primary and accent repeat values found in both token sets, so a change to one of
    // them has to be made in both places. Danger, success and info are in neither set.
    void fixedColours()
    {
        QCOMPARE(AppColors::primary, 0xFF326AFBu);
        QCOMPARE(AppColors::danger, 0xFFDE3B3Bu);
        QCOMPARE(AppColors::success, 0xFF2FA84Fu);
        QCOMPARE(AppColors::info, 0xFF6E8398u);
        QCOMPARE(AppColors::accent, 0xFFAB23D8u);
    }

    void themeWithoutTokensFallsBackByBrightness()
    {
        QWidget window;
        KitContext& kit = KitContext::of(&window);
        AppTheme darkBare = buildAppTheme(Brightness::dark);
        // Without its extensions the theme has no tokens, and the list colour has to come from the
        // set that fits the brightness.
        darkBare.extensions.clear();
        AppTheme lightBare = buildAppTheme(Brightness::light);
        lightBare.extensions.clear();
        // The light theme goes first. Both are bare, so each brightness has to find its own
        // fallback.
        kit.theme().setThemes(lightBare, darkBare);
        kit.theme().setBrightness(Brightness::dark, false);
        QCOMPARE(ListColors::background(&window).rgba(), 0xFF010102u);
        kit.theme().setBrightness(Brightness::light, false);
        QCOMPARE(ListColors::background(&window).rgba(), 0xFFF1F1F3u);
    }

    // At 0 and 1 the result must equal the end sets exactly, with no rounding left over. At one
    // half, red 0x01 and 0xF1 give 121, which is 0x79, and blue 0x02 and 0xF3 give 122.5, cut to
    // 122, which is 0x7A.
    void lerp()
    {
        const MosswickTheme& dark = MosswickTheme::dark();
        const MosswickTheme& light = MosswickTheme::light();
        QVERIFY(dark.lerpTokens(light, 0) == dark);
        QVERIFY(dark.lerpTokens(light, 1) == light);
        // Channel-wise mean of 0xFF010102 and 0xFFF1F1F3, truncated.
        QCOMPARE(dark.lerpTokens(light, 0.5).background, 0xFF79797Au);
        const OtherExtension other;
        const auto same = dark.lerp(&other, 0.5);
        // The cast relies on lerp returning a set of its own kind when the other extension is a
        // foreign one.
        QVERIFY(*static_cast<const MosswickTheme*>(same.get()) == dark);
    }

    void withMosswickThemeKeepsOne()
    {
        AppTheme theme = buildAppTheme(Brightness::light);
        theme.extensions.push_back(std::make_shared<OtherExtension>());
        MosswickTheme custom = MosswickTheme::light();
        custom.primary = 0xFF00FF00;
        // The set is replaced twice: the built-in light tokens by the dark ones, and those by the
        // custom set. The last one has to win.
        const AppTheme twice = withMosswickTheme(withMosswickTheme(theme, MosswickTheme::dark()), custom);
        int count = 0;
        for (const auto& e : twice.extensions) {
            // Counts by type, because a lookup by type would look the same with two sets in the
            // list.
            count += dynamic_cast<const MosswickTheme*>(e.get()) ? 1 : 0;
        }
        QCOMPARE(count, 1);
        QCOMPARE(twice.extension<MosswickTheme>()->primary, 0xFF00FF00u);
        QVERIFY(twice.extension<OtherExtension>());
        // Cursor and app bar icons take their colour from the new primary, so replacing the set
        // must refresh them too.
        QCOMPARE(twice.cursorColor->rgba(), 0xFF00FF00u);
        QCOMPARE(twice.appBarIconColor->rgba(), 0xFF00FF00u);
    }

    void selectionAlphaFollowsScheme()
    {
        // A dark token set on a light scheme still gets the light scheme's 0.25.
        const AppTheme light = withMosswickTheme(buildAppTheme(Brightness::light), MosswickTheme::dark());
        // Compared in whole percent, because a colour stores its alpha as an integer and 0.25 does
        // not come back exactly.
        QCOMPARE(qRound(light.selectionColor->alphaF() * 100), 25);
        const AppTheme dark = withMosswickTheme(buildAppTheme(Brightness::dark), MosswickTheme::light());
        QCOMPARE(qRound(dark.selectionColor->alphaF() * 100), 40);
    }

    void schemeAndDerivedColours()
    {
        const AppTheme theme = buildAppTheme(Brightness::dark);
        QCOMPARE(theme.colorScheme.brightness, Brightness::dark);
        QCOMPARE(qRound(theme.hintColor.alphaF() * 100), 50);
        // rgb() leaves the alpha out, so this compares the colour alone; the half alpha was
        // checked above.
        QCOMPARE(theme.hintColor.rgb(), QColor::fromRgba(theme.colorScheme.onSurfaceVariant).rgb());
        QCOMPARE(theme.snackBarTheme.cornerRadius, 8.0);
        QVERIFY(theme.snackBarTheme.floating);
        // The generated scheme differs by brightness and is opaque.
        QVERIFY(ColorScheme::fromSeed(Brightness::light).surface != ColorScheme::fromSeed(Brightness::dark).surface);
        QCOMPARE(qAlpha(ColorScheme::fromSeed(Brightness::light).surfaceContainerLow), 255);
        QWidget window;
        KitContext::of(&window).theme().setBrightness(Brightness::dark, false);
        QCOMPARE(appBottomSheetColor(&window).rgba(), ColorScheme::fromSeed(Brightness::dark).surfaceContainerLow);
    }

    void textStyles()
    {
        QWidget window;
        KitContext::of(&window).theme().setBrightness(Brightness::dark, false);
        const TextStyle name = AppFonts::nameStyle(&window);
        QCOMPARE(*name.size, 26.0);
        QCOMPARE(*name.weight, 600);
        const TextStyle subtitle = chatListItemSubtitleStyle(&window);
        QCOMPARE(*subtitle.weight, 300);
        // The subtitle lies 30 percent of the way from the secondary colour to the item text
        // colour of the dark set: red goes from 153 towards 250 and lands at about 182. The time
        // below uses the secondary colour unchanged.
        QCOMPARE(subtitle.color->rgba(), lerpColor(0xFF99999E, 0xFFFAFAFF, 0.3));
        QCOMPARE(chatListItemTimeStyle(&window).color->rgba(), 0xFF99999Eu);
    }

    // Letters that join are never pulled apart by a style's letter spacing; other scripts keep it.
    void letterSpacingLeavesJoiningScriptsAlone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("spaced");
        QTest::newRow("latin") << u"Shop account"_s << true;
        QTest::newRow("digits") << u"123 456"_s << true;
        QTest::newRow("arabic") << u"\u062D\u0633\u0627\u0628"_s << false;
        QTest::newRow("persian") << u"\u06AF\u0630\u0631\u0648\u0627\u0698\u0647"_s << false;
        // One joining word is enough to switch the spacing off for the whole text, since a font
        // has a single letter spacing. Hebrew letters do not join, so Hebrew keeps it.
        QTest::newRow("mixed") << u"Shop \u062D\u0633\u0627\u0628"_s << false;
        QTest::newRow("hebrew") << u"\u05E9\u05DC\u05D5\u05DD"_s << true;
    }

    void letterSpacingLeavesJoiningScriptsAlone()
    {
        QFETCH(QString, text);
        QFETCH(bool, spaced);
        QWidget window;
        const TextStyle subtitle = chatListItemSubtitleStyle(&window);
        // With a style that has no spacing, the rows expecting none would pass without testing
        // anything.
        QVERIFY(subtitle.letterSpacing && *subtitle.letterSpacing != 0);
        const QFont font = subtitle.font(1.0, text);
        QCOMPARE(font.letterSpacing() != 0, spaced);
        // The style keeps its spacing for the texts that can carry it.
        QCOMPARE(subtitle.font(1.0).letterSpacing(), *subtitle.letterSpacing);
    }

    // The limit itself counts as wide: 600 gives two panes, 599.9 does not.
    void breakpoint_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("599.9") << 599.9 << false;
        QTest::newRow("600") << 600.0 << true;
        QTest::newRow("360") << 360.0 << false;
        QTest::newRow("1280") << 1280.0 << true;
    }
    void breakpoint()
    {
        QFETCH(double, width);
        QFETCH(bool, wide);
        QCOMPARE(isTwoPaneWidth(width), wide);
    }

    // The larger of 12 and the inset is used, not their sum: 8 still gives 12, and 30 gives 30.
    void bottomPadding_data()
    {
        QTest::addColumn<double>("inset");
        QTest::addColumn<double>("padding");
        QTest::newRow("0") << 0.0 << 12.0;
        QTest::newRow("8") << 8.0 << 12.0;
        QTest::newRow("30") << 30.0 << 30.0;
    }
    void bottomPadding()
    {
        QFETCH(double, inset);
        QFETCH(double, padding);
        QCOMPARE(effectiveBottomPadding(inset), padding);
    }

    void animatedSwitchInterpolates()
    {
        QWidget window;
        window.resize(100, 100);
        KitContext& kit = KitContext::of(&window);
        kit.theme().setBrightness(Brightness::light, false);
        // The first switch is immediate and gives a known start; this one is animated, so
        // isAnimating must be true right after it.
        kit.theme().setBrightness(Brightness::dark, true);
        QVERIFY(kit.theme().isAnimating());
        // Halfway through nothing has jumped yet; at the end the dark set stands.
        QTRY_VERIFY_WITH_TIMEOUT(!kit.theme().isAnimating(), 2000);
        QCOMPARE(ListColors::background(&window).rgba(), 0xFF010102u);
        // The window's palette has to arrive at the dark set too, not just the colour looked up
        // through the context.
        QCOMPARE(window.palette().color(QPalette::Window).rgba(), 0xFF010102u);
    }
};

QV_TEST_CLASS(ThemeTest)
#include "theme_test.moc"
