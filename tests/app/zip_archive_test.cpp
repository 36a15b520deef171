/*
 * Checks packing a folder into a zip and extracting chosen entries from one. Python's zipfile
 * serves as an independent partner that lists what was packed and builds malformed input.
 * Extraction takes pairs of entry name and target path, plus an optional progress callback and
 * options whose hooks simulate free space and write errors. Two outcomes are kept apart: a fault
 * met at one entry leaves the targets before it in place, while a zip refused up front writes
 * nothing. Failures are compared as text, so the wording of the messages is fixed here too.
 */
#include "app/services/zip_directory.h"
#include "app/services/zip_extract.h"
#include "tests/app/archive_test_support.h"
#include "tests/support/failing_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <QProcess>
#include <QTest>

using qvtest::await;
using qvtest::typedFailureOf;

namespace {

using Reports = QList<QPair<std::int64_t, std::int64_t>>;

QString zipFixture(const QString& name)
{
    return qvtest::dataPath(QStringLiteral("app/zip/") + name);
}

// The entries of a zip as the independent Python reader sees them:
// "name method mode mtime" per line.
QStringList pythonListing(const QString& zipPath)
{
    QProcess python;
    // Method 0 is stored and 8 is deflated. The mode sits in the upper 16 bits of the external
    // attributes. Zip times carry no zone and timegm reads them as UTC, so the listing does not
    // depend on the machine's time zone.
    python.start(qvtest::systemPython(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile, time, calendar\n"
                                 "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                 "    print(i.filename, i.compress_type, oct((i.external_attr >> 16) & 0o777),"
                                 " calendar.timegm(i.date_time))\n"),
                  zipPath});
    python.waitForFinished(30000);
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Writes a hostile zip through Python's zipfile: "ok.txt" (2 bytes), then, by
// `shape`, a link "link.txt", two honest 100,000-byte entries "a.bin" and
// "b.bin", a deflated "big.bin" of 4 MiB declaring 1,000 bytes, or entries
// "f0"... one past the most a zip may hold.
bool writeHostileZip(const QString& zipPath, const QString& shape)
{
    QProcess python;
    // The link counts as one through its Unix mode 0o120777, and create_system 3 marks that mode
    // as Unix. For the false size, the script skips the headers of ok.txt, finds those of big.bin
    // and writes 1,000 over the uncompressed size in the local header (offset 22) and the central
    // directory (offset 24), so the two agree with each other but not with the data. For many
    // entries, ok.txt plus the allowed maximum makes one too many.
    python.start(qvtest::systemPython(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import struct, sys, zipfile\n"
                                 "path, shape, most = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
                                 "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.writestr('ok.txt', b'ok')\n"
                                 "    if shape == 'link':\n"
                                 "        info = zipfile.ZipInfo('link.txt')\n"
                                 "        info.create_system = 3\n"
                                 "        info.external_attr = 0o120777 << 16\n"
                                 "        z.writestr(info, '/etc/passwd')\n"
                                 "    elif shape == 'large':\n"
                                 "        z.writestr('a.bin', bytes(100000))\n"
                                 "        z.writestr('b.bin', bytes(100000))\n"
                                 "    elif shape == 'lying':\n"
                                 "        z.writestr('big.bin', bytes(4 << 20))\n"
                                 "    elif shape == 'many':\n"
                                 "        for i in range(most):\n"
                                 "            z.writestr('f%d' % i, b'', zipfile.ZIP_STORED)\n"
                                 "if shape == 'lying':\n"
                                 "    data = bytearray(open(path, 'rb').read())\n"
                                 "    local = data.index(b'PK\\x03\\x04', 1)\n"
                                 "    central = data.index(b'PK\\x01\\x02', data.index(b'PK\\x01\\x02') + 4)\n"
                                 "    struct.pack_into('<I', data, local + 22, 1000)\n"
                                 "    struct.pack_into('<I', data, central + 24, 1000)\n"
                                 "    open(path, 'wb').write(bytes(data))\n"),
                  zipPath, shape, QString::number(app::kMaxZipEntries)});
    // 65,536 entries take a while on a loaded machine.
    return python.waitForFinished(300000) && python.exitCode() == 0;
}

} // namespace

