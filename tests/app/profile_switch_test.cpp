/*
 * Covers moving between the main and decoy profiles and wiping one or both of them, over real
 * preferences, secure storage and folders. A wipe goes slot by slot and leaves a pending marker in
 * the preferences until it has succeeded, so that the next start can finish what failed. An
 * activation changes the scope, resets the stores in a fixed order and reports whether the new
 * profile has an identity. In the fixture most stores are hooks that write to events, and the
 * identity reports collect in markers, so a test can compare both with an exact list. One test
 * near the end uses the application's own stores.
 */
#include "app/services/profile_switch.h"

#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/backup_store.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/store_graph.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QTest>

using app::ProfileSlot;

namespace {

// Written for both slots, so a filled store holds ten names, and the wipe of one slot leaves five.
const QStringList kSecureKeys{QStringLiteral("identity_keys_v1"), QStringLiteral("mnemonic"),
                              QStringLiteral("pin_hash"), QStringLiteral("contacts_v1"),
                              QStringLiteral("vault_records_v1")};

// Per-profile preferences the wipe removes, and those it keeps.
const QStringList kRemovedSlotPrefs{QStringLiteral("onboarded"), QStringLiteral("display_name"),
                                    QStringLiteral("pin_wipe_threshold"), QStringLiteral("relock_seconds"),
                                    QStringLiteral("clear_after_encrypt")};
// These outlive even a wipe of both slots, under the plain name for main and behind the prefix for
// the decoy.
const QStringList kKeptSlotPrefs{QStringLiteral("contacts_only_intake"), QStringLiteral("passkey_provider_offer_asked"),
                                 QStringLiteral("vault_home_kinds_migrated_v1"), QStringLiteral("vault_recent_sent")};
// Shared by the two profiles: a wipe of both removes them, a wipe of the decoy alone must leave
// them.
const QStringList kRemovedGlobalPrefs{QStringLiteral("biometrics_enabled"), QStringLiteral("pin_failed_count"),
                                      QStringLiteral("ui_tab_v5"), QStringLiteral("text_scale"),
                                      QStringLiteral("allow_screenshots")};
// Written by kits straight to the store, or global keys no wipe names.
const QStringList kKeptGlobalPrefs{QStringLiteral("window_bounds"), QStringLiteral("ios_keychain_device_only_v1")};

// Uses the application's own mapping, so a global key would keep its plain name even for the
// decoy.
QString withPrefix(ProfileSlot slot, const QString& key)
{
    return app::ScopedPrefs::mapKey(slot, key);
}

// Creates the parent folders and a file of one byte. It ends the program on failure, because a
// file that was never written would let the later checks for its absence pass for no reason.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

// The switch over real stores; the stores that stand over the secure store are
// hooks that record what reached them.
struct SwitchFixture : qvtest::StateFixture
{
    QString support = dir.filePath(QStringLiteral("support"));
    app::MediaPreviewCache previews{dir.filePath(QStringLiteral("tmp"))};
    app::MainShellReady shellReady;
    QStringList events;
    // Called at the start of the archive step, where a test can look at a half-done wipe or throw
    // to make it fail.
    std::function<void(ProfileSlot)> onArchiveWipe;
    // Has to stay the last member. Members are set up in the order they are declared, and
    // makeSwitch uses the ones above; being last, the switch is also destroyed first, while what
    // it refers to still exists.
    std::unique_ptr<app::ProfileSwitch> profiles = makeSwitch();

    // The hooks capture this fixture by pointer, so it must stay where it is as long as the switch
    // lives.
    std::unique_ptr<app::ProfileSwitch> makeSwitch()
    {
        app::ProfileStoreHooks hooks;
        hooks.resetArchive = [this] { events << QStringLiteral("archive reset"); };
        hooks.wipeArchive = [this](ProfileSlot slot) {
            // Noted before the callback, so a step that fails still leaves its event.
            events << QStringLiteral("archive wipe ") + app::profileSlotName(slot);
            if (onArchiveWipe) {
                onArchiveWipe(slot); // may throw: a failing step
            }
            // Skipped when the callback throws, so the archive folder of a failed step is still
            // there for the next try.
            QDir(archiveOf(slot)).removeRecursively();
            return QtFuture::makeReadyFuture();
        };
        hooks.bumpChatRevision = [this] { events << QStringLiteral("chat revision"); };
        hooks.bumpVaultRevision = [this] { events << QStringLiteral("vault revision"); };
        hooks.resetLocalApi = [this] {
            events << QStringLiteral("local api");
            return QtFuture::makeReadyFuture();
        };
        return std::make_unique<app::ProfileSwitch>(scope, flags, *store, previews, shellReady, support, hooks,
                                                    [this](bool identity) { markers << identity; });
    }

