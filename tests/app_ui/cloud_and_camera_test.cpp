/*
 * Checks how cloud placeholders are recognised and fetched, how captures are named, and how
 * picking from the camera ends. The fetch tests script a reader that throws chosen error codes,
 * then compare attempts, log lines and the final error. The camera tests open the real picker in a
 * test window over a fake device, press its shutter or pop the page, and wait for the returned
 * future. An empty result there stands for both a cancelled and a failed capture; only the failed
 * one also shows a text and logs a line.
 */
#include "app/ui/chat/camera_capture.h"
#include "app/ui/chat/cloud_files.h"

#include "app/generated/app_localizations.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/files/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// A camera that is ready at once and writes a small picture when asked; or one
// that fails with the code it was given.
class FakeCaptureDevice final : public app::CaptureDevice
{
public:
    // An empty code means a working camera, so this class cannot play a missing one; the test for
    // that uses a factory that returns null.
    explicit FakeCaptureDevice(QString failure = {}) : _failure(std::move(failure)) {}

    void start(app::VideoFrameView*) override
    {
        // The zero timer puts the answer off until the event loop runs, so start() has returned
        // before ready or failed is emitted. With this as context the answer is dropped if the
        // device is destroyed first.
        QTimer::singleShot(0, this, [this]() {
            if (_failure.isEmpty()) {
                emit ready();
            } else {
                emit failed(_failure, u"refused"_s);
            }
        });
    }
    void takePhoto(const QString& file) override { write(file); }
    // Only the path is kept here; the file appears when stopRecording() writes it.
    void startRecording(const QString& file) override { _recording = file; }
    void stopRecording() override { write(_recording); }

private:
    void write(const QString& file)
    {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write("picture");
        }
        // Closed before the signal, so a listener that opens or moves the file finds all its bytes
        // on disk.
        out.close();
        emit captured(file);
    }

    QString _failure;
    QString _recording;
};

app::CaptureDeviceFactory fakeCamera(QString failure = {})
{
    // The code is captured by value, so the factory can outlive this call and gives a new device
    // each time it is run.
    return [failure]() { return std::make_unique<FakeCaptureDevice>(failure); };
}

app::FileReadError readError(int code)
{
    return app::FileReadError(u"read failed"_s, code);
}

// Gives null until the shutter is both visible and enabled, which lets the tests use it as the
// condition they wait for before clicking.
mosswick::KitButton* shutterOf(const QWidget* root)
{
    auto* button = root->findChild<mosswick::KitButton*>(u"cameraShutter"_s);
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

} // namespace

