// The onboarding's restore screen over the application's own services: where the
// look for a cloud copy leads an imported phrase, the backups opened from outside
// while the screen shows, another storage server, and going on without a restore.
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/backup_store.h"
#include "app/services/cloud_sync_service.h"
#include "app/services/identity_service.h"
#include "app/services/incoming_queues.h"
#include "app/services/vault_store.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/onboarding/pin_setup_screen.h"
#include "app/ui/onboarding/restore_backup_screen.h"
#include "app/ui/onboarding/seed_import_screen.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/storage_service.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "base/secret_bytes.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"

#include <QDateTime>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using qvtest::await;

namespace {

const QByteArray kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The open dialog: counts how often it was asked and cancels.
class CountedDialogs final : public app::FileDialogBackend
{
public:
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString&, const QList<app::FileTypeGroup>&) override
    {
        ++asked;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>&) override
    {
        ++asked;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    int asked = 0;
};

bool peerAvailable()
{
    return QProcess::execute(qvtest::systemPython(), {u"-c"_s, u"import cryptography"_s}) == 0;
}

// Another installation of the phrase with one vault record "Mail": it writes a
// backup, or its cloud copy to a server.
struct FirstDevice
{
    qvtest::ApplicationFixture f{true, false};

    FirstDevice()
    {
        f.clock.setMs(QDateTime::currentMSecsSinceEpoch());
        const app::IdentityKeys keys =
            await(f.s().identity().createIdentity(base::SecretBytes(QByteArrayView(kPhrase))));
        await(f.s().archiveStartup().init(keys));
        const QDateTime made = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        await(f.s().vault().upsert(app::VaultRecord(
            {.id = u"mail-login"_s, .kind = u"login"_s, .title = u"Mail"_s, .createdAt = made, .updatedAt = made})));
    }

    [[nodiscard]] QString backup()
    {
        const QString path = f.dir.filePath(u"lost-laptop.qvb"_s);
        await(f.s().backups().writeTo(path, u"lost-laptop"_s));
        return path;
    }

    [[nodiscard]] bool copyTo(const QString& server)
    {
        f.s().flags().cloudCopy().setUrl(server);
        f.s().flags().cloudCopy().setEnabled(true);
        return !await(f.s().cloudSync()->sync()).error;
    }
};

// A new installation whose phrase was just imported, in a shown window.
struct Restore : qvtest::ScreenWindow
{
    qvtest::ApplicationFixture f;
    std::shared_ptr<CountedDialogs> dialogs = std::make_shared<CountedDialogs>();
    QPointer<mosswick::Navigator> flow;

    explicit Restore(std::optional<QString> storageEndpoint = std::nullopt) : f(true, false, std::move(storageEndpoint))
    {
        // Signed requests carry the time, which the server checks against its own.
        f.clock.setMs(QDateTime::currentMSecsSinceEpoch());
        app::FileDialogs::of(widget.get()).setBackend(dialogs);
    }
    ~Restore() { widget.reset(); }

    void haveIdentity() { (void)await(f.s().identity().createIdentity(base::SecretBytes(QByteArrayView(kPhrase)))); }

    // In a flow of its own, as the start gate opens onboarding.
    template <class Screen> Screen* open(Screen* screen)
    {
        auto* host = new mosswick::AuthFlowHost(screen);
        flow = host->navigator();
        root().push(new mosswick::PageRoute(host));
        (void)qvtest::waitUntil([screen]() { return screen->isVisible(); });
        return screen;
    }
    app::RestoreBackupScreen* openRestore(std::optional<app::CloudProbeResult> result)
    {
        haveIdentity();
        return open(new app::RestoreBackupScreen(f.s().restoreBackupServices(), std::move(result)));
    }

