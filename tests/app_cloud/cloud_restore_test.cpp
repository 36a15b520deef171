/*
 * Tests the download of the cloud copy as a zip, which draws on two storage ids of one seed
 * phrase: the sealed copy and the legacy one. The cases are no copy at all, both ids refused, and
 * both present with overlapping files. Each test function talks to a fresh local storage service
 * through one or two installations. The service's request log shows which files were fetched.
 */
#include "app/services/cloud_restore.h"

#include "tests/app_cloud/cloud_fixture.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using app::CloudCopyKind;
using qvtest::await;
using qvtest::Installation;
using qvtest::s;

class CloudRestoreTest final : public QObject
{
    Q_OBJECT

    qvtest::ServiceTests _tests;
    // Refers to the pointer inside _tests, so it has to be declared after it. It follows the
    // pointer itself, and so sees each new service that init() makes.
    std::unique_ptr<qvtest::StorageService>& _service = _tests.service;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class.
        if (!qvtest::ServiceTests::peerAvailable()) {
            QSKIP("python3-cryptography is not installed");
        }
    }

    void init() { QVERIFY(_tests.start()); }

    void cleanup() { _tests.service.reset(); }

    void neitherCopyIsEmpty()
    {
        Installation b(_service->baseUrl());
        // Nothing under either id is a normal outcome: an empty optional, no exception, and no
        // working folder left behind.
        const auto zip = await(app::downloadCloudCopyAsZip(*b.sync, [](qsizetype, qsizetype) {}));
        QVERIFY(!zip.has_value());
        QCOMPARE(b.workingFolders(), QStringList());
    }

    void bothIdsRefusedFails()
    {
        Installation b(_service->baseUrl());
        base::Json faults = base::Json::object();
        // Both ids have to be refused here, so that neither copy can supply files; the download
        // then has to throw instead of reporting that there is no copy.
        faults["idsLimit"] = base::Json::array(
            {b.storageId(CloudCopyKind::sealed).toStdString(), b.storageId(CloudCopyKind::legacy).toStdString()});
        _service->setFaults(faults);
        auto download = app::downloadCloudCopyAsZip(*b.sync, [](qsizetype, qsizetype) {});
        QVERIFY_THROWS_EXCEPTION(jessamor::CloudStoreException, await(download));
        QVERIFY(jessamor::isIdsLimit(std::make_exception_ptr(jessamor::CloudStoreException(403, s("ids-limit"), {}))));
        QCOMPARE(b.workingFolders(), QStringList());
    }

    void sealedFilesWinOverLegacyOnes()
    {
        Installation a(_service->baseUrl());
        a.b.haveMessage();
        QVERIFY(!a.syncNow().error);
        // A legacy copy holds an older ledger and a file the sealed copy lacks.
        const QString legacyId = a.storageId(CloudCopyKind::legacy);
        const QString ledger = a.b.bob.address() + s("/messages.ndjson");
        _service->replace(legacyId, ledger, "old ledger");
        _service->replace(legacyId, s("extra.txt"), "extra");
        const qsizetype sealedCount = _service->objects()[a.storageId(CloudCopyKind::sealed)].size();

        Installation b(_service->baseUrl());
        QList<std::pair<qsizetype, qsizetype>> reports;
        const auto zip = await(app::downloadCloudCopyAsZip(
            *b.sync, [&reports](qsizetype done, qsizetype total) { reports.append({done, total}); }));
        QVERIFY(zip.has_value());
        // The first total counts both legacy files, the last only one, as the sealed ledger
        // replaces the legacy one. With 3 sealed objects the reports would start at 0 of 5 and end
        // at 4 of 4.
        QCOMPARE(reports.first(), std::make_pair(qsizetype(0), sealedCount + 2));
        QCOMPARE(reports.last(), std::make_pair(sealedCount + 1, sealedCount + 1));
        const QStringList log = [this]() {
            QStringList out;
            for (const auto& e : _service->log()) {
                out << QString::fromStdString(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
            }
            return out;
        }();
        QVERIFY(log.contains(s("GET /v1/o/extra.txt")));
        // The legacy ledger would be requested by its plain path, so no such name in the log means
        // it was skipped, not downloaded and then dropped.
        QVERIFY(!log.join(u'\n').contains(s("messages.ndjson")));
        QVERIFY(QFile::exists(*zip));
        QVERIFY(QFileInfo(*zip).absolutePath().contains(u"qv_cloud_restore_"));
        // After a success the folder with the zip stays for the caller, so the test removes it
        // itself.
        QDir(QFileInfo(*zip).absolutePath()).removeRecursively();
    }
};

QV_TEST_CLASS(CloudRestoreTest)
#include "cloud_restore_test.moc"
