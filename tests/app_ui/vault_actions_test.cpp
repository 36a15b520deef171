/*
 * Checks the actions a vault record offers and what performing them does, along with link intake,
 * the recently used codes and sealed sharing. Each test starts from a new state fixture, archive
 * and store built in init(), with the clock set to a fixed moment so that codes and use times are
 * predictable. Actions are first filtered by record and host, then turned into labelled rows, then
 * performed through callbacks that write what they receive into string lists. The tests with data
 * pair a _data() slot with the slot of the same name, which runs once per row.
 */
#include "app/crypto/envelope.h"
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/models/stored_time.h"
#include "app/services/vault_records_meta.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_record_actions.h"
#include "app/ui/vault/vault_record_share.h"
#include "app/ui/vault/vault_totp.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::VaultRecord;
using app::VaultRecordAction;
using A = app::VaultRecordAction;
using Groups = app::VaultRecordActionGroups;
using qvtest::await;

// Test data travels through Qt's meta-type system, so addColumn and QFETCH of the nested group
// list depend on this type being known there.
Q_DECLARE_METATYPE(Groups)

namespace {

// "JBFHX9CSUMMI2IFV" is the base32 of "Hello!\xDE\xAD\xBE\xEF".
const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

// Builds a record with fixed created and updated times, 1000 and 2000 ms, so that records differ
// just by what a row passes in. An empty title falls back to the id, which keeps the title from
// being blank where a row doesn't care about it.
VaultRecord rec(const QString& id, const QString& kind, app::VaultFieldMap fields = {}, bool favorite = false,
                const QString& title = {})
{
    return VaultRecord(VaultRecord::Init{
        .id = id,
        .kind = kind,
        .title = title.isEmpty() ? id : title,
        .fields = std::move(fields),
        .favorite = favorite,
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(2000, "u"),
    });
}

} // namespace

// Holds one fixture, archive and store per test function or data row, since QTest calls init() and
// cleanup() around each of them. Nothing that one row stores can reach the next.
class VaultActionsTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    // The store is constructed with the archive by dereferencing this pointer, so the archive has
    // to exist before the store and go after it.
    std::unique_ptr<qvtest::RecordingVaultArchive> _archive;
    std::unique_ptr<app::VaultStore> _store;
    // The English texts that expected labels and error messages are compared with. init() loads
    // them again for each run, and cleanup() leaves them alone because nothing here depends on
    // their end.
    std::shared_ptr<const app::AppLocalizations> _en;

    // A host with both callbacks set. Their bodies are empty because availableVaultRecordActions
    // looks at whether a callback is there: with these two, open and select stay in the menu, and
    // with an empty host they drop out.
    app::VaultRecordActionHost fullHost()
    {
        app::VaultRecordActionHost host;
        host.onOpen = []() {};
        host.onSelect = []() {};
        return host;
    }

