/*
 * Checks the settings flags against a preference store: the key each tested operation writes, its
 * default and whether both profiles share it, then the operations that migrate, trim, cap, copy or
 * wipe values. Two tables drive the broad checks, documentedKeys() for the declared keys and
 * flagCases() for getters and setters. Before each test init() builds a new fixture and an
 * AppFlags on its scope, store and clock. Tests act through flags() and plant or inspect raw
 * values through prefs(), which reach the same store. The exact revision counts rely on that new
 * start.
 */
#include "app/services/app_flags.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <functional>
#include <vector>

using app::AppFlags;
using app::ProfileSlot;

namespace {

using app::PrefScope;
using app::PrefType;

// One key as the settings of the application document it: its name, whether
// both profiles share it, its value type and what it reads as when absent.
struct KeyRow
{
    const char* name;
    bool global;
    PrefType type;
    // An invalid QVariant means that the key has no default and reads as no value. An empty string
    // list is a default in its own right and is not the same thing.
    QVariant absent;
};

// Wraps a number as qint64. On some platforms std::int64_t is long while qint64 is long long, so
// the cast gives the tables one integer type everywhere, and it is the type that set() passes on
// to setInt.
QVariant i(std::int64_t value)
{
    return QVariant::fromValue(qint64(value));
}

// The invalid QVariant, which v(), tabName() and modeName() also return for an empty optional.
const QVariant none;
const QVariant noList = QStringList();

// The documented key list of the flags, backups and the cloud copy.
const std::vector<KeyRow>& documentedKeys()
{
    // Rows are grouped for reading; their order has no meaning, because the test sorts the names
    // before it compares. Keys of type legacy have no default. A key that is declared but not
    // listed here fails the test, and so does the reverse, so both lists change together.
    static const std::vector<KeyRow> rows = {
        // Shared by both profiles.
        {"biometrics_enabled", true, PrefType::boolean, false},
        {"allow_screenshots", true, PrefType::boolean, false},
        {"text_scale", true, PrefType::real, 1.0},
        {"chat_text_scale", true, PrefType::real, 1.0},
        {"chat_text_scale_on", true, PrefType::boolean, false},
        {"spell_custom_words", true, PrefType::stringList, noList},
        {"spell_autocorrect", true, PrefType::boolean, true},
        {"pin_failed_count", true, PrefType::integer, i(0)},
        {"ui_tab_v5", true, PrefType::string, none},
        {"ui_tab_v4", true, PrefType::integer, none},
        {"ui_tab_v3", true, PrefType::integer, none},
        {"ui_tab", true, PrefType::integer, none},
        {"chat_list_width", true, PrefType::legacy, none},
        // Per profile.
        {"onboarded", false, PrefType::boolean, false},
        {"display_name", false, PrefType::string, none},
        {"theme_mode", false, PrefType::string, QStringLiteral("system")},
        {"app_locale", false, PrefType::string, none},
        {"pin_wipe_threshold", false, PrefType::integer, i(5)},
        {"relock_seconds", false, PrefType::integer, i(0)},
        {"clipboard_auto_decrypt", false, PrefType::boolean, true},
        {"clipboard_auto_decrypt_asked", false, PrefType::boolean, false},
        {"contacts_only_intake", false, PrefType::boolean, false},
        {"skip_encrypt_file_confirm", false, PrefType::boolean, false},
        {"composer_action_mode", false, PrefType::string, none},
        {"recipient_picker_mru", false, PrefType::stringList, noList},
        {"handoff_manual_count", false, PrefType::integer, i(0)},
        {"parlune_promo_dismissed", false, PrefType::boolean, false},
        {"link_parlune_offer_asked", false, PrefType::boolean, false},
        {"parlune_offer_eligible", false, PrefType::boolean, false},
        {"parlune_offer_armed", false, PrefType::boolean, false},
        {"passkey_provider_offer_asked", false, PrefType::boolean, false},
        {"name_offer_asked", false, PrefType::boolean, false},
        {"typomend_promo_last_offer", false, PrefType::integer, i(0)},
        {"vault_card_compact", false, PrefType::boolean, true},
        {"vault_section_kind_v1", false, PrefType::string, none},
        {"vault_path_ids_v1", false, PrefType::stringList, noList},
        {"vault_totp_recents_v1", false, PrefType::stringList, noList},
        {"vault_notes_folder_id", false, PrefType::string, none},
        {"archive_migrated_v1", false, PrefType::boolean, false},
        {"notes_chat_migrated_v1", false, PrefType::boolean, false},
        {"vault_home_kinds_migrated_v1", false, PrefType::boolean, false},
        {"vault_tab_seen_v1", false, PrefType::legacy, none},
        {"alias", false, PrefType::legacy, none},
        {"offer_backup_restore", false, PrefType::legacy, none},
        {"clear_after_encrypt", false, PrefType::legacy, none},
        // Backups.
        {"backup_restore_offer_pending", false, PrefType::boolean, false},
        {"last_backup_at", false, PrefType::integer, none},
        {"backup_sealed", false, PrefType::boolean, false},
        {"backup_refresh_offered", false, PrefType::boolean, false},
        {"backup_change_count", false, PrefType::integer, i(0)},
        {"backup_dir", false, PrefType::string, none},
        {"backup_dir_bookmark", false, PrefType::legacy, none},
        {"backup_dir_label", false, PrefType::legacy, none},
        {"auto_backup_enabled", false, PrefType::legacy, none},
        {"auto_backup_error", false, PrefType::legacy, none},
        {"last_backup_duration_ms", false, PrefType::legacy, none},
        // The cloud copy; its address reads as the built-in endpoint, which is no
        // constant of the key.
        {"cloud_copy_enabled", false, PrefType::boolean, false},
        {"cloud_copy_url", false, PrefType::string, none},
        {"cloud_copy_last_sync", false, PrefType::integer, none},
        {"cloud_copy_last_error", false, PrefType::string, none},
        {"cloud_copy_known_etags", false, PrefType::string, none},
        {"cloud_copy_offer_armed", false, PrefType::boolean, false},
        {"cloud_copy_mode", false, PrefType::string, none},
        {"cloud_copy_sealed_index", false, PrefType::string, none},
        {"cloud_copy_sealed_verified", false, PrefType::boolean, false},
        {"cloud_copy_sealed_error", false, PrefType::string, none},
        {"cloud_copy_legacy_retiring", false, PrefType::boolean, false},
        {"cloud_copy_legacy_offered", false, PrefType::boolean, false},
        {"cloud_copy_legacy_present", false, PrefType::boolean, false},
        {"cloud_copy_legacy_notice", false, PrefType::boolean, false},
    };
    return rows;
}

// A value of `type` that no key reads as when absent.
QVariant storedSample(PrefType type)
{
    // The type of the returned QVariant matters as much as its value, since set() chooses the
    // typed setter of the store from it. The sample for integer, for example, is a qint64 and ends
    // up in setInt.
    switch (type) {
    case PrefType::boolean:
        return true;
    case PrefType::integer:
        return i(1);
    case PrefType::real:
        return 1.5;
    case PrefType::string:
        return QStringLiteral("x");
    case PrefType::stringList:
        return QStringList({QStringLiteral("x:1")});
    case PrefType::legacy:
        break;
    }
    // Reached for legacy keys, which name no value type. A bool will do for them, because the wipe
    // test only asks whether the key is still there.
    return true;
}

// One named operation: its stored key, whether both profiles share it, its
// getter, the value it reads as when absent, a setter and the value that setter stores.
struct FlagCase
{
    // Written without the profile prefix; the test adds it for keys that are not global.
    const char* key;
    bool global;
    // What the getter gives, which can be more than the default of the key. cloud_copy_url has no
    // default in documentedKeys(), yet its getter falls back to the endpoint that AppFlags was
    // built with.
    QVariant absent;
    // Compared twice, with the raw value in the store and with what the getter returns. Settings
    // with an enum type therefore use the stored name here, such as vault or sealed.
    QVariant stored;
    std::function<QVariant(AppFlags&)> get;
    // Has to add exactly one key to an empty setting. An operation that writes two keys at once
    // does not fit this table and needs a test of its own.
    std::function<void(AppFlags&)> set;
};

// Turns an optional getter result into the form the table uses: the plain value when there is one,
// an invalid QVariant when there is none.
template<typename T>
QVariant v(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Gives the tab by the name the store holds, so that one expected value serves for the raw read
// and for the getter.
QVariant tabName(const std::optional<app::ShellTab>& tab)
{
    return tab ? QVariant(app::shellTabName(*tab)) : QVariant();
}

// Does for the copy mode what tabName() does for tabs: enum to stored name, empty to invalid.
QVariant modeName(const std::optional<app::CloudCopyMode>& mode)
{
    return mode ? QVariant(app::cloudCopyModeName(*mode)) : QVariant();
}

// The generic read and write for each value type, and the named operations that
// do more than read or write one key.
const std::vector<FlagCase>& flagCases()
{
    namespace keys = app::prefkeys;
    // The test picks cases by index, so one key may have several rows: recipient_picker_mru has
    // one for the generic write and one for bumpRecipientMru. Some setters are handed text with
    // blanks around it while the expected value has none, which checks the trimming on the way.
    // The bump operations start from an absent key, so one call gives a count of 1 or a list of
    // one item.
    static const std::vector<FlagCase> cases = {
        // The generic form, one key of each value type.
        {"biometrics_enabled", true, false, true, [](AppFlags& f) { return QVariant(f.get(keys::biometricsEnabled)); },
         [](AppFlags& f) { f.set(keys::biometricsEnabled, true); }},
        {"text_scale", true, 1.0, 1.25, [](AppFlags& f) { return QVariant(f.get(keys::textScale)); },
         [](AppFlags& f) { f.set(keys::textScale, 1.25); }},
        {"pin_failed_count", true, qint64(0), qint64(2), [](AppFlags& f) { return i(f.get(keys::pinFailedCount)); },
         [](AppFlags& f) { f.set(keys::pinFailedCount, 2); }},
        {"theme_mode", false, QStringLiteral("system"), QStringLiteral("dark"),
         [](AppFlags& f) { return QVariant(f.get(keys::themeMode)); },
         [](AppFlags& f) { f.set(keys::themeMode, QStringLiteral("dark")); }},
        {"vault_card_compact", false, true, false, [](AppFlags& f) { return QVariant(f.get(keys::vaultCardCompact)); },
         [](AppFlags& f) { f.set(keys::vaultCardCompact, false); }},
        {"vault_section_kind_v1", false, QVariant(), QStringLiteral("totp"),
         [](AppFlags& f) { return v(f.get(keys::vaultSectionKind)); },
         [](AppFlags& f) { f.set(keys::vaultSectionKind, QStringLiteral("totp")); }},
        {"recipient_picker_mru", false, QStringList(), QStringList({QStringLiteral("qv1b")}),
         [](AppFlags& f) { return QVariant(f.get(keys::recipientPickerMru)); },
         [](AppFlags& f) { f.set(keys::recipientPickerMru, QStringList({QStringLiteral("qv1b")})); }},
        {"typomend_promo_last_offer", false, qint64(0), qint64(1700000000000),
         [](AppFlags& f) { return i(f.typomendLastOffer()); },
         [](AppFlags& f) { f.setTypomendLastOffer(1700000000000); }},
        // Named operations.
        {"spell_custom_words", true, QStringList(), QStringList({QStringLiteral("Quillvane")}),
         [](AppFlags& f) { return QVariant(f.spellCustomWords()); },
         [](AppFlags& f) { f.addSpellCustomWord(QStringLiteral(" Quillvane ")); }},
        {"spell_autocorrect", true, true, false, [](AppFlags& f) { return QVariant(f.spellAutocorrect()); },
         [](AppFlags& f) { f.setSpellAutocorrect(false); }},
        {"ui_tab_v5", true, QVariant(), QStringLiteral("vault"), [](AppFlags& f) { return tabName(f.uiTab()); },
         [](AppFlags& f) { f.setUiTab(app::ShellTab::vault); }},
        {"onboarded", false, false, true, [](AppFlags& f) { return QVariant(f.onboarded()); },
         [](AppFlags& f) { f.setOnboarded(); }},
        {"display_name", false, QVariant(), QStringLiteral("Ann"), [](AppFlags& f) { return v(f.displayName()); },
         [](AppFlags& f) { f.setDisplayName(QStringLiteral("  Ann ")); }},
        {"app_locale", false, QVariant(), QStringLiteral("fa"), [](AppFlags& f) { return v(f.localeCode()); },
         [](AppFlags& f) { f.setLocaleCode(QStringLiteral("fa")); }},
        {"relock_seconds", false, qint64(0), qint64(60), [](AppFlags& f) { return i(f.relockSeconds()); },
         [](AppFlags& f) { f.setRelockSeconds(60); }},
        {"clipboard_auto_decrypt", false, true, false, [](AppFlags& f) { return QVariant(f.clipboardAutoDecrypt()); },
         [](AppFlags& f) { f.setClipboardAutoDecrypt(false); }},
        {"contacts_only_intake", false, false, true, [](AppFlags& f) { return QVariant(f.contactsOnlyIntake()); },
         [](AppFlags& f) { f.setContactsOnlyIntake(true); }},
        {"recipient_picker_mru", false, QStringList(), QStringList({QStringLiteral("qv1a")}),
         [](AppFlags& f) { return QVariant(f.recipientMru()); },
         [](AppFlags& f) { f.bumpRecipientMru(QStringLiteral("qv1a")); }},
        {"handoff_manual_count", false, qint64(0), qint64(1), [](AppFlags& f) { return i(f.handoffManualCount()); },
         [](AppFlags& f) { f.bumpHandoffManualCount(); }},
        {"vault_path_ids_v1", false, QStringList(), QStringList({QStringLiteral("f1"), QStringLiteral("f2")}),
         [](AppFlags& f) { return QVariant(f.vaultPathIds()); },
         [](AppFlags& f) {
             // Two different ids, so that a changed order would show: the path is stored and read
             // back from first to last as given.
             f.setVaultPathIds({QStringLiteral("f1"), QStringLiteral("f2")});
         }},
        {"backup_change_count", false, qint64(0), qint64(1), [](AppFlags& f) { return i(f.backupChangeCount()); },
         [](AppFlags& f) { f.bumpBackupChange(); }},
        {"cloud_copy_enabled", false, false, true, [](AppFlags& f) { return QVariant(f.cloudCopy().enabled()); },
         [](AppFlags& f) { f.cloudCopy().setEnabled(true); }},
        {"cloud_copy_url", false, QStringLiteral("https://storage.example"), QStringLiteral("https://mine.example"),
         [](AppFlags& f) { return QVariant(f.cloudCopy().url()); },
         [](AppFlags& f) { f.cloudCopy().setUrl(QStringLiteral(" https://mine.example ")); }},
        {"cloud_copy_last_error", false, QVariant(), QStringLiteral("offline"),
         [](AppFlags& f) { return v(f.cloudCopy().lastError()); },
         [](AppFlags& f) { f.cloudCopy().markSync(QStringLiteral("offline")); }},
        {"cloud_copy_offer_armed", false, false, true, [](AppFlags& f) { return QVariant(f.cloudCopy().offerArmed()); },
         [](AppFlags& f) { f.cloudCopy().setOfferArmed(true); }},
        {"cloud_copy_mode", false, QVariant(), QStringLiteral("sealed"),
         [](AppFlags& f) { return modeName(f.cloudCopy().mode()); },
         [](AppFlags& f) { f.cloudCopy().setMode(app::CloudCopyMode::sealed); }},
        {"cloud_copy_sealed_verified", false, false, true,
         [](AppFlags& f) { return QVariant(f.cloudCopy().sealedVerified()); },
         [](AppFlags& f) { f.cloudCopy().setSealedVerified(); }},
        {"cloud_copy_sealed_error", false, QVariant(), QStringLiteral("bad"),
         [](AppFlags& f) { return v(f.cloudCopy().sealedError()); },
         [](AppFlags& f) { f.cloudCopy().setSealedError(QStringLiteral("bad")); }},
        {"cloud_copy_legacy_retiring", false, false, true,
         [](AppFlags& f) { return QVariant(f.cloudCopy().legacyRetiring()); },
         [](AppFlags& f) { f.cloudCopy().setLegacyRetiring(true); }},
    };
    return cases;
}

// The value the store holds under `key`, whatever its type.
QVariant storedValue(const base::PreferenceStore& prefs, const QString& key)
{
    // The typed getters are asked in turn and the first with a value wins. This relies on a getter
    // giving nothing for a value of another type; a double such as 1.25 must get past getInt to be
    // seen as a double.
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
    // No getter had a value, so the key is absent. The invalid QVariant matches the absent entries
    // of the tables.
    return {};
}

// The four revision counters in one value, so that a test compares them together and also notices
// a counter that moved when it should not have.
struct Counts
{
    // The order counts, because the expected values are written by position: Counts{0, 0, 1, 0}
    // means one backup change and nothing else.
    std::int64_t profile, flags, backup, cloud;
    bool operator==(const Counts&) const = default;
};

// Three counters belong to AppFlags itself and the fourth to its cloudCopy() part, so the last one
// is fetched from there.
Counts countsOf(AppFlags& f)
{
    return {f.profileRevision().value(), f.flagsRevision().value(), f.backupRevision().value(),
            f.cloudCopy().revision().value()};
}

} // namespace

// Needed for the Counts column of the revision table. It stands outside the unnamed namespace
// because the macro has to be used at global scope.
Q_DECLARE_METATYPE(Counts)

class AppFlagsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    // Built from the scope, store and clock of _f, so a value planted through prefs() is what the
    // getters of flags() read, and a change of _f->scope or _f->clock takes effect here too.
    std::unique_ptr<AppFlags> _flags;

