/*
 * Checks two functions table by table: encodeVersionNumber, which turns a dotted version into one
 * comparable integer, and isWindowsDirectInstall, which judges from the program's path whether it
 * was installed directly or by the store. Each _data slot supplies the rows, and the slot of the
 * same name compares one row.
 */
#include "fenwold/src/store_update.h"

#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;

class StoreUpdateTest final : public QObject
{
    Q_OBJECT

private slots:
    void versionNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::newRow("four parts") << u"1.2.104.0"_s << qint64(1'000'201'040'000);
        QTest::newRow("two parts") << u"2.0"_s << qint64(2'000'000'000'000);
        QTest::newRow("letters and a part without digits") << u"1.2b.x.7"_s << qint64(1'000'200'000'007);
        QTest::newRow("a fifth part is ignored, blanks trimmed") << u" 1.0.0.1.9 "_s << qint64(1'000'000'000'001);
        // 12345 becomes 9999, so an oversized part cannot spill over into the part before it.
        QTest::newRow("a part above 9999 is clamped") << u"1.12345"_s << qint64(1'999'900'000'000);
        QTest::newRow("a part too large to read counts 0") << u"1.99999999999999999999999"_s
                                                           << qint64(1'000'000'000'000);
        QTest::newRow("empty") << QString() << qint64(0);
    }
    void versionNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QCOMPARE(fenwold::encodeVersionNumber(text), number);
    }

    void directOrStore_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("direct");
        // In these rows the answer is false only for a package folder under WindowsApps whose name
        // or publisher differs from the sideload identity; letter case does not matter.
        QTest::newRow("an ordinary folder") << u"C:\\Program Files\\Quillvane\\quillvane.exe"_s << true;
        QTest::newRow("a path of this system") << u"/opt/quillvane/quillvane"_s << true;
        QTest::newRow("the sideload package")
            << u"C:\\Program Files\\WindowsApps\\Quillvane.App_1.2.104.0_x64__qv1x7m3k9d2hc\\quillvane.exe"_s << true;
        QTest::newRow("the sideload package, other case")
            << u"c:\\program files\\windowsapps\\QUILLVANE.APP_1.2.104.0_x64__QV1X7M3K9D2HC\\quillvane.exe"_s << true;
        QTest::newRow("another publisher")
            << u"C:\\Program Files\\WindowsApps\\Quillvane.App_1.2.104.0_x64__8wekyb3d8bbwe\\quillvane.exe"_s << false;
        QTest::newRow("the store package, other case")
            << u"C:\\Program Files\\WINDOWSAPPS\\Quillvane.Store_1.2.104.0_x64__qv1x7m3k9d2hc\\quillvane.exe"_s
            << false;
        QTest::newRow("no folder after it") << u"C:\\WindowsApps\\quillvane.exe"_s << true;
    }
    void directOrStore()
    {
        QFETCH(QString, path);
        QFETCH(bool, direct);
        const fenwold::WindowsSideloadIdentity sideload{u"Quillvane.App"_s, u"qv1x7m3k9d2hc"_s};
        QCOMPARE(fenwold::isWindowsDirectInstall(path, sideload), direct);
    }
};

QV_TEST_CLASS(StoreUpdateTest)
#include "store_update_test.moc"
