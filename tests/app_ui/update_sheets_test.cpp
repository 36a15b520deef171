/*
 * Tests the update offer from its texts to the handover of a downloaded installer. The first tests
 * call the text functions directly for one language each; the others open the sheet through
 * SheetStage, press buttons by their label and wait for the future that ends with the sheet. The
 * stage joins a real update check and a real installer to a local HTTP server, a recording
 * launcher and timers that the test moves, so no installer is started. An action is judged by what
 * it leaves behind: addresses opened, programs launched, exits counted and the build stored as
 * dismissed.
 */
#include "app/ui/update_sheets.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/private_files.h"
#include "fenwold/src/update_check.h"
#include "fenwold/src/update_installer_windows.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/update_sheets.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/local_http_server.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using fenwold::UpdateInfo;

namespace {

// The configured fallback, opened when the update's own page is not a web address.
const QUrl kDownloadPage(u"https://updates.test/download"_s);

// An update with its own installer address. Its build, 105, is one above the 104 the stage is
// configured with, so it counts as newer. A test that downloads a whole file sets url, size and
// sha256 to match that file.
UpdateInfo direct()
{
    UpdateInfo i;
    i.version = u"1.4.2"_s;
    i.build = 105;
    i.page = QUrl(u"https://quillvane.app/download"_s);
    i.url = QUrl(u"https://dl.test/Quillvane-1.4.2-105.exe"_s);
    i.size = 1;
    i.sha256 = QString(64, u'0');
    return i;
}

// A store update carries no installer address, size or hash. Its build number does not fit in 32
// bits, so comparing it with dismissedBuild() also shows that it is stored without being cut.
UpdateInfo fromStore()
{
    UpdateInfo i;
    i.version = u"1.2.105.0"_s;
    i.build = 1'000'201'050'000;
    i.store = fenwold::AppStoreKind::microsoftStore;
    i.page = QUrl(u"ms-windows-store://pdp/?productid=9NQV1LLVANE0"_s);
    return i;
}

// Returns the first visible match or null. Hidden buttons are passed over because a sheet may hold
// buttons of a stage it is not showing.
mosswick::KitButton* buttonLabelled(QWidget* root, const QString& label)
{
    for (auto* b : root->findChildren<mosswick::KitButton*>()) {
        if (b->label() == label && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

// Collects hidden texts as well, in the order findChildren() gives them.
QStringList textsIn(QWidget* root)
{
    QStringList out;
    for (auto* t : root->findChildren<mosswick::TextView*>()) {
        out << t->text();
    }
    return out;
}

// Notes the program and reports success at once, so the installer goes on to its exit step without
// a process being started.
class RecordingLauncher final : public fenwold::InstallerLauncher
{
public:
    [[nodiscard]] QFuture<void> launchDetached(const fenwold::InstallerCommand& command) override
    {
        launched << command.program;
        return QtFuture::makeReadyFuture();
    }
    QStringList launched;
};

// One window with the catalogue of `language`, a checker over a local server, and
// sheets whose installers download from it into a private folder of the test's.
struct SheetStage
{
    explicit SheetStage(const char16_t* language = u"en") : w(400, language)
    {
        // The check keeps working with the window's prefs, clock and timers, and w is declared
        // first so that it outlives the check.
        check = std::make_unique<fenwold::UpdateCheck>(
            w.prefs, w.clock, w.timers,
            std::make_unique<fenwold::HttpManifestSource>(
                w.timers, fenwold::HttpManifestSource::Transport::allowPlainHttpForTesting));
        // configure() has to come before any offer: it supplies the running build, the manifest
        // address and the fallback page.
        fenwold::UpdateCheckConfig config;
        config.manifestUrl = server.url(u"/version.json"_s);
        config.downloadPageUrl = kDownloadPage;
        config.build = 104;
        config.installerPrefix = u"Quillvane-"_s;
        config.log = [](const QString&, const std::optional<QString>&) {};
        check->configure(config);
        folder = w.dir.filePath(u"updates"_s);
        base::ensurePrivateFolder(folder);
    }
    // Members are destroyed in reverse order, which would leave w, and the sheets in its widget,
    // until after the launcher, the check and the server. Dropping the widget first takes the
    // sheets down while what they refer to still exists.
    ~SheetStage()
    {
        w.widget.reset();
    }

    [[nodiscard]] app::UpdateSheetServices services()
    {
        // The factory captures this and refers to the stage's members, so the services must not
        // outlive the stage. Each call builds a new installer for the update it is given.
        return app::UpdateSheetServices{
            *check, [this](const UpdateInfo& info, std::function<QFuture<void>()> onExit) {
                return std::make_unique<fenwold::UpdateInstallerWindows>(
                    info,
                    [this, onExit]() {
                        // Counts the exit and then passes it on, so the real closing of the window
                        // still takes place.
                        ++exits;
                        return onExit();
                    },
                    fenwold::UpdateInstallerWindows::Parts{
                        .check = *check,
                        .timers = w.timers,
                        .launcher = launcher,
                        .folder = folder,
                        .installerPrefix = u"Quillvane-"_s,
                        .transport = fenwold::UpdateInstallerWindows::Transport::allowPlainHttpForTesting,
                        .log = [](const QString&) {}});
            }};
    }
    [[nodiscard]] QWidget* context() const { return w.widget.get(); }
    // The future finishes when the sheet is gone; tests await it before they read what the sheet
    // left behind.
    QFuture<void> offer(const UpdateInfo& info) { return app::showUpdateOfferSheet(context(), info, services()); }
    [[nodiscard]] QWidget* sheet() const { return w.top(); }
    // Waits up to five seconds, since a button may belong to a stage the sheet has yet to reach.
    // The click goes to the button's body, the part that takes it.
    void press(const QString& label)
    {
        QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(context(), label), 5000);
        buttonLabelled(context(), label)->body()->click();
    }

    qvtest::ScreenWindow w;
    qvtest::LocalHttpServer server;
    std::unique_ptr<fenwold::UpdateCheck> check;
    RecordingLauncher launcher;
    QString folder;
    int exits = 0;
};

} // namespace

class UpdateOfferSheetTest final : public QObject
{
    Q_OBJECT

private slots:
    void versionTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<UpdateInfo>("info");
        QTest::addColumn<QString>("text");
        UpdateInfo beta = direct();
        beta.beta = true;
        // A direct update shows version and build, a beta adds its mark, and a store update shows
        // its version alone.
        QTest::newRow("direct") << u"en"_s << direct() << u"1.4.2 (105)"_s;
        QTest::newRow("beta") << u"en"_s << beta << u"1.4.2 (105) · Beta"_s;
        QTest::newRow("store") << u"en"_s << fromStore() << u"1.2.105.0"_s;
        // U+2066 and U+2069 isolate the text as left to right; without them the digits and
        // brackets could be reordered inside Arabic.
        QTest::newRow("left to right inside Arabic") << u"ar"_s << direct() << u"\u20661.4.2 (105)\u2069"_s;
    }
    void versionTexts()
    {
        QFETCH(QString, language);
        QFETCH(UpdateInfo, info);
        QFETCH(QString, text);
        // utf16() gives a pointer to unsigned short, hence the cast. It points into language,
        // which lives to the end of the test.
        qvtest::ScreenWindow w(400, reinterpret_cast<const char16_t*>(language.utf16()));
        QCOMPARE(app::updateVersionText(w.widget.get(), info), text);
    }

    // An ISO date is written out in the user's language, other text is passed through as it
    // stands, and no date gives no text rather than an empty one.
    void releaseDates_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<QString>>("date");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("ISO date") << u"en"_s << std::optional(u"2025-03-05"_s)
                                  << std::optional(u"Released March 5, 2025"_s);
        QTest::newRow("not ISO 8601") << u"en"_s << std::optional(u"spring 2025"_s)
                                      << std::optional(u"Released spring 2025"_s);
        QTest::newRow("no date") << u"en"_s << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("the locale's order") << u"es"_s << std::optional(u"2025-03-05"_s)
                                            << std::optional(u"Publicada el 5 de marzo de 2025"_s);
    }
    void releaseDates()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<QString>, date);
        QFETCH(std::optional<QString>, text);
        qvtest::ScreenWindow w(400, reinterpret_cast<const char16_t*>(language.utf16()));
        UpdateInfo info = direct();
        info.date = date;
        QCOMPARE(app::updateReleasedOnText(w.widget.get(), info), text);
    }

    // The order of choice is the user's language, then English, then the plain notes. Turkish has
    // no entry here, so its two rows reach the second and third steps.
    void notesInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("withEnglish");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Russian") << u"ru"_s << true << u"Исправления"_s;
        QTest::newRow("Turkish falls back to English") << u"tr"_s << true << u"Fixes"_s;
        QTest::newRow("without English the plain notes") << u"tr"_s << false << u"Plain notes"_s;
    }
    void notesInTheUsersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, withEnglish);
        QFETCH(QString, shown);
        SheetStage s(reinterpret_cast<const char16_t*>(language.utf16()));
        UpdateInfo info = direct();
        info.notes = {u"Plain notes"_s};
        info.notesByLocale.insert(u"ru"_s, {u"Исправления"_s});
        if (withEnglish) {
            info.notesByLocale.insert(u"en"_s, {u"Fixes"_s});
        }
        QFuture<void> shownSheet = s.offer(info);
        QTRY_VERIFY_WITH_TIMEOUT(s.sheet() && s.sheet()->findChild<QWidget*>(u"updateNotes"_s), 5000);
        const QStringList texts = textsIn(s.sheet()->findChild<QWidget*>(u"updateNotes"_s));
        QVERIFY2(texts.contains(shown), qPrintable(texts.join(u" | "_s)));
        // Escape closes the sheet, and only then can the await below finish.
        mosswick::handleRootEscape(s.context());
        qvtest::await(shownSheet);
    }

    // These updates cannot be installed in place, so the action opens a page or the store. For a
    // page, "?install=exe" is added to its address.
    void actionsFitTheUpdate_data()
    {
        QTest::addColumn<UpdateInfo>("info");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("opened");
        UpdateInfo upper = direct();
        // The ending is compared with its case: ".EXE" is not taken as an installer, and the sheet
        // offers the page instead.
        upper.url = QUrl(u"https://dl.test/Quillvane-1.4.2-105.EXE"_s);
        UpdateInfo none = direct();
        none.url.reset();
        UpdateInfo unsafePage = none;
        // A file address is not opened; the configured download page takes its place.
        unsafePage.page = QUrl(u"file:///x"_s);
        QTest::newRow("upper-case EXE") << upper << u"Download"_s << u"https://quillvane.app/download?install=exe"_s;
        QTest::newRow("no installer address") << none << u"Download"_s << u"https://quillvane.app/download?install=exe"_s;
        QTest::newRow("a page that is no web page") << unsafePage << u"Download"_s
                                                    << u"https://updates.test/download?install=exe"_s;
        // The empty string means that no address may show up in the launched list.
        QTest::newRow("store") << fromStore() << u"Update in Microsoft Store"_s << QString();
    }
    void actionsFitTheUpdate()
    {
        QFETCH(UpdateInfo, info);
        QFETCH(QString, action);
        QFETCH(QString, opened);
        SheetStage s;
        QFuture<void> shown = s.offer(info);
        s.press(action);
        qvtest::await(shown);
        QCOMPARE(s.w.launched, opened.isEmpty() ? QStringList() : QStringList{opened});
        // Taking the action counts as having seen the offer, just as dismissing it does.
        QCOMPARE(s.check->dismissedBuild(), info.build);
    }

    void dismissingCountsAsSeen()
    {
        SheetStage s;
        QVERIFY(s.check->shouldOffer(direct()));
        QFuture<void> shown = s.offer(direct());
        // The sheet must be up before Escape is sent, or there would be nothing to close.
        QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(s.context(), u"Install update"_s), 5000);
        mosswick::handleRootEscape(s.context());
        qvtest::await(shown);
        QCOMPARE(s.check->dismissedBuild(), 105);
        QVERIFY(!s.check->shouldOffer(direct()));
        QVERIFY(s.w.launched.isEmpty());
        // The build is also in the preferences, so the dismissal can outlast this check object.
        QCOMPARE(s.w.prefs.getInt(u"update_check_offer_dismissed_build"_s), std::optional<std::int64_t>(105));
    }

    // The real installer over the local server: downloading while the manifest is
    // read again, then ready, then handed over and the window closed.
    void installDownloadsThenHandsOver()
    {
        SheetStage s;
        const QByteArray body = qvtest::patternBytes(200'000);
        UpdateInfo info = direct();
        info.url = s.server.url(u"/Quillvane-1.4.2-105.exe"_s);
        // Size and hash are taken from the very bytes the server sends, so the finished download
        // passes the installer's comparison.
        info.size = body.size();
        info.sha256 = base::toHex(base::crypto::sha256(body));
        s.server.route("/Quillvane-1.4.2-105.exe", qvtest::httpResponse("200 OK", body));
        // "/version.json" has no answer: the re-read waits until its time runs out.

        QFuture<void> shown = s.offer(info);
        s.press(u"Install update"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.w.find<mosswick::UpdateInstallSheetBody>(), 5000);
        // The sheet may delete its body while the test waits; QPointer then turns null, and the
        // loop below tests it before use.
        QPointer<mosswick::UpdateInstallSheetBody> body_ = s.w.find<mosswick::UpdateInstallSheetBody>();
        QCOMPARE(body_->stage(), mosswick::UpdateInstallStage::downloading);
        QVERIFY(textsIn(body_).contains(u"Downloading the update…"_s));
        // The timers stand still unless moved. Each round adds one second, which brings the
        // unanswered manifest request to its time limit while the real download goes on.
        QVERIFY(qvtest::waitUntil([&]() {
            s.w.timers.advance(1s);
            return body_ && body_->stage() != mosswick::UpdateInstallStage::downloading;
        }));
        QCOMPARE(body_->stage(), mosswick::UpdateInstallStage::ready);
        // One request in all: the re-read of the manifest does not start the download again.
        QCOMPARE(s.server.requestsFor("/Quillvane-1.4.2-105.exe"), 1);

        s.press(u"Close and install"_s);
        QTRY_COMPARE_WITH_TIMEOUT(s.exits, 1, 5000);
        // What is launched is the file inside the private folder, not the address it came from.
        QCOMPARE(s.launcher.launched, QStringList{QDir(s.folder).filePath(u"Quillvane-1.4.2-105.exe"_s)});
        // The window was asked to close: the application's close ends the program.
        QTRY_VERIFY_WITH_TIMEOUT(!s.context()->isVisible(), 5000);
    }

    void aFailedDownloadOffersTheDownloadPage()
    {
        SheetStage s;
        UpdateInfo info = direct();
        info.url = s.server.url(u"/gone.exe"_s);
        s.server.route("/gone.exe", qvtest::httpResponse("404 Not Found", "gone"));
        // The manifest is answered here, so no timer has to be moved before the failure shows.
        s.server.route("/version.json", qvtest::httpResponse("200 OK", "{}"));
        QFuture<void> shown = s.offer(info);
        s.press(u"Install update"_s);
        // This button belongs to the failed stage, so finding it also proves that the 404 was
        // noticed.
        s.press(u"Open download page"_s);
        QTRY_COMPARE_WITH_TIMEOUT(s.w.launched, QStringList{u"https://quillvane.app/download?install=exe"_s}, 5000);
        // Opening the page ends the sheet too, without an Escape.
        QVERIFY(qvtest::waitUntil([&]() { return shown.isFinished(); }));
    }
};

QV_TEST_CLASS(UpdateOfferSheetTest)
#include "update_sheets_test.moc"
