/*
 * Checks that the profile screen and its state keep the display name, the QR text and the shared
 * text in step. The name is written to the flags, either directly or through the rename sheet, and
 * the title and QR text follow from there. The title can be checked at once, but the sheet layout
 * is polled for, because it may not be there yet when the screen is made. Logging out is a
 * callback that the fixture counts, so no profile is touched.
 */
#include "app/ui/profile_screen.h"

#include "tests/app_ui/contact_sheets_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/services/app_flags.h"

#include <QTest>

using qvtest::ContactSheetsFixture;
using qvtest::s;

namespace {

struct ProfileFixture : ContactSheetsFixture
{
    int logOuts = 0;

    // The callback captures the fixture, which must therefore outlive the screen, and returns a
    // finished future so that nothing waits on it.
    [[nodiscard]] app::ProfileServices profile()
    {
        return app::ProfileServices{store(), t.x.f.flags, [this](QWidget*) {
                                        ++logOuts;
                                        return QtFuture::makeReadyFuture();
                                    }};
    }
    [[nodiscard]] app::AppFlags& flags() { return t.x.f.flags; }

    app::ProfileScreen* show(bool showClose, bool badge)
    {
        auto* screen = new app::ProfileScreen(profile(), keys(), showClose, badge);
        t.window.layout()->addWidget(screen);
        return screen;
    }
    // Null while another kind of layout, or none, is shown; callers wait for a non-null result
    // before they read its options.
    [[nodiscard]] static app::ContactSheetLayout* layoutOf(const app::ProfileScreen* screen)
    {
        return qobject_cast<app::ContactSheetLayout*>(screen->content()->shownLayout());
    }
};

} // namespace

class ProfileScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void theQrAndShareTextsCarryTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("named");
        QTest::newRow("none") << QString() << QString() << false;
        QTest::newRow("blanks") << s("   ") << QString() << false;
        // The outer spaces are trimmed, the inner one becomes "+", and "í" becomes its two UTF-8
        // bytes, %C3%AD. The blanks of the row above trim to nothing, so they add no suffix and
        // count as unnamed.
        QTest::newRow("spaces and accents") << s(" Ana María ") << s("?name=Ana+Mar%C3%ADa") << true;
    }
    void theQrAndShareTextsCarryTheName()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QFETCH(bool, named);
        ProfileFixture f;
        f.flags().setDisplayName(name);
        app::ProfileDetailsState state(f.flags(), f.keys());
        const QString qr = s("qv:") + f.keys().address() + suffix;
        QCOMPARE(state.qrText(), qr);
        QCOMPARE(state.shareText(*f.texts()), app::addressShareText(*f.texts(), true, qr));
        // The comparison above uses the same helper on both sides; this one makes sure that the QR
        // text really is in the result.
        QVERIFY(state.shareText(*f.texts()).contains(qr));
        QCOMPARE(state.title(*f.texts()), named ? s("Ana María") : f.texts()->myProfile());
    }

    void aNameChangedElsewhereShowsAtOnce()
    {
        ProfileFixture f;
        app::ProfileScreen* screen = f.show(false, true);
        QVERIFY(f.shows(f.texts()->myProfile()));
        f.flags().setDisplayName(s("Ana"));
        QVERIFY(f.shows(s("Ana")));
        // The layout is fetched anew on each try, as the one shown before the rename may have been
        // replaced.
        QTRY_VERIFY_WITH_TIMEOUT(ProfileFixture::layoutOf(screen) &&
                                     ProfileFixture::layoutOf(screen)->options().qrText.endsWith(s("?name=Ana")),
                                 5000);
    }

    void theBadgeShowsWhereItIsAsked_data()
    {
        QTest::addColumn<bool>("badge");
        QTest::newRow("tab and pop-up") << true;
        QTest::newRow("settings") << false;
    }
    void theBadgeShowsWhereItIsAsked()
    {
        QFETCH(bool, badge);
        ProfileFixture f;
        app::ProfileScreen* screen = f.show(false, badge);
        QTRY_VERIFY_WITH_TIMEOUT(ProfileFixture::layoutOf(screen), 5000);
        // The badge has to reach both the layout's options and the QR view itself, so each is
        // checked.
        QCOMPARE(ProfileFixture::layoutOf(screen)->options().isOwn, badge);
        auto* qr = screen->findChild<app::AddressQrView*>();
        QVERIFY(qr);
        QCOMPARE(qr->isOwn(), badge);
    }

    void renamingAndDismissing()
    {
        ProfileFixture f;
        f.flags().setDisplayName(s("Ana"));
        app::ProfileScreen* screen = f.show(false, true);
        QVERIFY(f.shows(s("Ana")));
        // Looks the chip up on each call instead of keeping a pointer, which a rebuild of the
        // screen after a rename could leave dangling.
        const auto chip = [&]() {
            return screen->findChild<mosswick::AppActionChip*>(f.texts()->myName());
        };
        QTRY_VERIFY_WITH_TIMEOUT(chip() && chip()->isVisible(), 5000);
        chip()->click();
        QLineEdit* field = f.nameField();
        QVERIFY(field);
        QCOMPARE(field->text(), s("Ana"));
        // Closing the sheet without confirming must leave the stored name as it was, "Ana".
        mosswick::closeSheet(field);
        // The first sheet has to be gone before the chip is clicked again, or its field could be
        // taken for the one of the second sheet.
        QVERIFY(qvtest::waitUntil([&]() { return !f.t.window.top() || !f.t.window.top()->findChild<QLineEdit*>(); }));
        QCOMPARE(f.flags().displayName(), std::optional(s("Ana")));

        QTRY_VERIFY_WITH_TIMEOUT(chip() && chip()->isVisible(), 5000);
        chip()->click();
        // " Bea " is entered with spaces around it; both the title and the stored name come out as
        // "Bea".
        QVERIFY(f.enterName(s(" Bea ")));
        QVERIFY(f.shows(s("Bea")));
        QCOMPARE(f.flags().displayName(), std::optional(s("Bea")));

        screen->findChild<mosswick::AppActionChip*>(f.texts()->logOut())->click();
        QCOMPARE(f.logOuts, 1);
    }
};

QV_TEST_CLASS(ProfileScreenTest)
#include "profile_screen_test.moc"
