/*
 * Checks how a record row gets its picture and how it paints and reacts. Texts are first turned
 * into ordered candidate lists, then an icon index looks those up in a map it loads
 * asynchronously, and an avatar shows initials until that load yields a logo. Two ways of feeding
 * the index are used: the fixture directory from QV_TEST_DATA and a reader function that can
 * count, fail or delay the read. The later tests build rows in a 400 pixel window and check
 * background, gestures and placement. Lookups find nothing before ensureLoaded has finished, so
 * tests that expect a path wait for the load first.
 */
#include "mosswick/src/record_rows.h"
#include "mosswick/src/service_icons.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

QString fixtureRoot()
{
    return qEnvironmentVariable("QV_TEST_DATA") + u"/mosswick/service_icons"_s;
}

// An index over the fixture whose read the test finishes when it wants.
struct HeldIndex
{
    // The reader captures this, so the object must stay where it was built. It also starts the one
    // promise it holds, so it serves a single read; the counter shows whether the index asks
    // again.
    HeldIndex()
        : index(fixtureRoot(), [this] {
              ++reads;
              promise.start();
              return promise.future();
          })
    {}
    // The result goes in before finish, because a finished promise takes no more results.
    void finish(const QByteArray& text)
    {
        promise.addResult(text);
        promise.finish();
    }
    // Declared before index on purpose: members are destroyed in reverse order, so the index goes
    // first while the promise and counter its reader uses still exist.
    QPromise<QByteArray> promise;
    int reads = 0;
    ServiceIconIndex index;
};

