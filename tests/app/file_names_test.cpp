/*
 * Checks with tables of inputs how a byte count becomes a size text, and how a file name yields an
 * extension, a media kind and an icon role. Qt Test runs each slot ending in _data first, then
 * calls the slot of the same name once for every row. QFETCH finds a value by its column name and
 * type, so both must match the addColumn call. The slots share no state, and the rows mark the
 * borders where a result changes.
 */
#include "app/models/file_names.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::FileIconRole;
using app::MediaKind;

// Table cells travel through Qt's meta-type system, so both enums are declared to it before
// addColumn and QFETCH name them.
Q_DECLARE_METATYPE(MediaKind)
Q_DECLARE_METATYPE(FileIconRole)

class FileNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void formatFileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("last byte count") << qint64(1023) << QStringLiteral("1023 B");
        // From 1 KB on, a value below ten shows one decimal, even when it is zero.
        QTest::newRow("one KB has its decimal") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("half a KB more") << qint64(1536) << QStringLiteral("1.5 KB");
        // 10199 / 1024 is about 9.96. The choice to keep a decimal looks at the value before
        // rounding, so the text is 10.0 and not 10.
        QTest::newRow("rounds up to 10.0 below ten") << qint64(10199) << QStringLiteral("10.0 KB");
        QTest::newRow("just below ten") << qint64(10239) << QStringLiteral("10.0 KB");
        QTest::newRow("ten loses the decimal") << qint64(10240) << QStringLiteral("10 KB");
        // 1310720 bytes are exactly 1.25 MB, a true tie: rounding half to even would give 1.2.
        QTest::newRow("half rounds away from zero") << qint64(1310720) << QStringLiteral("1.3 MB");
        // 1048575 / 1024 is just under 1024, so the unit stays KB, and only then does rounding
        // lift the number to 1024.
        QTest::newRow("stays in KB below 1024 KB") << qint64(1048575) << QStringLiteral("1024 KB");
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.0 MB");
        // 12.5 has an exact binary form, so the product is a whole number of bytes and the tie is
        // real. Half to even would give 12.
        QTest::newRow("whole half rounds up") << qint64(12.5 * 1024 * 1024 * 1024) << QStringLiteral("13 GB");
        // 2^50 bytes are 1024 times 2^40; with no larger unit to move to, the number itself grows.
        QTest::newRow("TB is the last unit") << (qint64(1) << 50) << QStringLiteral("1024 TB");
    }
    void formatFileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(app::formatFileSize(bytes), text);
    }

    void fileExt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("upper case") << QStringLiteral("Photo.JPG") << QStringLiteral("jpg");
        QTest::newRow("last dot") << QStringLiteral("archive.tar.gz") << QStringLiteral("gz");
        // A dot at the very start begins a hidden name and not an extension.
        QTest::newRow("only a leading dot") << QStringLiteral(".profile") << QString();
        QTest::newRow("trailing dot") << QStringLiteral("notes.") << QString();
        QTest::newRow("no dot") << QStringLiteral("README") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void fileExt()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QCOMPARE(app::fileExt(name), ext);
    }

    void noNameHasNoExtensionAndNoKind()
    {
        // An absent name is a separate case from an empty one: the functions take an optional, and
        // nullopt must fall back to the same neutral results.
        QCOMPARE(app::fileExt(std::nullopt), QString());
        QCOMPARE(app::mediaKindOfName(std::nullopt), MediaKind::other);
        QCOMPARE(app::fileIconRoleOfName(std::nullopt), FileIconRole::genericFile);
    }

    void mediaKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<MediaKind>("kind");
        QTest::newRow("image") << QStringLiteral("IMG_1.HEIC") << MediaKind::image;
        QTest::newRow("audio") << QStringLiteral("voice.m4a") << MediaKind::audio;
        QTest::newRow("video") << QStringLiteral("clip.3gp") << MediaKind::video;
        // The viewers show fewer kinds than the file icons know.
        QTest::newRow("svg is no viewer image") << QStringLiteral("logo.svg") << MediaKind::other;
        QTest::newRow("wma is no playable audio") << QStringLiteral("song.wma") << MediaKind::other;
        // The whole name equals a known extension, but without a dot it does not count as one.
        QTest::newRow("no dot") << QStringLiteral("mp4") << MediaKind::other;
    }
    void mediaKind()
    {
        QFETCH(QString, name);
        QFETCH(MediaKind, kind);
        QCOMPARE(app::mediaKindOfName(name), kind);
    }

    void iconRole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<FileIconRole>("role");
        QTest::newRow("svg image") << QStringLiteral("logo.svg") << FileIconRole::image;
        QTest::newRow("wmv video") << QStringLiteral("a.WMV") << FileIconRole::video;
        QTest::newRow("wma audio") << QStringLiteral("a.wma") << FileIconRole::audio;
        QTest::newRow("pdf") << QStringLiteral("a.pdf") << FileIconRole::pdf;
        QTest::newRow("7z archive") << QStringLiteral("a.7z") << FileIconRole::archive;
        QTest::newRow("pages document") << QStringLiteral("a.pages") << FileIconRole::textDocument;
        QTest::newRow("numbers table") << QStringLiteral("a.numbers") << FileIconRole::table;
        QTest::newRow("key slides") << QStringLiteral("a.key") << FileIconRole::slides;
        QTest::newRow("yml code") << QStringLiteral("a.yml") << FileIconRole::sourceCode;
        QTest::newRow("unknown") << QStringLiteral("a.qvf") << FileIconRole::genericFile;
        // The leading-dot rule holds here as well: the name has no extension, so the text after
        // the dot selects no role.
        QTest::newRow("leading dot only") << QStringLiteral(".json") << FileIconRole::genericFile;
    }
    void iconRole()
    {
        QFETCH(QString, name);
        QFETCH(FileIconRole, role);
        QCOMPARE(app::fileIconRoleOfName(name), role);
    }
};

QV_TEST_CLASS(FileNamesTest)
#include "file_names_test.moc"