    AppFlags& flags() { return *_flags; }
    base::PreferenceStore& prefs() { return _f->prefs; }
    // Stores a value of a type known only at run time, under the key exactly as given: no profile
    // prefix is added, so a caller that means the decoy profile has to pass the mapped key.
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
        case QMetaType::Double:
            prefs().setDouble(k, value.toDouble());
            break;
        default:
            // Whatever is no bool, text, list or double is stored as an integer. The tables rely
            // on this for their qint64 values. An invalid QVariant would also land here and be
            // stored as 0, so callers must pass a real value.
            prefs().setInt(k, value.toLongLong());
        }
    }

private slots:
    // QTest calls this before every test function and, for table-driven tests, before every row.
    // Values and revision counts therefore do not carry over from one row to the next.
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        // The last argument is the built-in endpoint, which the address getter of the cloud copy
        // returns while no address is stored.
        _flags = std::make_unique<AppFlags>(_f->scope, _f->prefs, _f->clock, QStringLiteral("https://storage.example"));
    }

    // The declared keys are the documented ones, each with its scope, type and
    // default, and the store maps each by that scope.
    void theTableHoldsTheDocumentedKeys()
    {
        // Maps each name to its declaration. The pointers are used after the loop has ended, so
        // the table from allPrefKeys() must stay in place that long.
        QMap<QString, const app::PrefKeyInfo*> declared;
        for (const app::PrefKeyInfo& info : app::allPrefKeys()) {
            // A map would silently keep just the later of two equal names, so a key declared twice
            // has to be caught before it is inserted.
            QVERIFY2(!declared.contains(info.name.toString()), qPrintable(info.name.toString()));
            declared.insert(info.name.toString(), &info);
        }
        QStringList documented;
        for (const KeyRow& row : documentedKeys()) {
            const QString name = QString::fromLatin1(row.name);
            documented << name;
            // Gives a null pointer for a name that is not declared. The check on the next line has
            // to come before the first use of info and names the key in its failure.
            const app::PrefKeyInfo* info = declared.value(name);
            QVERIFY2(info, row.name);
            QCOMPARE(info->scope == PrefScope::global, row.global);
            QCOMPARE(info->type, row.type);
            // For keys without a default both sides are invalid. An empty list on one side and an
            // invalid value on the other do not match, so the table must tell them apart.
            QCOMPARE(info->absent, row.absent);
            // Asks the lookup by name as well as the declared scope, since the two answers must
            // agree for a key to land under the right name in the store.
            QCOMPARE(app::isGlobalPreferenceKey(info->name), row.global);
        }
        documented.sort();
        QStringList names = declared.keys();
        names.sort();
        // The loop above finds documented keys that are not declared. Comparing the full lists
        // finds the opposite, a declared key that is not documented, and also a name documented
        // twice.
        QCOMPARE(names, documented);
    }

    // Every flag: its default when absent; the key its setter writes, behind the
    // decoy's prefix unless global; what it reads back; and that the other
    // profile sees it only when the key is global.
    void everyFlagKeyDefaultAndScope_data()
    {
        QTest::addColumn<int>("index");
        // Only the index goes into the row and the test fetches the case itself from flagCases().
        // The key serves as the row's tag, so a failure tells which setting it concerns.
        for (std::size_t i = 0; i < flagCases().size(); ++i) {
            QTest::newRow(flagCases()[i].key) << static_cast<int>(i);
        }
    }
    void everyFlagKeyDefaultAndScope()
    {
        QFETCH(int, index);
        const FlagCase& c = flagCases()[static_cast<std::size_t>(index)];
        // The decoy profile is used for writing because its keys carry a prefix. Under the main
        // profile a shared key and a key of its own look alike in the store, and a wrong scope
        // would go unseen at this point.
        _f->scope.setActive(ProfileSlot::decoy);
        // Taken before the first read, so that a key written by the getter itself would count as
        // added too.
        const QStringList before = prefs().keys();
        QCOMPARE(c.get(flags()), c.absent);

        c.set(flags());
        // With the decoy profile active, theme_mode is expected as decoy/theme_mode, while the
        // shared text_scale keeps its bare name.
        const QString stored = c.global ? QString::fromLatin1(c.key) : QStringLiteral("decoy/") + QLatin1String(c.key);
        QStringList added = prefs().keys();
        for (const QString& k : before) {
            added.removeOne(k);
        }
        // Exactly one new key is allowed. A second key, or the right key under the wrong profile,
        // makes the lists differ.
        QCOMPARE(added, QStringList({stored}));
        // Reads past AppFlags, so that a getter and a setter with the same mistake cannot hide it
        // from each other.
        QCOMPARE(storedValue(prefs(), stored), c.stored);
        QCOMPARE(c.get(flags()), c.stored);

        _f->scope.setActive(ProfileSlot::main);
        // The write was made under the decoy profile. From the main profile a shared key shows the
        // new value, and any other key still reads as absent.
        QCOMPARE(c.get(flags()), c.global ? c.stored : c.absent);
    }

    // Each row names one operation by its number and tells which counters it moves, in the order
    // profile, flags, backup, cloud. An operation moves one counter by one or moves none, even
    // where it changes several values, as markBackupTaken does.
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
        // Two equal calls count once: the second changes nothing and must not announce a change.
        QTest::newRow("setCloudCopySealedVerified twice") << 9 << Counts{0, 0, 0, 1};
        QTest::newRow("setCloudCopyLegacyPresent(true) twice") << 10 << Counts{0, 0, 0, 1};
        // A write that moves no counter at all: something that watches only the revisions learns
        // nothing of a new theme. The row for the sealed error states the same for that setting.
        QTest::newRow("setThemeModeKey") << 11 << Counts{0, 0, 0, 0};
        QTest::newRow("setCloudCopySealedError") << 12 << Counts{0, 0, 0, 0};
    }
    void revisionsGrowWithTheirOperations()
    {
        QFETCH(int, operation);
        QFETCH(Counts, expected);
        // The number in a row is the position in this vector. A new operation goes at the end, or
        // the numbers of all later rows have to be moved along with it.
        const std::vector<std::function<void(AppFlags&)>> operations = {
            [](AppFlags& f) { f.setDisplayName(QStringLiteral("Ann")); },
            [](AppFlags& f) { f.setClipboardAutoDecrypt(false); },
            [](AppFlags& f) { f.setContactsOnlyIntake(true); },
            [](AppFlags& f) { f.bumpBackupChange(); },
            [](AppFlags& f) { f.markBackupTaken(); },
            [](AppFlags& f) { f.cloudCopy().setEnabled(true); },
            [](AppFlags& f) { f.cloudCopy().setMode(app::CloudCopyMode::dual); },
            [](AppFlags& f) { f.cloudCopy().markSync(); },
            [](AppFlags& f) { f.cloudCopy().resetSyncState(); },
            [](AppFlags& f) {
                f.cloudCopy().setSealedVerified();
                // Repeats the value that is already stored; the expected count stays at 1.
                f.cloudCopy().setSealedVerified();
            },
            [](AppFlags& f) {
                f.cloudCopy().setLegacyPresent(true);
                // The flag is raised already, so this call must leave the cloud revision as it is.
                f.cloudCopy().setLegacyPresent(true);
            },
            [](AppFlags& f) { f.setThemeModeKey(QStringLiteral("light")); },
            [](AppFlags& f) { f.cloudCopy().setSealedError(QStringLiteral("e")); },
        };
        operations[static_cast<std::size_t>(operation)](flags());
        // All four counters are compared at once, so an operation that moves the right counter and
        // a wrong one as well fails too.
        QCOMPARE(countsOf(flags()), expected);
    }

    // A stored 10 is read as 30, while 30 itself and the negative -1 pass through unchanged and an
    // absent key gives 0. The setting must not be clamped to zero or above, since -1 has to
    // survive.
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
        // The row without a value leaves the key out of the store, which is not the same as
        // storing 0.
        if (stored) {
            prefs().setInt(QStringLiteral("relock_seconds"), *stored);
        }
        QCOMPARE(flags().relockSeconds(), read);
        // The backup must carry the value as the getter gives it, 30 for a stored 10, and not the
        // raw number from the store.
        QCOMPARE(flags().backupSettings()["relockSeconds"].get<std::int64_t>(), read);
    }

    void backupSettingsInTheirOrder()
    {
        // A name of blanks only is planted in the store, and the backup has to write it as null,
        // like a name that was never set.
        prefs().setString(QStringLiteral("display_name"), QStringLiteral("   "));
        // The text is compared as a whole, so the order and spelling of the fields are fixed as
        // well as their values. Defaults are written out, 5 for the threshold and 0 for the relock
        // time, and an unset locale appears as null instead of being left out.
        QCOMPARE(base::dumpJsonString(flags().backupSettings()),
                 QStringLiteral("{\"themeMode\":\"system\",\"locale\":null,\"displayName\":null,"
                                "\"pinWipeThreshold\":5,\"relockSeconds\":0}"));
    }

    void displayNameIsTrimmedAndEmptyRemoves()
    {
        prefs().setString(QStringLiteral("display_name"), QStringLiteral("  "));
        // Trimming happens on reading too. A blank value that did not come through setDisplayName
        // still counts as no name.
        QCOMPARE(flags().displayName(), std::nullopt);
        flags().setDisplayName(QStringLiteral("  Ann  "));
        QCOMPARE(prefs().getString(QStringLiteral("display_name")), std::optional<QString>(QStringLiteral("Ann")));
        flags().setDisplayName(QString());
        // An empty name removes the key and does not store an empty text.
        QVERIFY(!prefs().containsKey(QStringLiteral("display_name")));
        // The two calls of setDisplayName count, one that stores and one that removes. The value
        // planted through prefs() goes past the counter.
        QCOMPARE(flags().profileRevision().value(), std::int64_t{2});
    }

    // Each row plants older keys and states three results: the tab that is read, what ui_tab_v5
    // holds afterwards, and whether the older keys are gone. The newer key has priority, but an
    // index it does not know is passed over: 9 in ui_tab_v4 yields to 1 in ui_tab_v3, which gives
    // chats.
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
        // The oldest key has its own numbering, in which 7 is the settings tab.
        QTest::newRow("ui_tab = 7") << QVariantMap{{QStringLiteral("ui_tab"), qint64(7)}}
                                    << QVariant(QStringLiteral("settings")) << QVariant(QStringLiteral("settings"))
                                    << true;
        // This key says nothing about a tab. It is removed all the same, and no ui_tab_v5 is
        // written.
        QTest::newRow("only vault_tab_seen_v1") << QVariantMap{{QStringLiteral("vault_tab_seen_v1"), true}}
                                                << QVariant() << QVariant() << true;
        // A ui_tab_v5 that is present ends the search even when its name is unknown. The result is
        // no tab, the text stays as it was, and ui_tab_v4 is neither used nor removed.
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
        // The getter does the move: this one read writes ui_tab_v5 and removes the older keys. The
        // checks of the store must therefore come after it.
        const std::optional<app::ShellTab> got = flags().uiTab();
        QCOMPARE(got ? QVariant(app::shellTabName(*got)) : QVariant(), tab);
        QCOMPARE(storedValue(prefs(), QStringLiteral("ui_tab_v5")), v5);
        // One older key that is left behind is enough to fail a row that expects them gone.
        const bool anyLegacy = prefs().containsKey(QStringLiteral("ui_tab_v4")) ||
                               prefs().containsKey(QStringLiteral("ui_tab_v3")) ||
                               prefs().containsKey(QStringLiteral("ui_tab")) ||
                               prefs().containsKey(QStringLiteral("vault_tab_seen_v1"));
        QCOMPARE(!anyLegacy, legacyGone);
    }

    // The list holds the latest recipient first and each one once, and it is cut at the end when
    // it grows past twenty.
    void recentRecipientsMoveToTheFrontAndKeepTwenty()
    {
        for (int i = 0; i < 3; ++i) {
            flags().bumpRecipientMru(QStringLiteral("qv1-%1").arg(i));
        }
        // After the loop the order is 2, 1, 0. Using 0 again moves it to the front, giving 0, 2, 1
        // without a second entry.
        flags().bumpRecipientMru(QStringLiteral("qv1-0"));
        QCOMPARE(flags().recipientMru(),
                 QStringList({QStringLiteral("qv1-0"), QStringLiteral("qv1-2"), QStringLiteral("qv1-1")}));
        // Adds 18 new recipients, 3 to 20, to the three present. That makes 21 different ones, one
        // more than fits, and the last in the list is 1. Recipient 0, though added first, stays
        // because it was used again.
        for (int i = 3; i < 21; ++i) {
            flags().bumpRecipientMru(QStringLiteral("qv1-%1").arg(i));
        }
        QCOMPARE(flags().recipientMru().size(), 20);
        QCOMPARE(flags().recipientMru().first(), QStringLiteral("qv1-20"));
        QVERIFY(!flags().recipientMru().contains(QStringLiteral("qv1-1"))); // the oldest went
    }

    void totpRecentsSkipBadEntriesAndKeepTheNewestFifty()
    {
        // Entries have the form id:number, split at the last colon, so c:d:7 is the id c:d with 7.
        // An entry without a colon, with an empty id or with something other than a number after
        // the colon is skipped, and the rest of the list is still read.
        prefs().setStringList(QStringLiteral("vault_totp_recents_v1"),
                              {QStringLiteral("a:10"), QStringLiteral("nocolon"), QStringLiteral(":5"),
                               QStringLiteral("b:soon"), QStringLiteral("c:d:7"), QStringLiteral("a:12")});
        const app::OrderedMap<std::int64_t> recents = flags().vaultTotpRecents();
        // The id a occurs twice, with 10 and later 12. It keeps its first place in the order and
        // takes the later value.
        QCOMPARE(recents.keys(), QStringList({QStringLiteral("a"), QStringLiteral("c:d")}));
        QCOMPARE(recents.value(QStringLiteral("a")), std::int64_t{12});
        QCOMPARE(recents.value(QStringLiteral("c:d")), std::int64_t{7});

        app::OrderedMap<std::int64_t> many;
        // Sixty entries with rising numbers, ten more than are kept. The stored list turns the
        // order round: r59 comes first and r10 is the last one kept, so r0 to r9 are lost.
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
        // Differs from the stored word only in letter case and in the blanks around it, so it is
        // not added and the first spelling stays. The blank word after it is ignored as well.
        flags().addSpellCustomWord(QStringLiteral("  quillVANE "));
        flags().addSpellCustomWord(QStringLiteral("   "));
        QCOMPARE(flags().spellCustomWordsCached(), QStringList({QStringLiteral("Quillvane")}));
        // Replaces the list in the store without telling AppFlags, and with the same word in two
        // spellings.
        prefs().setStringList(QStringLiteral("spell_custom_words"),
                              {QStringLiteral("Word"), QStringLiteral("other"), QStringLiteral("WORD")});
        // Removes both spellings in one call. It has to start from the list in the store: the list
        // cached before holds neither of these words, and other would be lost if that were written
        // back.
        flags().removeSpellCustomWord(QStringLiteral("word"));
        QCOMPARE(*prefs().getStringList(QStringLiteral("spell_custom_words")), QStringList({QStringLiteral("other")}));
        // The cached list is brought up to date by the removal, without a separate reload.
        QCOMPARE(flags().spellCustomWordsCached(), QStringList({QStringLiteral("other")}));
    }

    void backupRefreshIsDueForAnUnsealedBackupOnly()
    {
        // Without a backup there is nothing to refresh, so no offer is due.
        QVERIFY(!flags().backupRefreshOfferDue());
        // A backup time alone, without a mark that the backup is sealed, describes an unsealed
        // backup, and this is the state that makes the offer due.
        prefs().setInt(QStringLiteral("last_backup_at"), 1'600'000'000'000);
        QVERIFY(flags().backupRefreshOfferDue());
        flags().bumpBackupChange();
        // Does three things that the next lines check: it ends the offer, sets the count of
        // changes back from 1 to 0 and stores the current time of the clock.
        flags().markBackupTaken();
        QVERIFY(!flags().backupRefreshOfferDue());
        QCOMPARE(flags().backupChangeCount(), std::int64_t{0});
        QCOMPARE(flags().lastBackupAt()->toMSecsSinceEpoch(), _f->clock.nowMs());
        // A number too large for a date can still be stored. It is the read that fails, with
        // FormatError, so callers of lastBackupAt() have to expect an exception when the stored
        // value is damaged.
        prefs().setInt(QStringLiteral("last_backup_at"), std::int64_t{9'000'000'000'000'000});
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)flags().lastBackupAt());
    }

    void cloudCopyAddressAndItsSyncState()
    {
        // These calls fill in the state first, so that the changes of address below have something
        // to keep or to lose.
        flags().cloudCopy().markSync();
        flags().cloudCopy().setEnabled(true);
        flags().cloudCopy().setMode(app::CloudCopyMode::dual);
        flags().cloudCopy().setOfferArmed(true);
        flags().cloudCopy().setKnownEtags(app::OrderedMap<QString>{{QStringLiteral("a"), QStringLiteral("e1")}});
        // Reads the counter anew at each call, which lets the check below compare the value before
        // and after a single operation.
        const auto cloud = [this]() { return flags().cloudCopy().revision().value(); };

        // The built-in endpoint with a "/" is stored, yet stays the same address.
        std::int64_t before = cloud();
        // The text is stored as given, and the getter drops the slash at the end. Comparing
        // addresses by the getter's form is what keeps the sync time: a slash more or less is no
        // move to another server. The revision still goes up by one.
        flags().cloudCopy().setUrl(QStringLiteral("https://storage.example/"));
        QCOMPARE(prefs().getString(QStringLiteral("cloud_copy_url")),
                 std::optional<QString>(QStringLiteral("https://storage.example/")));
        QCOMPARE(flags().cloudCopy().url(), QStringLiteral("https://storage.example"));
        QCOMPARE(cloud(), before + 1);
        QVERIFY(flags().cloudCopy().lastSync().has_value());

        // An address of blanks removes the stored one, which brings the built-in endpoint back.
        flags().cloudCopy().setUrl(QStringLiteral("   "));
        QVERIFY(!prefs().containsKey(QStringLiteral("cloud_copy_url")));

        // Another address starts the sync state afresh and keeps the rest.
        flags().cloudCopy().setUrl(QStringLiteral("https://other.example"));
        // The last sync time and the mode belong to the old address and are gone. The switch, the
        // armed offer and the known tags stay, so a caller must not take a new address as a reset
        // of everything.
        QVERIFY(!flags().cloudCopy().lastSync().has_value());
        QCOMPARE(flags().cloudCopy().mode(), std::nullopt);
        QVERIFY(flags().cloudCopy().enabled());
        QVERIFY(flags().cloudCopy().offerArmed());
        QCOMPARE(flags().cloudCopy().url(), QStringLiteral("https://other.example"));
        QCOMPARE(flags().cloudCopy().knownEtags().keys(), QStringList({QStringLiteral("a")}));
    }

    void syncResultsKeepTheLastSuccess()
    {
        flags().cloudCopy().markSync();
        const auto success = flags().cloudCopy().lastSync();
        // Moves the clock on, so that a failed sync that wrongly stored its time would differ from
        // the first success.
        _f->clock.advance(std::chrono::seconds(5));
        // A sync marked with an error stores the error and leaves the time of the last success
        // alone.
        flags().cloudCopy().markSync(QStringLiteral("timeout"));
        QCOMPARE(flags().cloudCopy().lastSync(), success);
        QCOMPARE(flags().cloudCopy().lastError(), std::optional<QString>(QStringLiteral("timeout")));
        // A sync marked without an error clears the old error and stores the new time, five
        // seconds after the first.
        flags().cloudCopy().markSync();
        QCOMPARE(flags().cloudCopy().lastError(), std::nullopt);
        QVERIFY(*flags().cloudCopy().lastSync() > *success);
    }

    void legacyCopyNoticeShowsOncePerRaise()
    {
        flags().cloudCopy().setLegacyPresent(true);
        // The copy is known to be there already, so this second call raises nothing new.
        flags().cloudCopy().setLegacyPresent(true);
        // Taking the notice also clears it: the first call gives true and the next gives false.
        // The fact that the copy is present is kept apart from the notice and stays.
        QVERIFY(flags().cloudCopy().takeLegacyNotice());
        QVERIFY(!flags().cloudCopy().takeLegacyNotice());
        QVERIFY(flags().cloudCopy().legacyPresent());

        // The presence of the old copy is not enough for the offer. It becomes due after the cloud
        // copy is on, in the mode dual, and its sealed part verified.
        QVERIFY(!flags().cloudCopy().legacyOfferDue());
        flags().cloudCopy().setEnabled(true);
        flags().cloudCopy().setMode(app::CloudCopyMode::dual);
        flags().cloudCopy().setSealedVerified();
        QVERIFY(flags().cloudCopy().legacyOfferDue());
        // Marks the offer as made, after which it is no longer due although the conditions set up
        // above still hold.
        flags().cloudCopy().setLegacyOffered();
        QVERIFY(!flags().cloudCopy().legacyOfferDue());
    }

    void legacyBackupFolderArmsTheCloudOffer()
    {
        prefs().setBool(QStringLiteral("auto_backup_enabled"), true);
        // A folder of blanks counts as no folder. The old switch is removed, but backup_dir stays,
        // and no revision moves.
        prefs().setString(QStringLiteral("backup_dir"), QStringLiteral("  "));
        prefs().setString(QStringLiteral("backup_dir_label"), QStringLiteral("label"));
        flags().dropLegacyBackupDir();
        QVERIFY(!prefs().containsKey(QStringLiteral("auto_backup_enabled")));
        QVERIFY(prefs().containsKey(QStringLiteral("backup_dir")));
        // The extra parentheses are needed: the preprocessor would take the commas inside the
        // braces as separators of macro arguments.
        QCOMPARE(countsOf(flags()), (Counts{0, 0, 0, 0}));

        // With a real folder the same call removes it and its label and arms the cloud offer in
        // their place. The flags and backup counters each go up by one, while the cloud counter
        // stays at 0 even though the offer is read through cloudCopy().
        prefs().setString(QStringLiteral("backup_dir"), QStringLiteral("/home/u/backups"));
        flags().dropLegacyBackupDir();
        QVERIFY(!prefs().containsKey(QStringLiteral("backup_dir")));
        QVERIFY(!prefs().containsKey(QStringLiteral("backup_dir_label")));
        QVERIFY(flags().cloudCopy().offerArmed());
        QCOMPARE(countsOf(flags()), (Counts{0, 1, 1, 0}));
    }

    void entityTagsNeverFailButTheSealedIndexDoes()
    {
        // Text that is no JSON, JSON that is no object, and an object whose value is no text all
        // read as an empty map. Damaged tags are thus treated like tags that were never stored.
        for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("[1]"), QStringLiteral("{\"a\":1}")}) {
            prefs().setString(QStringLiteral("cloud_copy_known_etags"), bad);
            QVERIFY(flags().cloudCopy().knownEtags().isEmpty());
        }
        app::OrderedMap<app::SealedIndexEntry> index;
        // An entry is stored as an array of two texts, the tag first and then the hash, so the
        // order inside the array is part of the stored format.
        index.insert(QStringLiteral("obj"), {QStringLiteral("etag"), QStringLiteral("sha")});
        flags().cloudCopy().setSealedIndex(index);
        QCOMPARE(*prefs().getString(QStringLiteral("cloud_copy_sealed_index")),
                 QStringLiteral("{\"obj\":[\"etag\",\"sha\"]}"));
        QCOMPARE(flags().cloudCopy().sealedIndex(), index);
        // Broken JSON, an array that is one item short and an item of the wrong type each raise
        // FormatError. A damaged index must not pass for an empty one, which would look like a
        // copy that holds nothing.
        for (const QString& bad : {QStringLiteral("not json"), QStringLiteral("{\"obj\":[\"etag\"]}"),
                                   QStringLiteral("{\"obj\":[1,\"sha\"]}")}) {
            prefs().setString(QStringLiteral("cloud_copy_sealed_index"), bad);
            QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)flags().cloudCopy().sealedIndex());
        }
    }

    void copyIntoANewDecoyProfile()
    {
        flags().setThemeModeKey(QStringLiteral("dark"));
        flags().setPinWipeThreshold(7);
        // Copies what the main profile has stored. The two values set above arrive under the decoy
        // prefix with the same types.
        flags().copyProfileSettingsTo();
        QCOMPARE(prefs().getString(QStringLiteral("decoy/theme_mode")), std::optional<QString>(QStringLiteral("dark")));
        QCOMPARE(prefs().getInt(QStringLiteral("decoy/pin_wipe_threshold")), std::optional<std::int64_t>(7));
        // Settings that were never stored are not written to the new profile either. There they
        // stay absent and go on reading as their defaults.
        QVERIFY(!prefs().containsKey(QStringLiteral("decoy/app_locale")));
        QVERIFY(!prefs().containsKey(QStringLiteral("decoy/relock_seconds")));
        // These markers are set to true in the decoy profile although the main profile does not
        // have them in this test, so they are written by the copy itself and the new profile
        // counts as migrated.
        for (const char* marker : {"archive_migrated_v1", "notes_chat_migrated_v1", "vault_home_kinds_migrated_v1"}) {
            QCOMPARE(prefs().getBool(QStringLiteral("decoy/") + QLatin1String(marker)), std::optional<bool>(true));
        }
    }

    // A wipe of one profile keeps what survives it and every global key; a wipe
    // of both also takes the global keys.
    void clearRemovesTheSlotsKeys()
    {
        // Fills both profiles with every declared key, so that whatever is left after a wipe was
        // spared by clear() and was not merely missing. A shared key maps to the same name for
        // both slots and is simply written twice with the same value.
        for (const app::PrefKeyInfo& info : app::allPrefKeys()) {
            for (const ProfileSlot slot : {ProfileSlot::main, ProfileSlot::decoy}) {
                const QString k = app::ScopedPrefs::mapKey(slot, info.name.toString());
                set(k.toLatin1().constData(), storedSample(info.type));
            }
        }
        // A key that is not in the declared table. Even the wider wipe below has to leave it
        // alone.
        prefs().setString(QStringLiteral("window_bounds"), QStringLiteral("kit")); // outside the flags
        // The first argument says whether both profiles are wiped. With false only the keys of the
        // given slot go.
        flags().clear(false, ProfileSlot::decoy);
        QStringList decoyLeft;
        for (const QString& k : prefs().keys()) {
            if (k.startsWith(QStringLiteral("decoy/"))) {
                decoyLeft << k;
            }
        }
        decoyLeft.sort();
        // Exactly these four outlive the wipe of one profile. The list is compared in full, so a
        // new key that should survive has to be added here, and one that survives by mistake fails
        // the test.
        QCOMPARE(decoyLeft, QStringList({QStringLiteral("decoy/contacts_only_intake"),
                                         QStringLiteral("decoy/passkey_provider_offer_asked"),
                                         QStringLiteral("decoy/vault_card_compact"),
                                         QStringLiteral("decoy/vault_home_kinds_migrated_v1")}));
        // One shared key and one key of the main profile stand for the two groups that a wipe of
        // the decoy profile must not touch.
        QVERIFY(prefs().containsKey(QStringLiteral("biometrics_enabled")));
        QVERIFY(prefs().containsKey(QStringLiteral("onboarded")));

        // The wipe of both profiles is stricter: vault_card_compact, which outlived the first
        // wipe, is gone after this one, and so are the shared keys. Three settings and the key
        // from outside the table remain.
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
        // The cached spelling values must follow the wipe and read as their defaults, no custom
        // words and autocorrection on, without a reload by the caller.
        QVERIFY(flags().spellCustomWordsCached().isEmpty());
        QVERIFY(flags().spellAutocorrectCached());
    }
};

QV_TEST_CLASS(AppFlagsTest)
#include "app_flags_test.moc"
