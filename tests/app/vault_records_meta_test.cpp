/*
 * Checks how vault records travel as text: a selection is encoded as typed JSON, parsed back and
 * imported into a vault store. The first tests exercise the encoding alone, separating text of
 * another type from text that has the right type but bad contents. The import tests use a fixture
 * that holds one store and one passkey seed, so an import can be repeated against the same vault
 * and its results compared by record id.
 */
#include "app/services/vault_records_meta.h"

#include "hollin/src/bip39.h"
#include "hollin/src/webauthn.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::TransferRecord;
using app::VaultRecord;
using app::VaultRecordsMeta;

namespace {

// A published BIP-39 test phrase with a valid checksum. The fixture stores it as the mnemonic and
// the passkey test derives its key from it, so both sides must keep using this one constant.
const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QDateTime kSent = QDateTime::fromMSecsSinceEpoch(1'650'000'000'000);

TransferRecord transfer(const QString& kind, const app::VaultFieldMap& fields, const QString& title = {})
{
    return TransferRecord{kind, title, fields, {}};
}

// The data is pasted in as raw text without a check, so a row can supply null or a wrongly typed
// version inside a valid outer object.
QString metaText(const QByteArray& data)
{
    return QString::fromUtf8(R"({"type":"qv-records","data":)" + data + "}");
}

// Member order matters: the vault's constructor takes the archive, so the archive must be
// declared, and thereby built, before it. Scope, storage, flags and clock come from the base
// class, which is complete by then.
struct ImportFixture : qvtest::StateFixture
{
    qvtest::RecordingVaultArchive archive;
    app::VaultStore vault{scope, *storage, flags, archive, clock, [](const QString&) {}, [](const QString&) {}};
    app::PasskeySeed passkeys{*store, scope};

    ImportFixture() { writeSecure(app::ProfileSlot::main, QStringLiteral("mnemonic"), kPhrase); }

    // Hands the records over directly instead of through parse, so the importer's own checks are
    // tested. It waits for the result, which keeps consecutive imports strictly in sequence.
    app::VaultRecordsImportResult import(const QList<TransferRecord>& records)
    {
        return qvtest::await(app::importVaultRecords(vault, passkeys, clock, VaultRecordsMeta{records}, kSent));
    }
    std::optional<VaultRecord> recordById(const QString& id)
    {
        for (const VaultRecord& r : qvtest::await(vault.records())) {
            if (r.id() == id) {
                return r;
            }
        }
        return std::nullopt;
    }
};

} // namespace

class VaultRecordsMetaTest : public QObject
{
    Q_OBJECT

private slots:
    // Compares exact bytes, so key order counts too. The id and the favorite mark are set but do
    // not appear in the text. The title keeps its spaces while encoding and loses them in parse,
    // hence the two different expectations.
    void encodesAndParsesBack()
    {
        VaultRecord::Init init;
        init.id = QStringLiteral("1-1");
        init.kind = QStringLiteral("login-password");
        init.title = QStringLiteral("  Mail ");
        init.fields.insert(QStringLiteral("login"), QStringLiteral("me"));
        init.favorite = true;
        const VaultRecordsMeta meta = VaultRecordsMeta::of({VaultRecord(init)});
        QCOMPARE(meta.encode(), QByteArray(R"({"type":"qv-records","data":{"v":1,"records":[{"kind":"login-password",)"
                                           R"("title":"  Mail ","fields":{"login":"me"}}]}})"));
        const auto parsed = VaultRecordsMeta::parse(QString::fromUtf8(meta.encode()));
        QVERIFY(parsed);
        QCOMPARE(parsed->records.size(), 1);
        QCOMPARE(parsed->records[0].title, QStringLiteral("Mail"));
        QCOMPARE(parsed->records[0].fields.value(QStringLiteral("login")), QStringLiteral("me"));
    }

