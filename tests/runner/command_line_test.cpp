/*
 * Checks how the runner turns its raw arguments into text and what it then reads out of them:
 * whether passkey mode is asked for, which UTF-8 bytes are passed on, and which files are
 * forwarded. decodeArguments yields a CommandLine, in which a null string marks an argument that
 * was not valid text; the other steps take such a list or a single entry of one. Slots ending in
 * _data fill the rows for the slot of the same name, which QTest runs once per row.
 */
#include "runner/command_line.h"
#include "tests/support/test_main.h"

#include <QTest>

using runner::CommandLine;

class CommandLineTest final : public QObject
{
    Q_OBJECT

private slots:
    // The flag has to match a whole argument: "--passkeys" merely starts with it and does not
    // count.
    void passkeyMode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("passkey");
        QTest::newRow("alone") << QStringList{QStringLiteral("--passkey")} << true;
        QTest::newRow("any case, any place")
            << QStringList{QStringLiteral("a.qvf"), QStringLiteral("--PassKey")} << true;
        QTest::newRow("longer") << QStringList{QStringLiteral("--passkeys")} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void passkeyMode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, passkey);
        QCOMPARE(runner::isPasskeyMode(arguments), passkey);
    }

    void theProgramPathIsNeverAnArgument()
    {
        // The first entry is dropped by position, whatever it says. Here it reads like the flag
        // and must still not get through.
        const char* argv[] = {"--passkey", "a.qvf"};
        QCOMPARE(runner::decodeArguments(2, argv), QStringList{QStringLiteral("a.qvf")});
    }

    void invalidTextReachesTheEntryEmpty()
    {
        // The byte ff cannot occur in UTF-8, so the third entry is invalid. It keeps its place as
        // a null string, which leaves three arguments after the program path.
        const char* argv[] = {"quillvane", "ok", "bad\xff", ""};
        const CommandLine arguments = runner::decodeArguments(4, argv);
        QCOMPARE(arguments.size(), 3);
        QVERIFY(arguments.at(1).isNull());
        QVERIFY(!arguments.at(2).isNull()); // an empty argument is valid text
        // QByteArray compares null and empty as equal, so the difference checked above is not
        // visible in this list: both arguments come out without bytes.
        QCOMPARE(runner::commandLineAsUtf8(arguments),
                 (QList<QByteArray>{QByteArrayLiteral("ok"), QByteArray(), QByteArray()}));
    }

    void wideToUtf8IsStrict_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("utf8");
        // One character outside the basic plane: two UTF-16 units, four UTF-8 bytes.
        const QString pair = QString::fromUtf16(u"\U0001F600");
        QTest::newRow("null") << QString() << QByteArray();
        QTest::newRow("plain") << QStringLiteral("a b") << QByteArrayLiteral("a b");
        QTest::newRow("pair") << pair << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("lone high") << QString(QChar(0xD800)) << QByteArray();
        // The valid "x" is lost too: one lone surrogate makes the whole result empty.
        QTest::newRow("lone low") << (QStringLiteral("x") + QChar(0xDC00)) << QByteArray();
        // The bound counts UTF-16 units, and the five beyond it are cut off without an error.
        QTest::newRow("cut at the bound")
            << QString(runner::kMaxArgumentUnits + 5, QLatin1Char('a')) << QByteArray(runner::kMaxArgumentUnits, 'a');
        // A cut through a pair leaves a lone surrogate, which is not text.
        QTest::newRow("cut through a pair")
            << (QString(runner::kMaxArgumentUnits - 1, QLatin1Char('a')) + pair) << QByteArray();
    }
    void wideToUtf8IsStrict()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, utf8);
        QCOMPARE(runner::wideToUtf8(text), utf8);
    }

    void onlyTheExtensionCounts_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("sealed file") << QStringLiteral("/home/a/letter.qvf") << true;
        QTest::newRow("capitals") << QStringLiteral("LETTER.QVF") << true;
        QTest::newRow("backup") << QStringLiteral("b.qvb") << true;
        QTest::newRow("folder named like a backup") << QStringLiteral("/x/store.qvb") << true;
        QTest::newRow("further extension") << QStringLiteral("a.qvf.txt") << false;
        QTest::newRow("other") << QStringLiteral("a.txt") << false;
        // Only the last path component is looked at, and in it only what follows the last dot.
        QTest::newRow("dot in a folder only") << QStringLiteral("/x.qvf/readme") << false;
        QTest::newRow("trailing slash") << QStringLiteral("x.qvb/") << false;
        QTest::newRow("flag") << QStringLiteral("--passkey") << false;
    }
    void onlyTheExtensionCounts()
    {
        QFETCH(QString, argument);
        QFETCH(bool, forwarded);
        QCOMPARE(runner::isForwardedFileArgument(argument), forwarded);
    }

    void forwardedFilesAreMadeAbsoluteByTheSender()
    {
        const CommandLine arguments{QStringLiteral("a.qvf"),
                                    QStringLiteral("--passkey"),
                                    QStringLiteral("/abs/B.QVB"),
                                    QStringLiteral("sub/c.qvf"),
                                    QString(),
                                    QStringLiteral("d.txt")};
        // Relative names are joined to the sender's folder, because a receiver would resolve them
        // against its own. The absolute path keeps its spelling and capitals, the order stays, and
        // the flag, the null entry and the .txt file drop out: six arguments give three files.
        QCOMPARE(runner::filesToForward(arguments, QStringLiteral("/home/u")),
                 (QList<QByteArray>{QByteArrayLiteral("/home/u/a.qvf"), QByteArrayLiteral("/abs/B.QVB"),
                                    QByteArrayLiteral("/home/u/sub/c.qvf")}));
    }
};

QV_TEST_CLASS(CommandLineTest)
#include "command_line_test.moc"
