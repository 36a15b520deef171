/*
 * Checks passkey transfer links from text to stored record: first how a link is recognised, parsed
 * and written, then how the service imports it into a profile. The parsing tests need no profile;
 * the storing ones build ServiceFixture profiles and wait for their futures with qvtest::await. To
 * move a passkey, a test registers it in one fixture, turns its record into a link with transferOf
 * and toUri, and gives the parsed link to a second fixture. The two share no storage, so a match
 * rests on the phrase their seeds come from.
 */
#include "tests/app_passkey/passkey_fixture.h"

#include "app/services/passkey_transfer.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::PasskeyService;
using app::PasskeyTransfer;
using app::VaultRecord;

// The macro specialises a Qt template, so it has to stand at global scope, before the unnamed
// namespace opens.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A credential id of the right shape that no seed derives.
const QString kCid = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEA");

// Gives the message of the FormatError thrown by parse, or "no failure" when parse returns,
// whether with a transfer or with nullopt. A comparison with an expected message therefore fails
// for text that was accepted or not taken for a link. Exceptions of other types pass through.
QString parseFailure(const QString& text)
{
    try {
        (void)PasskeyTransfer::parse(text);
    } catch (const base::FormatError& e) {
        return e.message();
    }
    return QStringLiteral("no failure");
}

// A passkey registered in `f`'s profile.
app::PasskeyRegistration registered(qvtest::ServiceFixture& f, const QString& rpName = {})
{
    hollin::PasskeyCreationRequest creation;
    creation.rpId = QStringLiteral("example.com");
    // Empty by default. After a move the record is then titled by its rpId, "example.com", while a
    // name given here, such as "Example", becomes the title.
    creation.rpName = rpName;
    creation.userId = QStringLiteral("dXNlcg");
    creation.userName = QStringLiteral("alice");
    creation.challenge = QStringLiteral("Yw");
    return qvtest::await(f.service.registerPasskey(creation));
}

} // namespace

