/*
 * Tests the copying of a document through a message channel, with an in-process bus in place of
 * the platform. One test leaves the bus's host end without a handler and expects an empty result.
 * The other sets a handler there that sends one progress report and then answers with a path. Both
 * check that no progress handler is left once the copy has finished.
 */
#include "app/services/scoped_folder.h"

#include "engine/messenger.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class ScopedFolderTest final : public QObject
{
    Q_OBJECT

private slots:
    void withoutANativeSideThereIsNoFile()
    {
        engine::MessageBus bus;
        app::ScopedFolder folder(bus.app());
        bool progressed = false;
        auto copy = folder.copyReadDocument(u"content://doc/1"_s, [&progressed](std::int64_t, auto) { progressed = true; });
        // result() would block this thread until the future finishes, so the wait runs the event
        // loop first.
        QTRY_VERIFY_WITH_TIMEOUT(copy.isFinished(), 5000);
        QVERIFY(!copy.result());
        QVERIFY(!progressed);
        QVERIFY(!folder.hasProgressHandler());
        auto cancel = folder.cancelReadDocumentCopy();
        // A failed future counts as finished too; waitForFinished() rethrows a stored exception,
        // and that makes the next line a check.
        QTRY_VERIFY_WITH_TIMEOUT(cancel.isFinished(), 5000);
        cancel.waitForFinished(); // completes without a failure
    }

    void aNativeSideCopiesWithProgress()
    {
        engine::MessageBus bus;
        engine::MethodChannel native(bus.host(), app::kScopedFolderChannel.toString());
        native.setMethodCallHandler([&native](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == u"copyReadDoc"_s) {
                engine::EncodableMap progress;
                progress.insert(engine::EncodableValue(u"total"_s), engine::EncodableValue(-1.0));
                progress.insert(engine::EncodableValue(u"copied"_s), engine::EncodableValue(std::int64_t(512)));
                // Progress goes out before the answer, while the copy is still under way and its
                // handler is still registered.
                native.invokeMethod(u"onReadDocProgress"_s, engine::EncodableValue(progress));
                result.success(engine::EncodableValue(u"/tmp/copy.qvb"_s));
            } else {
                result.error(u"unknown"_s);
            }
        });
        app::ScopedFolder folder(bus.app());
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> seen;
        auto copy = folder.copyReadDocument(u"content://doc/1"_s,
                                            [&seen](std::int64_t copied, std::optional<std::int64_t> total) {
                                                seen.emplace_back(copied, total);
                                            });
        QTRY_VERIFY_WITH_TIMEOUT(copy.isFinished(), 5000);
        QCOMPARE(copy.result()->path, u"/tmp/copy.qvb"_s);
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].first, std::int64_t(512));
        QVERIFY(!seen[0].second); // a total below 0 is none
        QVERIFY(!folder.hasProgressHandler());
    }
};

QV_TEST_CLASS(ScopedFolderTest)
#include "scoped_folder_test.moc"
