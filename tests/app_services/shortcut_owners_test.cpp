/*
 * Checks who answers a shared keyboard shortcut: trigger() runs the most recently added handler
 * that is still registered and returns whether there was one. add() hands out a Registration, and
 * the entry lasts until that handle is released, destroyed or assigned over. The tests end
 * registrations from above, from below, from inside the running handler and after the list itself
 * is gone.
 */
#include "app/services/shortcut_owners.h"

#include "tests/support/test_main.h"

#include <QTest>

#include <optional>

class ShortcutOwnersTest final : public QObject
{
    Q_OBJECT

private slots:
    void upperOwnerTakesTheChordUntilItCloses()
    {
        app::ShortcutOwners add;
        QStringList calls;
        QVERIFY(!add.trigger()); // nobody registered: the chord does nothing

        auto lower = add.add([&calls]() { calls.append(QStringLiteral("lower")); });
        {
            auto upper = add.add([&calls]() { calls.append(QStringLiteral("upper")); });
            QVERIFY(add.trigger());
            QCOMPARE(calls, QStringList{QStringLiteral("upper")});
        } // the upper editor closes
        QVERIFY(add.trigger());
        QCOMPARE(calls, (QStringList{QStringLiteral("upper"), QStringLiteral("lower")}));

        lower.release();
        QVERIFY(!lower.isActive());
        QVERIFY(!add.trigger());
        QCOMPARE(calls.size(), 2);
    }

    void removingALowerOwnerKeepsTheUpper()
    {
        app::ShortcutOwners save;
        int upperCalls = 0;
        auto lower = save.add([]() { QFAIL("the lower owner must not run"); });
        auto upper = save.add([&upperCalls]() { ++upperCalls; });
        // Assigning an empty handle drops the old entry, though it is not the newest.
        lower = app::ShortcutOwners::Registration(); // moved over: the lower one is gone
        QCOMPARE(save.size(), std::size_t(1));
        QVERIFY(save.trigger());
        QCOMPARE(upperCalls, 1);
    }

    void ownerMayRemoveItselfWhileRunning()
    {
        app::ShortcutOwners save;
        // Optional, so that the handler can destroy its own registration.
        std::optional<app::ShortcutOwners::Registration> self;
        int calls = 0;
        self = save.add([&]() {
            ++calls;
            // Removes the entry in mid-call; trigger() must keep the callable alive until it
            // returns.
            self.reset();
        });
        QVERIFY(save.trigger());
        QCOMPARE(calls, 1);
        QVERIFY(!save.trigger());
    }

    void registrationMayOutliveTheList()
    {
        app::ShortcutOwners::Registration kept;
        {
            app::ShortcutOwners save;
            kept = save.add([]() {});
        }
        kept.release(); // nothing left to remove from; must not touch freed memory
        QVERIFY(!kept.isActive());
    }
};

QV_TEST_CLASS(ShortcutOwnersTest)
#include "shortcut_owners_test.moc"
