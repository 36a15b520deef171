/*
 * Tests how clipboard content is recognised and read, and how an already seen text is kept from
 * being offered again. The probe and reader tests fill the application's clipboard through
 * setClipboard(), call the function and compare its answer; a null clipboard stands for one that
 * cannot be read. Image reads write a file and answer through a QFuture, so those tests wait for
 * the future before checking the result or the folder. The two scan tests pass their strings
 * directly to app::ClipboardScan and leave the clipboard alone.
 */
#include "app/services/clipboard_media.h"
#include "app/services/clipboard_scan.h"

#include "tests/support/captured_log.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// One clipboard entry in a test's terms.
struct Entry
{
    QString format; // a MIME type, or "urls", or "text"
    QByteArray bytes;
    // Used when format is "urls"; the other formats take their content from bytes, which "text"
    // decodes as UTF-8.
    QList<QUrl> urls;
};

// Puts the entries into a single QMimeData, so one clipboard content can offer several formats at
// once, such as PNG beside JPEG.
std::unique_ptr<QMimeData> mimeOf(const QList<Entry>& entries)
{
    auto data = std::make_unique<QMimeData>();
    for (const Entry& e : entries) {
        if (e.format == u"urls") {
            data->setUrls(e.urls);
        } else if (e.format == u"text") {
            data->setText(QString::fromUtf8(e.bytes));
        } else {
            data->setData(e.format, e.bytes);
        }
    }
    return data;
}

void setClipboard(const QList<Entry>& entries)
{
    // QClipboard takes ownership of the data, so the unique_ptr must release it; otherwise it
    // would be deleted twice.
    QGuiApplication::clipboard()->setMimeData(mimeOf(entries).release());
}

app::ClipboardImageTarget targetIn(const qvtest::TempDir& dir, const base::Clock& clock)
{
    const QString folder = dir.path();
    // The folder path is copied into the lambda, but the clock is passed by address and must
    // outlive the reads that use this target.
    return {[folder]() { return folder; }, &clock};
}

} // namespace

using Entries = QList<Entry>;
using Probe = app::ClipboardProbe;

