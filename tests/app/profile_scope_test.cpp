/*
 * Checks how the active profile slot is remembered and how it decides which stored keys a profile
 * sees, in the preferences and in the secure storage. Main's keys pass through unchanged, the
 * decoy's get "decoy/" in front, and a fixed set of preference keys is shared by both. Several
 * tests write through a scoped view and read from the plain store under it, so that a wrong
 * mapping cannot cancel itself out. A second ProfileScope over the same preferences plays a
 * restart. The last tests cover a failing disk, the wipe of one slot and the return of a lost file
 * from its backup.
 */
#include "app/services/profile_scope.h"
#include "app/services/scoped_prefs.h"
#include "app/services/scoped_secure_storage.h"
#include "tests/support/await_future.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

using app::ProfileSlot;

class ProfileScopeTest : public QObject
{
    Q_OBJECT

private slots:
    void slotNamesPrefixesAndTexts()
    {
        QCOMPARE(app::profileSlotName(ProfileSlot::main), QStringLiteral("main"));
        QCOMPARE(app::profileSlotName(ProfileSlot::decoy), QStringLiteral("decoy"));
        // Main's empty prefix is what keeps its keys identical to the plain names in the store.
        QCOMPARE(app::profileSlotPrefix(ProfileSlot::main), QString());
        QCOMPARE(app::profileSlotPrefix(ProfileSlot::decoy), QStringLiteral("decoy/"));
        QCOMPARE(app::profileSlotText(ProfileSlot::decoy), QStringLiteral("ProfileSlot.decoy"));
        QCOMPARE(app::profileSlotFromName(u"decoy"), std::optional<ProfileSlot>(ProfileSlot::decoy));
        // The lookup is case-sensitive, and an unknown name gives nullopt instead of quietly
        // becoming main.
        QCOMPARE(app::profileSlotFromName(u"Decoy"), std::nullopt);
    }