// A file that can't be opened gives empty text, not an error, so a wrong QV_TEST_DATA shows up
// later as a logo that never appears.
QByteArray fixtureIndexText()
{
    QFile file(fixtureRoot() + u"/index.json"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class RecordRowsTest final : public QObject
{
    Q_OBJECT

private slots:
    void hostCandidates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("candidates");
        // Blanks are trimmed and case is folded first. The list then runs from most to least
        // specific: the whole host, the host without www, the bare name without its zone.
        QTest::newRow("capitals, www, shop, com")
            << u"  WWW.Shop.COM "_s << QStringList{u"www.shop.com"_s, u"shop.com"_s, u"shop"_s};
        // The two-part zone co.uk falls away as a unit, so "shop.co" is not a candidate.
        QTest::newRow("shop, co, uk") << u"shop.co.uk"_s << QStringList{u"shop.co.uk"_s, u"shop"_s};
        // Scheme, port, path and query are dropped before the host is split. Labels then leave
        // from the left one at a time, until the zone goes and "shop" remains.
        QTest::newRow("web address with path and port")
            << u"https://www.accounts.shop.co.uk:8443/login?next=1"_s
            << QStringList{u"www.accounts.shop.co.uk"_s, u"accounts.shop.co.uk"_s, u"shop.co.uk"_s, u"shop"_s};
        QTest::newRow("two labels") << u"shop.io"_s << QStringList{u"shop.io"_s, u"shop"_s};
        // A lone label is kept even when it is itself a zone name, whereas a lone "www" in a row
        // below gives an empty list.
        QTest::newRow("one label") << u"com"_s << QStringList{u"com"_s};
        QTest::newRow("blanks") << u"   "_s << QStringList{};
        QTest::newRow("only www") << u"www"_s << QStringList{};
        // A blank inside the text stops any splitting, and the text comes back as the single
        // candidate.
        QTest::newRow("not a host") << u"shop co"_s << QStringList{u"shop co"_s};
        QTest::newRow("cyrillic zone") << u"магазин.рф"_s << QStringList{u"магазин.рф"_s, u"магазин"_s};
    }
    void hostCandidates()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, candidates);
        QCOMPARE(ServiceIcons::hostCandidates(text), candidates);
    }

    void titleAndIssuerCandidates()
    {
        // The whole trimmed title comes before its first word, so an exact match beats a looser
        // one. The parentheses around the list keep the macro from splitting its arguments at the
        // comma inside the braces.
        QCOMPARE(ServiceIcons::titleCandidates(u"  Shop Co  "_s), (QStringList{u"Shop Co"_s, u"Shop"_s}));
        QCOMPARE(ServiceIcons::titleCandidates(u"   "_s), QStringList{});
        // A leading separator must not produce an empty first word as an extra candidate.
        QCOMPARE(ServiceIcons::titleCandidates(u"-Shop"_s), QStringList{u"-Shop"_s});
        // The whole text appears twice and the list is not deduplicated. For a lookup that takes
        // the first known candidate the repeat changes nothing.
        QCOMPARE(ServiceIcons::issuerCandidates(u"shop.io"_s), (QStringList{u"shop.io"_s, u"shop.io"_s, u"shop"_s}));
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("empty") << QString() << u"?"_s;
        // The no-break space counts as a blank too, so this name has no word to take a letter
        // from.
        QTest::newRow("blank") << u" \t\u00A0 "_s << u"?"_s;
        QTest::newRow("one word") << u"anna"_s << u"A"_s;
        QTest::newRow("three words") << u"anna maria lee"_s << u"AM"_s;
        QTest::newRow("runs of blanks") << u"  anna \n  lee "_s << u"AL"_s;
        // The first letter is a surrogate pair in UTF-16. Taking one QChar would cut it in half,
        // so the expected text is three units long: the pair and then B.
        QTest::newRow("outside the basic plane") << u"\U0001D49C bc"_s << u"\U0001D49C B"_s.remove(u' ');
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initialsFor(name), initials);
    }

    void lookupIgnoresCaseBlanksAndPunctuation()
    {
        ServiceIconIndex index(fixtureRoot());
        // Before the load the lookup answers with an empty optional instead of blocking or
        // reading.
        QVERIFY(!index.assetFor({u"shopco"_s}));
        qvtest::await(index.ensureLoaded());
        QVERIFY(index.hasMap());
        const QString shop = fixtureRoot() + u"/shop.svg"_s;
        QCOMPARE(index.assetFor({u"Shop-Co"_s}), shop);
        QCOMPARE(index.assetFor({u"unknown"_s, u" SHOP co "_s}), shop);
        // The first candidate the index knows wins.
        QCOMPARE(index.assetFor({u"Example"_s, u"shopco"_s}), fixtureRoot() + u"/example.svg"_s);
        // Keys match whole: "shop" is the stem of the asset file and the start of "shopco", yet it
        // is not a key itself.
        QVERIFY(!index.assetFor({u"shop"_s, u"nothing"_s}));
        QVERIFY(index.renderer(shop));
        // A stem without its file draws nothing.
        QVERIFY(!index.renderer(*index.assetFor({u"ghost"_s})));
    }

    // Covers three ways a load can go wrong: the future carries an error, the text is cut-off
    // JSON, or the JSON is valid but "keys" is an array where an object is needed.
    void unreadableIndexLeavesInitialsAndIsNotReadAgain_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("fails");
        QTest::newRow("read fails") << QByteArray() << true;
        QTest::newRow("not json") << QByteArray("{\"keys\": ") << false;
        QTest::newRow("keys not an object") << QByteArray("{\"keys\": [\"shopco\"]}") << false;
    }
    void unreadableIndexLeavesInitialsAndIsNotReadAgain()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, fails);
        int reads = 0;
        // The lambda holds references to reads, fails and text, so these are declared ahead of the
        // index that keeps it. Both returns must have the type QFuture<QByteArray>, since the
        // return type is deduced.
        ServiceIconIndex index(fixtureRoot(), [&] {
            ++reads;
            if (fails) {
                return QtFuture::makeExceptionalFuture<QByteArray>(base::Error(u"unreadable"_s));
            }
            return QtFuture::makeReadyFuture(text);
        });
        qvtest::await(index.ensureLoaded());
        // Settled means the load has ended, whatever the outcome; hasMap tells whether it gave
        // anything usable. After a failure the first is true and the second false.
        QVERIFY(index.isSettled());
        QVERIFY(!index.hasMap());
        QVERIFY(!index.assetFor({u"shopco"_s}));
        // A failed load counts as done: this call completes without starting the reader again, so
        // the count stays at 1.
        qvtest::await(index.ensureLoaded());
        QCOMPARE(reads, 1);

        // Created after the index, so the window and its child avatar are destroyed before the
        // index they point to.
        KitWindow w(400);
        ServiceAvatar::Options o;
        o.candidates = {u"shopco"_s};
        o.name = u"Shop Co"_s;
        o.color = Qt::red;
        o.index = &index;
        auto* avatar = new ServiceAvatar(o, w.widget.get());
        avatar->show();
        QVERIFY(!avatar->showsLogo());
        QCOMPARE(reads, 1);
    }

    void defaultIndexReadsItsFileOnce()
    {
        ServiceIconIndex index(fixtureRoot());
        const QFuture<void> first = index.ensureLoaded();
        // Asked while the first load may still be running. Waiting for this future alone must
        // leave the first one finished as well, with one read behind both.
        const QFuture<void> second = index.ensureLoaded();
        qvtest::await(second);
        QVERIFY(first.isFinished());
        QCOMPARE(index.readsStarted(), 1);
        QVERIFY(index.hasMap());
    }

    void avatarSwitchesToItsLogoWhenTheLoadEnds()
    {
        // Must outlive the window below, whose avatars hold a pointer to its index.
        HeldIndex held;
        KitWindow w(400);
        ServiceAvatar::Options o;
        o.candidates = {u"Shop-Co"_s};
        o.name = u"Shop Co"_s;
        o.color = Qt::blue;
        o.index = &held.index;
        auto* avatar = new ServiceAvatar(o, w.widget.get());
        auto* second = new ServiceAvatar(o, w.widget.get());
        // Building an avatar reads nothing; the load begins when one is shown.
        QCOMPARE(held.reads, 0);
        avatar->show();
        second->show();
        // Both joined the one load and show initials meanwhile.
        QCOMPARE(held.reads, 1);
        QVERIFY(!avatar->showsLogo());
        QCOMPARE(avatar->sizeHint(), QSize(36, 36));
        // The spy has to exist before the read is finished. Its wait counts signals that arrive
        // after the wait begins, so this relies on settled coming through the event loop and not
        // from inside finish.
        QSignalSpy settled(&held.index, &ServiceIconIndex::settled);
        held.finish(fixtureIndexText());
        QVERIFY(settled.wait(5000));
        QVERIFY(avatar->showsLogo());
        QVERIFY(second->showsLogo());
        QCOMPARE(avatar->logoPath(), fixtureRoot() + u"/shop.svg"_s);
        // An avatar of an unknown service keeps its initials.
        o.candidates = {u"nothing"_s};
        auto* other = new ServiceAvatar(o, w.widget.get());
        other->show();
        QVERIFY(!other->showsLogo());
        QCOMPARE(held.reads, 1);
    }

    void kitIndexHasItsLogos()
    {
        // The static ServiceIcons calls below work on this same shared index, which is why waiting
        // on them is enough for hasMap to hold here.
        ServiceIconIndex& kit = ServiceIcons::shared();
        qvtest::await(ServiceIcons::ensureLoaded());
        QVERIFY(kit.hasMap());
        const std::optional<QString> github = ServiceIcons::assetFor(ServiceIcons::hostCandidates(u"github.com"_s));
        QCOMPARE(github, u":/mosswick/assets/service_icons/github.svg"_s);
        QVERIFY(kit.renderer(*github));
        // A key and its file stem may differ, so the path has to come from the map and can't be
        // built from the name.
        QCOMPARE(ServiceIcons::assetFor({u"Twitter"_s}), u":/mosswick/assets/service_icons/x.svg"_s);
    }

    void rowBackgrounds_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("dropHover");
        QTest::addColumn<QColor>("expected");
        const QColor primary = QColor::fromRgba(0xFF3366FF);
        const QColor onSurface = QColor::fromRgba(0xFF101010);
        // Blends a colour at opacity a onto an opaque base, channel by channel. For the light
        // selected row, red is 0x33 over 0xFC at 0.12: 51 * 0.12 + 252 * 0.88 = 227.88, about 228.
        auto over = [](QColor fg, double a, QRgb bg) {
            const QColor b = QColor::fromRgba(bg);
            return QColor::fromRgbF(static_cast<float>(fg.redF() * a + b.redF() * (1 - a)),
                                    static_cast<float>(fg.greenF() * a + b.greenF() * (1 - a)),
                                    static_cast<float>(fg.blueF() * a + b.blueF() * (1 - a)));
        };
        QTest::newRow("light") << false << false << false << QColor::fromRgba(0xFFFCFCFF);
        // A plain dark row paints nothing of its own, while a selected dark row is blended onto
        // 0xFF17171A and comes out opaque.
        QTest::newRow("dark") << true << false << false << QColor(Qt::transparent);
        QTest::newRow("light selected") << false << true << false << over(primary, 0.12, 0xFFFCFCFF);
        QTest::newRow("dark selected") << true << true << false << over(primary, 0.12, 0xFF17171A);
        QTest::newRow("light drop hover") << false << false << true << over(onSurface, 0.1, 0xFFFCFCFF);
        // In the dark, drop hover stays a translucent tint and is not blended onto a base, so
        // alpha is part of what is compared.
        QColor darkHover = onSurface;
        darkHover.setAlphaF(0.1f);
        QTest::newRow("dark drop hover") << true << false << true << darkHover;
    }
    void rowBackgrounds()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(bool, dropHover);
        QFETCH(QColor, expected);
        const QColor got =
            recordRowBackground(dark, QColor::fromRgba(0xFF3366FF), QColor::fromRgba(0xFF101010), selected, dropHover);
        QCOMPARE(got.alpha(), expected.alpha());
        // Colour channels of a fully transparent result can't be seen, so they are compared only
        // when there is some alpha. One step of difference per channel is allowed for rounding
        // between float and 8-bit values.
        if (expected.alpha() > 0) {
            QVERIFY2(std::abs(got.red() - expected.red()) <= 1 && std::abs(got.green() - expected.green()) <= 1 &&
                         std::abs(got.blue() - expected.blue()) <= 1,
                     qPrintable(got.name(QColor::HexArgb) + u" vs "_s + expected.name(QColor::HexArgb)));
        }
    }

    void rowInTheWindowsTheme()
    {
        KitWindow w(400);
        RecordListItem::Options o;
        o.title = u"Shop"_s;
        o.icon = icons::key();
        auto* row = new RecordListItem(o, w.widget.get());
        row->show();
        QCOMPARE(row->backgroundColor(), QColor::fromRgba(kRecordRowLightBase));
        // The row already exists when the theme changes, so its background must follow the current
        // theme and not a colour kept from construction.
        KitContext::of(w.widget.get()).theme().setBrightness(Brightness::dark, false);
        QCOMPARE(row->backgroundColor().alpha(), 0);
    }

    void rowShowsLeadingOverIconAndReportsGestures()
    {
        KitWindow w(400);
        int taps = 0;
        int longPresses = 0;
        int secondary = 0;
        RecordListItem::Options o;
        o.title = u"Shop account"_s;
        o.subtitle = u"ann@example.org"_s;
        o.icon = icons::key();
        // Both icon and leading are set. The row uses this very widget, not a copy, and creates no
        // IconView for the icon.
        o.leading = new InitialsAvatar(u"Shop account"_s, 18, Qt::red);
        o.onTap = [&] { ++taps; };
        o.onLongPress = [&] { ++longPresses; };
        o.onSecondaryTap = [&] { ++secondary; };
        o.showDivider = true;
        auto* row = new RecordListItem(o, w.widget.get());
        row->resize(400, row->heightForWidth(400));
        row->show();
        QCOMPARE(row->leadingView(), o.leading);
        QCOMPARE(row->findChildren<IconView*>().size(), 0);
        QCOMPARE(row->heightForWidth(400), 61);
        QCOMPARE(row->accessibleName(), u"Shop account"_s);

        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 30));
        QCOMPARE(taps, 1);
        QTest::mouseClick(row, Qt::RightButton, {}, QPoint(200, 30));
        QCOMPARE(secondary, 1);
        QCOMPARE(taps, 1);
        // A held press is a long press and not also a tap.
        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(200, 30));
        // Moves the window's test clock forward while the button is still down, so the long press
        // fires without a real wait. The release that follows must not count as a tap.
        w.timers.advance(std::chrono::milliseconds(kLongPressMs));
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(200, 30));
        QCOMPARE(longPresses, 1);
        QCOMPARE(taps, 1);
    }

    void rowPlacesLeadingTextAndTrailingInReadingOrder()
    {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            KitWindow w(400);
            w.widget->setLayoutDirection(direction);
            RecordListItem::Options o;
            o.title = u"Shop"_s;
            o.icon = icons::key();
            auto* trailing = new QWidget;
            trailing->setFixedSize(30, 20);
            o.trailing = trailing;
            auto* row = new RecordListItem(o, w.widget.get());
            row->setGeometry(0, 0, 400, row->heightForWidth(400));
            row->show();
            // The picture sits inside a fixed 40 by 40 box, and it is the box, not the picture,
            // that the row positions.
            const QRect leading = row->leadingView()->parentWidget()->geometry();
            const QRect text = row->textView()->geometry();
            const QRect end = trailing->geometry();
            QCOMPARE(leading.size(), QSize(40, 40));
            // From the leading edge: padding 12, box 40, gap 12, text, gap 8, trailing 30, padding
            // 12. That leaves 286 for the text, which spans 64 to 349 when reading left to right.
            QCOMPARE(text.width(), 400 - 12 - 40 - 12 - 8 - 30 - 12);
            if (direction == Qt::LeftToRight) {
                QCOMPARE(leading.left(), 12);
                QCOMPARE(text.left(), 64);
                // QRect::right() is the last pixel inside, hence the extra 1: the trailing widget
                // covers 358 to 387.
                QCOMPARE(end.right(), 400 - 12 - 1);
            } else {
                // The same distances, mirrored: the trailing widget starts at 12 and the picture
                // box ends at 387.
                QCOMPARE(leading.right(), 400 - 12 - 1);
                QCOMPARE(text.right(), 400 - 64 - 1);
                QCOMPARE(end.left(), 12);
            }
        }
    }
};

QV_TEST_CLASS(RecordRowsTest)
#include "record_rows_test.moc"