    // The flow's page on top.
    [[nodiscard]] QWidget* topPage() const
    {
        auto* page = flow ? qobject_cast<mosswick::PageRoute*>(flow->currentRoute()) : nullptr;
        return page ? page->page() : nullptr;
    }
    template <class Screen> [[nodiscard]] Screen* waitForPage() const
    {
        Screen* page = nullptr;
        (void)qvtest::waitUntil([&]() { return (page = qobject_cast<Screen*>(topPage())) != nullptr; });
        return page;
    }
    bool press(const QString& label) const
    {
        mosswick::KitButton* button = nullptr;
        if (!qvtest::waitUntil([&]() { return (button = qvtest::visibleButton(widget.get(), label)) != nullptr; })) {
            return false;
        }
        button->body()->click();
        return true;
    }
    [[nodiscard]] QString cloudLine() const
    {
        auto* line = widget->findChild<mosswick::TextView*>(u"restoreCloudStatus"_s);
        return line && line->isVisible() ? line->text() : QString();
    }
    [[nodiscard]] QList<QWidget*> buttons() const
    {
        return {widget->findChild<QWidget*>(u"restoreChooseFile"_s), widget->findChild<QWidget*>(u"restoreOtherServer"_s),
                widget->findChild<QWidget*>(u"restoreNotNow"_s)};
    }
    [[nodiscard]] bool buttonsEnabled(bool enabled) const
    {
        const QList<QWidget*> all = buttons();
        return std::all_of(all.begin(), all.end(), [enabled](const QWidget* b) { return b && b->isEnabled() == enabled; });
    }
    [[nodiscard]] QStringList recordTitles() const
    {
        QStringList out;
        for (const app::VaultRecord& r : await(f.s().vault().records())) {
            out << r.title();
        }
        return out;
    }
};

} // namespace

class RestoreBackupScreenTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StorageService> _server;

    // The storage service of one test function; false (and skipped) without the peer's library.
    bool startServer()
    {
        if (!peerAvailable()) {
            return false;
        }
        _server = std::make_unique<qvtest::StorageService>();
        return _server->start();
    }

