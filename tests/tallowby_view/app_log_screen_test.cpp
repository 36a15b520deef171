/*
 * Drives the app log screen in a test window: going back, opening an entry, clearing the log and
 * narrowing the window. Each slot builds its own LogPage, which pushes the screen over an empty
 * page, then clicks widgets found by object name or calls the screen directly. Slots that log
 * something advance the fake timers by the refresh interval before they look at the result.
 * Sheets, toasts and layout are polled for up to five seconds instead of being checked at once.
 */
#include "tallowby/src/view/app_log_screen.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;
using tallowby::AppLogLevel;
using tallowby::LogEntry;

namespace {

// Several of these strings are repeated in the tests to find a menu item, a title or a toast, so a
// change here must be made there too.
tallowby::AppLogTexts texts()
{
    tallowby::AppLogTexts t;
    t.title = u"App log"_s;
    t.searchHint = u"Search in log"_s;
    t.allLabels = t.allLevels = u"All"_s;
    t.levelDebug = u"Debug"_s;
    t.levelInfo = u"Info"_s;
    t.levelWarnings = u"Warnings"_s;
    t.levelErrors = u"Errors"_s;
    t.clear = u"Clear log"_s;
    t.cleared = u"Log cleared"_s;
    t.copied = u"Copied"_s;
    t.copy = u"Copy"_s;
    t.share = u"Share"_s;
    t.empty = u"No entries"_s;
    t.newestFirst = u"Newest first"_s;
    t.oldestFirst = u"Oldest first"_s;
    t.entriesTitle = u"Entries"_s;
    t.loggingOff = u"Logging off"_s;
    return t;
}

// The screen on a page of the window's navigator, over a first page; without a
// log folder, so that the log file can never be removed.
struct LogPage
{
    explicit LogPage(int width)
        : w(width),
          logger(std::make_unique<tallowby::LogFileSink>(options()), [](const LogEntry&) {}, fixture.clock())
    {
        w.root().push(new mosswick::PageRoute(new QWidget));
        // Read between the two pushes, so the depth is below + 1 while the screen is open and
        // below once it has gone.
        below = w.root().depth();
        screen = new tallowby::AppLogScreen(logger, {}, texts(), {u"app"_s, u"vault"_s}, fixture.timers(),
                                            fixture.clock());
        w.root().push(new mosswick::PageRoute(screen));
        QTRY_VERIFY_WITH_TIMEOUT(screen->isVisible(), 5000);
    }
    tallowby::LogFileSinkOptions options()
    {
        tallowby::LogFileSinkOptions o = fixture.sinkOptions();
        // Replaces the fixture's support folder with an empty answer; the documents folder and the
        // fake timers stay as the fixture set them.
        o.directoryProvider = [] { return std::optional<QString>(); };
        return o;
    }
    template <class T>
    T* named(const QString& name) const
    {
        return w.widget->findChild<T*>(name);
    }

    // Must stay declared above logger: members are built in declaration order, and logger's
    // initialiser uses this fixture through options() and clock().
    qvtest::LogFixture fixture;
    KitWindow w;
    tallowby::AppLogger logger;
    // Becomes null by itself when the screen widget is destroyed.
    QPointer<tallowby::AppLogScreen> screen;
    int below = 0; // the navigator's depth under the screen
};

// Looks through all descendants of the window for a pill with exactly this text.
bool toastShown(QWidget* window, const QString& text)
{
    for (auto* pill : window->findChildren<mosswick::AppToastPill*>()) {
        if (pill->text() == text) {
            return true;
        }
    }
    return false;
}

} // namespace

class AppLogScreenViewTest final : public QObject
{
    Q_OBJECT

private slots:
    void backLeavesSearchThenTheScreen()
    {
        LogPage p(400);
        p.named<QAbstractButton>(u"appLogSearchButton"_s)->click();
        QVERIFY(p.screen->state().searching());
        QTRY_VERIFY_WITH_TIMEOUT(p.named<QWidget>(u"appLogSearch"_s), 5000);
        // The first pop is used up by the open search: it ends, and the depth stays at below + 1.
        // The second one removes the screen's page.
        QVERIFY(p.w.root().maybePop());
        QVERIFY(!p.screen->state().searching());
        QCOMPARE(p.w.root().depth(), p.below + 1);
        QVERIFY(p.w.root().maybePop());
        QTRY_COMPARE_WITH_TIMEOUT(p.w.root().depth(), p.below, 5000);
    }

