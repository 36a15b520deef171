/*
 * Checks how several selection controllers share one registry, which decides whose selection a
 * dismissal ends. A controller is bound to a state object with callbacks and publishes its
 * selection; dismissActive() then picks the most recently bound controller that is active and runs
 * its onExit. The registry does not clear the selection itself: the callback has to publish the
 * inactive state, or the next dismissal would find the same controller again.
 */
#include "app/models/list_selection_controller.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using app::ListSelectionController;
using app::ListSelectionRegistry;

namespace {

ListSelectionController::Callbacks onExit(std::function<void()> f)
{
    ListSelectionController::Callbacks c;
    c.onExit = std::move(f);
    return c;
}

} // namespace

class ListSelectionControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void publishingTheSameValuesTwiceNotifiesOnce()
    {
        ListSelectionRegistry registry;
        ListSelectionController c(registry);
        QSignalSpy changed(&c, &ListSelectionController::changed);
        c.publish(true, false, 2, true);
        c.publish(true, false, 2, true);
        QCOMPARE(changed.count(), 1);
        // One differing flag is enough for a second signal.
        c.publish(true, true, 2, true);
        QCOMPARE(changed.count(), 2);
        QVERIFY(c.active() && c.allSelected() && c.hasItems());
        QCOMPARE(c.count(), 2);
    }

    void lastBoundEndsFirst()
    {
        ListSelectionRegistry registry;
        ListSelectionController chats(registry);
        ListSelectionController conversation(registry);
        QObject chatList;
        QObject chat;
        QStringList exits;
        conversation.bind(&chat, onExit([&] { exits << QStringLiteral("conversation"); }));
        chats.bind(&chatList, onExit([&] { exits << QStringLiteral("chats"); }));
        // Binding again makes the conversation the newest.
        conversation.bind(&chat, onExit([&] {
                          exits << QStringLiteral("conversation");
                          conversation.publish(false, false, 0, true);
                      }));
        chats.publish(true, false, 1, true);
        conversation.publish(true, false, 1, true);
        QVERIFY(registry.dismissActive());
        QCOMPARE(exits, QStringList{QStringLiteral("conversation")});
        // Binding chats again makes it the newest and replaces its callback, while the selection
        // it published before stays active. After this exit neither controller is active, so the
        // next dismissal returns false.
        chats.bind(&chatList, onExit([&] {
                       exits << QStringLiteral("chats");
                       chats.publish(false, false, 0, true);
                   }));
        QVERIFY(registry.dismissActive());
        QVERIFY(!registry.dismissActive());
        QCOMPARE(exits, (QStringList{QStringLiteral("conversation"), QStringLiteral("chats")}));
    }

    void unbindingAnotherStateChangesNothing()
    {
        ListSelectionRegistry registry;
        ListSelectionController c(registry);
        QObject list;
        QObject other;
        int deletes = 0;
        ListSelectionController::Callbacks callbacks;
        callbacks.onDelete = [&] { ++deletes; };
        c.bind(&list, callbacks);
        // Only the state that is bound can unbind, so a late call by another owner leaves the
        // callbacks in place.
        c.unbind(&other);
        QCOMPARE(c.boundState(), &list);
        c.deleteSelected();
        QCOMPARE(deletes, 1);
        c.unbind(&list);
        QCOMPARE(c.boundState(), nullptr);
        // With nothing bound this does nothing, and the count stays at 1.
        c.deleteSelected();
        QCOMPARE(deletes, 1);
        QVERIFY(registry.bound().empty());
    }

    void anUnboundOrInactiveControllerIsSkipped()
    {
        ListSelectionRegistry registry;
        ListSelectionController vault(registry);
        QObject list;
        int exits = 0;
        vault.bind(&list, onExit([&] { ++exits; }));
        QVERIFY(!registry.dismissActive()); // bound, not active
        {
            ListSelectionController gone(registry);
            gone.bind(&list, {});
            // This controller is the newest and active when it goes out of scope. It must leave
            // the registry on destruction, or the dismissal below would reach a destroyed object
            // instead of vault.
            gone.publish(true, false, 1, true);
        }
        vault.publish(true, false, 1, true);
        QVERIFY(registry.dismissActive());
        QCOMPARE(exits, 1);
        QCOMPARE(registry.bound().size(), std::size_t(1));
    }
};

QV_TEST_CLASS(ListSelectionControllerTest)
#include "list_selection_controller_test.moc"