    void filesAndEmptySelectionsAreNotTransferable()
    {
        VaultRecord::Init init;
        init.id = QStringLiteral("1-1");
        init.kind = QStringLiteral("file");
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)VaultRecordsMeta::of({VaultRecord(init)}));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)VaultRecordsMeta::of({}));
    }

    void otherTextsAreNoRecordsMeta_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("no JSON") << QStringLiteral("{not json");
        QTest::newRow("a list") << QStringLiteral("[1]");
        QTest::newRow("another type") << QStringLiteral(R"({"type":"qv-note","data":{}})");
    }
    // Foreign text is an ordinary case and not an error: parse returns nullopt here, even for
    // broken JSON, and throws only in the malformed cases below.
    void otherTextsAreNoRecordsMeta()
    {
        QFETCH(QString, text);
        QVERIFY(!VaultRecordsMeta::isRecordsMeta(text));
        QCOMPARE(VaultRecordsMeta::parse(text).has_value(), false);
        QVERIFY(!VaultRecordsMeta::parse(std::nullopt));
    }

    // The error text tells which check stopped a row: the string "1" is not taken as version 1,
    // null data has no version at all, and one bad value after a good record rejects the good one
    // too.
    void malformedMetasFailAsAWhole_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        const QByteArray good = R"({"kind":"text-note","fields":{"text":"hi"}})";
        QTest::newRow("version as text") << QByteArray(R"({"v":"1","records":[)" + good + "]}") << "bad-version";
        QTest::newRow("no data") << QByteArray("null") << "bad-version";
        QTest::newRow("no records") << QByteArray(R"({"v":1,"records":[]})") << "bad-records";
        QTest::newRow("number value") << QByteArray(R"({"v":1,"records":[)" + good +
                                                    R"(,{"kind":"text-note","fields":{"text":5}}]})")
                                      << "bad-records";
        QTest::newRow("no fields") << QByteArray(R"({"v":1,"records":[{"kind":"text-note"}]})") << "bad-records";
        QTest::newRow("file") << QByteArray(R"({"v":1,"records":[{"kind":"file","fields":{}}]})") << "bad-kind";
        QTest::newRow("unknown kind") << QByteArray(R"({"v":1,"records":[{"kind":"rocket","fields":{}}]})")
                                      << "bad-kind";
    }
    void malformedMetasFailAsAWhole()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        QVERIFY(VaultRecordsMeta::isRecordsMeta(metaText(data)));
        try {
            (void)VaultRecordsMeta::parse(metaText(data));
            QFAIL("parsed");
        } catch (const base::FormatError& e) {
            QCOMPARE(e.message(), error);
        }
    }

    void importsAtTheRootOnceAndReportsDuplicates()
    {
        ImportFixture f;
        // Five records give three added, one duplicate and one rejected. The second login equals
        // the first in kind and fields and lacks only the title, so titles do not count in the
        // comparison. A login without fields is accepted, a one-time code with an empty secret is
        // not.
        const QList<TransferRecord> records{
            transfer(QStringLiteral("login-password"), {{QStringLiteral("login"), QStringLiteral("me")}},
                     QStringLiteral("Mail")),
            transfer(QStringLiteral("login-password"), {{QStringLiteral("login"), QStringLiteral("me")}}),
            transfer(QStringLiteral("text-note"), {{QStringLiteral("text"), QStringLiteral("Shopping list")}}),
            transfer(QStringLiteral("login-password"), {}),
            transfer(QStringLiteral("totp"), {{QStringLiteral("secret"), QString()}}),
        };
        const auto first = f.import(records);
        QCOMPARE(first.addedIds.size(), 3);
        QCOMPARE(first.existingIds, QStringList{first.addedIds[0]}); // the second identical record
        QCOMPARE(first.rejectedCount, 1);
        const auto mail = f.recordById(first.addedIds[0]);
        QCOMPARE(mail->title(), QStringLiteral("Mail"));
        QCOMPARE(mail->folder(), std::nullopt);
        QCOMPARE(mail->createdAt(), kSent);
        QCOMPARE(mail->updatedAt(), kSent);
        QVERIFY(!mail->favorite());
        // Untitled records still get a title: the note from its text, the login without fields
        // from its kind.
        QCOMPARE(f.recordById(first.addedIds[1])->title(), QStringLiteral("Shopping list"));
        QCOMPARE(f.recordById(first.addedIds[2])->title(), QStringLiteral("login-password"));

        // Repeating the import adds nothing. The existing ids follow the incoming order with one
        // entry per matched record, so the first id appears twice, for both equal logins.
        const auto second = f.import(records);
        QVERIFY(second.addedIds.isEmpty());
        QCOMPARE(second.existingIds,
                 (QStringList{first.addedIds[0], first.addedIds[0], first.addedIds[1], first.addedIds[2]}));
        QCOMPARE(second.rejectedCount, 1);

        // One field more is another record.
        const auto third = f.import(
            {transfer(QStringLiteral("login-password"), {{QStringLiteral("login"), QStringLiteral("me")},
                                                         {QStringLiteral("password"), QStringLiteral("pw")}})});
        QCOMPARE(third.addedIds.size(), 1);
    }

    void onlyPasskeysOfThisSeedAreAccepted()
    {
        ImportFixture f;
        const base::SecretBytes seed =
            hollin::bip39::mnemonicToSeed(QString::fromUtf8(kPhrase).split(QLatin1Char(' ')));
        const QString own =
            qvtest::await(hollin::webauthn::derivePasskeyKey(seed, QStringLiteral("example.com"), 1)).credentialIdB64();
        auto passkey = [](const QString& index, const QString& rp, const QString& cid) {
            app::VaultFieldMap fields{{QStringLiteral("keyIndex"), index}, {QStringLiteral("rpId"), rp}};
            // An empty id leaves the field out, so the last case below tests an absent field.
            if (!cid.isEmpty()) {
                fields.insert(QStringLiteral("credentialId"), cid);
            }
            return transfer(QStringLiteral("passkey"), fields);
        };
        // Only the first is added: its site name matches once the space and the capital are
        // normalized. For index 2 the derived id differs from the given one, -1 and x are no
        // usable indexes, and the last has no credential id to compare.
        const auto result = f.import({passkey(QStringLiteral("1"), QStringLiteral(" Example.com"), own),
                                      passkey(QStringLiteral("2"), QStringLiteral("example.com"), own),
                                      passkey(QStringLiteral("-1"), QStringLiteral("example.com"), own),
                                      passkey(QStringLiteral("x"), QStringLiteral("example.com"), own),
                                      passkey(QStringLiteral("1"), QStringLiteral("example.com"), QString())});
        QCOMPARE(result.addedIds.size(), 1);
        QCOMPARE(result.rejectedCount, 4);
    }
};

QV_TEST_CLASS(VaultRecordsMetaTest)
#include "vault_records_meta_test.moc"
