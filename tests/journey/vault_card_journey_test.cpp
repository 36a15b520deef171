// A login in the vault, as its owner reads and changes it: a tap on the record opens
// its card, where the password stands masked until Show reveals it; Edit opens the
// editor, Ctrl+S saves a new password, the card shows it, and it outlasts a lock.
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
#include <QLineEdit>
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

    void theOwnerReadsAndChangesALogin()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.signIn(kPhrase, [](app::ApplicationServices& first) {
            first.flags().setDisplayName(u"Ada"_s);
            first.flags().setClipboardAutoDecrypt(false);
            first.flags().setUiTab(app::ShellTab::vault);
            qvtest::await(first.vault().upsert(login()));
        }));
        // The sign-in's restart made the services anew: take them only after it.
        app::ApplicationServices& s = j.services();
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

        // Edit opens the editor; the new password is saved with Ctrl+S.
        QVERIFY(j.click(u"vaultCardEdit"_s));
        QVERIFY(j.waitFor(u"vaultRecordSheet"_s));
        auto* field = qobject_cast<QLineEdit*>(j.find(u"vaultEdit-password"_s));
        QVERIFY(field);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        field->selectAll();
        QVERIFY(j.type(u"vaultEdit-password"_s, u"staple-2024"_s));
        QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"vaultRecordSheet"_s), journey::kPatienceMs);

        // The card, still open, shows the new one (still revealed).
        QTRY_COMPARE_WITH_TIMEOUT(fieldRow(u"password"_s)->options().value, std::optional(u"staple-2024"_s),
                                  journey::kPatienceMs);

        // Locked and unlocked, it is still there.
        j.leaveWindow();
        QVERIFY(j.waitFor(u"LockScreen"_s, journey::kPatienceMs));
        j.comeBack();
        QVERIFY(j.typePin());
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"LockScreen"_s), journey::kPatienceMs);
        QCOMPARE(fieldRow(u"password"_s)->options().value, std::optional(u"staple-2024"_s));
        const QList<app::VaultRecord> records = qvtest::await(s.vault().records());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fields().value(u"password"_s), u"staple-2024"_s);
    }
};

QV_TEST_CLASS(VaultCardJourneyTest)
#include "vault_card_journey_test.moc"