    // The two archives are sibling folders, so removing one cannot reach into the other.
    [[nodiscard]] QString archiveOf(ProfileSlot slot) const
    {
        return QDir(support).filePath(slot == ProfileSlot::main ? QStringLiteral("archive")
                                                                : QStringLiteral("archive_decoy"));
    }

    // Puts something in each place a wipe should clear, for both slots, together with values it
    // has to leave alone.
    void fill()
    {
        for (const ProfileSlot slot : app::kProfileSlots) {
            for (const QString& key : kSecureKeys) {
                writeSecure(slot, key, "value");
            }
            // The extra key is in neither list because its fate depends on the wipe: a wipe of
            // both slots removes it, a wipe of the decoy alone leaves it.
            for (const QString& key :
                 kRemovedSlotPrefs + kKeptSlotPrefs + QStringList{QStringLiteral("vault_card_compact")}) {
                prefs.setString(withPrefix(slot, key), QStringLiteral("v"));
            }
            touch(QDir(app::BackupStore::backupsDirectory(support, slot)).filePath(QStringLiteral("b.qvb")));
            touch(QDir(archiveOf(slot)).filePath(QStringLiteral("meta.qv1e")));
        }
        for (const QString& key : kRemovedGlobalPrefs + kKeptGlobalPrefs) {
            prefs.setString(key, QStringLiteral("v"));
        }
        // The file makes the preview folder exist, so its absence after a wipe means something.
        touch(previews.prepareDest(QStringLiteral("p.jpg"), QStringLiteral("m1")));
    }

    // Covers both slots, the decoy's names with their prefix. Sorting frees the comparisons from
    // the order in which the storage lists them.
    [[nodiscard]] QStringList secureNames() const
    {
        QStringList names = qvtest::await(storage->names());
        names.sort();
        return names;
    }
    [[nodiscard]] QStringList prefKeys() const
    {
        QStringList keys = prefs.keys();
        keys.sort();
        return keys;
    }
    // Goes through the mapping of the secure storage, which prefixes all decoy keys and knows no
    // global ones, unlike the preferences.
    [[nodiscard]] QStringList slotSecureNames(ProfileSlot slot) const
    {
        QStringList names;
        for (const QString& key : kSecureKeys) {
            names << app::ScopedSecureStorage::mapKey(slot, key);
        }
        return names;
    }
    // True only when both folders exist. Its negation therefore proves that at least one is gone,
    // not that both are.
    [[nodiscard]] bool slotFoldersExist(ProfileSlot slot) const
    {
        return QDir(app::BackupStore::backupsDirectory(support, slot)).exists() && QDir(archiveOf(slot)).exists();
    }
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList slotPrefs(ProfileSlot slot, const QStringList& keys)
{
    QStringList out;
    for (const QString& key : keys) {
        out << withPrefix(slot, key);
    }
    return out;
}

} // namespace

class ProfileSwitchTest : public QObject
{
    Q_OBJECT

private slots:
    void wipingBothRemovesWhatBelongsToTheProfilesAndKeepsTheRest()
    {
        SwitchFixture f;
        f.fill();
        // Shows that all ten names are really there before the wipe, so the empty list at the end
        // is earned.
        QCOMPARE(f.secureNames(), sorted(f.slotSecureNames(ProfileSlot::main) + f.slotSecureNames(ProfileSlot::decoy)));

        // Order inside a slot: secure keys, backups, archive, then preferences;
        // main is done before the decoy is begun.
        QStringList seen;
        // Runs in the middle of a slot's wipe, so each line it adds shows which steps came before
        // the archive and which are still to come.
        f.onArchiveWipe = [&f, &seen](ProfileSlot slot) {
            const ProfileSlot other = slot == ProfileSlot::main ? ProfileSlot::decoy : ProfileSlot::main;
            seen << QStringLiteral("%1 keys:%2 backups:%3 prefs:%4 other prefs:%5")
                        .arg(app::profileSlotName(slot))
                        .arg(f.secureNames().size())
                        .arg(QDir(app::BackupStore::backupsDirectory(f.support, slot)).exists())
                        .arg(f.prefs.containsKey(withPrefix(slot, QStringLiteral("onboarded"))))
                        .arg(f.prefs.containsKey(withPrefix(other, QStringLiteral("onboarded"))));
        };
        qvtest::await(f.profiles->wipe());
        // At main's archive step five of the ten secure keys are left, its backups are gone and
        // both slots still have their preferences. At the decoy's step no keys are left and main's
        // preferences are gone, while its own remain.
        QCOMPARE(seen, (QStringList{QStringLiteral("main keys:5 backups:0 prefs:1 other prefs:1"),
                                    QStringLiteral("decoy keys:0 backups:0 prefs:1 other prefs:0")}));

        QCOMPARE(f.secureNames(), QStringList());
        // The comparison is exact, so it also shows that the pending marker is gone.
        QCOMPARE(f.prefKeys(), sorted(kKeptGlobalPrefs + slotPrefs(ProfileSlot::main, kKeptSlotPrefs) +
                                      slotPrefs(ProfileSlot::decoy, kKeptSlotPrefs)));
        QVERIFY(!QDir(app::BackupStore::backupsDirectory(f.support, ProfileSlot::main)).exists());
        QVERIFY(!QDir(app::BackupStore::backupsDirectory(f.support, ProfileSlot::decoy)).exists());
        QVERIFY(!QDir(f.previews.rootDir()).exists());
        // One report, and false, because no identity is left in the active profile.
        QCOMPARE(f.markers, QList<bool>{false});
        QCOMPARE(f.scope.current(), ProfileSlot::main);
        QVERIFY(!f.events.contains(QStringLiteral("local api"))); // no switch
    }

