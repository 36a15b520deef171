/*
 * Checks that a cloud store opens on the storage id derived from the stored phrase, and that the
 * upload it signs is accepted. The expected ids come from a separate Python program given the same
 * seed, so an error in the C++ derivation cannot confirm itself. The upload goes to a fake storage
 * server, with a fake clock and timers. If that Python lacks the package it needs, the whole class
 * is skipped.
 */
#include "app/services/cloud_store.h"
#include "app/services/passkey_seed.h"

#include "base/encoding.h"
#include "base/json.h"
#include "hollin/src/bip39.h"
#include "tests/jessamor/fake_storage_server.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_time.h"
#include "tests/support/state_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QProcess>
#include <QTest>

using app::CloudCopyKind;
using app::ProfileSlot;

namespace {

const QByteArray kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The two storage ids of the phrase's seed, from the independent peer.
QStringList peerStorageIds()
{
    const base::SecretBytes seed = hollin::bip39::mnemonicToSeed(QString::fromUtf8(kPhrase).split(u' '));
    base::Json op = base::Json::object();
    op["op"] = "derive";
    op["seed"] = base::toHex(seed.view()).toStdString();
    op["names"] = base::Json::array();
    base::Json ops = base::Json::array();
    ops.push_back(op);
    QProcess process;
    process.start(qvtest::systemPython(),
                  {qvtest::dataPath(QStringLiteral("../peers/backup_peer.py")), QStringLiteral("run")});
    process.waitForStarted();
    process.write(base::dumpJson(ops));
    process.closeWriteChannel();
    // A peer that fails or takes over 60 seconds gives an empty list, which the caller's size
    // check turns into a test failure.
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        return {};
    }
    const base::Json answer = base::parseJson(process.readAllStandardOutput(), QStringLiteral("peer answer"))[0];
    return {base::stringOr(answer, "storageIdV1"), base::stringOr(answer, "storageIdV2")};
}

} // namespace

class CloudStoreOpenTest final : public QObject
{
    Q_OBJECT

    qvtest::FakeClock _clock;
    // Built from the clock, so it has to be declared after it.
    qvtest::FakeTimerService _timers{_clock};

private slots:
    // A skip in initTestCase() skips the whole class, including the test that does not use the
    // peer.
    void initTestCase()
    {
        if (QProcess::execute(qvtest::systemPython(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) !=
            0) {
            QSKIP("the system Python lacks the cryptography package");
        }
    }

    // Each kind opens on its own storage id, and an upload without a digest is
    // signed over the file's own digest.
    void kindsOpenOnTheirStorageIds()
    {
        qvtest::StateFixture f;
        f.writeSecure(ProfileSlot::main, QStringLiteral("mnemonic"), kPhrase);
        app::PasskeySeed seed(*f.store, f.scope);
        const app::CloudStoreServices services{seed, _clock, _timers};
        qvtest::FakeStorageServer server;
        qvtest::TempDir dir;

        const QStringList expected = peerStorageIds();
        QCOMPARE(expected.size(), 2);
        // The slash added here must not survive: baseUrl() is compared below with the address
        // without it.
        const auto legacy =
            qvtest::await(app::openCloudStore(services, server.baseUrl() + u'/', CloudCopyKind::legacy));
        const auto sealed = qvtest::await(app::openCloudStore(services, server.baseUrl(), CloudCopyKind::sealed));
        QCOMPARE(legacy->keys().storageId(), expected[0]);
        QCOMPARE(sealed->keys().storageId(), expected[1]);
        QCOMPARE(qvtest::await(app::currentStorageKeys(seed, CloudCopyKind::sealed)).storageId(), expected[1]);
        QCOMPARE(legacy->baseUrl(), server.baseUrl());

        const QByteArray body(200'000, 'q');
        const QString etag = qvtest::await(legacy->put(QStringLiteral("f"), dir.write(QStringLiteral("f"), body)));
        QCOMPARE(etag, qvtest::FakeStorageServer::etagOf(body));
        // The peer checks the recorded requests against the store's keys and lists those it
        // rejects, so an empty list means the signatures held.
        QCOMPARE(qvtest::rejectedByStoragePeer(server.requests(), legacy->keys()), QStringList());
        legacy->close();
        sealed->close();
    }

    // No phrase is written to this fixture, so deriving the keys fails. The caller must get the
    // seed's own failure text, not a general one about opening.
    void theSeedsFailurePassesThrough()
    {
        qvtest::StateFixture f;
        app::PasskeySeed seed(*f.store, f.scope);
        const app::CloudStoreServices services{seed, _clock, _timers};
        QCOMPARE(qvtest::failureOf(
                     app::openCloudStore(services, QStringLiteral("https://example.org"), CloudCopyKind::sealed)),
                 QStringLiteral("Mnemonic is not stored"));
    }
};

QV_TEST_CLASS(CloudStoreOpenTest)
#include "cloud_store_open_test.moc"
