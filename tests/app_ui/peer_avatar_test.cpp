/*
 * Checks how an avatar follows its stored picture while it is on screen. A test saves or deletes
 * the bytes under kAnn, or bumps the contacts revision, then waits on the avatar's signals,
 * because the new answer arrives through the event loop. "answered" marks a finished load and
 * "redrawn" a changed drawing, so the two counts can differ. The owner icon goes through the same
 * store, with the logo standing where the initials would.
 */
#include "app/ui/chat/peer_avatar.h"

#include "tests/mosswick/kit_test_window.h"
#include "tests/support/await_future.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "app/services/secure_store.h"
#include "mosswick/src/record_rows.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kAnn = QStringLiteral("qv1ann");

QByteArray png(QColor color)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An avatar shown in a window, once its first load has been answered.
struct ShownAvatar
{
    qvtest::StateFixture f;
    // Declared after the store's fixture, so the window is destroyed first, while the store it
    // reads from still exists.
    qvtest::KitWindow w{400};
    app::PeerAvatar* avatar = nullptr;

    explicit ShownAvatar(const QString& name = QStringLiteral("Ann Marie Lee"))
    {
        avatar = app::chatAvatar(*f.store, kAnn, name, app::kChatListAvatarRadius);
        w.layout()->addWidget(avatar);
        // Without this wait the first load could end after a test has set up its spy and be
        // counted as the change under test.
        [[maybe_unused]] const bool loaded = qvtest::waitUntil([this]() { return avatar->loaded(); });
    }

    // Null while the content is anything but initials, which is how the tests tell that a picture
    // has replaced them.
    [[nodiscard]] mosswick::InitialsAvatar* initials() const
    {
        return qobject_cast<mosswick::InitialsAvatar*>(avatar->content());
    }
};

} // namespace

class PeerAvatarTest : public QObject
{
    Q_OBJECT

private slots:
    void aPictureSavedWhileShownIsDrawnInPlace()
    {
        ShownAvatar a;
        QVERIFY(a.initials());
        // Two letters at most: "Ann Marie Lee" gives "AM" and the third word is dropped, while the
        // one-word "Bo" below gives "B".
        QCOMPARE(a.initials()->initials(), QStringLiteral("AM"));
        QSignalSpy redrawn(a.avatar, &app::PeerAvatar::redrawn);
        qvtest::await(a.f.store->saveContactAvatar(kAnn, png(Qt::red)));
        QTRY_COMPARE_WITH_TIMEOUT(redrawn.count(), 1, 5000);
        QVERIFY(a.avatar->showsPicture());
        QVERIFY(!a.initials());

        qvtest::await(a.f.store->deleteAvatar(app::SecureStore::contactAvatarKey(kAnn), a.f.store->contactsRevision()));
        // The spy keeps counting from the save, so the deletion makes the second redraw.
        QTRY_COMPARE_WITH_TIMEOUT(redrawn.count(), 2, 5000);
        QVERIFY(!a.avatar->showsPicture());
        QCOMPARE(a.initials()->initials(), QStringLiteral("AM"));
    }

    void theSameCachedBytesDrawNothingAnew()
    {
        ShownAvatar a;
        qvtest::await(a.f.store->saveContactAvatar(kAnn, png(Qt::blue)));
        QTRY_VERIFY_WITH_TIMEOUT(a.avatar->showsPicture(), 5000);
        QSignalSpy answered(a.avatar, &app::PeerAvatar::answered);
        QSignalSpy redrawn(a.avatar, &app::PeerAvatar::redrawn);
        a.f.store->contactsRevision().bump();
        // Waiting for the answer first gives the zero below its meaning; checked right after the
        // bump, it would pass before the reload had run.
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 5000);
        QCOMPARE(redrawn.count(), 0);
    }

    void undecodableBytesShowTheInitials()
    {
        ShownAvatar a(QStringLiteral("Bo"));
        QSignalSpy redrawn(a.avatar, &app::PeerAvatar::redrawn);
        // The 19 bytes begin like a PNG but hold no image, so bytes() has a value while
        // showsPicture() stays false.
        qvtest::await(a.f.store->saveContactAvatar(kAnn, QByteArray("\x89PNG but not really", 19)));
        QTRY_COMPARE_WITH_TIMEOUT(redrawn.count(), 1, 5000);
        QVERIFY(a.avatar->bytes().has_value());
        QVERIFY(!a.avatar->showsPicture());
        QCOMPARE(a.initials()->initials(), QStringLiteral("B"));
    }

    void theOwnerIconIsTheLogoUntilAPictureIsStored()
    {
        qvtest::StateFixture f;
        qvtest::KitWindow w(400);
        // With no owner key there is nothing to load, and the widget returned is already the logo.
        QWidget* none = app::ownerAvatarIcon(*f.store, std::nullopt);
        w.layout()->addWidget(none);
        QCOMPARE(none->objectName(), QStringLiteral("appLogo"));
        auto* own = qobject_cast<app::PeerAvatar*>(app::ownerAvatarIcon(*f.store, kAnn));
        QVERIFY(own);
        w.layout()->addWidget(own);
        QTRY_VERIFY_WITH_TIMEOUT(own->content() && own->content()->objectName() == QStringLiteral("appLogo"), 5000);
        qvtest::await(f.store->saveContactAvatar(kAnn, png(Qt::green)));
        QTRY_VERIFY_WITH_TIMEOUT(own->showsPicture(), 5000);
    }
};

QV_TEST_CLASS(PeerAvatarTest)
#include "peer_avatar_test.moc"