    void wipingTheInactiveDecoyLeavesMainAndTheGlobalKeys()
    {
        SwitchFixture f;
        f.fill();
        // Taken before the wipe, so the expected list is this one less the decoy's removed keys.
        // It is sorted already, and taking entries out keeps it so.
        const QStringList before = f.prefKeys();
        qvtest::await(f.profiles->wipe(ProfileSlot::decoy));

        QCOMPARE(f.secureNames(), sorted(f.slotSecureNames(ProfileSlot::main)));
        QStringList expected = before;
        for (const QString& key : slotPrefs(ProfileSlot::decoy, kRemovedSlotPrefs)) {
            expected.removeAll(key);
        }
        QCOMPARE(f.prefKeys(), expected); // the decoy's "vault_card_compact" stays as well
        QVERIFY(f.slotFoldersExist(ProfileSlot::main));
        QVERIFY(!QDir(f.archiveOf(ProfileSlot::decoy)).exists());
        // The active profile was not touched, so there is no new identity report.
        QVERIFY(f.markers.isEmpty());
        QCOMPARE(f.scope.current(), ProfileSlot::main);
    }

    void theDecoyWipingItselfEndsInTheMainProfile()
    {
        SwitchFixture f;
        f.fill();
        // Makes the decoy the active profile, so the wipe removes the data of the very slot in use
        // and has to leave it.
        f.scope.setActive(ProfileSlot::decoy);
        f.shellReady.set(true);
        const auto revision = f.scope.revision().value();
        qvtest::await(f.profiles->wipe(ProfileSlot::decoy));
        QCOMPARE(f.scope.current(), ProfileSlot::main);
        // The revision was read after the decoy became active, so this one step is the return to
        // main.
        QCOMPARE(f.scope.revision().value(), revision + 1);
        QVERIFY(!f.shellReady.value());
        QCOMPARE(f.markers, QList<bool>{true}); // main's identity is there
        QVERIFY(f.events.contains(QStringLiteral("local api")));
        // The marker must not outlast a wipe that succeeded, or the next start would wipe the
        // decoy again.
        QVERIFY(!f.prefs.containsKey(app::kWipePendingKey.toString()));
    }