class PasskeyTransferTest final : public QObject
{
    Q_OBJECT

private slots:
    // The scheme matches in either case, white space around the text is ignored, the two slashes
    // are optional and one slash after the host passes, but a further path segment does not.
    // Recognition judges the shape alone: the second and third rows lack n and cid, yet count as
    // links.
    void recognisesPasskeyLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("link");
        QTest::newRow("plain") << QStringLiteral("qv://passkey?rp=a.com&n=0&cid=AQ") << true;
        QTest::newRow("capital scheme, trimmed") << QStringLiteral("  QV://passkey/?rp=a.com \n") << true;
        QTest::newRow("without slashes") << QStringLiteral("qv:passkey?rp=a.com") << true;
        QTest::newRow("other host") << QStringLiteral("qv://login?rp=a.com") << false;
        QTest::newRow("a path below") << QStringLiteral("qv://passkey/x?rp=a.com") << false;
        QTest::newRow("other scheme") << QStringLiteral("https://passkey?rp=a.com") << false;
        QTest::newRow("text") << QStringLiteral("passkey") << false;
    }

    void recognisesPasskeyLinks()
    {
        QFETCH(QString, text);
        QFETCH(bool, link);
        QCOMPARE(app::looksLikePasskeyTransfer(text), link);
        // Text that is no passkey link makes parse return nullopt without throwing. The true rows
        // are not parsed here, because some of them are incomplete and would throw.
        if (!link) {
            QCOMPARE(PasskeyTransfer::parse(text), std::optional<PasskeyTransfer>());
        }
    }

    void malformedLinksAreBadParams_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("no n") << QStringLiteral("rp=a.com&cid=AQ");
        QTest::newRow("n of -1") << QStringLiteral("rp=a.com&n=-1&cid=AQ");
        QTest::newRow("n not a number") << QStringLiteral("rp=a.com&n=one&cid=AQ");
        QTest::newRow("n in hex") << QStringLiteral("rp=a.com&n=0x1&cid=AQ");
        // The value lies beyond even the unsigned 64-bit range, so the conversion has to fail
        // rather than wrap or clamp.
        QTest::newRow("n beyond 64 bits") << QStringLiteral("rp=a.com&n=99999999999999999999&cid=AQ");
        QTest::newRow("empty cid") << QStringLiteral("rp=a.com&n=0&cid=");
        // `%20` decodes to a single space, so whether rp is empty is judged after decoding and
        // trimming.
        QTest::newRow("empty rp") << QStringLiteral("rp=%20&n=0&cid=AQ");
        // `%24` is a dollar sign: the base64url alphabet is checked on the decoded value, not on
        // the escaped text.
        QTest::newRow("cid outside base64url") << QStringLiteral("rp=a.com&n=0&cid=A%24Q");
        // One base64 character holds 6 bits, too few for a byte; the "AQ" of the other rows holds
        // 12 and yields one byte.
        QTest::newRow("cid of one character") << QStringLiteral("rp=a.com&n=0&cid=A");
        // A link may leave the user handle out, but one that is present has to be valid; here it
        // decodes to two question marks.
        QTest::newRow("bad user handle") << QStringLiteral("rp=a.com&n=0&cid=AQ&uh=%3F%3F");
        QTest::newRow("broken escape") << QStringLiteral("rp=a.com&n=0&cid=AQ&un=%zz");
        QTest::newRow("cut escape") << QStringLiteral("rp=a.com&n=0&cid=AQ&un=%4");
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte (those run from
        // 0x80 to 0xBF), so the value is refused instead of gaining a replacement character.
        QTest::newRow("escape that is no UTF-8") << QStringLiteral("rp=a.com&n=0&cid=AQ&un=%C3%28");
        // Nothing but the length is wrong with this row. `+` binds tighter than `<<`, so the two
        // strings are joined before they go into the table.
        QTest::newRow("too long") << QStringLiteral("rp=a.com&n=0&cid=AQ&title=") + QString(20'000, QLatin1Char('t'));
    }

    void malformedLinksAreBadParams()
    {
        QFETCH(QString, query);
        const QString failure = parseFailure(QStringLiteral("qv://passkey?") + query);
        QCOMPARE(failure, QStringLiteral("bad-params"));
    }

    void readsValuesAsComponents()
    {
        // Values decode as URI components, not as form data: `+` stays a plus and `%20` becomes a
        // space. The empty pair in `&&` is skipped, `udn` without `=` reads as empty, and the
        // fragment is cut off before the title is read.
        const auto t = PasskeyTransfer::parse(QStringLiteral(
            "qv:passkey?rp=%20Example.COM&n=+7&n=3&cid=AQ&&un=a+b%20c&udn&title=%E2%9C%93%20ok%20#frag"));
        QVERIFY(t);
        // The rpId loses its leading space and is lowercased, so links that differ in case name
        // the same site.
        QCOMPARE(t->rpId, QStringLiteral("example.com"));
        QCOMPARE(t->keyIndex, std::int64_t{3}); // the last value of a key counts
        QCOMPARE(t->userName, QStringLiteral("a+b c"));
        // QString compares null and empty as equal, so this holds for either.
        QCOMPARE(t->userDisplayName, QString());
        QCOMPARE(t->title, QStringLiteral("\u2713 ok"));
        QCOMPARE(t->userHandle, QString());
    }

    void aLinkReadsBackAsWritten()
    {
        PasskeyTransfer t;
        t.rpId = QStringLiteral("example.com");
        t.keyIndex = 12;
        t.credentialId = kCid;
        t.userHandle = QStringLiteral("dXNlcg");
        t.rpName = QStringLiteral("Ex & Co");
        // Mixes characters that toUri escapes with some it leaves alone: ë becomes %C3%AB, the
        // space %20 and the equals sign %3D, while the brackets and *'!~ stay as they are.
        t.userDisplayName = QStringLiteral("Zoë (me)=*'!~");
        const QString link = t.toUri();
        // Fixes the order of the keys as well as the escaping. userName and title were not set,
        // and their keys are absent rather than empty.
        QCOMPARE(link, QStringLiteral("qv://passkey?rp=example.com&n=12&cid=") + kCid +
                           QStringLiteral("&uh=dXNlcg&rpn=Ex%20%26%20Co&udn=Zo%C3%AB%20(me)%3D*'!~"));
        QCOMPARE(PasskeyTransfer::parse(link), std::optional<PasskeyTransfer>(t));
    }

    void aRecordWithoutNamesTravelsWithoutThem()
    {
        VaultRecord::Init init;
        init.id = QStringLiteral("1");
        init.kind = QStringLiteral("passkey");
        init.fields.insert(QStringLiteral("rpId"), QStringLiteral("example.com"));
        init.fields.insert(QStringLiteral("rpName"), QStringLiteral("Example"));
        init.fields.insert(QStringLiteral("credentialId"), kCid);
        init.fields.insert(QStringLiteral("userHandle"), QStringLiteral("dQ"));
        const PasskeyTransfer t = PasskeyService::transferOf(VaultRecord(init));
        QCOMPARE(t.keyIndex, std::int64_t{0}); // no index reads as 0
        const QString link = t.toUri();
        // A plain search is enough, since neither `rpn=` nor `udn=` contains `un=`.
        QVERIFY(!link.contains(QLatin1String("un=")));
        QVERIFY(!link.contains(QLatin1String("title=")));
        const auto back = PasskeyTransfer::parse(link);
        QVERIFY(back);
        QCOMPARE(back->userName, QString());
        QCOMPARE(back->title, QString());

        qvtest::ServiceFixture f;
        const QString id = qvtest::await(f.service.saveTransferred(*back));
        const QList<VaultRecord> records = f.records();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].id(), id);
        QCOMPARE(records[0].title(), QStringLiteral("Example"));
        // The saved record has its own field order, not that of the inserts above. keyIndex is
        // written although the source record had none, and no empty userName field appears.
        QCOMPARE(records[0].fields().keys(),
                 (QStringList{QStringLiteral("rpId"), QStringLiteral("rpName"), QStringLiteral("userHandle"),
                              QStringLiteral("credentialId"), QStringLiteral("keyIndex")}));
    }

    void aPasskeyMovesToAProfileWithTheSamePhrase()
    {
        qvtest::ServiceFixture phone;
        const app::PasskeyRegistration reg = registered(phone);
        const QString link = PasskeyService::transferOf(reg.record).toUri();

        qvtest::ServiceFixture laptop;
        const auto transfer = PasskeyTransfer::parse(link);
        QVERIFY(transfer);
        // Asked before saving, so that the id found afterwards can come only from saveTransferred.
        QCOMPARE(qvtest::await(laptop.service.findTransferred(*transfer)), std::optional<QString>());
        QVERIFY(qvtest::await(laptop.seed.transferMatchesSeed(*transfer)));
        const QString id = qvtest::await(laptop.service.saveTransferred(*transfer));
        QCOMPARE(qvtest::await(laptop.service.findTransferred(*transfer)), std::optional<QString>(id));

        const QList<VaultRecord> moved = laptop.records();
        QCOMPARE(moved.size(), 1);
        // Equality of all fields shows that the link carries everything the registered record
        // holds.
        QCOMPARE(moved[0].fields(), reg.record.fields());
        QCOMPARE(moved[0].title(), QStringLiteral("example.com"));
        // The moved record signs in with the key the phone registered.
        QCOMPARE(qvtest::await(laptop.service.keyFor(moved[0])).publicX(), reg.key.publicX());
    }

    void importingALinkStoresItOnce()
    {
        qvtest::ServiceFixture phone;
        const app::PasskeyRegistration reg = registered(phone, QStringLiteral("Example"));
        const QString link =
            QStringLiteral("  ") + PasskeyService::transferOf(reg.record).toUri() + QStringLiteral("\n");

        qvtest::ServiceFixture laptop;
        // Two imports at once, as a paste and a scan might be.
        auto first = laptop.service.importTransfer(link);
        // Both imports are started before either is awaited. The second must still see the first
        // one's record, or the profile would end up with two.
        auto second = laptop.service.importTransfer(link);
        const app::PasskeyTransferImport a = qvtest::await(first);
        const app::PasskeyTransferImport b = qvtest::await(second);
        QCOMPARE(int(a.outcome), int(app::PasskeyTransferImportOutcome::stored));
        QCOMPARE(int(b.outcome), int(app::PasskeyTransferImportOutcome::alreadyStored));
        QCOMPARE(b.recordId, a.recordId);
        QCOMPARE(laptop.records().size(), 1);
        QCOMPARE(laptop.records()[0].title(), QStringLiteral("Example"));
    }

    void importOutcomesWithoutAStoredRecord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("outcome");
        QTest::newRow("no link") << QStringLiteral("https://example.com")
                                 << int(app::PasskeyTransferImportOutcome::notALink);
        QTest::newRow("malformed") << QStringLiteral("qv://passkey?rp=example.com&cid=AQ")
                                   << int(app::PasskeyTransferImportOutcome::malformed);
        // This link is well formed, so it gets past parsing and is refused because the credential
        // id does not come from the profile's seed.
        QTest::newRow("another seed's") << QStringLiteral("qv://passkey?rp=example.com&n=0&cid=") + kCid
                                        << int(app::PasskeyTransferImportOutcome::otherProfile);
    }

    void importOutcomesWithoutAStoredRecord()
    {
        QFETCH(QString, text);
        qvtest::ServiceFixture f;
        const app::PasskeyTransferImport result = qvtest::await(f.service.importTransfer(text));
        // QTEST reads the column as the type of its first argument, so the cast to int has to
        // match the column's declared type.
        QTEST(int(result.outcome), "outcome");
        QCOMPARE(result.recordId, std::optional<QString>());
        QVERIFY(f.records().isEmpty());
    }

    void aLinkOfAnotherPhraseIsRefused()
    {
        qvtest::ServiceFixture stranger(qvtest::kOtherPhrase);
        const app::PasskeyRegistration reg = registered(stranger);
        const auto transfer = PasskeyTransfer::parse(PasskeyService::transferOf(reg.record).toUri());
        QVERIFY(transfer);

        qvtest::ServiceFixture mine;
        QVERIFY(!qvtest::await(mine.seed.transferMatchesSeed(*transfer)));
        // The same site and index with another credential id is no match either.
        PasskeyTransfer forged = *transfer;
        forged.credentialId = kCid;
        QVERIFY(!qvtest::await(mine.seed.transferMatchesSeed(forged)));
        QVERIFY(mine.records().isEmpty());
    }
};

// The moc include has to follow the class, because the code generated for a Q_OBJECT class in a
// .cpp file needs its full definition.
QV_TEST_CLASS(PasskeyTransferTest)
#include "passkey_transfer_test.moc"
