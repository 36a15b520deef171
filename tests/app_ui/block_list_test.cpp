/*
 * Checks how an address is blocked, reported and unblocked, against a real secure store.
 * Confirming a block stores the address, removes its contact, has its messages deleted through a
 * callback and opens a mail to support; answering No does none of this. The tests press the
 * sheet's buttons in a window that records launched links, wait for the flow's future, and then
 * compare the stores.
 */
#include "app/ui/block_list.h"

#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/services/secure_store.h"
#include "app/ui/error_report.h"
#include "mosswick/src/buttons.h"

#include <QTest>

namespace {

const QString kPeer = QStringLiteral("qv1peer");

} // namespace

class BlockListTest : public QObject
{
    Q_OBJECT

private slots:
    // Blocking twice keeps one entry and one revision, yet purges and mails each time.
    void blockingAnAddressAlreadyBlocked()
    {
        // The address is blocked before the sheet opens, and a second contact is saved next to it
        // to show that the block removes just the one.
        qvtest::ApplicationFixture f(true, false);
        app::SecureStore& store = f.s().secureStore();
        qvtest::await(store.setAddressBlocked(kPeer, true));
        qvtest::await(store.saveContacts({app::Contact(kPeer, QStringLiteral("Ana")),
                                          app::Contact(QStringLiteral("qv1other"), QStringLiteral("Bo"))}));
        // Read after the first block. The second block changes nothing in the list, so it must
        // leave this number alone.
        const std::int64_t revision = store.blockedRevision().value();
        QStringList deleted;
        // Stands for the deletion of the messages: it notes the address and finishes at once, so
        // the flow doesn't wait on it.
        app::BlockServices services{store, [&deleted](const QString& peer) {
                                        deleted << peer;
                                        return QtFuture::makeReadyFuture();
                                    }};
        qvtest::ScreenWindow w(400);
        int callbacks = 0;
        QFuture<void> done = app::confirmBlockPeer(w.widget.get(), services, [&callbacks]() { ++callbacks; }, kPeer);
        mosswick::KitButton* yes = nullptr;
        // The sheet comes up after the call returns, so the button is looked for until it is
        // there.
        QTRY_VERIFY_WITH_TIMEOUT((yes = qvtest::visibleButton(w.widget.get(), w.texts()->yesLabel())) != nullptr, 5000);
        yes->body()->click();
        qvtest::await(done);

        QCOMPARE(qvtest::await(store.loadBlockedAddresses()), QStringList{kPeer});
        QCOMPARE(store.blockedRevision().value(), revision);
        QCOMPARE(deleted, QStringList{kPeer});
        const QList<app::Contact> contacts = qvtest::await(store.loadContacts());
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.first().address(), QStringLiteral("qv1other"));
        QCOMPARE(callbacks, 1);
        // The expected link takes the same way through QUrl as the launched one, so differences in
        // how a URL is written don't matter. One entry means one mail.
        QCOMPARE(w.launched, QStringList{QUrl(app::supportMailto(app::blockedUserReportBody(kPeer),
                                                                 QStringLiteral("Quillvane: blocked user report")))
                                             .toString()});
    }

    void aNoChangesNothing()
    {
        qvtest::ApplicationFixture f(true, false);
        app::SecureStore& store = f.s().secureStore();
        qvtest::ScreenWindow w(400);
        int deletes = 0;
        QFuture<void> done = app::confirmBlockPeer(
            w.widget.get(),
            {store,
             [&deletes](const QString&) {
                 ++deletes;
                 return QtFuture::makeReadyFuture();
             }},
            {}, kPeer);
        mosswick::KitButton* no = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((no = qvtest::visibleButton(w.widget.get(), w.texts()->noLabel())) != nullptr, 5000);
        no->body()->click();
        qvtest::await(done);
        // The flow has finished by now, so an empty list means No stored nothing, not that the
        // write is still to come.
        QVERIFY(qvtest::await(store.loadBlockedAddresses()).isEmpty());
        QCOMPARE(deletes, 0);
        QVERIFY(w.launched.isEmpty());
    }

    void reportBodies_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<bool>("hasContent");
        // Content that is missing and content of blanks alone must give the same body, without the
        // section for reported content.
        QTest::newRow("absent") << QString() << true << false;
        QTest::newRow("blanks") << QStringLiteral(" \n\t ") << false << false;
        // Blanks are cut from both ends, while the line break and the "&" inside stay as they are;
        // encoding is left to the mail link.
        QTest::newRow("text") << QStringLiteral("  buy now & win?\nreally  ") << false << true;
    }
    void reportBodies()
    {
        QFETCH(QString, content);
        QFETCH(bool, absent);
        QFETCH(bool, hasContent);
        const QString body =
            app::abuseReportBody(kPeer, absent ? std::nullopt : std::optional<QString>(content));
        // The expected text is put together in the order of the body: the address first, then the
        // content if there is any, then the request for a description.
        QString expected = QStringLiteral("Abuse report from Quillvane.\n\nReported address: qv1peer\n");
        if (hasContent) {
            expected += QStringLiteral("\nReported content:\nbuy now & win?\nreally\n");
        }
        expected += QStringLiteral("\nPlease describe the problem:\n");
        QCOMPARE(body, expected);
    }

    // Subject and body survive "&", "?" and line breaks.
    void theMailLinkEncodesBoth()
    {
        // Left as it is, the "&" in "a&b?" would end the body and begin another field of the link.
        // It has to become %26, with "?" as %3F, the line break as %0A and a blank as %20.
        const QString link = app::supportMailto(QStringLiteral("a&b?\nc"), QStringLiteral("Quillvane: abuse report"));
        QCOMPARE(link, QStringLiteral("mailto:support@quillvane.app?subject=Quillvane%3A%20abuse%20report"
                                      "&body=a%26b%3F%0Ac"));
    }

    void unblockingLeavesTheSheetAtOnce()
    {
        qvtest::ApplicationFixture f(true, false);
        app::SecureStore& store = f.s().secureStore();
        qvtest::await(store.setAddressBlocked(kPeer, true));
        // A second entry shows that unblocking takes out one address and leaves the rest.
        qvtest::await(store.setAddressBlocked(QStringLiteral("qv1other"), true));
        app::BlockedAddressesState state(store);
        qvtest::await(state.load());
        QCOMPARE(state.addresses()->size(), 2);
        qvtest::await(state.unblock(kPeer));
        // The list shown in the sheet is compared without another load(), so unblock() must have
        // updated it itself; the store is then checked for the same result.
        QCOMPARE(*state.addresses(), QStringList{QStringLiteral("qv1other")});
        QCOMPARE(qvtest::await(store.loadBlockedAddresses()), QStringList{QStringLiteral("qv1other")});
    }
};

QV_TEST_CLASS(BlockListTest)
#include "block_list_test.moc"