class ClipboardTest final : public QObject
{
    Q_OBJECT

private:
    qvtest::TempDir _dir;
    // This reading shows up digit for digit in the name of a pasted image file, so changing it
    // means changing the name expected in imageKindsAreTriedInOrder().
    qvtest::FakeClock _clock{1'700'000'000'123'456};

private slots:
    // Qt Test runs this after each test function and each data row, also after a failed one, so
    // content set by one case cannot reach the next.
    void cleanup() { QGuiApplication::clipboard()->clear(); }

    void probeSaysWhatIsThere_data()
    {
        const QUrl file = QUrl::fromLocalFile(_dir.write(QStringLiteral("a.txt"), "a"));
        const QUrl folder = QUrl::fromLocalFile(_dir.path());
        // Only a path is formed here; no file is written under it.
        const QUrl gone = QUrl::fromLocalFile(_dir.filePath(QStringLiteral("gone.txt")));
        const QUrl web(QStringLiteral("https://example.com/page"));

        QTest::addColumn<Entries>("entries");
        QTest::addColumn<Probe>("probe");
        // The four Probe values stand for an image, the number of file URLs, text and a link, in
        // that order.
        QTest::newRow("empty") << Entries{} << Probe{};
        QTest::newRow("png and jpeg") << Entries{{QStringLiteral("image/png"), "p", {}},
                                                 {QStringLiteral("image/jpeg"), "j", {}}}
                                      << Probe{true, 0, false, false};
        QTest::newRow("webp") << Entries{{QStringLiteral("image/webp"), "w", {}}} << Probe{true, 0, false, false};
        QTest::newRow("bmp is no kind") << Entries{{QStringLiteral("image/bmp"), "b", {}}} << Probe{};
        // Every file URI counts, also a folder or a deleted file; reading filters them.
        QTest::newRow("files and a link")
            << Entries{{QStringLiteral("urls"), {}, {file, folder, gone, web}}} << Probe{false, 3, false, true};
        // Blank text still counts as text for the probe, although readClipboardText() gives
        // nothing for it.
        QTest::newRow("blank text") << Entries{{QStringLiteral("text"), "  \n\t", {}}} << Probe{false, 0, true, false};
        QTest::newRow("text") << Entries{{QStringLiteral("text"), "hello world", {}}} << Probe{false, 0, true, false};
        // Blanks around a link are ignored when deciding whether the text is one. The next row
        // shows that a link inside other words does not count.
        QTest::newRow("text that is a link")
            << Entries{{QStringLiteral("text"), "  https://example.com/a?b=c\n", {}}} << Probe{false, 0, true, true};
        QTest::newRow("text holding a link")
            << Entries{{QStringLiteral("text"), "see https://example.com", {}}} << Probe{false, 0, true, false};
    }
    void probeSaysWhatIsThere()
    {
        QFETCH(Entries, entries);
        QFETCH(Probe, probe);
        setClipboard(entries);
        QCOMPARE(app::probeClipboard(), probe);
    }

    void unreadableClipboardGivesTheEmptyProbe()
    {
        qvtest::CapturedLog lines;
        // The probe logs the failure and returns its empty value, whereas the readers below throw
        // ClipboardError.
        QCOMPARE(app::probeClipboard(nullptr), Probe{});
        QCOMPARE(lines.lines(), QStringList{QStringLiteral("[clipboard_media] probe failed: clipboard unavailable")});
        QVERIFY_THROWS_EXCEPTION(app::ClipboardError, (void)app::readClipboardText(nullptr));
        QVERIFY_THROWS_EXCEPTION(app::ClipboardError, (void)app::readClipboardFilePaths(nullptr));
        QFuture<std::optional<app::ClipboardImage>> image = app::readClipboardImage(targetIn(_dir, _clock), nullptr);
        // The failure arrives in a future that is already finished, and waiting on it rethrows the
        // error.
        QVERIFY(image.isFinished());
        QVERIFY_THROWS_EXCEPTION(app::ClipboardError, image.waitForFinished());
    }

    void textIsGivenUnchangedUnlessBlank()
    {
        setClipboard({{QStringLiteral("text"), "  two words \n", {}}});
        QCOMPARE(app::readClipboardText(), std::optional<QString>(QStringLiteral("  two words \n")));
        setClipboard({{QStringLiteral("text"), " \u00a0\t", {}}}); // a no-break space only
        QCOMPARE(app::readClipboardText(), std::optional<QString>());
        // QMimeData can offer a URL list as text, so this checks that a copied link without real
        // text is not returned as one.
        setClipboard({{QStringLiteral("urls"), {}, {QUrl(QStringLiteral("https://example.com"))}}});
        QCOMPARE(app::readClipboardText(), std::optional<QString>());
    }

    void filePathsAreExistingFilesOnly()
    {
        const QString a = _dir.write(QStringLiteral("paths/a.bin"), "a");
        const QString b = _dir.write(QStringLiteral("paths/b c.bin"), "b");
        const QString deleted = _dir.write(QStringLiteral("paths/deleted.bin"), "d");
        QVERIFY(QFile::remove(deleted));
        setClipboard({{QStringLiteral("urls"),
                       {},
                       {QUrl::fromLocalFile(b), QUrl::fromLocalFile(_dir.filePath(QStringLiteral("paths"))),
                        QUrl::fromLocalFile(deleted), QUrl(QStringLiteral("https://example.com/a.bin")),
                        QUrl::fromLocalFile(a)}}});
        // The clipboard's order is kept, so b comes before a. The folder, the deleted file and the
        // web link drop out.
        QCOMPARE(app::readClipboardFilePaths(), (QStringList{b, a}));
    }

    void imageKindsAreTriedInOrder_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("bytes");
        // JPEG is put in first, so getting PNG shows that the order of kinds decides and not the
        // order of the entries.
        QTest::newRow("png before jpeg") << Entries{{QStringLiteral("image/jpeg"), "JPEG", {}},
                                                    {QStringLiteral("image/png"), "PNG", {}}}
                                         << QStringLiteral("image/png") << QStringLiteral(".png") << QByteArray("PNG");
        // A format that is present but has no bytes does not end the search; the GIF behind it is
        // taken.
        QTest::newRow("empty png passed over")
            << Entries{{QStringLiteral("image/png"), {}, {}}, {QStringLiteral("image/gif"), "GIF89a", {}}}
            << QStringLiteral("image/gif") << QStringLiteral(".gif") << QByteArray("GIF89a");
        QTest::newRow("tiff last") << Entries{{QStringLiteral("image/tiff"), "II*", {}}} << QStringLiteral("image/tiff")
                                   << QStringLiteral(".tiff") << QByteArray("II*");
    }
    void imageKindsAreTriedInOrder()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, mime);
        QFETCH(QString, extension);
        QFETCH(QByteArray, bytes);
        setClipboard(entries);
        QFuture<std::optional<app::ClipboardImage>> f = app::readClipboardImage(targetIn(_dir, _clock));
        QVERIFY(qvtest::waitFor(f).isFinished());
        const std::optional<app::ClipboardImage> image = f.result();
        QVERIFY(image.has_value());
        QCOMPARE(image->mime, mime);
        // For the first row this gives qv-paste-1700000000123456.png.
        QCOMPARE(image->file, _dir.filePath(QStringLiteral("qv-paste-1700000000123456") + extension));
        QFile file(image->file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // The rows share the folder and the clock reading, so the names differ by extension alone.
        // QFile::remove() closes the file before deleting it.
        QVERIFY(file.remove());
    }

    void noImageBytesGiveNothing()
    {
        // The PNG format is offered without bytes and the text is no image, so the result is an
        // empty optional and not an error.
        setClipboard({{QStringLiteral("image/png"), {}, {}}, {QStringLiteral("text"), "x", {}}});
        QFuture<std::optional<app::ClipboardImage>> f = app::readClipboardImage(targetIn(_dir, _clock));
        QVERIFY(qvtest::waitFor(f).isFinished());
        QCOMPARE(f.result(), std::optional<app::ClipboardImage>());
    }

    void unwritableFolderFailsAndLeavesNothing()
    {
        // A folder of its own lets the listing at the end be exact, as _dir also holds files from
        // other tests.
        const qvtest::TempDir dir;
        // A plain file stands where the folder should be, so writing fails whatever permissions
        // the user running the tests has.
        const QString notAFolder = dir.write(QStringLiteral("plain-file"), "x");
        setClipboard({{QStringLiteral("image/png"), "PNG", {}}});
        app::ClipboardImageTarget target{[notAFolder]() { return notAFolder; }, &_clock};
        QFuture<std::optional<app::ClipboardImage>> f = app::readClipboardImage(target);
        QVERIFY(qvtest::waitFor(f).isFinished());
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, f.waitForFinished());
        QCOMPARE(dir.listFiles(), QStringList{QStringLiteral("plain-file")});
    }

    void scanLetsEachTextThroughOnce()
    {
        app::ClipboardScan scan;
        QVERIFY(scan.hasNewContent());
        const QString armor =
            QStringLiteral("-----BEGIN SECRET MESSAGE V1-----\nAAAA\n-----END SECRET MESSAGE V1-----");
        // Letting a text through also remembers it without its surrounding blanks, which is what
        // the next call is compared with.
        QVERIFY(scan.shouldProcess(QStringLiteral("  \n") + armor + QStringLiteral("\n")));
        // The same text with other blanks around it (wide ones too) is not offered again.
        QVERIFY(!scan.shouldProcess(QStringLiteral("\u00A0") + armor + QStringLiteral("\t\uFEFF")));
        QVERIFY(scan.shouldProcess(QStringLiteral("something else")));
        QVERIFY(scan.shouldProcess(armor)); // a text seen before the last one counts as new again
    }

    void ownCopiesAreNotOfferedBack()
    {
        app::ClipboardScan scan;
        const QString copied =
            QStringLiteral("-----BEGIN SECRET MESSAGE V1-----\nBBBB\n-----END SECRET MESSAGE V1-----");
        // markSeen() returns the trimmed text and remembers it as if it had been processed, so the
        // later shouldProcess() refuses it.
        QCOMPARE(scan.markSeen(QStringLiteral(" ") + copied + QStringLiteral("\r\n")), copied);
        QCOMPARE(scan.lastSeen(), std::optional<QString>(copied));
        QVERIFY(!scan.shouldProcess(copied));
    }
};

QV_TEST_CLASS(ClipboardTest)
#include "clipboard_media_test.moc"
