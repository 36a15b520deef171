/*
 * Follows a scan from choosing a picture to its result. scanQrFromImage takes a function that
 * picks a path and one that decodes it, so the tests pass in lambdas and need no dialog; the
 * outcome is a status with an optional text. The remaining tests cover the file type group and the
 * real dialog, which a timer cancels.
 */
#include "quenby/src/qr_encoder.h"
#include "quenby/src/qr_image_picker.h"
#include "tests/support/await_future.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using quenby::QrImageScanStatus;

Q_DECLARE_METATYPE(quenby::QrImageScanStatus)

class QrImagePickerTest final : public QObject
{
    Q_OBJECT

private slots:
    void scanReportsWhatHappened_data()
    {
        QTest::addColumn<QString>("file"); // empty: the picker yields nothing
        QTest::addColumn<QrImageScanStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("decodes");
        // A null text means that no text is expected in the result. The count of 0 shows that the
        // decoder is not even called when nothing was picked.
        QTest::newRow("cancelled") << QString() << QrImageScanStatus::cancelled << QString() << 0;
        QTest::newRow("found, untrimmed") << u"code.png"_s << QrImageScanStatus::found << u" qv text \n"_s << 1;
        QTest::newRow("text file named png") << u"fake.png"_s << QrImageScanStatus::notFound << QString() << 1;
    }
    void scanReportsWhatHappened()
    {
        QFETCH(QString, file);
        QFETCH(QrImageScanStatus, status);
        QFETCH(QString, text);
        QFETCH(int, decodes);

        qvtest::TempDir dir;
        dir.write(u"fake.png"_s, "just some text\n"_ba);
        quenby::renderQrImage(quenby::encodeQr(u" qv text \n"_s.toUtf8()), 6).save(dir.filePath(u"code.png"_s));

        int decoded = 0;
        // Stands in for the dialog with a future that is already finished, holding either no path
        // or one inside the temporary folder.
        auto picker = [&]() {
            return QtFuture::makeReadyFuture(file.isEmpty() ? std::nullopt : std::optional(dir.filePath(file)));
        };
        auto decode = [&](const QString& path) {
            ++decoded;
            // Counts the calls but still does the real decoding; the empty log function drops any
            // log line.
            return quenby::decodeQrFromImageFile(path, [](const QString&) {});
        };
        const quenby::QrImageScanResult result = qvtest::await(quenby::scanQrFromImage(picker, decode));
        QCOMPARE(result.status, status);
        // The test is for null, not for empty, so a row could also expect an empty text.
        QCOMPARE(result.text, text.isNull() ? std::nullopt : std::optional(text));
        QCOMPARE(decoded, decodes);
    }

    void unreadableFileFailsTheScan()
    {
        auto picker = []() { return QtFuture::makeReadyFuture(std::optional(u"/nonexistent/qr.png"_s)); };
        // No decoder is passed, so the default one meets the missing file, and its error must
        // leave the scan as an exception instead of becoming a status.
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, qvtest::await(quenby::scanQrFromImage(picker)));
    }

    void filterGroupListsTheImageTypes()
    {
        const quenby::QrImageTypeGroup group = quenby::qrImageTypeGroup(u"Photos"_s);
        QCOMPARE(group.mimeTypes, QStringList{u"image/*"_s});
        QCOMPARE(group.uniformTypeIdentifiers, QStringList{u"public.image"_s});
        QCOMPARE(group.nameFilter(), u"Photos (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif *.bmp)"_s);
    }

    void cancellingTheDialogPicksNothing()
    {
        QWidget window;
        window.show();
        QStringList filters;
        // The timer has to be set before the dialog is opened, because the next statement waits
        // until the dialog closes. It fires once events are processed, finds the visible dialog,
        // notes its filters and rejects it as Cancel would.
        QTimer::singleShot(0, [&filters]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    filters = dialog->nameFilters();
                    dialog->reject();
                }
            }
        });
        QCOMPARE(qvtest::await(quenby::pickQrImageFile(&window, u"Images"_s)), std::nullopt);
        // This also proves that the timer found the dialog, since the list would otherwise still
        // be empty.
        QCOMPARE(filters, QStringList{quenby::qrImageTypeGroup(u"Images"_s).nameFilter()});
    }
};

QV_TEST_CLASS(QrImagePickerTest)
#include "qr_image_picker_test.moc"