    void aFailingStepIsFinishedByTheNextStart()
    {
        SwitchFixture f;
        f.fill();
        // Main goes through and only the decoy fails, at its archive step. Its preferences come
        // after that step, so they are still there below.
        f.onArchiveWipe = [](ProfileSlot slot) {
            if (slot == ProfileSlot::decoy) {
                throw base::StorageError(QStringLiteral("disk gone"));
            }
        };
        QCOMPARE(qvtest::failureOf(f.profiles->wipe()), QStringLiteral("disk gone"));
        // The marker names the whole job although main is already done. The next start repeats
        // main as well, so each step has to cope with a slot that is empty. The new store below
        // reads the file and no flush is asked for here, so the marker must be on disk once the
        // wipe has failed.
        QCOMPARE(f.prefs.getString(app::kWipePendingKey.toString()), QStringLiteral("all"));
        QVERIFY(f.prefs.containsKey(withPrefix(ProfileSlot::decoy, QStringLiteral("onboarded"))));

        // The next start reads everything from disk again and finishes first.
        base::PreferenceStore prefs(f.dir.filePath(QStringLiteral("preferences.json")));
        app::ProfileScope scope(prefs);
        // A new scope knows nothing of the saved choice until it is loaded, so this comes before
        // anything is built on it.
        scope.load();
        app::AppFlags flags(scope, prefs, f.clock);
        base::SecureStorage storage(f.folder(), f.keys);
        app::SecureStore store(scope, flags, storage, f.clock);
        app::MediaPreviewCache previews(f.dir.filePath(QStringLiteral("tmp")));
        app::MainShellReady ready;
        QList<bool> markers;
        // Only the archive hook is filled in; finishing a wipe with main active has to manage with
        // the others empty.
        app::ProfileStoreHooks hooks;
        hooks.wipeArchive = [&f](ProfileSlot slot) {
            QDir(f.archiveOf(slot)).removeRecursively();
            return QtFuture::makeReadyFuture();
        };
        app::ProfileSwitch restarted(scope, flags, store, previews, ready, f.support, hooks,
                                     [&markers](bool identity) { markers << identity; });
        // True says that there was a wipe to finish, which lets the start tell this from an
        // ordinary one.
        QVERIFY(qvtest::await(restarted.finishPendingWipe()));

        QCOMPARE(qvtest::await(storage.names()), QStringList());
        QStringList keys = prefs.keys();
        keys.sort();
        // The same keys remain as after a wipe that was never interrupted.
        QCOMPARE(keys, sorted(kKeptGlobalPrefs + slotPrefs(ProfileSlot::main, kKeptSlotPrefs) +
                              slotPrefs(ProfileSlot::decoy, kKeptSlotPrefs)));
        QVERIFY(!QDir(f.archiveOf(ProfileSlot::decoy)).exists());
        QCOMPARE(markers, QList<bool>{false});
        QVERIFY(!qvtest::await(restarted.finishPendingWipe())); // nothing left to finish
    }

    // A wipe that failed in this run is not forgotten when the next one ends.
    void aLaterWipeAlsoFinishesOneThatFailedBefore()
    {
        SwitchFixture f;
        f.fill();
        f.onArchiveWipe = [](ProfileSlot) { throw base::StorageError(QStringLiteral("disk gone")); };
        // Main's secure keys are already gone at this point, but its archive and preferences
        // remain, and the marker stands for them.
        QCOMPARE(qvtest::failureOf(f.profiles->wipe(ProfileSlot::main)), QStringLiteral("disk gone"));
        f.onArchiveWipe = {};
        // Asks for the decoy only, yet main's leftovers go too: the new request must add to the
        // pending one and not replace it.
        qvtest::await(f.profiles->wipe(ProfileSlot::decoy));
        QCOMPARE(f.secureNames(), QStringList());
        QVERIFY(!f.slotFoldersExist(ProfileSlot::main));
        QVERIFY(!f.prefs.containsKey(QStringLiteral("onboarded")));
        // Goes only after both slots are done; cleared earlier, it would lose track of main's
        // unfinished wipe.
        QVERIFY(!f.prefs.containsKey(app::kWipePendingKey.toString()));
    }

    // A crash after the marker: the start finishes exactly the wipe that was asked.
    void anInterruptedWipeOfOneSlotIsFinishedForThatSlot()
    {
        SwitchFixture f;
        f.fill();
        // The marker holds the slot's name, or "all" for both. Set by hand here with nothing wiped
        // yet, it leaves the entire work to the start.
        f.prefs.setString(app::kWipePendingKey.toString(), QStringLiteral("decoy"));
        QVERIFY(qvtest::await(f.profiles->finishPendingWipe()));
        QCOMPARE(f.secureNames(), sorted(f.slotSecureNames(ProfileSlot::main)));
        QVERIFY(f.slotFoldersExist(ProfileSlot::main));
        // A global key that a wipe of both slots would remove. Its presence shows that the
        // unfinished wipe was not widened to main.
        QVERIFY(f.prefs.containsKey(QStringLiteral("pin_failed_count")));
        QVERIFY(!f.prefs.containsKey(app::kWipePendingKey.toString()));
    }

