// The user's way back after a lost device: a backup saved from the data page,
// then, on a fresh installation restored with the same phrase, the same file
// restored from the data page brings the vault record back.
#include "tests/journey/journey.h"

#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/services/vault_store.h"

#include "mosswick/src/text_view.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The open or save dialog the application shows, answered with `path`.
bool answerFileDialog(const journey::Journey& j, const QString& path)
{
    QFileDialog* dialog = nullptr;
    if (!qvtest::waitUntil([&]() {
            dialog = j.view()->window()->findChild<QFileDialog*>(u"fileDialog"_s);
            return dialog != nullptr && dialog->isVisible();
        })) {
        return false;
    }
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
    // A desktop gives the focus back to the window the dialog stood over; the
    // offscreen platform does not always, and a window left without focus
    // relocks as if the user had gone to another program.
    QWidget* window = j.view()->window();
    window->activateWindow();
    return qvtest::waitUntil([window]() { return window->isActiveWindow(); });
}

// Waits until a shown text of the window reads `text`.
bool waitForText(const journey::Journey& j, const QString& text)
{
    return qvtest::waitUntil([&]() {
        for (const auto* view : j.view()->window()->findChildren<mosswick::TextView*>()) {
            if (view->isVisible() && view->text() == text) {
                return true;
            }
        }
        return false;
    });
}

// From the shell to the data page of the settings.
bool openDataPage(const journey::Journey& j)
{
    QTest::keyClick(j.view()->window(), Qt::Key_Comma, Qt::ControlModifier);
    return j.click(u"SettingsRow_2"_s) && j.waitFor(u"DataScreen"_s);
}

} // namespace

class BackupJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void aBackupBringsTheVaultBackOnAFreshInstallation()
    {
        const auto texts = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
        QTemporaryDir saved;
        const QString file = QDir(saved.path()).filePath(u"lost-laptop.qvb"_s);

        _j = std::make_unique<journey::Journey>();
        QVERIFY(_j->signIn(kPhrase));
        const QDateTime made = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        qvtest::await(_j->services().vault().upsert(app::VaultRecord(
            {.id = u"mail-login"_s, .kind = u"login"_s, .title = u"Mail"_s, .createdAt = made, .updatedAt = made})));
        QVERIFY(openDataPage(*_j));
        QVERIFY(_j->click(u"dataExport"_s));
        QVERIFY(answerFileDialog(*_j, QDir(saved.path()).filePath(u"lost-laptop"_s)));
        QVERIFY(waitForText(*_j, texts->fileSavedTitle()));
        QVERIFY(QFileInfo::exists(file));
        _j.reset();

        // Another home: the same phrase, nothing else.
        _j = std::make_unique<journey::Journey>();
        QVERIFY(_j->signIn(kPhrase));
        QVERIFY(qvtest::await(_j->services().vault().records()).isEmpty());
        QVERIFY(openDataPage(*_j));
        QVERIFY(_j->click(u"dataRestore"_s));
        QVERIFY(answerFileDialog(*_j, file));
        QVERIFY(waitForText(*_j, texts->backupChangesApplied()));
        QVERIFY(_j->click(texts->gotIt()));
        const QList<app::VaultRecord> records = qvtest::await(_j->services().vault().records());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().title(), u"Mail"_s);
    }
};

QV_TEST_CLASS(BackupJourneyTest)
#include "backup_journey_test.moc"