class ZipArchiveTest final : public QObject
{
    Q_OBJECT

private slots:
    void packsAFolderAsTheStandardReaderSeesIt()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("src/a/b.QVF"), QByteArray(300, 'q'));
        // A file inside a hidden folder has to be packed as well.
        dir.write(QStringLiteral("src/.storage/records.qv1e"), QByteArray("armor"));
        dir.write(QStringLiteral("src/top.txt"), QByteArray(2000, 't'));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("src/top.txt")), dir.filePath(QStringLiteral("src/link.txt"))));
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        QFile top(dir.filePath(QStringLiteral("src/top.txt")));
        QVERIFY(top.open(QIODevice::ReadWrite));
        // Qt sets the time through an open file, and this has to happen before packing, because
        // the zip records it.
        QVERIFY(top.setFileTime(when, QFileDevice::FileModificationTime));
        top.close();

        const QString zip = dir.filePath(QStringLiteral("out.zip"));
        await(app::zipDirectory(dir.filePath(QStringLiteral("src")), zip));

        const QStringList listing = pythonListing(zip);
        QCOMPARE(listing.size(), 3); // the link is not followed
        // The .QVF file is stored while the other two are deflated. The space at the end of the
        // filter closes the mode field and leaves the time open, since only top.txt was given a
        // fixed one.
        QCOMPARE(listing.filter(u"a/b.QVF 0 0o644 ").size(), 1);
        QCOMPARE(listing.filter(u".storage/records.qv1e 8 0o644 ").size(), 1);
        // DOS times have two-second steps; an even second survives exactly.
        QVERIFY(listing.contains(QStringLiteral("top.txt 8 0o644 1700000000")));

        // And it reads back through our own extractor.
        const QString target = dir.filePath(QStringLiteral("b.qvf"));
        // Each pair maps a name inside the zip to a freely chosen path, so the entry lands here
        // without its folder and under another name.
        await(app::extractZipEntries(zip, {{QStringLiteral("a/b.QVF"), target}}));
        QCOMPARE(dir.read(QStringLiteral("b.qvf")), QByteArray(300, 'q'));
    }

    void packsAnEmptyFolderAsAValidZip()
    {
        qvtest::TempDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
        const QString zip = dir.filePath(QStringLiteral("empty.zip"));
        // A folder without files still gives a file that the reader opens, with no entries in it.
        app::zipDirectorySync(dir.filePath(QStringLiteral("empty")), zip);
        QVERIFY(pythonListing(zip).isEmpty());
        QVERIFY(QFile::exists(zip));
        app::ZipReader reader(zip);
        QVERIFY(reader.entries().isEmpty());
    }

    void packingAMissingFolderFailsWithoutAZip()
    {
        qvtest::TempDir dir;
        const QString zip = dir.filePath(QStringLiteral("x.zip"));
        // The error alone is not enough: no started zip may remain at the path either.
        QVERIFY(typedFailureOf(app::zipDirectory(dir.filePath(QStringLiteral("nope")), zip))
                    .startsWith(u"FileSystemError: zip failed: "));
        QVERIFY(!QFile::exists(zip));
    }

    void extractsWithProgress()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("src/one.qvf"), QByteArray());
        dir.write(QStringLiteral("src/two.txt"), QByteArray(3 << 20, 'z')); // more than one buffer
        const QString zip = dir.filePath(QStringLiteral("in.zip"));
        app::zipDirectorySync(dir.filePath(QStringLiteral("src")), zip);

        Reports reports;
        await(app::extractZipEntries(zip,
                                     {{QStringLiteral("one.qvf"), dir.filePath(QStringLiteral("1"))},
                                      {QStringLiteral("two.txt"), dir.filePath(QStringLiteral("2"))}},
                                     [&](std::int64_t d, std::int64_t t) { reports.append({d, t}); }));
        // Progress counts entries and not bytes: zero of two before the first, then one step after
        // each, although two.txt holds 3 MiB.
        QCOMPARE(reports, (Reports{{0, 2}, {1, 2}, {2, 2}}));
        // An empty entry still has to create its file.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("1"))));
        QCOMPARE(dir.read(QStringLiteral("1")).size(), 0);
        QCOMPARE(dir.read(QStringLiteral("2")), QByteArray(3 << 20, 'z'));

        reports.clear();
        await(app::extractZipEntries(zip, {}, [&](std::int64_t d, std::int64_t t) { reports.append({d, t}); }));
        // With nothing to extract there is still one report, 0 of 0.
        QCOMPARE(reports, (Reports{{0, 0}}));
    }

    void failuresLeaveNoPartialTarget_data()
    {
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unsupported method") << zipFixture(QStringLiteral("bzip2.zip")) << QStringLiteral("a.txt")
                                            << QStringLiteral("unsupported zip compression 12");
        QTest::newRow("damaged data") << zipFixture(QStringLiteral("damaged.zip")) << QStringLiteral("bad.txt")
                                      << QStringLiteral("truncated zip entry bad.txt");
        QTest::newRow("missing") << zipFixture(QStringLiteral("damaged.zip")) << QStringLiteral("nope.txt")
                                 << QStringLiteral("missing zip entry nope.txt");
        // A name that occurs twice is refused instead of one of the two being picked.
        QTest::newRow("duplicate name") << zipFixture(QStringLiteral("unsafe_names.zip"))
                                        << QStringLiteral("twice.txt") << QStringLiteral("duplicate zip entry twice.txt");
        // The caller chooses the target path, yet an entry whose own name could lead outside a
        // folder is refused all the same.
        QTest::newRow("parent part") << zipFixture(QStringLiteral("unsafe_names.zip"))
                                     << QStringLiteral("../evil.qvf") << QStringLiteral("unsafe zip entry name");
        QTest::newRow("absolute") << zipFixture(QStringLiteral("unsafe_names.zip")) << QStringLiteral("/abs.qvf")
                                  << QStringLiteral("unsafe zip entry name");
        QTest::newRow("backslash") << zipFixture(QStringLiteral("unsafe_names.zip")) << QStringLiteral("a\\b.qvf")
                                   << QStringLiteral("unsafe zip entry name");
        QTest::newRow("inner parent") << zipFixture(QStringLiteral("unsafe_names.zip"))
                                      << QStringLiteral("ok/../../x.qvf") << QStringLiteral("unsafe zip entry name");
        QTest::newRow("drive") << zipFixture(QStringLiteral("unsafe_names.zip")) << QStringLiteral("C:/win.qvf")
                               << QStringLiteral("unsafe zip entry name");
    }

    void failuresLeaveNoPartialTarget()
    {
        QFETCH(QString, zip);
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        qvtest::TempDir dir;
        const QString first = dir.filePath(QStringLiteral("first"));
        const QString target = dir.filePath(QStringLiteral("target"));
        dir.write(QStringLiteral("src/first.txt"), QByteArray("first"));
        // A working entry of the same zip goes first when the zip has one.
        const QString firstEntry = zip.endsWith(u"damaged.zip") ? QStringLiteral("good.txt") : QStringLiteral("ok.txt");
        // For bzip2.zip the unsupported entry is asked for alone, so there is no earlier target to
        // look for afterwards.
        const bool hasFirst = !zip.endsWith(u"bzip2.zip");
        QList<app::ZipExtraction> pairs;
        if (hasFirst) {
            pairs.append({firstEntry, first});
        }
        pairs.append({entry, target});
        const QString failure = typedFailureOf(app::extractZipEntries(zip, pairs));
        QCOMPARE(failure, QStringLiteral("FileSystemError: zip extract failed: ") + reason + QStringLiteral(" (")
                              + zip + QStringLiteral(")"));
        QVERIFY(!QFile::exists(target));
        // Entries are written in the order asked for, so the one finished before the fault stays
        // and only the failing target is missing.
        QCOMPARE(QFile::exists(first), hasFirst);
        // The filter matches any file name containing this word, so a leftover named after the
        // target would be found.
        QCOMPARE(dir.listFiles().filter(u"target").size(), 0); // no temporary file left either
    }

    // A zip refused as a whole fails before anything is written, also the
    // entries that come before the one at fault.
    void hostileZipsWriteNothing_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a link") << QStringLiteral("link") << QStringLiteral("link.txt")
                                << QStringLiteral("zip entry is no file link.txt");
        QTest::newRow("more than the free space") << QStringLiteral("large") << QStringLiteral("b.bin")
                                                  << QStringLiteral("not enough disk space for zip entry b.bin");
        // The entry f1 is an ordinary empty one; the number of entries alone makes the zip
        // refused.
        QTest::newRow("too many entries")
            << QStringLiteral("many") << QStringLiteral("f1") << QStringLiteral("too many zip entries");
    }
    void hostileZipsWriteNothing()
    {
        QFETCH(QString, shape);
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        qvtest::TempDir dir;
        const QString zip = dir.filePath(QStringLiteral("in.zip"));
        QVERIFY(writeHostileZip(zip, shape));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
        // ok.txt is asked for first. An extractor that checked each entry only on reaching it
        // would already have written this file.
        QList<app::ZipExtraction> pairs{{QStringLiteral("ok.txt"), dir.filePath(QStringLiteral("out/ok.txt"))}};
        if (shape == u"large") {
            pairs.append({QStringLiteral("a.bin"), dir.filePath(QStringLiteral("out/a.bin"))});
        }
        pairs.append({entry, dir.filePath(QStringLiteral("out/target"))});
        // Room for each entry alone, not for all of them.
        app::ZipExtractOptions options;
        // With 150,000 bytes beyond the margin, ok.txt and a.bin fit with 100,002 bytes, and b.bin
        // raises the sum to 200,002. The failure therefore names b.bin, and the sum has to be
        // known before the first write.
        options.freeSpace = [](const QString&) {
            return std::optional<std::int64_t>(app::kZipFreeSpaceMargin + 150000);
        };

        const QString failure = typedFailureOf(app::extractZipEntries(zip, pairs, {}, options));
        QCOMPARE(failure, QStringLiteral("FileSystemError: zip extract failed: ") + reason + QStringLiteral(" (") +
                              zip + QStringLiteral(")"));
        // Hidden files are included, so a temporary file left behind would fail this check too.
        QVERIFY(
            QDir(dir.filePath(QStringLiteral("out"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // An entry that inflates past its declared size stops there: no more than
    // that size reaches the disk, and no target is left.
    void anEntryStopsAtItsDeclaredSize()
    {
        qvtest::TempDir dir;
        const QString zip = dir.filePath(QStringLiteral("in.zip"));
        QVERIFY(writeHostileZip(zip, QStringLiteral("lying")));
        const QString target = dir.filePath(QStringLiteral("out/big.bin"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
        app::ZipExtractOptions options;
        // A disk that holds the declared size and not one byte more.
        options.writeFault = [](const QString&) { return std::make_unique<qvtest::FailingDevice>(1000); };
        const QString failure =
            typedFailureOf(app::extractZipEntries(zip, {{QStringLiteral("big.bin"), target}}, {}, options));
        // The text tells the two limits apart. Writing more than 1,000 bytes would run into the
        // device's limit and report a write error, so this reason shows that the size check came
        // first.
        QCOMPARE(failure, QStringLiteral("FileSystemError: zip extract failed: truncated zip entry big.bin (") + zip +
                              QStringLiteral(")"));
        QVERIFY(
            QDir(dir.filePath(QStringLiteral("out"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void aFullDiskStopsCleanly()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("src/a.txt"), QByteArray(100, 'a'));
        dir.write(QStringLiteral("src/b.txt"), QByteArray(200000, 'b'));
        const QString zip = dir.filePath(QStringLiteral("in.zip"));
        app::zipDirectorySync(dir.filePath(QStringLiteral("src")), zip);
        const QByteArray zipBefore = dir.read(QStringLiteral("in.zip"));
        const QString bTarget = dir.filePath(QStringLiteral("out/b.txt"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
        dir.write(QStringLiteral("out/keep"), QByteArray("kept"));

        app::ZipExtractOptions options;
        // A null device means no fault for that path, so a.txt is written normally. b.txt gets a
        // device that holds 70,000 of its 200,000 bytes and so fails in the middle of the entry.
        // The hook is given the final target path, which makes the comparison work.
        options.writeFault = [bTarget](const QString& path) -> std::unique_ptr<QIODevice> {
            if (path != bTarget) {
                return nullptr;
            }
            return std::make_unique<qvtest::FailingDevice>(70000);
        };
        const QString failure = typedFailureOf(app::extractZipEntries(
            zip,
            {{QStringLiteral("a.txt"), dir.filePath(QStringLiteral("out/a.txt"))}, {QStringLiteral("b.txt"), bTarget}},
            {}, options));
        // The cause from the device has to reach the message, inside the usual prefix.
        QVERIFY2(failure.contains(u"No space left on device"), qPrintable(failure));
        QVERIFY(failure.startsWith(u"FileSystemError: zip extract failed: "));
        // The entry finished before the disk was full keeps its complete content.
        QCOMPARE(dir.read(QStringLiteral("out/a.txt")), QByteArray(100, 'a'));
        QVERIFY(!QFile::exists(bTarget));
        QCOMPARE(dir.read(QStringLiteral("out/keep")), QByteArray("kept"));
        QCOMPARE(dir.read(QStringLiteral("in.zip")), zipBefore);
        // Exactly a.txt and keep are left. Hidden files count here, so no part of b.txt may remain
        // under another name.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void aCutZipWritesNothing()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("src/a.txt"), QByteArray(5000, 'a'));
        const QString whole = dir.filePath(QStringLiteral("whole.zip"));
        app::zipDirectorySync(dir.filePath(QStringLiteral("src")), whole);
        // A zip ends with a record of at least 22 bytes, preceded here by a directory entry of at
        // least 51 for a.txt. Cutting 40 bytes removes the record and damages that entry, while
        // the packed data stays whole. Without the directory the reader refuses the file, so the
        // intact data is not used.
        const QString cut = dir.write(QStringLiteral("cut.zip"), dir.read(QStringLiteral("whole.zip")).chopped(40));
        const QString target = dir.filePath(QStringLiteral("a.txt"));
        const QString failure = typedFailureOf(app::extractZipEntries(cut, {{QStringLiteral("a.txt"), target}}));
        QVERIFY2(failure.startsWith(u"FileSystemError: zip extract failed: Not a readable zip"), qPrintable(failure));
        QVERIFY(!QFile::exists(target));
    }

    void aThrowingProgressCancels()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("src/a.txt"), QByteArray("a"));
        dir.write(QStringLiteral("src/b.txt"), QByteArray("b"));
        const QString zip = dir.filePath(QStringLiteral("in.zip"));
        app::zipDirectorySync(dir.filePath(QStringLiteral("src")), zip);
        const QString failure =
            typedFailureOf(app::extractZipEntries(zip,
                                                  {{QStringLiteral("a.txt"), dir.filePath(QStringLiteral("a"))},
                                                   {QStringLiteral("b.txt"), dir.filePath(QStringLiteral("b"))}},
                                                  [](std::int64_t done, std::int64_t) {
                                                      // This report comes after the first entry, so the
                                                      // exception is thrown between a.txt and b.txt.
                                                      if (done == 1) {
                                                          throw base::CancelledError(QStringLiteral("stop"));
                                                      }
                                                  }));
        // The callback's exception comes through with its own text and without the extract prefix,
        // so a caller can tell a cancel from a zip that failed.
        QCOMPARE(failure, QStringLiteral("Error: stop"));
    }

    void readsSmallEntriesWithABound()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("src/big.txt"), QByteArray(5000, 'x'));
        const QString zip = dir.filePath(QStringLiteral("in.zip"));
        app::zipDirectorySync(dir.filePath(QStringLiteral("src")), zip);
        app::ZipReader reader(zip);
        QCOMPARE(reader.entries().size(), 1);
        // The bound is inclusive: 5000 bytes pass with a bound of 5000, while 4999 throws instead
        // of returning shortened data.
        QCOMPARE(reader.read(reader.entries()[0], 5000), QByteArray(5000, 'x'));
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)reader.read(reader.entries()[0], 4999));
        // For a file that is no zip, here a Python script, the constructor already throws, before
        // an entry is asked for.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, app::ZipReader(zipFixture(QStringLiteral("make_fixtures.py"))));
    }

    void safeEntryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("meta.qv1e") << true;
        QTest::newRow("nested") << QStringLiteral(".storage/files/a.qvf") << true;
        // Two dots are refused only as a whole part of the path, not within a name.
        QTest::newRow("dots inside a name") << QStringLiteral("a..b") << true;
        // This path would stay inside its folder once resolved, yet it is refused: a parent part
        // is forbidden wherever it stands.
        QTest::newRow("parent") << QStringLiteral("a/../b") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        // On Windows a letter with a colon selects a drive even without a slash after it.
        QTest::newRow("drive") << QStringLiteral("c:x") << false;
        QTest::newRow("empty part") << QStringLiteral("a//b") << false;
        QTest::newRow("control") << QStringLiteral("a\nb") << false;
        // The nul is appended as a character, so it is part of the name that gets checked.
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0)) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void safeEntryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(app::isSafeZipEntryName(name), safe);
    }
};

QV_TEST_CLASS(ZipArchiveTest)
#include "zip_archive_test.moc"
