// A login in the vault, as its owner reads it: a tap on the record opens its card,
// where the password stands masked until Show reveals it.
#include "tests/journey/journey.h"

#include "app/models/stored_time.h"
#include "app/services/app_flags.h"
#include "app/services/shell_tab.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_record_card.h"

#include "mosswick/src/settings_rows.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

app::VaultRecord login()
{
    app::VaultFieldMap fields;
    fields.insert(u"site"_s, u"mail.example.org"_s);
    fields.insert(u"login"_s, u"ada@example.org"_s);
    fields.insert(u"password"_s, u"correct-horse-battery"_s);
    return app::VaultRecord(app::VaultRecord::Init{
        .id = u"mail"_s,
        .kind = u"login-password"_s,
        .title = u"Mail"_s,
        .fields = fields,
        .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
        .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u"),
    });
}

// The card's row of a field, once it shows.
mosswick::SettingsListRow* fieldRow(const QString& key)
{
    mosswick::SettingsListRow* found = nullptr;
    (void)QTest::qWaitFor(
        [&]() {
            for (QWidget* w : QApplication::allWidgets()) {
                auto* row = qobject_cast<mosswick::SettingsListRow*>(w);
                if (row && row->isVisible() && row->objectName() == u"vaultCardRow"_s &&
                    row->property("fieldKey").toString() == key) {
                    found = row;
                    return true;
                }
            }
            return false;
        },
        journey::kPatienceMs);
    return found;
}

} // namespace

class VaultCardJourneyTest final : public QObject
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

    void theOwnerReadsALogin()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedIdentity(kPhrase);
        j.seedPin("1234");
        app::ApplicationServices& s = j.services();
        s.flags().setOnboarded();
        s.flags().setDisplayName(u"Ada"_s);
        s.flags().setClipboardAutoDecrypt(false);
        s.flags().setUiTab(app::ShellTab::vault);
        qvtest::await(s.vault().upsert(login()));
        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        for (const char* key : {"pinKey1", "pinKey2", "pinKey3", "pinKey4"}) {
            QVERIFY(j.click(QString::fromLatin1(key)));
        }
        QVERIFY(j.waitFor(u"VaultScreen"_s));

        // A tap on the record opens its card; the password is masked.
        QAbstractButton* mail = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&]() {
                for (QWidget* w : QApplication::allWidgets()) {
                    auto* button = qobject_cast<QAbstractButton*>(w);
                    if (button && button->isVisible() && button->accessibleName() == u"Mail"_s &&
                        w->objectName() == u"vaultRecordRow"_s) {
                        mail = button;
                        return true;
                    }
                }
                return false;
            },
            journey::kPatienceMs));
        mail->click();
        QVERIFY(j.waitFor(u"vaultRecordCard"_s));
        mosswick::SettingsListRow* password = fieldRow(u"password"_s);
        QVERIFY(password);
        QCOMPARE(password->options().value, std::optional(u"••••••"_s));
        QVERIFY(!password->accessibleName().contains(u"correct"_s));
        QCOMPARE(fieldRow(u"login"_s)->options().value, std::optional(u"ada@example.org"_s));

        // Show reveals it.
        QVERIFY(j.click(u"Show"_s));
        QTRY_COMPARE_WITH_TIMEOUT(fieldRow(u"password"_s)->options().value,
                                  std::optional(u"correct-horse-battery"_s), journey::kPatienceMs);
        QVERIFY(j.waitFor(u"Hide"_s));
    }
};

QV_TEST_CLASS(VaultCardJourneyTest)
#include "vault_card_journey_test.moc"