    // Only the exact text "decoy" starts the decoy profile.
    void loadTakesThePersistedChoice_data()
    {
        // The optional keeps a missing key apart from a stored empty text: the first row writes
        // nothing, the "empty" row does write.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("decoy");
        QTest::newRow("absent") << std::optional<QString>() << false;
        QTest::newRow("decoy") << std::optional<QString>(QStringLiteral("decoy")) << true;
        QTest::newRow("main") << std::optional<QString>(QStringLiteral("main")) << false;
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("other case") << std::optional<QString>(QStringLiteral("DECOY")) << false;
    }
    void loadTakesThePersistedChoice()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, decoy);
        qvtest::StateFixture f;
        if (stored) {
            f.prefs.setString(QStringLiteral("active_profile"), *stored);
        }
        f.scope.load();
        QCOMPARE(f.scope.isDecoy(), decoy);
        // Loading is not a switch: the revision stays at 0 and listeners are not told of a change.
        QCOMPARE(f.scope.revision().value(), std::int64_t{0});
    }

    void setActivePersistsAndAdoptDoesNot()
    {
        qvtest::StateFixture f;
        // A listener that still saw main would record -1, the same as no signal at all, so the 1
        // expected below proves both that the signal came and that the decoy was already active.
        std::int64_t seen = -1;
        connect(&f.scope.revision(), &app::Revision::changed, this, [&](std::int64_t v) {
            seen = f.scope.isDecoy() ? v : -v; // the new slot is visible to listeners
        });
        f.scope.setActive(ProfileSlot::decoy);
        QCOMPARE(f.prefs.getString(QStringLiteral("active_profile")), std::optional<QString>(QStringLiteral("decoy")));
        QCOMPARE(seen, std::int64_t{1});
        f.scope.setActive(ProfileSlot::main);
        // Main is saved by removing the key, not by writing "main", which fits the rule that a
        // missing choice loads as main.
        QVERIFY(!f.prefs.containsKey(QStringLiteral("active_profile")));
        f.scope.setActive(ProfileSlot::main); // the same slot still counts
        // Three calls give 3: decoy, main, and main once more.
        QCOMPARE(f.scope.revision().value(), std::int64_t{3});

        // Adopting changes the slot and raises the revision to 4 but writes nothing, so the
        // restarted scope below finds no key and begins in main.
        f.scope.adopt(ProfileSlot::decoy);
        QVERIFY(f.scope.isDecoy());
        QCOMPARE(f.scope.revision().value(), std::int64_t{4});
        app::ProfileScope restarted(f.prefs);
        restarted.load();
        QVERIFY(!restarted.isDecoy());
    }

    // The 15 global keys are never prefixed; every other key is behind "decoy/"
    // for the decoy.
    void preferenceKeysMapBySlot_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("global");
        // The rows come from the list itself, so a key added there is covered here without further
        // work.
        for (const QStringView key : app::kGlobalPreferenceKeys) {
            // The row name is copied by newRow, so the temporary Latin-1 text only has to last for
            // this statement.
            QTest::newRow(key.toLatin1().constData()) << key.toString() << true;
        }
        QTest::newRow("theme_mode") << QStringLiteral("theme_mode") << false;
        QTest::newRow("onboarded") << QStringLiteral("onboarded") << false;
        QTest::newRow("pin_wipe_threshold") << QStringLiteral("pin_wipe_threshold") << false;
        // Differs from the global key ui_tab_v5 in its last character: the whole key has to match,
        // not just its start.
        QTest::newRow("a prefix of a global key") << QStringLiteral("ui_tab_v6") << false;
    }
    void preferenceKeysMapBySlot()
    {
        QFETCH(QString, key);
        QFETCH(bool, global);
        QCOMPARE(app::ScopedPrefs::mapKey(ProfileSlot::main, key), key);
        // For the decoy, pin_wipe_threshold becomes "decoy/pin_wipe_threshold", while the global
        // pin_failed_count stays as it is.
        QCOMPARE(app::ScopedPrefs::mapKey(ProfileSlot::decoy, key), global ? key : QStringLiteral("decoy/") + key);
        // No secure-storage key is global.
        QCOMPARE(app::ScopedSecureStorage::mapKey(ProfileSlot::decoy, key), QStringLiteral("decoy/") + key);
        QCOMPARE(app::ScopedSecureStorage::mapKey(ProfileSlot::main, key), key);
    }

    void globalKeysAreExactlyFifteen()
    {
        // The size alone would not notice a key listed twice in place of another, so the distinct
        // keys are counted as well. Making a key global shares its value between the profiles, and
        // this number must then change too.
        QCOMPARE(app::kGlobalPreferenceKeys.size(), std::size_t{15});
        QSet<QString> distinct;
        for (const QStringView key : app::kGlobalPreferenceKeys) {
            distinct.insert(key.toString());
        }
        QCOMPARE(distinct.size(), 15);
    }

    void scopedPrefsKeepTheirSlotAndTypes()
    {
        qvtest::StateFixture f;
        f.scope.setActive(ProfileSlot::decoy);
        // Taken while the decoy is active but used after the change to main. The view keeps the
        // slot it was made with; if it followed the scope, the writes below would land in main's
        // keys.
        const app::ScopedPrefs decoy = f.flags.prefs();
        f.scope.setActive(ProfileSlot::main);
        decoy.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
        decoy.setInt(QStringLiteral("pin_failed_count"), 2);
        QCOMPARE(f.prefs.getString(QStringLiteral("decoy/theme_mode")), std::optional<QString>(QStringLiteral("dark")));
        // This key is global, so a write through the decoy's view arrives without the prefix and
        // both profiles share one count.
        QCOMPARE(f.prefs.getInt(QStringLiteral("pin_failed_count")), std::optional<std::int64_t>(2));
        QVERIFY(!f.prefs.containsKey(QStringLiteral("theme_mode")));

        // A value of another type is an error of the typed read, not an absent one.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)decoy.getBool(QStringLiteral("theme_mode")));
        // Only a missing key gives nullopt, so a caller can tell it from a value of the wrong
        // type.
        QCOMPARE(decoy.getBool(QStringLiteral("absent")), std::nullopt);
    }

    // The preferences write behind: a failing disk no longer fails a setter, the
    // value holds in memory, and the failure reaches whoever waits for the file.
    void failedPreferenceWritesKeepTheValueAndFailTheFlush()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("blocker"), "a file where the folder should be");
        // No folder can be made where a plain file of that name stands, so writing this store's
        // file fails without any change of permissions.
        base::PreferenceStore prefs(dir.filePath(QStringLiteral("blocker/preferences.json")));
        app::ScopedPrefs p(ProfileSlot::main, prefs);
        p.setBool(QStringLiteral("onboarded"), true);
        // Read back from memory, since nothing can have reached the disk.
        QCOMPARE(p.getBool(QStringLiteral("onboarded")), std::optional<bool>(true));
        app::ProfileScope scope(prefs);
        scope.setActive(ProfileSlot::decoy);
        QVERIFY(scope.isDecoy());
        // The disk error first shows here, and it undoes nothing: the decoy is still active
        // afterwards.
        QVERIFY_THROWS_EXCEPTION(base::StorageError, qvtest::await(prefs.flush()));
        QVERIFY(scope.isDecoy());
    }

    // Wiping one slot's secure keys never touches the other's; any key without
    // the decoy prefix is main's.
    void deleteAllKeepsToItsSlot_data()
    {
        QTest::addColumn<ProfileSlot>("wiped");
        QTest::addColumn<QStringList>("left");
        // The expected names are listed in sorted order because the names found are sorted before
        // the comparison. The unknown key survives here and goes with main in the other row.
        QTest::newRow("decoy") << ProfileSlot::decoy
                               << QStringList({QStringLiteral("no_part_writes_this"), QStringLiteral("pin_hash")});
        QTest::newRow("main") << ProfileSlot::main
                              << QStringList({QStringLiteral("decoy/pin_hash"), QStringLiteral("decoy/x")});
    }
    void deleteAllKeepsToItsSlot()
    {
        QFETCH(ProfileSlot, wiped);
        QFETCH(QStringList, left);
        qvtest::StateFixture f;
        f.writeSecure(ProfileSlot::main, QStringLiteral("pin_hash"), "main hash");
        f.writeSecure(ProfileSlot::main, QStringLiteral("no_part_writes_this"), "?");
        f.writeSecure(ProfileSlot::decoy, QStringLiteral("pin_hash"), "decoy hash");
        f.writeSecure(ProfileSlot::decoy, QStringLiteral("x"), "x");
        // A vanished file of the wiped slot comes back and goes with the rest,
        // leaving no backup to return from.
        const QString vanished = f.pathOf(wiped, QStringLiteral("pin_hash"));
        // Only the file itself is removed; its backup stays, so the deletion meets a key that
        // seems to be gone but could still return.
        QVERIFY(QFile::remove(vanished));

        // Built directly for the wiped slot, whichever one is active. The callback does nothing
        // because the report of a restore is not checked here.
        qvtest::await(app::ScopedSecureStorage(wiped, *f.storage, [](const QString&) {}).deleteAll());
        QStringList names = qvtest::await(f.storage->names());
        names.sort();
        QCOMPARE(names, left);
        QVERIFY(!QFileInfo::exists(vanished));
        // A backup left behind would let a later guarded read bring the deleted value back.
        QVERIFY(!QFileInfo::exists(vanished + QStringLiteral(".bak")));
        QCOMPARE(f.readSecure(wiped, QStringLiteral("pin_hash")), std::nullopt);
    }

    // Every entry passes the guard: a vanished file is restored from its backup
    // before it is read, and the restore is reported.
    void entriesPassTheFileGuard()
    {
        qvtest::StateFixture f;
        f.writeSecure(ProfileSlot::decoy, QStringLiteral("identity_keys_v1"), "keys");
        const QString path = f.pathOf(ProfileSlot::decoy, QStringLiteral("identity_keys_v1"));
        // Makes sure there is something to restore from before the original is taken away.
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".bak")));
        QVERIFY(QFile::remove(path));
        // The storage's callback holds a reference to this list, so the list is declared first and
        // outlives it.
        QStringList log;
        const app::ScopedSecureStorage decoy(ProfileSlot::decoy, *f.storage, [&log](const QString& t) { log << t; });
        QCOMPARE(qvtest::await(decoy.read(QStringLiteral("identity_keys_v1")))->toUtf8String(), QStringLiteral("keys"));
        // One entry for one restore: the read that follows it adds no report of its own.
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().startsWith(QStringLiteral("secure storage restored from backup after: ")));
    }
};

QV_TEST_CLASS(ProfileScopeTest)
#include "profile_scope_test.moc"
