#include "mosswick/src/buttons.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/update_sheets.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// The application's size rule: bytes below 1024, else one decimal below 10 and a
// whole number from 10 on, rounded half away from zero.
QString testSize(qint64 bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + u" B"_s;
    }
    const QStringList units{u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    double v = bytes / 1024.0;
    int unit = 0;
    while (v >= 1024 && unit + 1 < units.size()) {
        v /= 1024;
        ++unit;
    }
    const QString n = v < 10 ? QString::number(std::round(v * 10) / 10, 'f', 1)
                             : QString::number(static_cast<qint64>(std::round(v)));
    return n + u' ' + units[unit];
}

class FakeInstaller final : public UpdateInstaller
{
public:
    QFuture<bool> download() override
    {
        ++downloads;
        downloadPromise = std::make_shared<QPromise<bool>>();
        downloadPromise->start();
        return downloadPromise->future();
    }
    void cancel() override
    {
        ++cancels;
        if (downloadPromise && !downloadPromise->future().isFinished()) {
            answerDownload(false);
        }
    }
    QFuture<void> installAndExit() override
    {
        ++launches;
        installPromise = std::make_shared<QPromise<void>>();
        installPromise->start();
        return installPromise->future();
    }
    [[nodiscard]] std::optional<double> progress() const override { return _progress; }
    [[nodiscard]] qint64 receivedBytes() const override { return _received; }
    [[nodiscard]] std::optional<qint64> expectedTotal() const override { return _total; }

    void receive(qint64 received, std::optional<qint64> total)
    {
        _received = received;
        _total = total;
        _progress = total && *total > 0 ? std::optional(double(received) / double(*total)) : std::nullopt;
        emit receivedBytesChanged();
        emit progressChanged();
    }
    void answerDownload(bool ok)
    {
        downloadPromise->addResult(ok);
        downloadPromise->finish();
    }
    void failInstall(std::exception_ptr error)
    {
        installPromise->setException(error);
        installPromise->finish();
    }

    int downloads = 0;
    int cancels = 0;
    int launches = 0;
    std::shared_ptr<QPromise<bool>> downloadPromise;
    std::shared_ptr<QPromise<void>> installPromise;

private:
    std::optional<double> _progress;
    qint64 _received = 0;
    std::optional<qint64> _total;
};

UpdateInstallTexts installTexts()
{
    return {u"Update available"_s, u"Version 2.4"_s,  u"Downloading…"_s, u"Preparing…"_s,
            u"Ready to install"_s, u"Download failed"_s, u"Cancel"_s,   u"Install and restart"_s,
            u"Open the website"_s, {u"Stop the download?"_s, u"Close without installing?"_s, u"Close"_s, u"Keep"_s}};
}

