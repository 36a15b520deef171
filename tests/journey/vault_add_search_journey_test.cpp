// A new login from the add menu, found again by keyboard: Ctrl+N and Login open the
// editor, the saved record heads the vault's records; Ctrl+F with three letters of
// its title and Enter open its card; its password is copied from the record's menu;
// copied into the vault's buffer, the Paste button pastes a copy of it;
// in the one-time-code section Ctrl+V of an otpauth link adds a highlighted, ticking code.
#include "tests/journey/journey.h"

#include "app/services/app_flags.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_screen.h"

#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/totp_views.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

QWidget* visible(const QString& objectName, const QString& accessibleName = {})
{
    QWidget* found = nullptr;
    (void)QTest::qWaitFor(
        [&]() {
            for (QWidget* w : QApplication::allWidgets()) {
                if (w->isVisible() && w->objectName() == objectName &&
                    (accessibleName.isEmpty() || w->accessibleName() == accessibleName)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        journey::kPatienceMs);
    return found;
}

} // namespace

class VaultAddSearchJourneyTest final : public QObject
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

    void aLoginIsAddedFoundAndCopied()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.signIn(kPhrase, [](app::ApplicationServices& first) {
            first.flags().setDisplayName(u"Ada"_s);
            first.flags().setClipboardAutoDecrypt(false);
        }));
        // The sign-in's restart made the services anew: take them only after it.
        app::ApplicationServices& s = j.services();
        QVERIFY(j.waitFor(u"VaultScreen"_s));
        QWidget* window = j.view()->window();
        window->resize(1000, 800);

        // Ctrl+N, Login, fill and save.
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        auto* login = qobject_cast<QAbstractButton*>(visible(u"login-password"_s));
        QVERIFY(login);
        login->click();
        QVERIFY(j.waitFor(u"vaultRecordSheet"_s));
        QVERIFY(j.waitFor(u"vaultEditorTitle"_s));
        auto* title = j.find(u"vaultEditorTitle"_s)->findChild<QLineEdit*>();
        QVERIFY(title);
        title->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(title, u"Zebra bank"_s);
        QVERIFY(j.type(u"vaultEdit-password"_s, u"stripes-42"_s));
        QTest::keyClick(j.find(u"vaultEdit-password"_s), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"vaultRecordSheet"_s), journey::kPatienceMs);
        QVERIFY(visible(u"vaultRecordRow"_s, u"Zebra bank"_s));
        QCOMPARE(qvtest::await(s.vault().records()).first().title(), u"Zebra bank"_s);

        // Ctrl+F, three letters, Enter: its card.
        QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
        auto* field = qobject_cast<QLineEdit*>(visible(u"vaultSearchField"_s));
        QVERIFY(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), journey::kPatienceMs);
        QTest::keyClicks(field, u"zeb"_s);
        QVERIFY(visible(u"vaultSearchRecordRow"_s, u"Zebra bank"_s));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(j.waitFor(u"vaultRecordCard"_s));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"vaultRecordCard"_s), journey::kPatienceMs);

        // The record's menu copies the password.
        QWidget* row = visible(u"vaultRecordRow"_s, u"Zebra bank"_s);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::RightButton, {}, row->rect().center());
        auto* copy = qobject_cast<mosswick::AppBottomSheetMenuItem*>(visible(u"Copy password"_s));
        QVERIFY(copy);
        copy->row()->click();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), u"stripes-42"_s, journey::kPatienceMs);

        // Copied into the vault's buffer, it waits in the Paste button, which pastes a copy.
        row = visible(u"vaultRecordRow"_s, u"Zebra bank"_s);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::RightButton, {}, row->rect().center());
        auto* buffer = qobject_cast<mosswick::AppBottomSheetMenuItem*>(visible(u"Copy"_s));
        QVERIFY(buffer);
        buffer->row()->click();
        auto* paste = qobject_cast<QAbstractButton*>(visible(u"vaultBufferFabTap"_s, u"Paste"_s));
        QVERIFY(paste);
        paste->click();
        QTRY_COMPARE_WITH_TIMEOUT(qvtest::await(s.vault().records()).size(), 2, journey::kPatienceMs);
        for (const app::VaultRecord& r : qvtest::await(s.vault().records())) {
            QCOMPARE(r.title(), u"Zebra bank"_s);
        }

        // In the one-time-code section Ctrl+V of an otpauth link adds a highlighted, ticking code.
        auto* screen = qobject_cast<app::VaultScreen*>(j.find(u"VaultScreen"_s));
        QVERIFY(screen);
        screen->nav().setSection(app::VaultSection::totp);
        QGuiApplication::clipboard()->setText(u"otpauth://totp/Acme:ada?secret=JBSWY3DPEHPK3PXP&issuer=Acme"_s);
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(visible(u"vaultFlash"_s));
        QPointer<mosswick::TotpCodePill> pill = qobject_cast<mosswick::TotpCodePill*>(visible(u"vaultTotpPill"_s));
        QVERIFY(pill);
        QVERIFY(pill->code().has_value());
        const int left = pill->secondsLeft();
        QTRY_VERIFY_WITH_TIMEOUT(!pill || pill->secondsLeft() != left, journey::kPatienceMs);
        const QList<app::VaultRecord> records = qvtest::await(s.vault().records());
        QCOMPARE(records.size(), 3);
    }
};

QV_TEST_CLASS(VaultAddSearchJourneyTest)
#include "vault_add_search_journey_test.moc"