    void switchingResetsEveryStoreInOrder()
    {
        SwitchFixture f;
        // Only the decoy gets an identity, so the reports can differ: true after a switch to the
        // decoy, false after one to main.
        f.writeSecure(ProfileSlot::decoy, QStringLiteral("identity_keys_v1"), "{}");
        f.shellReady.set(true);
        touch(f.previews.prepareDest(QStringLiteral("p.jpg"), QStringLiteral("m1")));
        // The secure store has no hook, so its contacts revision is used to note when its turn
        // comes. The sender doubles as the context object, which ends the connection along with
        // it.
        connect(&f.store->contactsRevision(), &app::Revision::changed, &f.store->contactsRevision(),
                [&f] { f.events << QStringLiteral("secure store"); });
        connect(&f.scope.revision(), &app::Revision::changed, &f.scope, [&f] { f.events << QStringLiteral("scope"); });

        qvtest::await(f.profiles->activate(ProfileSlot::decoy));
        // The scope changes first, so whatever runs after it already works for the new slot. The
        // local API comes last, after the stores have dropped the old profile's state.
        QCOMPARE(f.events, (QStringList{QStringLiteral("scope"), QStringLiteral("archive reset"),
                                        QStringLiteral("secure store"), QStringLiteral("chat revision"),
                                        QStringLiteral("vault revision"), QStringLiteral("local api")}));
        QCOMPARE(f.scope.current(), ProfileSlot::decoy);
        QVERIFY(!QDir(f.previews.rootDir()).exists());
        QVERIFY(!f.shellReady.value());
        QCOMPARE(f.markers, QList<bool>{true});

        // The same slot again still runs every step.
        f.events.clear();
        qvtest::await(f.profiles->activate(ProfileSlot::decoy));
        QCOMPARE(f.events.size(), 6);
        QCOMPARE(f.markers, (QList<bool>{true, true}));
        qvtest::await(f.profiles->activate(ProfileSlot::main));
        // Main has no identity, so the last report turns false although both earlier ones were
        // true.
        QCOMPARE(f.markers.last(), false);
    }

    void theApplicationsStoresAreResetAndWiped()
    {
        qvtest::StoreGraph g;
        app::MediaPreviewCache previews{g.f.dir.filePath(QStringLiteral("tmp"))};
        app::MainShellReady shellReady;
        app::ArchiveStore& archive = *g.archive;
        app::ChatStore& chats = *g.chats;
        app::VaultStore& vault = *g.vault;
        app::ProfileSwitch profiles(g.f.scope, g.f.flags, *g.f.store, previews, shellReady, g.support(),
                                    app::profileStoreHooks(archive, chats, vault), [](bool) {});
        // Opened so that the switch has something to close; otherwise the check that the archive
        // is not ready would prove nothing.
        archive.open(app::ProfileSlot::main, qvtest::alice());
        QVERIFY(archive.isReady());
        // Kept while the archive is open, to look for the same folder after the switch has closed
        // it.
        const QString root = archive.root();
        const auto chatRevision = chats.revision().value();
        const auto vaultRevision = vault.revision().value();

        qvtest::await(profiles.activate(ProfileSlot::decoy));
        QVERIFY(!archive.isReady());
        // One step each: listeners of the chats and of the vault are told once per switch.
        QCOMPARE(chats.revision().value(), chatRevision + 1);
        QCOMPARE(vault.revision().value(), vaultRevision + 1);

        // The switch only closes main's archive and leaves its files; it takes the wipe to remove
        // them.
        QVERIFY(QDir(root).exists());
        qvtest::await(profiles.wipe());
        QVERIFY(!QDir(root).exists());
    }

    void anIdentityFromAnOlderVersionCountsAsOnboarded()
    {
        SwitchFixture f;
        QVERIFY(!qvtest::await(f.profiles->isOnboarded()));
        // An identity without the onboarded flag, the state in which asking has to write
        // something.
        f.writeSecure(ProfileSlot::main, QStringLiteral("identity_keys_v1"), "{}");
        f.writeSecure(ProfileSlot::main, QStringLiteral("biometrics_enabled"), "1");
        QVERIFY(qvtest::await(f.profiles->isOnboarded()));
        // Asking is more than a read: it sets the onboarded flag and carries the biometrics choice
        // from the secure storage into the flags, so both hold only once the question has been
        // awaited.
        QVERIFY(f.flags.onboarded());
        QVERIFY(f.flags.biometricsEnabled());
        // The old secure value is copied, not moved, and stays in its place.
        QCOMPARE(f.readSecure(ProfileSlot::main, QStringLiteral("biometrics_enabled")), QStringLiteral("1"));
    }
};

// The class is declared in this .cpp, so the moc output for it is included right below; without it
// the program would not link.
QV_TEST_CLASS(ProfileSwitchTest)
#include "profile_switch_test.moc"