class CloudAndCameraTest final : public QObject
{
    Q_OBJECT

private slots:
    void placeholdersAreToldByTheirAttributes_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<bool>("placeholder");
        // The same bits as the offline row, but passed on as nullopt: attributes that could not be
        // read never make a placeholder.
        QTest::newRow("unreadable") << false << quint32(0x1000) << false;
        QTest::newRow("invalid") << true << app::kInvalidFileAttributes << false;
        QTest::newRow("archive") << true << quint32(0x20) << false;
        QTest::newRow("offline") << true << quint32(0x1000) << true;
        // The recall flag is mixed with the archive bit, so the check has to test single bits and
        // not compare the whole value.
        QTest::newRow("recall on open") << true << quint32(0x40000 | 0x20) << true;
        QTest::newRow("recall on data access") << true << quint32(0x400000) << true;
    }
    void placeholdersAreToldByTheirAttributes()
    {
        QFETCH(bool, readable);
        QFETCH(quint32, attributes);
        QFETCH(bool, placeholder);
        QCOMPARE(app::isCloudPlaceholderAttributes(readable ? std::optional(attributes) : std::nullopt), placeholder);
    }

    void thisDesktopHasNoPlaceholders()
    {
        qvtest::TempDir dir;
        const QString file = dir.filePath(u"a.txt"_s);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();
        QVERIFY(!app::isDatalessCloudFile(file));
        // A path with no file behind it must give false as well, not an error.
        QVERIFY(!app::isDatalessCloudFile(dir.filePath(u"missing.txt"_s)));
    }

    // Error 60 is retried at once, 3 attempts in all; any other error is passed on.
    void theFetchRetriesOnlyATimedOutRead_data()
    {
        QTest::addColumn<QList<int>>("failures"); // the codes of the first attempts
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("retryLines");
        QTest::addColumn<bool>("fetched");
        // Calls 0 and 1 throw 60 and call 2 returns: three attempts and two retry lines. In the
        // next row call 2 throws too, and that error reaches the caller without a third retry
        // line.
        QTest::newRow("twice then done") << QList<int>{60, 60} << 3 << 2 << true;
        QTest::newRow("three times") << QList<int>{60, 60, 60} << 3 << 2 << false;
        QTest::newRow("another error") << QList<int>{5} << 1 << 0 << false;
        QTest::newRow("at once") << QList<int>{} << 1 << 0 << true;
    }
    void theFetchRetriesOnlyATimedOutRead()
    {
        QFETCH(QList<int>, failures);
        QFETCH(int, attempts);
        QFETCH(int, retryLines);
        QFETCH(bool, fetched);
        const qvtest::CapturedLog log;
        // Shared and atomic, so the count holds even if the reader is run on another thread.
        auto calls = std::make_shared<std::atomic<int>>(0);
        QFuture<void> done = app::materializeCloudFile(u"/cloud/a.txt"_s, [calls, failures](const QString&) {
            const int n = calls->fetch_add(1);
            if (n < failures.size()) {
                throw readError(failures.at(n));
            }
        });
        bool failed = false;
        try {
            qvtest::await(done);
        } catch (const app::FileReadError& error) {
            failed = true;
            // The caller gets the error of the last attempt, with its code intact.
            QCOMPARE(error.osCode(), failures.last());
        }
        QCOMPARE(!failed, fetched);
        QCOMPARE(calls->load(), attempts);
        QStringList expected;
        // Retry lines are numbered from 1, so two retries give the prefix followed by 1 and then
        // by 2.
        for (int i = 1; i <= retryLines; ++i) {
            expected << app::kCloudReadRetryLine.toString() + QString::number(i);
        }
        QCOMPARE(log.linesStartingWith(app::kCloudReadRetryLine), expected);
    }

    void aCaptureIsNamedByTheTimeItWasTaken_data()
    {
        QTest::addColumn<QString>("captured");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("expected");
        QTest::newRow("photo") << u"capture_1234.jpg"_s << u"photo"_s << u"photo_20250305_090703.jpg"_s;
        // The folder name has a dot of its own. In the "no extension" row, taking everything after
        // the last dot of the whole path would give "y/capture" as the extension.
        QTest::newRow("in a folder") << u"/tmp/x.y/clip.mp4"_s << u"video"_s << u"video_20250305_090703.mp4"_s;
        QTest::newRow("no extension") << u"/tmp/x.y/capture"_s << u"photo"_s << u"photo_20250305_090703"_s;
    }
    void aCaptureIsNamedByTheTimeItWasTaken()
    {
        QFETCH(QString, captured);
        QFETCH(QString, prefix);
        QFETCH(QString, expected);
        qvtest::FakeClock clock;
        // Built from local time, so the expected name holds in whatever time zone the test runs.
        // The single digits of 9:07:03 check the padding to 090703.
        clock.setMs(QDateTime(QDate(2025, 3, 5), QTime(9, 7, 3), Qt::LocalTime).toMSecsSinceEpoch());
        QCOMPARE(app::capturedFileName(captured, prefix, clock), expected);
    }

    void theFakeCamerasPhotoLandsInThePrivateFolder_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("photo") << false;
        QTest::newRow("video") << true;
    }
    void theFakeCamerasPhotoLandsInThePrivateFolder()
    {
        QFETCH(bool, video);
        qvtest::ScreenWindow w;
        auto picked = app::pickFromCamera(w.widget.get(), video, fakeCamera());
        mosswick::KitButton* shutter = nullptr;
        // The condition also stores the button it found, so the clicks below use the very shutter
        // that was seen ready.
        QVERIFY(qvtest::waitUntil([&]() { return (shutter = shutterOf(w.widget.get())) != nullptr; }));
        shutter->body()->click();
        // A photo needs one click. For a video the first click starts recording and turns the
        // label to stop, and the second makes the fake device write its file.
        if (video) {
            QCOMPARE(shutter->label(), w.texts()->mediaStopAction());
            shutter->body()->click();
        }
        QVERIFY(qvtest::waitUntil([&]() { return picked.isFinished(); }));
        const std::optional<QString> file = picked.result();
        QVERIFY(file);
        QCOMPARE(QFileInfo(*file).absolutePath(), QDir(mosswick::appTempDir()).absolutePath());
        // Removing the file proves that it exists and keeps the shared temporary folder from
        // filling up over test runs.
        QVERIFY(QFile::remove(*file));
    }

    void aCancelledCaptureGivesNothing()
    {
        qvtest::ScreenWindow w;
        auto picked = app::pickFromCamera(w.widget.get(), false, fakeCamera());
        QVERIFY(qvtest::waitUntil([&]() { return shutterOf(w.widget.get()) != nullptr; }));
        // Leaving the page without a capture must still finish the future, or whoever awaits the
        // pick would hang.
        w.root().maybePop();
        QVERIFY(qvtest::waitUntil([&]() { return picked.isFinished(); }));
        QCOMPARE(picked.result(), std::nullopt);
    }

    void aFailedCameraIsTold_data()
    {
        QTest::addColumn<QString>("failure"); // empty: no camera
        QTest::addColumn<bool>("accessSheet");
        QTest::newRow("no camera") << QString() << false;
        QTest::newRow("broken") << u"camera_error"_s << false;
        QTest::newRow("permission") << u"permission_denied"_s << true;
        QTest::newRow("access") << u"camera_access_denied"_s << true;
        QTest::newRow("camera permission") << u"cameraPermission"_s << true;
    }
    void aFailedCameraIsTold()
    {
        QFETCH(QString, failure);
        QFETCH(bool, accessSheet);
        qvtest::ScreenWindow w;
        const qvtest::CapturedLog log;
        // No camera is modelled by a factory that returns null, which is a different path from a
        // device that reports a failure after it has started.
        const app::CaptureDeviceFactory none = []() { return std::unique_ptr<app::CaptureDevice>(); };
        auto picked = app::pickFromCamera(w.widget.get(), false, failure.isEmpty() ? none : fakeCamera(failure));
        QVERIFY(qvtest::waitUntil([&]() { return picked.isFinished(); }));
        QCOMPARE(picked.result(), std::nullopt);
        // Three different codes lead to the access text; the missing camera and the broken one
        // share the general failure text.
        const QString shown = accessSheet ? w.texts()->cameraAccessTitle() : w.texts()->fileOpenFailed();
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(w.widget.get(), shown); }));
        QCOMPARE(log.linesStartingWith(u"[chat_files] capture photo failed: "_s).size(), 1);
    }
};

QV_TEST_CLASS(CloudAndCameraTest)
#include "cloud_and_camera_test.moc"
