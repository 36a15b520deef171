// A phrase brought to a fresh installation: the build's storage server does not
// answer, the user's own server holds the cloud copy that a first device made, and
// the vault record comes back; with a phrase that has no copy the user goes on
// without a restore, and the empty lists keep offering one.
#include "tests/journey/journey.h"

#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/cloud_sync_service.h"
#include "app/services/secure_store.h"
#include "app/services/vault_store.h"

#include "mosswick/src/text_view.h"
#include "tests/support/await_future.h"
#include "tests/support/storage_service.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QByteArray kOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

std::unique_ptr<app::AppLocalizations> english()
{
    return app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
}

// The visible line edit of the window (the sheet's only field).
QLineEdit* visibleField(const QWidget* window)
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && edit->isVisible() && edit->window() == window) {
            return edit;
        }
    }
    return nullptr;
}

// The shown text of the view with this object name, or an empty one.
QString shownText(const journey::Journey& j, const QString& name)
{
    auto* view = qobject_cast<mosswick::TextView*>(j.find(name));
    return view ? view->text() : QString();
}

// The welcome's "I have a phrase", the phrase pasted, Next.
bool importPhrase(const journey::Journey& j, const QByteArray& phrase)
{
    if (!j.click(u"haveSeedPhrase"_s) || !j.waitFor(u"SeedImportScreen"_s)) {
        return false;
    }
    QApplication::clipboard()->setText(QString::fromLatin1(phrase));
    return j.click(english()->pasteFromClipboard()) && j.click(u"seedImportNext"_s);
}

} // namespace

class CloudRestoreJourneyTest final : public QObject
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

    void theCopyOnTheUsersOwnServerComesBack()
    {
        if (QProcess::execute(qvtest::systemPython(), {u"-c"_s, u"import cryptography"_s}) != 0) {
            QSKIP("the storage peer needs python3-cryptography");
        }
        qvtest::StorageService server;
        QVERIFY(server.start());
        const auto texts = english();

        // The first device: the phrase's profile with a record, copied to the user's server.
        _j = std::make_unique<journey::Journey>();
        QVERIFY(_j->start());
        QVERIFY(_j->waitFor(u"WelcomeScreen"_s));
        _j->seedIdentity(kPhrase);
        app::ApplicationServices& first = _j->services();
        qvtest::await(first.archiveStartup().init(qvtest::await(first.secureStore().loadKeyPair())));
        const QDateTime made = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        qvtest::await(first.vault().upsert(app::VaultRecord(
            {.id = u"mail-login"_s, .kind = u"login"_s, .title = u"Mail"_s, .createdAt = made, .updatedAt = made})));
        first.flags().cloudCopy().setUrl(server.baseUrl());
        first.flags().cloudCopy().setEnabled(true);
        QVERIFY(!qvtest::await(first.cloudSync()->sync()).error);
        _j.reset();

        // Another home: the phrase alone.
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(importPhrase(j, kPhrase));
        QVERIFY(j.waitFor(u"RestoreBackupScreen"_s));
        const QString failed = texts->restoreBackupCloudFailed(QString());
        QTRY_VERIFY_WITH_TIMEOUT(shownText(j, u"restoreCloudStatus"_s).startsWith(failed), journey::kPatienceMs);

        QVERIFY(j.click(u"restoreOtherServer"_s));
        QLineEdit* field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = visibleField(j.view()->window())) != nullptr, journey::kPatienceMs);
        QCOMPARE(field->text(), journey::kClosedStorageEndpoint.toString());
        field->selectAll();
        QTest::keyClicks(field, server.baseUrl());
        QTest::keyClick(field, Qt::Key_Return);

        QVERIFY(j.chooseNewPin());
        QVERIFY(j.waitFor(u"MainShell"_s));
        QVERIFY(!j.find(u"SecuritySetupScreen"_s));
        const QList<app::VaultRecord> records = qvtest::await(j.services().vault().records());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().title(), u"Mail"_s);
        QVERIFY(j.services().flags().cloudCopy().enabled());
        QCOMPARE(j.services().flags().cloudCopy().url(), server.baseUrl());
    }

    void withoutACopyTheUserGoesOnAndIsOfferedTheRestore()
    {
        const auto texts = english();
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(importPhrase(j, kOtherPhrase));
        QVERIFY(j.click(u"restoreNotNow"_s));
        QVERIFY(j.click(texts->continueAction()));
        QVERIFY(j.chooseNewPin());
        QVERIFY(j.click(u"securitySetupNext"_s));
        QVERIFY(j.waitFor(u"MainShell"_s));
        QVERIFY(j.services().flags().restoreOfferPending());
        QVERIFY(j.waitFor(texts->restoreFromBackup()));
        QVERIFY(j.click(u"Conversations"_s));
        QVERIFY(j.waitFor(u"chatsEmptyState"_s));
        QVERIFY(j.waitFor(texts->restoreFromBackup()));
    }
};

QV_TEST_CLASS(CloudRestoreJourneyTest)
#include "cloud_restore_journey_test.moc"
