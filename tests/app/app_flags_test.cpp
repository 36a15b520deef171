#include "app/services/app_flags.h"
#include "tests/app/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <functional>
#include <vector>

using app::AppFlags;
using app::ProfileSlot;

namespace {

// One flag: its stored key, whether both profiles share it, its getter, the
// value it reads as when absent, a setter and the value that setter stores.
struct FlagCase
{
    const char* key;
    bool global;
    QVariant absent;
    QVariant stored;
    std::function<QVariant(AppFlags&)> get;
    std::function<void(AppFlags&)> set;
};

template<typename T>
QVariant v(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

QVariant i(std::int64_t value)
{
    return QVariant::fromValue(qint64(value));
}

QVariant tabName(const std::optional<app::ShellTab>& tab)
{
    return tab ? QVariant(app::shellTabName(*tab)) : QVariant();
}

QVariant modeName(const std::optional<app::CloudCopyMode>& mode)
{
    return mode ? QVariant(app::cloudCopyModeName(*mode)) : QVariant();
}

QVariant raw(AppFlags& f, const char* key)
{
    const std::optional<bool> value = f.prefs().getBool(QString::fromLatin1(key));
    return v(value);
}

const std::vector<FlagCase>& flagCases()
{
    static const std::vector<FlagCase> cases = {
        // Global.
        {"biometrics_enabled", true, false, true, [](AppFlags& f) { return QVariant(f.biometricsEnabled()); },
         [](AppFlags& f) { f.setBiometricsEnabled(true); }},
        {"text_scale", true, 1.0, 1.25, [](AppFlags& f) { return QVariant(f.textScale()); },
         [](AppFlags& f) { f.setTextScale(1.25); }},
        {"chat_text_scale", true, 1.0, 0.9, [](AppFlags& f) { return QVariant(f.chatTextScale()); },
         [](AppFlags& f) { f.setChatTextScale(0.9); }},
        {"chat_text_scale_on", true, false, true, [](AppFlags& f) { return QVariant(f.chatTextScaleOn()); },
         [](AppFlags& f) { f.setChatTextScaleOn(true); }},
        {"spell_custom_words", true, QStringList(), QStringList({QStringLiteral("Quillvane")}),
         [](AppFlags& f) { return QVariant(f.spellCustomWords()); },
         [](AppFlags& f) { f.addSpellCustomWord(QStringLiteral(" Quillvane ")); }},
        {"spell_autocorrect", true, true, false, [](AppFlags& f) { return QVariant(f.spellAutocorrect()); },
         [](AppFlags& f) { f.setSpellAutocorrect(false); }},
        {"pin_failed_count", true, qint64(0), qint64(2), [](AppFlags& f) { return i(f.pinFailedCount()); },
         [](AppFlags& f) { f.setPinFailedCount(2); }},
        {"ui_tab_v5", true, QVariant(), QStringLiteral("vault"),
         [](AppFlags& f) { return tabName(f.uiTab()); },
         [](AppFlags& f) { f.setUiTab(app::ShellTab::vault); }},
        // Per profile.
        {"onboarded", false, false, true, [](AppFlags& f) { return QVariant(f.onboarded()); },
         [](AppFlags& f) { f.setOnboarded(); }},
        {"display_name", false, QVariant(), QStringLiteral("Ann"), [](AppFlags& f) { return v(f.displayName()); },
         [](AppFlags& f) { f.setDisplayName(QStringLiteral("  Ann ")); }},
        {"theme_mode", false, QStringLiteral("system"), QStringLiteral("dark"),
         [](AppFlags& f) { return QVariant(f.themeModeKey()); },
         [](AppFlags& f) { f.setThemeModeKey(QStringLiteral("dark")); }},
        {"app_locale", false, QVariant(), QStringLiteral("fa"), [](AppFlags& f) { return v(f.localeCode()); },
         [](AppFlags& f) { f.setLocaleCode(QStringLiteral("fa")); }},
        {"pin_wipe_threshold", false, qint64(5), qint64(3),
         [](AppFlags& f) { return i(f.pinWipeThreshold()); },
         [](AppFlags& f) { f.setPinWipeThreshold(3); }},
        {"relock_seconds", false, qint64(0), qint64(60),
         [](AppFlags& f) { return i(f.relockSeconds()); },
         [](AppFlags& f) { f.setRelockSeconds(60); }},
        {"clipboard_auto_decrypt", false, true, false, [](AppFlags& f) { return QVariant(f.clipboardAutoDecrypt()); },
         [](AppFlags& f) { f.setClipboardAutoDecrypt(false); }},
        {"clipboard_auto_decrypt_asked", false, QVariant(), true,
         [](AppFlags& f) { return raw(f, "clipboard_auto_decrypt_asked"); },
         [](AppFlags& f) { f.setClipboardAutoDecryptAsked(); }},
        {"contacts_only_intake", false, false, true, [](AppFlags& f) { return QVariant(f.contactsOnlyIntake()); },
         [](AppFlags& f) { f.setContactsOnlyIntake(true); }},
        {"skip_encrypt_file_confirm", false, false, true,
         [](AppFlags& f) { return QVariant(f.skipEncryptFileConfirm()); },
         [](AppFlags& f) { f.setSkipEncryptFileConfirm(); }},
        {"composer_action_mode", false, QVariant(), QStringLiteral("voice"),
         [](AppFlags& f) { return v(f.composerActionMode()); },
         [](AppFlags& f) { f.setComposerActionMode(QStringLiteral("voice")); }},
        {"recipient_picker_mru", false, QStringList(), QStringList({QStringLiteral("qv1a")}),
         [](AppFlags& f) { return QVariant(f.recipientMru()); },
         [](AppFlags& f) { f.bumpRecipientMru(QStringLiteral("qv1a")); }},
        {"handoff_manual_count", false, qint64(0), qint64(1),
         [](AppFlags& f) { return i(f.handoffManualCount()); },
         [](AppFlags& f) { f.bumpHandoffManualCount(); }},
        {"parlune_promo_dismissed", false, false, true, [](AppFlags& f) { return QVariant(f.parlunePromoDismissed()); },
         [](AppFlags& f) { f.setParlunePromoDismissed(); }},
        {"link_parlune_offer_asked", false, false, true, [](AppFlags& f) { return QVariant(f.linkParluneOfferAsked()); },
         [](AppFlags& f) { f.setLinkParluneOfferAsked(); }},
        {"parlune_offer_eligible", false, false, true, [](AppFlags& f) { return QVariant(f.parluneOfferEligible()); },
         [](AppFlags& f) { f.setParluneOfferEligible(); }},
        {"parlune_offer_armed", false, false, true, [](AppFlags& f) { return QVariant(f.parluneOfferArmed()); },
         [](AppFlags& f) { f.setParluneOfferArmed(true); }},
        {"passkey_provider_offer_asked", false, false, true,
         [](AppFlags& f) { return QVariant(f.passkeyProviderOfferAsked()); },
         [](AppFlags& f) { f.setPasskeyProviderOfferAsked(); }},
        {"name_offer_asked", false, false, true, [](AppFlags& f) { return QVariant(f.nameOfferAsked()); },
         [](AppFlags& f) { f.setNameOfferAsked(); }},
        {"typomend_promo_last_offer", false, qint64(0), qint64(1700000000000),
         [](AppFlags& f) { return i(f.typomendLastOffer()); },
         [](AppFlags& f) { f.setTypomendLastOffer(1700000000000); }},
        {"vault_card_compact", false, true, false, [](AppFlags& f) { return QVariant(f.vaultCardCompact()); },
         [](AppFlags& f) { f.setVaultCardCompact(false); }},
        {"vault_section_kind_v1", false, QVariant(), QStringLiteral("totp"),
         [](AppFlags& f) { return v(f.vaultSectionKind()); },
         [](AppFlags& f) { f.setVaultSectionKind(QStringLiteral("totp")); }},
        {"vault_path_ids_v1", false, QStringList(), QStringList({QStringLiteral("f1"), QStringLiteral("f2")}),
         [](AppFlags& f) { return QVariant(f.vaultPathIds()); },
         [](AppFlags& f) { f.setVaultPathIds({QStringLiteral("f1"), QStringLiteral("f2")}); }},
        {"vault_notes_folder_id", false, QVariant(), QStringLiteral("n1"),
         [](AppFlags& f) { return v(f.vaultNotesFolderId()); },
         [](AppFlags& f) { f.setVaultNotesFolderId(QStringLiteral("n1")); }},
        {"archive_migrated_v1", false, false, true, [](AppFlags& f) { return QVariant(f.archiveMigrated()); },
         [](AppFlags& f) { f.setArchiveMigrated(); }},
        {"notes_chat_migrated_v1", false, false, true, [](AppFlags& f) { return QVariant(f.notesChatMigrated()); },
         [](AppFlags& f) { f.setNotesChatMigrated(); }},
        {"vault_home_kinds_migrated_v1", false, false, true,
         [](AppFlags& f) { return QVariant(f.vaultHomeKindsMigrated()); },
         [](AppFlags& f) { f.setVaultHomeKindsMigrated(); }},
        // Backups and the cloud copy, all per profile.
        {"backup_restore_offer_pending", false, false, true,
         [](AppFlags& f) { return QVariant(f.restoreOfferPending()); },
         [](AppFlags& f) { f.setRestoreOfferPending(true); }},
        {"backup_change_count", false, qint64(0), qint64(1),
         [](AppFlags& f) { return i(f.backupChangeCount()); },
         [](AppFlags& f) { f.bumpBackupChange(); }},
        {"backup_refresh_offered", false, QVariant(), true, [](AppFlags& f) { return raw(f, "backup_refresh_offered"); },
         [](AppFlags& f) { f.setBackupRefreshOffered(); }},
        {"cloud_copy_enabled", false, false, true, [](AppFlags& f) { return QVariant(f.cloudCopyEnabled()); },
         [](AppFlags& f) { f.setCloudCopyEnabled(true); }},
        {"cloud_copy_url", false, QStringLiteral("https://storage.example"), QStringLiteral("https://mine.example"),
         [](AppFlags& f) { return QVariant(f.cloudCopyUrl()); },
         [](AppFlags& f) { f.setCloudCopyUrl(QStringLiteral(" https://mine.example ")); }},
        {"cloud_copy_last_error", false, QVariant(), QStringLiteral("offline"),
         [](AppFlags& f) { return v(f.cloudCopyLastError()); },
         [](AppFlags& f) { f.markCloudCopySync(QStringLiteral("offline")); }},
        {"cloud_copy_offer_armed", false, false, true, [](AppFlags& f) { return QVariant(f.cloudCopyOfferArmed()); },
         [](AppFlags& f) { f.setCloudCopyOfferArmed(true); }},
        {"cloud_copy_mode", false, QVariant(), QStringLiteral("sealed"),
         [](AppFlags& f) { return modeName(f.cloudCopyMode()); },
         [](AppFlags& f) { f.setCloudCopyMode(app::CloudCopyMode::sealed); }},
        {"cloud_copy_sealed_verified", false, false, true,
         [](AppFlags& f) { return QVariant(f.cloudCopySealedVerified()); },
         [](AppFlags& f) { f.setCloudCopySealedVerified(); }},
        {"cloud_copy_sealed_error", false, QVariant(), QStringLiteral("bad"),
         [](AppFlags& f) { return v(f.cloudCopySealedError()); },
         [](AppFlags& f) { f.setCloudCopySealedError(QStringLiteral("bad")); }},
        {"cloud_copy_legacy_retiring", false, false, true,
         [](AppFlags& f) { return QVariant(f.cloudCopyLegacyRetiring()); },
         [](AppFlags& f) { f.setCloudCopyLegacyRetiring(true); }},
        {"cloud_copy_legacy_offered", false, QVariant(), true,
         [](AppFlags& f) { return raw(f, "cloud_copy_legacy_offered"); },
         [](AppFlags& f) { f.setCloudCopyLegacyOffered(); }},
    };
    return cases;
}

// The value the store holds under `key`, whatever its type.
QVariant storedValue(const base::PreferenceStore& prefs, const QString& key)
{
    if (auto b = prefs.getBool(key)) {
        return *b;
    }
    if (auto n = prefs.getInt(key)) {
        return QVariant::fromValue(qint64(*n));
    }
    if (auto d = prefs.getDouble(key)) {
        return *d;
    }
    if (auto s = prefs.getString(key)) {
        return *s;
    }
    if (auto l = prefs.getStringList(key)) {
        return *l;
    }
    return {};
}

struct Counts
{
    std::int64_t profile, flags, backup, cloud;
    bool operator==(const Counts&) const = default;
};

Counts countsOf(AppFlags& f)
{
    return {f.profileRevision().value(), f.flagsRevision().value(), f.backupRevision().value(),
            f.cloudCopyRevision().value()};
}

} // namespace

Q_DECLARE_METATYPE(Counts)

class AppFlagsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<AppFlags> _flags;