private slots:
    void cleanup() { _server.reset(); }

    // The phrase's look for a cloud copy on the build's server, then the PIN set-up
    // after a restore and the restore screen with the line of any other outcome.
    void theCloudProbeLeadsTheImportedPhrase_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("line");
        // The line's text: "failed" is the failure's text after the catalogue's words.
        QTest::newRow("no server set") << u""_s << false << u""_s;
        QTest::newRow("nothing answers") << u"http://127.0.0.1:9"_s << false << u"failed"_s;
        QTest::newRow("no copy there") << u"peer"_s << false << u"There is no copy for this seed phrase in the Quillvane cloud."_s;
        QTest::newRow("a copy there") << u"peer with copy"_s << true << u""_s;
    }
    void theCloudProbeLeadsTheImportedPhrase()
    {
        QFETCH(QString, server);
        QFETCH(bool, restored);
        QFETCH(QString, line);
        if (server.startsWith(u"peer")) {
            if (!startServer()) {
                QSKIP("the storage peer needs python3-cryptography");
            }
            if (server.endsWith(u"with copy")) {
                FirstDevice first;
                QVERIFY(first.copyTo(_server->baseUrl()));
            }
            server = _server->baseUrl();
        }
        Restore r(server);
        auto* import = r.open(new app::SeedImportScreen(r.f.s().onboardingServices()));
        import->phraseField()->setPlainText(QString::fromUtf8(kPhrase));
        import->submit();
        if (restored) {
            auto* pin = r.waitForPage<app::PinSetupScreen>();
            QVERIFY(pin);
            QVERIFY(pin->fromRestore());
            QCOMPARE(r.recordTitles(), QStringList{u"Mail"_s});
            QVERIFY(r.f.s().flags().cloudCopy().enabled());
            return;
        }
        QVERIFY(r.waitForPage<app::RestoreBackupScreen>());
        const QString failedPrefix = r.texts()->restoreBackupCloudFailed(QString());
        if (line == u"failed") {
            QTRY_VERIFY2_WITH_TIMEOUT(r.cloudLine().startsWith(failedPrefix) && r.cloudLine().size() > failedPrefix.size(),
                                      qPrintable(r.cloudLine()), 10'000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(r.cloudLine(), line, 10'000);
        }
        QVERIFY(!r.f.s().flags().cloudCopy().enabled());
        if (server.isEmpty()) {
            // No server: the answer comes at once, before any request or sheet could.
            QFuture<app::CloudProbeResult> probe =
                app::probeAndRestoreFromCloud(r.widget.get(), r.f.s().restoreBackupServices().restore);
            QVERIFY(probe.isFinished());
            QCOMPARE(probe.result().outcome, app::CloudProbeOutcome::cancelled);
        }
    }

    // A backup opened from outside, while the screen shows or waiting since the
    // start, is imported without asking for a file and leads to the restored PIN set-up.
    void anOpenedBackupIsImportedWithoutADialog_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("opened while shown") << false;
        QTest::newRow("waiting from the start") << true;
    }
    void anOpenedBackupIsImportedWithoutADialog()
    {
        QFETCH(bool, waiting);
        FirstDevice first;
        const QString backup = first.backup();
        Restore r;
        app::IncomingFiles& files = r.f.s().incomingFiles();
        if (waiting) {
            files.seed({backup});
        }
        r.openRestore(app::CloudProbeResult{std::nullopt, app::CloudProbeOutcome::empty});
        if (!waiting) {
            files.seed({backup});
        }
        auto* pin = r.waitForPage<app::PinSetupScreen>();
        QVERIFY(pin);
        QVERIFY(pin->fromRestore());
        QCOMPARE(r.dialogs->asked, 0);
        QCOMPARE(r.recordTitles(), QStringList{u"Mail"_s});
        QVERIFY(files.pending().isEmpty());
    }

    // While the server sheet is open the buttons are off and an opened file goes
    // unheard; once it is closed the screen takes files again, and one that is gone
    // fails with its failure in the log.
    void whileBusyOpenedFilesAreIgnored()
    {
        FirstDevice first;
        const QString backup = first.backup();
        Restore r;
        auto* screen = r.openRestore(std::nullopt);
        QVERIFY(r.buttonsEnabled(true));
        QVERIFY(r.press(r.texts()->cloudCopyOtherServer()));
        QLineEdit* field = nullptr;
        QVERIFY(qvtest::waitUntil([&]() { return (field = r.widget->findChild<QLineEdit*>()) != nullptr; }));
        QVERIFY(screen->busy());
        QVERIFY(r.buttonsEnabled(false));
        r.f.s().incomingFiles().seed({backup});
        mosswick::closeSheet(field, {}); // dismissed
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 10'000);
        QVERIFY(r.buttonsEnabled(true));
        QCOMPARE(r.topPage(), screen);
        QVERIFY(r.recordTitles().isEmpty());

        const QString gone = r.f.dir.filePath(u"gone.qvb"_s);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^\\[RestoreBackup\\] import failed: .+\n.*Error: "_s));
        QFuture<void> importing = screen->importFrom(gone);
        QVERIFY(qvtest::waitUntil([&]() { return importing.isFinished(); }));
        QVERIFY(!screen->busy());
        QCOMPARE(r.topPage(), screen);
        QCOMPARE(r.dialogs->asked, 0);
    }

    // Another server that holds no copy: its line replaces the first probe's.
    void anotherServerReplacesTheCloudLine()
    {
        if (!startServer()) {
            QSKIP("the storage peer needs python3-cryptography");
        }
        Restore r(u"http://127.0.0.1:9"_s);
        auto* screen = r.openRestore(app::CloudProbeResult{u"timeout"_s, app::CloudProbeOutcome::failed});
        QTRY_COMPARE_WITH_TIMEOUT(r.cloudLine(), r.texts()->restoreBackupCloudFailed(u"timeout"_s), 10'000);
        QVERIFY(r.press(r.texts()->cloudCopyOtherServer()));
        QLineEdit* field = nullptr;
        QVERIFY(qvtest::waitUntil([&]() { return (field = r.widget->findChild<QLineEdit*>()) != nullptr; }));
        field->setText(_server->baseUrl());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(r.cloudLine(), r.texts()->restoreBackupCloudEmpty(), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 10'000);
        QCOMPARE(r.f.s().flags().cloudCopy().url(), _server->baseUrl());
        QCOMPARE(r.topPage(), screen);
    }

    // Not now asks first: a refusal stays, a yes keeps the restore offered and goes
    // on to the PIN set-up of a profile that was not restored.
    void notNowAsksFirst_data()
    {
        QTest::addColumn<bool>("proceed");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void notNowAsksFirst()
    {
        QFETCH(bool, proceed);
        Restore r;
        auto* screen = r.openRestore(app::CloudProbeResult{std::nullopt, app::CloudProbeOutcome::empty});
        QFuture<void> later = screen->notNow();
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(r.widget.get(), r.texts()->restoreBackupLaterMessage()); }));
        if (proceed) {
            QVERIFY(r.press(r.texts()->continueAction()));
        } else {
            QVERIFY(mosswick::handleRootEscape(r.widget.get()));
        }
        QVERIFY(qvtest::waitUntil([&]() { return later.isFinished(); }));
        QCOMPARE(r.f.s().flags().restoreOfferPending(), proceed);
        if (proceed) {
            auto* pin = r.waitForPage<app::PinSetupScreen>();
            QVERIFY(pin);
            QVERIFY(!pin->fromRestore());
        } else {
            QCOMPARE(r.topPage(), screen);
        }
    }
};

QV_TEST_CLASS(RestoreBackupScreenTest)
#include "restore_backup_screen_test.moc"