    void entrySheetCutsTheStackButCopiesIt()
    {
        LogPage p(900);
        p.logger.add(LogEntry(p.fixture.clock().nowMicros(), AppLogLevel::error, u"vault"_s, u"save failed"_s,
                              u"StateError: disk full"_s, u"#0      main (main.cpp:1)\n#1      start"_s));
        // Moves the fake clock's timers past one refresh, so the new entry is in visible() before
        // it is opened by its index there.
        p.fixture.timers().advance(std::chrono::milliseconds(tallowby::kLogRefreshMs));
        QCOMPARE(p.screen->state().visible().size(), 1);
        p.screen->openEntry(0);
        QTRY_VERIFY_WITH_TIMEOUT(p.named<mosswick::SheetDetailText>(u"appLogEntryText"_s), 5000);
        auto* detail = p.named<mosswick::SheetDetailText>(u"appLogEntryText"_s);
        // The sheet shows message and error on two lines and leaves out the stack, while the copy
        // below must still hold its second frame.
        QCOMPARE(detail->shownText(), u"save failed\nStateError: disk full"_s);
        auto* sheet = p.named<QWidget>(u"appLogEntrySheet"_s);
        auto* bar = sheet->findChild<mosswick::SheetTitleBar*>();
        QCOMPARE(bar->titleView()->text(), u"Errors"_s);
        bar->actionButton()->click();
        const QString copied = QGuiApplication::clipboard()->text();
        // The clipboard gets the entry's full formatted line, not the text shown in the sheet.
        // Copying also closes the sheet and brings up a toast.
        QCOMPARE(copied, p.screen->state().visible().first().formatLine());
        QVERIFY(copied.contains(u"#1      start"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!p.named<QWidget>(u"appLogEntrySheet"_s), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(toastShown(p.w.widget.get(), u"Copied"_s), 5000);
    }

    void clearAsksNothingAndToasts()
    {
        LogPage p(900);
        p.logger.log(u"app"_s, u"something"_s);
        p.fixture.timers().advance(std::chrono::milliseconds(tallowby::kLogRefreshMs));
        p.named<QAbstractButton>(u"appLogMore"_s)->click();
        // Menus open as a pop-up beside the button.
        mosswick::DesktopPopupMenuItem* clear = nullptr;
        const auto findClear = [&p]() -> mosswick::DesktopPopupMenuItem* {
            for (auto* i : p.w.widget->findChildren<mosswick::DesktopPopupMenuItem*>()) {
                // An item may have no label view, so that is tested before its text is read.
                if (i->labelView() && i->labelView()->text() == u"Clear log"_s) {
                    return i;
                }
            }
            return nullptr;
        };
        // The macro evaluates this again and again until the item turns up, and the assignment
        // keeps the one found for the click.
        QTRY_VERIFY_WITH_TIMEOUT((clear = findClear()) != nullptr, 5000);
        clear->click();
        // The file cannot go here; the toast comes all the same, and no question was asked.
        QTRY_VERIFY_WITH_TIMEOUT(toastShown(p.w.widget.get(), u"Log cleared"_s), 5000);
        // Checked after the toast, when the clearing has run its course. It relies on the window
        // holding no other KitButton.
        QVERIFY(p.w.widget->findChildren<mosswick::KitButton*>().isEmpty()); // no question

        // The entry must have left the list even though the file could not be removed.
        for (auto* t : p.w.widget->findChildren<mosswick::TextView*>()) {
            QVERIFY(t->text() != u"something"_s);
        }
    }

    void pillsWrapAndTheBarGrows()
    {
        LogPage p(900);
        auto* pills = p.screen->pillRow();
        const int oneLine = pills->heightForWidth(900);
        // Rounded up to whole pixels, as the row's height is an integer.
        const int h = static_cast<int>(std::ceil(mosswick::SelectedPill::measureHeight(pills)));
        p.w.widget->resize(240, 700);
        QTRY_COMPARE_WITH_TIMEOUT(p.screen->width(), 240, 5000);
        // Works the line count back from the extra height. With pills 30 high, 72 extra gives 72 /
        // 36 + 1 = 3 lines. The division drops any remainder, so the comparison below catches it:
        // 80 extra also gives 3 lines, but 2 * 36 is 72, not 80.
        const int lines = (pills->heightForWidth(240) - oneLine) / (h + 6) + 1;
        QVERIFY(lines > 1);
        // Each further line adds a pill's height and 6.
        QCOMPARE(pills->heightForWidth(240) - oneLine, (lines - 1) * (h + 6));
        // The computed height is not enough; the layout must really give the row that much space
        // after the resize.
        QTRY_COMPARE_WITH_TIMEOUT(pills->height(), pills->heightForWidth(240), 5000);
        // A pill must not be wider than the row, even when it has a line to itself.
        for (auto* pill : pills->findChildren<mosswick::SelectedPill*>()) {
            QVERIFY(pill->width() <= pills->width());
        }
    }
};

QV_TEST_CLASS(AppLogScreenViewTest)
#include "app_log_screen_test.moc"
