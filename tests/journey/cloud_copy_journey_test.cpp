// The cloud copy as a user turns it on: on the data page the user's own storage
// server is entered, the copy switched on, and after a change to the vault the
// section tells when it last synced; the server holds the sealed copy.
#include "tests/journey/journey.h"

#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/services/vault_store.h"

#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_view.h"
#include "tests/support/await_future.h"
#include "tests/support/storage_service.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The phrase is fixed, so each run signs in with the same identity.
const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The shown texts of the widget's children; none without the widget.
QStringList textsOf(const QWidget* widget)
{
    QStringList out;
    if (!widget) {
        return out;
    }
    // findChildren searches the whole subtree, so texts nested deep inside a row count too; hidden
    // ones are left out.
    for (const auto* view : widget->findChildren<mosswick::TextView*>()) {
        if (view->isVisible()) {
            out << view->text();
        }
    }
    return out;
}

// Types `text` into the one-line sheet, the window's one line edit, and confirms it.
bool answerLineSheet(const journey::Journey& j, const QString& text)
{
    QLineEdit* field = nullptr;
    // The sheet may open a little after the click, so the search repeats until a visible edit
    // turns up. If several are visible, the last one found is used.
    if (!qvtest::waitUntil([&]() {
            for (QLineEdit* edit : j.view()->window()->findChildren<QLineEdit*>()) {
                field = edit->isVisible() ? edit : field;
            }
            return field != nullptr;
        })) {
        return false;
    }
    field->setFocus(Qt::OtherFocusReason);
    // With the old content selected, the typed text replaces it instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    return true;
}

} // namespace

class CloudCopyJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    // A skip in initTestCase skips the whole class, so no journey starts without the Python
    // package.
    void initTestCase()
    {
        if (QProcess::execute(qvtest::systemPython(), {u"-c"_s, u"import cryptography"_s}) != 0) {
            QSKIP("python3-cryptography is not installed");
        }
    }

    // Also runs when a check has failed; the failure is reported while the journey still exists.
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void theCopyTurnedOnAgainstTheUsersOwnServerSyncsAfterAChange()
    {
        const auto texts = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
        qvtest::StorageService server;
        QVERIFY(server.start());

        _j = std::make_unique<journey::Journey>();
        QVERIFY(_j->signIn(kPhrase));
        QTest::keyClick(_j->view()->window(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(_j->click(u"SettingsRow_2"_s));
        QVERIFY(_j->waitFor(u"CloudCopySection"_s));

        QVERIFY(_j->click(u"cloudCopyServer"_s));
        QVERIFY(answerLineSheet(*_j, server.baseUrl()));
        // Waits until the row shows the address, so the copy is not switched on before the server
        // has been taken over.
        QVERIFY(
            qvtest::waitUntil([&]() { return textsOf(_j->find(u"cloudCopyServer"_s)).contains(server.baseUrl()); }));

        QVERIFY(_j->click(u"cloudCopySwitch"_s));
        QVERIFY(_j->waitFor(u"cloudCopyLastSync"_s));
        QVERIFY(textsOf(_j->find(u"cloudCopyLastSync"_s)).contains(texts->cloudCopyLastSync()));
        // Holds when the page and the stored flags agree: the row no longer says "never", no error
        // is recorded and a sync time is set. The row is looked up again on each poll, and a
        // missing row counts as not yet synced.
        const auto synced = [&]() {
            const QWidget* row = _j->find(u"cloudCopyLastSync"_s);
            return row && !textsOf(row).contains(texts->cloudCopyNever()) &&
                   !_j->services().flags().cloudCopy().lastError() && _j->services().flags().cloudCopy().lastSync();
        };
        QVERIFY(qvtest::waitUntil(synced, std::chrono::seconds(30)));

        // A change travels on its own.
        const auto before = server.objects();
        const QDateTime made = QDateTime::currentDateTime();
        qvtest::await(_j->services().vault().upsert(app::VaultRecord(
            {.id = u"mail-login"_s, .kind = u"login"_s, .title = u"Mail"_s, .createdAt = made, .updatedAt = made})));
        QVERIFY(qvtest::waitUntil([&]() { return server.objects() != before; }, std::chrono::seconds(30)));
        // The sync time was already set by the first sync, so the changed objects above prove the
        // new upload; this confirms that the page and the flags show no error after it.
        QVERIFY(qvtest::waitUntil(synced, std::chrono::seconds(30)));
        // The test never picks a mode: turning the switch on must have chosen the sealed one.
        QCOMPARE(_j->services().flags().cloudCopy().mode(), std::optional(app::CloudCopyMode::sealed));
    }
};

QV_TEST_CLASS(CloudCopyJourneyTest)
#include "cloud_copy_journey_test.moc"