    AppFlags& flags() { return *_flags; }
    base::PreferenceStore& prefs() { return _f->prefs; }
    void set(const char* key, const QVariant& value)
    {
        const QString k = QString::fromLatin1(key);
        switch (value.typeId()) {
        case QMetaType::Bool:
            prefs().setBool(k, value.toBool());
            break;
        case QMetaType::QString:
            prefs().setString(k, value.toString());
            break;
        case QMetaType::QStringList:
            prefs().setStringList(k, value.toStringList());
            break;
        default:
            prefs().setInt(k, value.toLongLong());
        }
    }

private slots:
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _flags = std::make_unique<AppFlags>(_f->scope, _f->prefs, _f->clock, QStringLiteral("https://storage.example"));
    }

    // Every flag: its default when absent; the key its setter writes, behind the
    // decoy's prefix unless global; what it reads back; and that the other
    // profile sees it only when the key is global.
    void everyFlagKeyDefaultAndScope_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < flagCases().size(); ++i) {
            QTest::newRow(flagCases()[i].key) << static_cast<int>(i);
        }
    }
    void everyFlagKeyDefaultAndScope()
    {
        QFETCH(int, index);
        const FlagCase& c = flagCases()[static_cast<std::size_t>(index)];
        _f->scope.setActive(ProfileSlot::decoy);
        const QStringList before = prefs().keys();
        QCOMPARE(c.get(flags()), c.absent);

        c.set(flags());
        const QString stored = c.global ? QString::fromLatin1(c.key) : QStringLiteral("decoy/") + QLatin1String(c.key);
        QStringList added = prefs().keys();
        for (const QString& k : before) {
            added.removeOne(k);
        }
        QCOMPARE(added, QStringList({stored}));
        QCOMPARE(storedValue(prefs(), stored), c.stored);
        QCOMPARE(c.get(flags()), c.stored);

        _f->scope.setActive(ProfileSlot::main);
        QCOMPARE(c.get(flags()), c.global ? c.stored : c.absent);
    }

    void revisionsGrowWithTheirOperations_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<Counts>("expected");
        QTest::newRow("setDisplayName") << 0 << Counts{1, 0, 0, 0};
        QTest::newRow("setClipboardAutoDecrypt") << 1 << Counts{0, 1, 0, 0};
        QTest::newRow("setContactsOnlyIntake") << 2 << Counts{0, 1, 0, 0};
        QTest::newRow("bumpBackupChange") << 3 << Counts{0, 0, 1, 0};
        QTest::newRow("markBackupTaken") << 4 << Counts{0, 0, 1, 0};
        QTest::newRow("setCloudCopyEnabled") << 5 << Counts{0, 0, 0, 1};
        QTest::newRow("setCloudCopyMode") << 6 << Counts{0, 0, 0, 1};
        QTest::newRow("markCloudCopySync") << 7 << Counts{0, 0, 0, 1};
        QTest::newRow("resetCloudCopySyncState") << 8 << Counts{0, 0, 0, 1};
        QTest::newRow("setCloudCopySealedVerified twice") << 9 << Counts{0, 0, 0, 1};
        QTest::newRow("setCloudCopyLegacyPresent(true) twice") << 10 << Counts{0, 0, 0, 1};
        QTest::newRow("setThemeModeKey") << 11 << Counts{0, 0, 0, 0};
        QTest::newRow("setCloudCopySealedError") << 12 << Counts{0, 0, 0, 0};
    }
    void revisionsGrowWithTheirOperations()
    {
        QFETCH(int, operation);
        QFETCH(Counts, expected);
        const std::vector<std::function<void(AppFlags&)>> operations = {
            [](AppFlags& f) { f.setDisplayName(QStringLiteral("Ann")); },
            [](AppFlags& f) { f.setClipboardAutoDecrypt(false); },
            [](AppFlags& f) { f.setContactsOnlyIntake(true); },
            [](AppFlags& f) { f.bumpBackupChange(); },
            [](AppFlags& f) { f.markBackupTaken(); },
            [](AppFlags& f) { f.setCloudCopyEnabled(true); },
            [](AppFlags& f) { f.setCloudCopyMode(app::CloudCopyMode::dual); },
            [](AppFlags& f) { f.markCloudCopySync(); },
            [](AppFlags& f) { f.resetCloudCopySyncState(); },
            [](AppFlags& f) {
                f.setCloudCopySealedVerified();
                f.setCloudCopySealedVerified();
            },
            [](AppFlags& f) {
                f.setCloudCopyLegacyPresent(true);
                f.setCloudCopyLegacyPresent(true);
            },
            [](AppFlags& f) { f.setThemeModeKey(QStringLiteral("light")); },
            [](AppFlags& f) { f.setCloudCopySealedError(QStringLiteral("e")); },
        };
        operations[static_cast<std::size_t>(operation)](flags());
        QCOMPARE(countsOf(flags()), expected);
    }

    void relockSecondsReadsTheLegacyTenAsThirty_data()
    {
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<qint64>("read");
        QTest::newRow("10") << std::optional<qint64>(10) << qint64(30);
        QTest::newRow("30") << std::optional<qint64>(30) << qint64(30);
        QTest::newRow("never") << std::optional<qint64>(-1) << qint64(-1);
        QTest::newRow("absent") << std::optional<qint64>() << qint64(0);
    }
    void relockSecondsReadsTheLegacyTenAsThirty()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(qint64, read);
        if (stored) {
            prefs().setInt(QStringLiteral("relock_seconds"), *stored);
        }
        QCOMPARE(flags().relockSeconds(), read);
        QCOMPARE(flags().backupSettings()["relockSeconds"].get<std::int64_t>(), read);
    }

    void backupSettingsInTheirOrder()
    {
        prefs().setString(QStringLiteral("display_name"), QStringLiteral("   "));
        QCOMPARE(base::dumpJsonString(flags().backupSettings()),
                 QStringLiteral("{\"themeMode\":\"system\",\"locale\":null,\"displayName\":null,"
                                "\"pinWipeThreshold\":5,\"relockSeconds\":0}"));
    }

    void displayNameIsTrimmedAndEmptyRemoves()
    {
        prefs().setString(QStringLiteral("display_name"), QStringLiteral("  "));
        QCOMPARE(flags().displayName(), std::nullopt);
        flags().setDisplayName(QStringLiteral("  Ann  "));
        QCOMPARE(prefs().getString(QStringLiteral("display_name")), std::optional<QString>(QStringLiteral("Ann")));
        flags().setDisplayName(QString());
        QVERIFY(!prefs().containsKey(QStringLiteral("display_name")));
        QCOMPARE(flags().profileRevision().value(), std::int64_t{2});
    }

    void uiTabMovesLegacyIndexesOnce_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QVariant>("tab");
        QTest::addColumn<QVariant>("v5");
        QTest::addColumn<bool>("legacyGone");
        QTest::newRow("v4 = 2") << QVariantMap{{QStringLiteral("ui_tab_v4"), qint64(2)}} << QVariant(QStringLiteral("vault"))
                                << QVariant(QStringLiteral("vault")) << true;
        QTest::newRow("v4 unknown, v3 = 1")
            << QVariantMap{{QStringLiteral("ui_tab_v4"), qint64(9)}, {QStringLiteral("ui_tab_v3"), qint64(1)}}
            << QVariant(QStringLiteral("chats")) << QVariant(QStringLiteral("chats")) << true;
        QTest::newRow("ui_tab = 7") << QVariantMap{{QStringLiteral("ui_tab"), qint64(7)}}
                                    << QVariant(QStringLiteral("settings")) << QVariant(QStringLiteral("settings"))
                                    << true;
        QTest::newRow("only vault_tab_seen_v1") << QVariantMap{{QStringLiteral("vault_tab_seen_v1"), true}}
                                                << QVariant() << QVariant() << true;
        QTest::newRow("v5 names no tab") << QVariantMap{{QStringLiteral("ui_tab_v5"), QStringLiteral("gone")},
                                                        {QStringLiteral("ui_tab_v4"), qint64(2)}}
                                         << QVariant() << QVariant(QStringLiteral("gone")) << false;
    }
    void uiTabMovesLegacyIndexesOnce()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QVariant, tab);
        QFETCH(QVariant, v5);
        QFETCH(bool, legacyGone);
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            set(it.key().toLatin1().constData(), it.value());
        }
        const std::optional<app::ShellTab> got = flags().uiTab();
        QCOMPARE(got ? QVariant(app::shellTabName(*got)) : QVariant(), tab);
        QCOMPARE(storedValue(prefs(), QStringLiteral("ui_tab_v5")), v5);
        const bool anyLegacy = prefs().containsKey(QStringLiteral("ui_tab_v4")) ||
                               prefs().containsKey(QStringLiteral("ui_tab_v3")) ||
                               prefs().containsKey(QStringLiteral("ui_tab")) ||
                               prefs().containsKey(QStringLiteral("vault_tab_seen_v1"));
        QCOMPARE(!anyLegacy, legacyGone);
    }

    void recentRecipientsMoveToTheFrontAndKeepTwenty()
    {
        for (int i = 0; i < 3; ++i) {
            flags().bumpRecipientMru(QStringLiteral("qv1-%1").arg(i));
        }
        flags().bumpRecipientMru(QStringLiteral("qv1-0"));
        QCOMPARE(flags().recipientMru(),
                 QStringList({QStringLiteral("qv1-0"), QStringLiteral("qv1-2"), QStringLiteral("qv1-1")}));
        for (int i = 3; i < 21; ++i) {
            flags().bumpRecipientMru(QStringLiteral("qv1-%1").arg(i));
        }
        QCOMPARE(flags().recipientMru().size(), 20);
        QCOMPARE(flags().recipientMru().first(), QStringLiteral("qv1-20"));
        QVERIFY(!flags().recipientMru().contains(QStringLiteral("qv1-1"))); // the oldest went
    }

    void totpRecentsSkipBadEntriesAndKeepTheNewestFifty()
    {
        prefs().setStringList(QStringLiteral("vault_totp_recents_v1"),
                              {QStringLiteral("a:10"), QStringLiteral("nocolon"), QStringLiteral(":5"),
                               QStringLiteral("b:soon"), QStringLiteral("c:d:7"), QStringLiteral("a:12")});
        const app::OrderedMap<std::int64_t> recents = flags().vaultTotpRecents();
        QCOMPARE(recents.keys(), QStringList({QStringLiteral("a"), QStringLiteral("c:d")}));
        QCOMPARE(recents.value(QStringLiteral("a")), std::int64_t{12});
        QCOMPARE(recents.value(QStringLiteral("c:d")), std::int64_t{7});

        app::OrderedMap<std::int64_t> many;
        for (int i = 0; i < 60; ++i) {
            many.insert(QStringLiteral("r%1").arg(i), i);
        }
        flags().setVaultTotpRecents(many);
        const QStringList stored = *prefs().getStringList(QStringLiteral("vault_totp_recents_v1"));
        QCOMPARE(stored.size(), 50);
        QCOMPARE(stored.first(), QStringLiteral("r59:59"));
        QCOMPARE(stored.last(), QStringLiteral("r10:10"));
    }

    void customWordsIgnoreLetterCase()
    {
        flags().addSpellCustomWord(QStringLiteral("Quillvane"));
        flags().addSpellCustomWord(QStringLiteral("  quillVANE "));
        flags().addSpellCustomWord(QStringLiteral("   "));
        QCOMPARE(flags().spellCustomWordsCached(), QStringList({QStringLiteral("Quillvane")}));
        prefs().setStringList(QStringLiteral("spell_custom_words"),
                              {QStringLiteral("Word"), QStringLiteral("other"), QStringLiteral("WORD")});
        flags().removeSpellCustomWord(QStringLiteral("word"));
        QCOMPARE(*prefs().getStringList(QStringLiteral("spell_custom_words")), QStringList({QStringLiteral("other")}));
        QCOMPARE(flags().spellCustomWordsCached(), QStringList({QStringLiteral("other")}));
    }

    void backupRefreshIsDueForAnUnsealedBackupOnly()
    {
        QVERIFY(!flags().backupRefreshOfferDue());
        prefs().setInt(QStringLiteral("last_backup_at"), 1'600'000'000'000);
        QVERIFY(flags().backupRefreshOfferDue());
        flags().bumpBackupChange();
        flags().markBackupTaken();
        QVERIFY(!flags().backupRefreshOfferDue());
        QCOMPARE(flags().backupChangeCount(), std::int64_t{0});
        QCOMPARE(flags().lastBackupAt()->toMSecsSinceEpoch(), _f->clock.nowMs());
        prefs().setInt(QStringLiteral("last_backup_at"), std::int64_t{9'000'000'000'000'000});
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)flags().lastBackupAt());
    }

    void cloudCopyAddressAndItsSyncState()
    {
        flags().markCloudCopySync();
        flags().setCloudCopyEnabled(true);
        flags().setCloudCopyMode(app::CloudCopyMode::dual);
        flags().setCloudCopyOfferArmed(true);
        flags().setCloudCopyKnownEtags(app::OrderedMap<QString>{{QStringLiteral("a"), QStringLiteral("e1")}});
        const auto cloud = [this]() { return flags().cloudCopyRevision().value(); };

        // The built-in endpoint with a "/" is stored, yet stays the same address.
        std::int64_t before = cloud();
        flags().setCloudCopyUrl(QStringLiteral("https://storage.example/"));
        QCOMPARE(prefs().getString(QStringLiteral("cloud_copy_url")),
                 std::optional<QString>(QStringLiteral("https://storage.example/")));
        QCOMPARE(flags().cloudCopyUrl(), QStringLiteral("https://storage.example"));
        QCOMPARE(cloud(), before + 1);
        QVERIFY(flags().cloudCopyLastSync().has_value());

        flags().setCloudCopyUrl(QStringLiteral("   "));
        QVERIFY(!prefs().containsKey(QStringLiteral("cloud_copy_url")));

        // Another address starts the sync state afresh and keeps the rest.
        flags().setCloudCopyUrl(QStringLiteral("https://other.example"));
        QVERIFY(!flags().cloudCopyLastSync().has_value());
        QCOMPARE(flags().cloudCopyMode(), std::nullopt);
        QVERIFY(flags().cloudCopyEnabled());
        QVERIFY(flags().cloudCopyOfferArmed());
        QCOMPARE(flags().cloudCopyUrl(), QStringLiteral("https://other.example"));
        QCOMPARE(flags().cloudCopyKnownEtags().keys(), QStringList({QStringLiteral("a")}));
    }

    void syncResultsKeepTheLastSuccess()
    {
        flags().markCloudCopySync();
        const auto success = flags().cloudCopyLastSync();
        _f->clock.advance(std::chrono::seconds(5));
        flags().markCloudCopySync(QStringLiteral("timeout"));
        QCOMPARE(flags().cloudCopyLastSync(), success);
        QCOMPARE(flags().cloudCopyLastError(), std::optional<QString>(QStringLiteral("timeout")));
        flags().markCloudCopySync();
        QCOMPARE(flags().cloudCopyLastError(), std::nullopt);
        QVERIFY(*flags().cloudCopyLastSync() > *success);
    }

    void legacyCopyNoticeShowsOncePerRaise()
    {
        flags().setCloudCopyLegacyPresent(true);
        flags().setCloudCopyLegacyPresent(true);
        QVERIFY(flags().takeCloudCopyLegacyNotice());
        QVERIFY(!flags().takeCloudCopyLegacyNotice());
        QVERIFY(flags().cloudCopyLegacyPresent());

        QVERIFY(!flags().cloudCopyLegacyOfferDue());
        flags().setCloudCopyEnabled(true);
        flags().setCloudCopyMode(app::CloudCopyMode::dual);
        flags().setCloudCopySealedVerified();
        QVERIFY(flags().cloudCopyLegacyOfferDue());
        flags().setCloudCopyLegacyOffered();
        QVERIFY(!flags().cloudCopyLegacyOfferDue());
    }

    void legacyBackupFolderArmsTheCloudOffer()
    {
        prefs().setBool(QStringLiteral("auto_backup_enabled"), true);
        prefs().setString(QStringLiteral("backup_dir"), QStringLiteral("  "));
        prefs().setString(QStringLiteral("backup_dir_label"), QStringLiteral("label"));
        flags().dropLegacyBackupDir();
        QVERIFY(!prefs().containsKey(QStringLiteral("auto_backup_enabled")));
        QVERIFY(prefs().containsKey(QStringLiteral("backup_dir")));
        QCOMPARE(countsOf(flags()), (Counts{0, 0, 0, 0}));

        prefs().setString(QStringLiteral("backup_dir"), QStringLiteral("/home/u/backups"));
        flags().dropLegacyBackupDir();
        QVERIFY(!prefs().containsKey(QStringLiteral("backup_dir")));
        QVERIFY(!prefs().containsKey(QStringLiteral("backup_dir_label")));
        QVERIFY(flags().cloudCopyOfferArmed());
        QCOMPARE(countsOf(flags()), (Counts{0, 1, 1, 0}));
    }

    void entityTagsNeverFailButTheSealedIndexDoes()
    {
        for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("[1]"), QStringLiteral("{\"a\":1}")}) {
            prefs().setString(QStringLiteral("cloud_copy_known_etags"), bad);
            QVERIFY(flags().cloudCopyKnownEtags().isEmpty());
        }
        app::OrderedMap<app::SealedIndexEntry> index;
        index.insert(QStringLiteral("obj"), {QStringLiteral("etag"), QStringLiteral("sha")});
        flags().setCloudCopySealedIndex(index);
        QCOMPARE(*prefs().getString(QStringLiteral("cloud_copy_sealed_index")),
                 QStringLiteral("{\"obj\":[\"etag\",\"sha\"]}"));
        QCOMPARE(flags().cloudCopySealedIndex(), index);
        for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("{\"obj\":[\"etag\"]}"),
                                   QStringLiteral("{\"obj\":[1,\"sha\"]}")}) {
            prefs().setString(QStringLiteral("cloud_copy_sealed_index"), bad);
            QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)flags().cloudCopySealedIndex());
        }
    }

    void copyIntoANewDecoyProfile()
    {
        flags().setThemeModeKey(QStringLiteral("dark"));
        flags().setPinWipeThreshold(7);
        flags().copyProfileSettingsTo();
        QCOMPARE(prefs().getString(QStringLiteral("decoy/theme_mode")), std::optional<QString>(QStringLiteral("dark")));
        QCOMPARE(prefs().getInt(QStringLiteral("decoy/pin_wipe_threshold")), std::optional<std::int64_t>(7));
        QVERIFY(!prefs().containsKey(QStringLiteral("decoy/app_locale")));
        QVERIFY(!prefs().containsKey(QStringLiteral("decoy/relock_seconds")));
        for (const char* marker : {"archive_migrated_v1", "notes_chat_migrated_v1", "vault_home_kinds_migrated_v1"}) {
            QCOMPARE(prefs().getBool(QStringLiteral("decoy/") + QLatin1String(marker)), std::optional<bool>(true));
        }
    }

    // A wipe of one profile keeps what survives it and every global key; a wipe
    // of both also takes the global keys.
    void clearRemovesTheSlotsKeys()
    {
        for (const FlagCase& c : flagCases()) {
            _f->scope.setActive(ProfileSlot::decoy);
            c.set(flags());
            _f->scope.setActive(ProfileSlot::main);
            c.set(flags());
        }
        prefs().setString(QStringLiteral("window_bounds"), QStringLiteral("kit")); // outside the flags
        flags().clear(false, ProfileSlot::decoy);
        QStringList decoyLeft;
        for (const QString& k : prefs().keys()) {
            if (k.startsWith(QStringLiteral("decoy/"))) {
                decoyLeft << k;
            }
        }
        decoyLeft.sort();
        QCOMPARE(decoyLeft, QStringList({QStringLiteral("decoy/contacts_only_intake"),
                                         QStringLiteral("decoy/passkey_provider_offer_asked"),
                                         QStringLiteral("decoy/vault_card_compact"),
                                         QStringLiteral("decoy/vault_home_kinds_migrated_v1")}));
        QVERIFY(prefs().containsKey(QStringLiteral("biometrics_enabled")));
        QVERIFY(prefs().containsKey(QStringLiteral("onboarded")));

        flags().clear(true, ProfileSlot::main);
        QStringList left;
        for (const QString& k : prefs().keys()) {
            if (!k.startsWith(QStringLiteral("decoy/"))) {
                left << k;
            }
        }
        left.sort();
        QCOMPARE(left, QStringList({QStringLiteral("contacts_only_intake"),
                                    QStringLiteral("passkey_provider_offer_asked"),
                                    QStringLiteral("vault_home_kinds_migrated_v1"), QStringLiteral("window_bounds")}));
        QVERIFY(flags().spellCustomWordsCached().isEmpty());
        QVERIFY(flags().spellAutocorrectCached());
    }
};

QV_TEST_CLASS(AppFlagsTest)
#include "app_flags_test.moc"