private slots:
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        // Codes and use times are computed from this clock, so it gets a fixed starting value
        // before anything reads it.
        _f->clock.setMs(1'700'000'000'000);
        _archive = std::make_unique<qvtest::RecordingVaultArchive>();
        // The two trailing callbacks do nothing here; these tests look at the stored records and
        // at return values instead.
        _store = std::make_unique<app::VaultStore>(_f->scope, *_f->storage, _f->flags, *_archive, _f->clock,
                                                   [](const QString&) {}, [](const QString&) {});
        // Loading the catalogue returns a future, so it has to be awaited before a test may
        // dereference _en.
        _en = await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    }
    void cleanup()
    {
        // The store goes first because it was built from the fixture's and the archive's objects.
        // Resetting the fixture earlier would take away what the store still refers to.
        _store.reset();
        _archive.reset();
        _f.reset();
    }

    // The actions of the lists' menu and the card's that apply to a record.
    void availableGroups_data()
    {
        // The expected value is the whole nested list, so a row checks the order of groups and of
        // the actions in them, not just which actions are present.
        QTest::addColumn<VaultRecord>("record");
        QTest::addColumn<bool>("card");
        QTest::addColumn<Groups>("expected");
        QTest::addColumn<QString>("firstLabel");
        const app::VaultFieldMap note{{QStringLiteral("text"), QStringLiteral("milk, eggs")}};
        QTest::newRow("note in the list")
            << rec(QStringLiteral("n"), QStringLiteral("text-note"), note) << false
            << Groups{{A::copyMain, A::open, A::edit}, {A::share}, {A::cut, A::copy, A::select}, {A::remove}}
            << QStringLiteral("Copy text");
        // A checklist has no single main value to copy. copyMain drops out, and the first row of
        // the menu becomes Open.
        QTest::newRow("checklist") << rec(QStringLiteral("c"), QStringLiteral("checklist")) << false
                                   << Groups{{A::open, A::edit}, {A::share}, {A::cut, A::copy, A::select}, {A::remove}}
                                   << QStringLiteral("Open");
        // The password field exists but is empty, and that counts as nothing to copy. Checking
        // merely for the key would wrongly offer copyMain here.
        QTest::newRow("blank password")
            << rec(QStringLiteral("l"), QStringLiteral("login-password"), {{QStringLiteral("password"), QString()}})
            << false << Groups{{A::open, A::edit}, {A::share}, {A::cut, A::copy, A::select}, {A::remove}}
            << QStringLiteral("Open");
        // The characters 1 and ! are not in the base32 alphabet, so this secret yields no code and
        // copyMain is left out. The record can still be opened, edited, shared and removed.
        QTest::newRow("totp, bad secret")
            << rec(QStringLiteral("t"), QStringLiteral("totp"), {{QStringLiteral("secret"), QStringLiteral("1!1!")}})
            << false << Groups{{A::open, A::edit}, {A::share}, {A::cut, A::copy, A::select}, {A::remove}}
            << QStringLiteral("Open");
        QTest::newRow("totp") << rec(QStringLiteral("t"), QStringLiteral("totp"), {{QStringLiteral("secret"), kSecret}})
                              << false
                              << Groups{{A::copyMain, A::open, A::edit}, {A::share}, {A::cut, A::copy, A::select},
                                        {A::remove}}
                              << QStringLiteral("Copy code");
        // The card's groups hold no open, edit, share or select. A login can be made the default,
        // so toggleDefault comes first.
        QTest::newRow("card of a login") << rec(QStringLiteral("l"), QStringLiteral("login-password")) << true
                                         << Groups{{A::toggleDefault}, {A::cut, A::copy}, {A::remove}}
                                         << QStringLiteral("Use for sites by default");
        // A note can't be a default. Its toggleDefault group would be left empty and is dropped as
        // a whole, so the result has two groups rather than an empty one followed by two.
        QTest::newRow("card of a note") << rec(QStringLiteral("n"), QStringLiteral("text-note")) << true
                                        << Groups{{A::cut, A::copy}, {A::remove}} << QStringLiteral("Cut");
        // The fourth argument marks the record as favorite. The action stays the same, but its
        // label turns into the one that takes the default away.
        QTest::newRow("card of the default card")
            << rec(QStringLiteral("k"), QStringLiteral("card-details"), {}, true) << true
            << Groups{{A::toggleDefault}, {A::cut, A::copy}, {A::remove}} << QStringLiteral("Don't use by default");
    }
    void availableGroups()
    {
        QFETCH(VaultRecord, record);
        QFETCH(bool, card);
        QFETCH(Groups, expected);
        QFETCH(QString, firstLabel);
        // The card lends no open and no select.
        const app::VaultRecordActionHost host = card ? app::VaultRecordActionHost{} : fullHost();
        // The record doesn't influence this choice: the full set of groups depends on the place
        // alone, and the filter in the next step removes what doesn't apply.
        const Groups groups = card ? app::vaultCardMoreGroups() : app::vaultListMenuGroups();
        const Groups kept = app::availableVaultRecordActions(*_en, _f->clock, record, groups, host);
        QCOMPARE(kept, expected);
        // Taking the first action of the first group needs a non-empty result. The comparison
        // before this line guarantees it, since QCOMPARE leaves the function on a mismatch and
        // each expected list has entries.
        QCOMPARE(app::vaultRecordActionRow(*_en, _f->clock, record, kept.first().first()).label, firstLabel);
        // Without a host, the lists' menu offers neither open nor select.
        for (const auto& group : app::availableVaultRecordActions(*_en, _f->clock, record, groups, {})) {
            QVERIFY(!group.contains(A::open) && !group.contains(A::select));
        }
    }

    void defaultRowIsBlue()
    {
        // The record is already a favorite, the state in which the row is tinted. The expected
        // colour is written as alpha, red, green, blue, with FF meaning fully opaque.
        const auto row = app::vaultRecordActionRow(*_en, _f->clock, rec(QStringLiteral("k"), QStringLiteral("login-password"), {}, true),
                                                   A::toggleDefault);
        QCOMPARE(row.color, std::optional(QColor::fromRgba(0xFF326AFB)));
        QVERIFY(!row.danger);
        // Removal is the counterpart: it is flagged as dangerous, while the default row must not
        // be.
        QVERIFY(app::vaultRecordActionRow(*_en, _f->clock, rec(QStringLiteral("n"), QStringLiteral("text-note")), A::remove).danger);
    }

    // Copying a main value copies it under its field's label; a code is the one of
    // that second and marks its record as used.
    void copyMain_data()
    {
        QTest::addColumn<VaultRecord>("record");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("marked");
        QTest::newRow("login") << rec(QStringLiteral("l"), QStringLiteral("login-password"),
                                      {{QStringLiteral("password"), QStringLiteral("hunter2")}})
                               << QStringLiteral("Password") << false;
        // The number is stored with spaces and is expected on the clipboard with them, because
        // copying takes the field's value unchanged.
        QTest::newRow("card") << rec(QStringLiteral("k"), QStringLiteral("card-details"),
                                     {{QStringLiteral("pan"), QStringLiteral("4111 1111 1111 1111")}})
                              << QStringLiteral("Card number") << false;
        QTest::newRow("totp") << rec(QStringLiteral("t"), QStringLiteral("totp"), {{QStringLiteral("secret"), kSecret}})
                              << QStringLiteral("Code") << true;
    }
    void copyMain()
    {
        QFETCH(VaultRecord, record);
        QFETCH(QString, label);
        QFETCH(bool, marked);
        QStringList copied;
        QStringList used;
        // Just the clock and the two callbacks that copyMain may need are filled in, and what they
        // receive is collected in the lists above.
        app::VaultRecordActionServices s{_f->clock};
        s.copyValue = [&](const QString& l, const QString& v) { copied << l << v; };
        // Recording the id rather than a flag also shows that the right record was marked.
        s.markTotpUsed = [&](const VaultRecord& r) { used << r.id(); };
        await(app::performVaultRecordAction(s, *_en, record, A::copyMain));
        // value() gives an empty string when nothing was copied, so a missing call shows up as a
        // failed comparison instead of an index out of range.
        QCOMPARE(copied.value(0), label);
        // A code is derived, not stored, so the expectation is computed from the same record and
        // the same clock. The clock isn't advanced in between, so both codes belong to the same
        // moment.
        if (record.kind() == u"totp") {
            QCOMPARE(copied.value(1), app::vaultTotpCodeAt(record, _f->clock.now()).value());
        } else {
            QCOMPARE(copied.value(1), record.fields().value(record.kind() == u"card-details" ? QStringLiteral("pan")
                                                                                             : QStringLiteral("password")));
        }
        // Login and card rows expect an empty list here: copying a stored value must not count as
        // using a code.
        QCOMPARE(used, marked ? QStringList{record.id()} : QStringList());
    }

    void bufferCallsTheHost()
    {
        // Both callbacks append to one list, so the comparison at the end also fixes their order:
        // the buffer is filled before the host is told to close.
        QStringList calls;
        app::VaultRecordActionServices s{_f->clock};
        // The flag tells a cut from a copy; A::cut must arrive as true and A::copy as false.
        s.buffer = [&](const QString& id, bool cut) { calls << (cut ? u"cut "_qs : u"copy "_qs) + id; };
        app::VaultRecordActionHost host;
        host.onBuffered = [&]() { calls << QStringLiteral("closed"); };
        const VaultRecord r = rec(QStringLiteral("r1"), QStringLiteral("text-note"));
        await(app::performVaultRecordAction(s, *_en, r, A::cut, host));
        await(app::performVaultRecordAction(s, *_en, r, A::copy, host));
        QCOMPARE(calls, (QStringList{u"cut r1"_qs, u"closed"_qs, u"copy r1"_qs, u"closed"_qs}));
    }

    // Links into the store: a stored account is found, another one added; a faulty link changes nothing.
    void otpauthIntake_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("otpauth");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("error");
        // The same link has already been taken in before each row runs, so this one is a
        // duplicate: recognised, without an error, and adding nothing.
        QTest::newRow("same account") << u"otpauth://totp/Acme:ada?secret=JBFHX9CSUMMI2IFV&issuer=Acme"_qs << true
                                      << false << QString();
        // Spaces and letter case in the secret, and letter case in the issuer, don't make a
        // different account. Comparing the raw text would store the same account twice.
        QTest::newRow("spaced lower-case secret") << u"otpauth://totp/Acme:ada?secret=jbsw y3dp ehpk 3pxp&issuer=ACME"_qs
                                                  << true << false << QString();
        // The secret and the account name are the same as before, but another issuer is enough to
        // make it a separate account.
        QTest::newRow("other issuer") << u"otpauth://totp/Beta:ada?secret=JBFHX9CSUMMI2IFV&issuer=Beta"_qs << true
                                      << true << QString();
        // The link is recognised as an otpauth one and still refused, so the caller gets an error
        // to show rather than treating the text as something else.
        QTest::newRow("hotp") << u"otpauth://hotp/Acme:ada?secret=JBFHX9CSUMMI2IFV&counter=1"_qs << true << false
                              << u"Counter-based codes (HOTP) are not supported"_qs;
        QTest::newRow("no secret") << u"otpauth://totp/Acme:ada?issuer=Acme"_qs << true << false
                                   << u"The link has no valid secret key"_qs;
        // Text of another kind is reported as not otpauth and carries no error, which leaves the
        // caller free to handle it in another way.
        QTest::newRow("not a link") << u"https://example.org"_qs << false << false << QString();
    }
    void otpauthIntake()
    {
        QFETCH(QString, link);
        QFETCH(bool, otpauth);
        QFETCH(bool, added);
        QFETCH(QString, error);
        const app::OtpauthIntake first = await(app::takeOtpauthLink(
            *_store, *_en, _f->clock, u"otpauth://totp/Acme:ada?secret=JBFHX9CSUMMI2IFV&issuer=Acme"_qs));
        // The row's link is judged against this stored account, so the rest means nothing unless
        // it was added.
        QVERIFY(first.added);
        const app::OtpauthIntake second = await(app::takeOtpauthLink(*_store, *_en, _f->clock, link));
        QCOMPARE(second.otpauth, otpauth);
        QCOMPARE(second.added, added);
        // The absence of an error code is mapped to an empty string, which matches the rows that
        // expect no error.
        QCOMPARE(second.errorCode ? app::otpauthErrorText(*_en, *second.errorCode) : QString(), error);
        const QList<VaultRecord> stored = await(_store->records());
        // One record comes from the first link. A refused or duplicate link must leave the count
        // at 1.
        QCOMPARE(stored.size(), added ? 2 : 1);
        if (otpauth && error.isEmpty() && !added) {
            // For a duplicate the intake hands back the id of the record already stored, so a
            // caller can still lead to it.
            QCOMPARE(second.recordId, std::optional(first.recordId.value()));
        }
        // Even in the row that adds a second account, the first one has to stay at the front with
        // its own title and secret.
        const VaultRecord& made = stored.first();
        QCOMPARE(made.kind(), u"totp"_qs);
        QCOMPARE(made.title(), u"Acme"_qs);
        QCOMPARE(made.fields().value(u"secret"_qs), kSecret);
    }

    // Newest use first; the never used by title, whatever its case; 50 uses survive a restart.
    void totpRecentsOrder()
    {
        app::TotpRecents recents(_f->flags, _f->clock);
        recents.load();
        // The titles mix upper and lower case, and the list order differs from the expected one.
        // After the two marks the result is n, y by latest use, then Alpha and beta by title.
        const QList<VaultRecord> records{rec(u"b"_qs, u"totp"_qs, {}, false, u"beta"_qs),
                                         rec(u"y"_qs, u"totp"_qs, {}, false, u"Yesterday"_qs),
                                         rec(u"a"_qs, u"totp"_qs, {}, false, u"Alpha"_qs),
                                         rec(u"n"_qs, u"totp"_qs, {}, false, u"Now"_qs)};
        recents.mark(u"y"_qs);
        // A full day, 86,400,000 ms, lies between the two uses, so the order by time is
        // unambiguous.
        _f->clock.advance(std::chrono::milliseconds(86'400'000));
        recents.mark(u"n"_qs);
        QStringList order;
        for (const VaultRecord& r : recents.sorted(records)) {
            order << r.id();
        }
        QCOMPARE(order, (QStringList{u"n"_qs, u"y"_qs, u"a"_qs, u"b"_qs}));

        // Together with y and n this makes 62 uses, each a second later than the last in this
        // loop. Keeping the newest 50 leaves r10 to r59, so r9 is the latest one to be dropped.
        for (int i = 0; i < 60; ++i) {
            _f->clock.advance(std::chrono::milliseconds(1000));
            recents.mark(QStringLiteral("r%1").arg(i));
        }
        // A second object over the same flags stands for a restart: it knows nothing but what the
        // first one wrote there.
        app::TotpRecents restarted(_f->flags, _f->clock);
        restarted.load();
        QCOMPARE(restarted.used().size(), 50);
        QVERIFY(restarted.used().contains(u"r59"_qs));
        QVERIFY(!restarted.used().contains(u"r9"_qs));
        QVERIFY(restarted.used().contains(u"r10"_qs));
    }

    // Three records as an envelope that only the own keys open, with their meta.
    void envelopeForSelf()
    {
        const QList<VaultRecord> mixed{
            rec(u"p1"_qs, u"login-password"_qs, {{u"password"_qs, u"one"_qs}}),
            rec(u"f1"_qs, u"file"_qs),
            rec(u"p2"_qs, u"login-password"_qs, {{u"password"_qs, u"two"_qs}}),
        };
        // The file record is left out of a transfer, so three records become two.
        QCOMPARE(app::transferableVaultRecords(mixed).size(), 2);
        // The envelope is made from the two logins and a note, all of kinds that may be
        // transferred.
        const QList<VaultRecord> three{mixed[0], mixed[2], rec(u"n1"_qs, u"text-note"_qs, {{u"text"_qs, u"hi"_qs}})};
        const app::IdentityKeys alice = qvtest::alice();
        const QString armored = app::sealVaultRecordsForSelf(*_en, QLocale(QLocale::English), three, alice, _f->clock);
        const app::EnvelopeContent opened = app::decryptEnvelope(armored, alice);
        // The envelope's text is the readable listing of the records, built here a second time for
        // comparison. The records themselves travel in the meta part, which is parsed next.
        QCOMPARE(opened.text, app::vaultRecordsText(*_en, QLocale(QLocale::English), three));
        QCOMPARE(app::VaultRecordsMeta::parse(opened.meta)->records.size(), 3);
        // Sealed for oneself means that another person's keys must fail with an exception, not
        // return an empty result. The cast discards the return value, which is of no interest
        // here.
        QVERIFY_THROWS_EXCEPTION(base::Error, (void)app::decryptEnvelope(armored, qvtest::bob()));
        QCOMPARE(_en->vaultEnvelopeCopied(3), u"Envelope with 3 records copied. Only you can open it"_qs);
        QCOMPARE(_en->vaultShareSendCount(2), u"Send (2)"_qs);
    }
};

// The class uses Q_OBJECT inside a source file, so the moc file included below is what supplies
// its meta-object code.
QV_TEST_CLASS(VaultActionsTest)
#include "vault_actions_test.moc"