KitButton* buttonLabelled(QWidget* root, const QString& label)
{
    for (auto* b : root->findChildren<KitButton*>()) {
        if (b->label() == label && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

// Presses the shown button with the label once it is there (a rebuilt stage shows on the next turn).
void press(QWidget* root, const QString& label)
{
    QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(root, label), 5000);
    if (KitButton* b = buttonLabelled(root, label)) {
        b->body()->click();
    }
}

struct InstallSheet
{
    InstallSheet(KitWindow& w, FakeInstaller& installer)
    {
        done = showAppUpdateInstallSheet(
            w.widget.get(), &installer,
            [this](QWidget*) {
                ++siteOpened;
                return QtFuture::makeReadyFuture();
            },
            installTexts(), testSize);
        QTRY_VERIFY_WITH_TIMEOUT(w.find<UpdateInstallSheetBody>(), 5000);
        body = w.find<UpdateInstallSheetBody>();
    }
    QFuture<void> done;
    QPointer<UpdateInstallSheetBody> body;
    int siteOpened = 0;
};

} // namespace

class UpdateSheetsTest final : public QObject
{
    Q_OBJECT

private slots:
    void progressLine_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total"); // -1: unknown
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing yet, total known") << qint64(0) << qint64(3000000) << u"Preparing…  ·  2.9 MB"_s;
        QTest::newRow("nothing yet, total unknown") << qint64(0) << qint64(-1) << u"Preparing…"_s;
        QTest::newRow("half") << qint64(1500000) << qint64(3000000) << u"1.4 MB / 2.9 MB  ·  50%"_s;
        QTest::newRow("total unknown") << qint64(1500000) << qint64(-1) << u"1.4 MB"_s;
        QTest::newRow("total zero counts as unknown") << qint64(1500000) << qint64(0) << u"1.4 MB"_s;
    }
    void progressLine()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, line);
        KitWindow w(900);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        installer.receive(received, total < 0 ? std::nullopt : std::optional(total));
        auto* shown = s.body->findChild<TextView*>(u"updateProgressLine"_s);
        QVERIFY(shown);
        QCOMPARE(shown->text(), line);
        auto* bar = s.body->findChild<QWidget*>(u"updateProgressBar"_s);
        QCOMPARE(bar->property("indeterminate").toBool(), total <= 0);
    }

    void escapeWhileDownloadingAsksFirst()
    {
        KitWindow w(900);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        QVERIFY(s.body->holdsDragLock());
        // No: the download goes on.
        handleRootEscape(w.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(w.widget.get(), u"Keep"_s), 5000);
        QVERIFY(s.body->isAsking());
        press(w.widget.get(), u"Keep"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!s.body->isAsking(), 5000);
        QVERIFY(!s.done.isFinished());
        QCOMPARE(installer.cancels, 0);
        // Yes: closed, and the download is cancelled.
        handleRootEscape(w.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(w.widget.get(), u"Close"_s), 5000);
        press(w.widget.get(), u"Close"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.done.isFinished(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(installer.cancels, 1, 5000);
    }

    void cancelClosesAtOnceAndCancels()
    {
        KitWindow w(400);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        press(s.body, u"Cancel"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.done.isFinished(), 5000);
        QVERIFY(!buttonLabelled(w.widget.get(), u"Keep"_s));
        QTRY_COMPARE_WITH_TIMEOUT(installer.cancels, 1, 5000);
    }

    void readyAsksBeforeClosingAndKeepsTheFile()
    {
        KitWindow w(900);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        installer.answerDownload(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.body->stage(), UpdateInstallStage::ready, 5000);
        QVERIFY(s.body->holdsDragLock());
        handleRootEscape(w.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(w.widget.get(), u"Close"_s), 5000);
        bool asksReady = false;
        for (auto* t : w.widget->findChildren<TextView*>()) {
            asksReady = asksReady || t->text() == u"Close without installing?"_s;
        }
        QVERIFY(asksReady);
        press(w.widget.get(), u"Close"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.done.isFinished(), 5000);
        // A verified installer stays for next time: nothing is cancelled.
        QCOMPARE(installer.cancels, 0);
    }

    void installRunsOnceAndAnElevationRefusalStaysReady()
    {
        KitWindow w(900);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        installer.answerDownload(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.body->stage(), UpdateInstallStage::ready, 5000);
        press(s.body, u"Install and restart"_s);
        s.body->install();
        QCOMPARE(installer.launches, 1);
        QTest::ignoreMessage(QtDebugMsg, "[UpdateInstallSheet] elevation declined");
        installer.failInstall(std::make_exception_ptr(UpdateElevationDeclinedError(u"declined"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!s.body->isInstalling(), 5000);
        QCOMPARE(s.body->stage(), UpdateInstallStage::ready);
        s.body->install();
        QCOMPARE(installer.launches, 2);
    }

    void anotherLaunchFailureFailsAndFreesTheSheet()
    {
        KitWindow w(900);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        SheetDragLock* lock = SheetDragLockScope::maybeOf(s.body);
        QVERIFY(lock && lock->isHeld());
        installer.answerDownload(true);
        QTRY_COMPARE_WITH_TIMEOUT(s.body->stage(), UpdateInstallStage::ready, 5000);
        s.body->install();
        QTest::ignoreMessage(QtDebugMsg, "[UpdateInstallSheet] launch failed: no such program");
        installer.failInstall(std::make_exception_ptr(base::FileSystemError(u"no such program"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(s.body->stage(), UpdateInstallStage::failed, 5000);
        QVERIFY(!lock->isHeld());
        QVERIFY(!s.body->holdsDragLock());
        // Free to close without a question; the site button opens the site and closes.
        press(s.body, u"Open the website"_s);
        QTRY_VERIFY_WITH_TIMEOUT(s.done.isFinished(), 5000);
        QCOMPARE(s.siteOpened, 1);
    }

    void failedDownloadClosesWithoutAQuestion()
    {
        KitWindow w(900);
        FakeInstaller installer;
        InstallSheet s(w, installer);
        installer.answerDownload(false);
        QTRY_COMPARE_WITH_TIMEOUT(s.body->stage(), UpdateInstallStage::failed, 5000);
        handleRootEscape(w.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(s.done.isFinished(), 5000);
        QCOMPARE(installer.cancels, 0);
    }

    void disposalWhileDownloadingCancels()
    {
        FakeInstaller installer;
        {
            KitWindow w(900);
            InstallSheet s(w, installer);
        }
        QCOMPARE(installer.cancels, 1);
    }

    void offerClosedWithoutTheActionIsFalse()
    {
        KitWindow w(900);
        auto answer = showAppUpdateOfferSheet(w.widget.get(), {u"Faster sync"_s},
                                              {u"Update"_s, u"2.4"_s, u"Released 1 Dec"_s, u"What's new"_s,
                                               u"Install"_s});
        QTRY_VERIFY_WITH_TIMEOUT(w.find<UpdateNotesBlock>(), 5000);
        handleRootEscape(w.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 5000);
        QCOMPARE(answer.result(), false);

        auto taken = showAppUpdateOfferSheet(w.widget.get(), {}, {u"Update"_s, u"2.4"_s, {}, u"What's new"_s,
                                                                  u"Install"_s});
        QTRY_VERIFY_WITH_TIMEOUT(w.find<UpdateNotesBlock>(), 5000);
        // No notes and no date: no block at all.
        QVERIFY(w.find<UpdateNotesBlock>()->isEmpty());
        QCOMPARE(w.find<UpdateNotesBlock>()->sizeHint(), QSize(0, 0));
        press(w.widget.get(), u"Install"_s);
        QTRY_VERIFY_WITH_TIMEOUT(taken.isFinished(), 5000);
        QCOMPARE(taken.result(), true);
    }

    void packageHandedToTheSystem_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("done"); // what happened, in order
        QTest::newRow("opened, then exit") << true << true << u"open exit"_s;
        QTest::newRow("no program: its folder, then exit") << true << false << u"open reveal exit"_s;
        QTest::newRow("gone: a failure, no exit") << false << true << QString();
    }
    void packageHandedToTheSystem()
    {
        QFETCH(bool, exists);
        QFETCH(bool, opens);
        QFETCH(QString, done);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Quillvane-2.4-240.deb"_s);
        if (exists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QStringList steps;
        auto handed = handPackageToSystem(
            path, [&steps] { steps << u"exit"_s; },
            [&steps, opens](const QString&) {
                steps << u"open"_s;
                return opens;
            },
            [&steps](const QString&) { steps << u"reveal"_s; });
        QCOMPARE(steps.join(u' '), done);
        if (!exists) {
            QVERIFY_THROWS_EXCEPTION(base::FileSystemError, handed.waitForFinished());
        }
    }

    void syncResultGroups()
    {
        KitWindow w(900);
        const SyncResultTexts texts{u"Added"_s, u"Updated"_s, u"Deleted"_s};
        auto quiet = showSyncResultSheet(w.widget.get(), u"Close"_s, u"2 s"_s, icons::check(), u"Up to date"_s, {},
                                         texts);
        QTRY_VERIFY_WITH_TIMEOUT(buttonLabelled(w.widget.get(), u"Close"_s), 5000);
        QVERIFY(!w.top()->findChild<QWidget*>(u"syncChangesList"_s));
        press(w.widget.get(), u"Close"_s);
        QTRY_VERIFY_WITH_TIMEOUT(quiet.isFinished(), 5000);

        std::unique_ptr<QWidget> list(syncChangesList(
            {{SyncChange::deleted, u"Old note"_s, std::nullopt, {}}, {SyncChange::deleted, u"Bank"_s, u"login"_s, {}}},
            texts));
        const auto headers = list->findChildren<SettingsSectionHeader*>();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.first()->accessibleName(), u"Deleted"_s);
        const auto rows = list->findChildren<SettingsListRow*>();
        QCOMPARE(rows.size(), 2);
        for (SettingsListRow* row : rows) {
            QVERIFY(row->titleView()->strikeOut());
        }
    }
};

QV_TEST_CLASS(UpdateSheetsTest)
#include "update_sheets_test.moc"
