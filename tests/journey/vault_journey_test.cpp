// The vault's main road for a returning user: the records of the vault written by
// the real services show in the vault tab; a folder two levels down opens; the
// crumbs lead back to the vault; a folder is renamed from the bar's menu; two
// selected records are deleted; a dropped file becomes a file record; after a restart the vault reopens in that folder.
#include "tests/journey/journey.h"

#include "app/models/stored_time.h"
#include "app/services/app_flags.h"
#include "app/services/vault_store.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/vault/path_breadcrumbs.h"
#include "app/ui/vault/vault_screen.h"

#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/text_view.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

app::VaultRecord record(const QString& id, std::optional<QString> folder = std::nullopt)
{
    return app::VaultRecord(app::VaultRecord::Init{
        .id = id,
        .kind = u"login-password"_s,
        .title = id,
        .folder = std::move(folder),
        .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
        .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u"),
    });
}

app::VaultFolder folder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt)
{
    return app::VaultFolder(app::VaultFolder::Init{.id = id,
                                                   .name = name,
                                                   .parent = std::move(parent),
                                                   .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
                                                   .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u")});
}

} // namespace

class VaultJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

    bool unlock()
    {
        journey::Journey& j = *_j;
        if (!j.waitFor(u"LockScreen"_s)) {
            return false;
        }
        return j.typePin() && j.waitFor(u"VaultScreen"_s);
    }

    app::VaultScreen* screen() const { return qobject_cast<app::VaultScreen*>(_j->find(u"VaultScreen"_s)); }

    // The vault's row or tile of a folder or record, by its title.
    QAbstractButton* item(const QString& title) const
    {
        QAbstractButton* found = nullptr;
        (void)QTest::qWaitFor(
            [&]() {
                for (QWidget* w : QApplication::allWidgets()) {
                    auto* button = qobject_cast<QAbstractButton*>(w);
                    if (button && button->isVisible() && button->accessibleName() == title &&
                        (w->objectName() == u"vaultRecordRow"_s || w->objectName() == u"vaultFolderRow"_s)) {
                        found = button;
                        return true;
                    }
                }
                return false;
            },
            journey::kPatienceMs);
        return found;
    }
    bool tap(const QString& title) const
    {
        QAbstractButton* button = item(title);
        if (button) {
            button->click();
        }
        return button != nullptr;
    }

    // Picks a menu entry by its label: the row the pointer would press.
    bool chooseFromMenu(const QString& label) const
    {
        mosswick::MenuRow* row = nullptr;
        const bool found = QTest::qWaitFor(
            [&]() {
                for (QWidget* w : QApplication::allWidgets()) {
                    auto* candidate = qobject_cast<mosswick::MenuRow*>(w);
                    if (candidate && candidate->isVisible() && candidate->labelView() &&
                        candidate->labelView()->text() == label) {
                        row = candidate;
                        return true;
                    }
                }
                return false;
            },
            journey::kPatienceMs);
        if (found) {
            row->click();
        }
        return found;
    }

private slots:
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void aReturningUserWorksInTheVault()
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
        app::VaultStore& vault = s.vault();
        qvtest::await(vault.upsertFolder(folder(u"home"_s, u"Home"_s)));
        qvtest::await(vault.upsertFolder(folder(u"bank"_s, u"Banking"_s, u"home"_s)));
        qvtest::await(vault.upsertFolder(folder(u"work"_s, u"Work"_s)));
        qvtest::await(vault.upsert(record(u"Mail"_s)));
        qvtest::await(vault.upsert(record(u"Savings"_s, u"bank"_s)));
        for (const QString& id : {u"Payroll"_s, u"Wiki"_s, u"Chat"_s}) {
            qvtest::await(vault.upsert(record(id, u"work"_s)));
        }
        QVERIFY(j.restart());
        QVERIFY(unlock());
        // Wide enough for the crumbs in the bar.
        j.view()->window()->resize(1000, 800);

        // The records of the root, then two levels down.
        QVERIFY(j.waitFor(u"Mail"_s));
        QVERIFY(tap(u"Home"_s));
        QVERIFY(tap(u"Banking"_s));
        QVERIFY(j.waitFor(u"Savings"_s));
        QVERIFY(j.waitFor(u"vaultBreadcrumbs"_s));
        auto* crumbs = qobject_cast<app::PathBreadcrumbs*>(j.find(u"vaultBreadcrumbs"_s));
        QVERIFY(crumbs);
        QCOMPARE(crumbs->labels(), (QStringList{u"Vault"_s, u"Home"_s, u"Banking"_s}));
        const int vaultWidth = crumbs->fontMetrics().horizontalAdvance(u"Vault"_s);
        QTest::mouseClick(crumbs, Qt::LeftButton, {}, QPoint(vaultWidth / 2, crumbs->height() / 2));
        QVERIFY(j.waitFor(u"Mail"_s));
        QVERIFY(screen()->nav().path().isEmpty());

        // Rename the open folder from the bar's menu.
        QVERIFY(tap(u"Work"_s));
        QVERIFY(j.waitFor(u"Payroll"_s));
        QVERIFY(j.click(u"More"_s));
        QVERIFY(chooseFromMenu(u"Rename"_s));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLineEdit*>(QApplication::focusWidget()), journey::kPatienceMs);
        auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QCOMPARE(name->text(), u"Work"_s);
        name->selectAll();
        QTest::keyClicks(name, u"Projects"_s);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(screen()->nav().folderName(), std::optional(u"Projects"_s), journey::kPatienceMs);

        // A long press selects a record, a tap the next; then both are deleted.
        // (A reload after the rename may redraw the tile under the finger: then press again.)
        for (int attempt = 0; attempt < 3 && !screen()->state().selecting(); ++attempt) {
            QPointer<QAbstractButton> payroll = item(u"Payroll"_s);
            QVERIFY(payroll);
            QTest::mousePress(payroll, Qt::LeftButton, {}, payroll->rect().center());
            (void)QTest::qWaitFor([this]() { return screen()->state().selecting(); }, 2000);
            if (payroll) {
                QTest::mouseRelease(payroll, Qt::LeftButton, {}, payroll->rect().center());
            }
        }
        QVERIFY(screen()->state().selecting());
        QVERIFY(tap(u"Wiki"_s));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->state().selectedCount(), 2, journey::kPatienceMs);
        QVERIFY(j.click(u"Delete"_s));
        QVERIFY(j.click(u"Yes"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!screen()->state().selecting(), journey::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(qvtest::await(j.services().vault().records()).size(), 3, journey::kPatienceMs);

        // A file dropped on the vault becomes a file record of the open folder.
        const QString dropped = j.home() + u"/report.txt"_s;
        {
            QFile file(dropped);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("quarterly figures");
        }
        QWidget* shell = j.find(u"MainShell"_s);
        QVERIFY(shell);
        // The shell's content is the drop area.
        auto* area = shell->findChild<app::FileDropTarget*>();
        QVERIFY(area);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dropped)});
        QDragEnterEvent enter(area->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(area->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(area, &drop);
        const auto fileRecords = [&j]() {
            QStringList titles;
            for (const app::VaultRecord& r : qvtest::await(j.services().vault().records())) {
                if (r.kind() == u"file"_s && r.folder() == std::optional(u"work"_s)) {
                    titles << r.title();
                }
            }
            return titles;
        };
        QTRY_COMPARE_WITH_TIMEOUT(fileRecords(), QStringList{u"report.txt"_s}, journey::kPatienceMs);

        // After a restart the vault opens where the user was.
        QVERIFY(j.restart());
        QVERIFY(unlock());
        QVERIFY(j.waitFor(u"Chat"_s));
        QCOMPARE(screen()->nav().pathIds(), QStringList{u"work"_s});
        QCOMPARE(screen()->nav().folderName(), std::optional(u"Projects"_s));
        QVERIFY(!j.find(u"Payroll"_s));
    }
};

QV_TEST_CLASS(VaultJourneyTest)
#include "vault_journey_test.moc"
