/*
 * Checks how a byte stream is cut into text lines and how a line is turned back into bytes.
 * LineReader takes the stream in pieces through feed(), appends finished lines to the caller's
 * list and yields an unfinished rest from finish(); linesFromBytes does the whole run for a list
 * of chunks. Pieces may end anywhere, even inside a character or between CR and LF. Malformed
 * UTF-8 and overlong lines throw, and the reader stays unusable from then on.
 */
#include "qv_ipc/src/line_framing.h"

#include "tests/support/test_main.h"

#include <QTest>

using qv_ipc::LineFramingError;
using qv_ipc::LineReader;

class LineFramingTest final : public QObject
{
    Q_OBJECT

private slots:
    void splitsTheStream_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("lines");
        const auto lines = [](std::initializer_list<const char*> texts) {
            QStringList list;
            for (const char* text : texts) {
                list.append(QString::fromUtf8(text));
            }
            return list;
        };
        QTest::newRow("three terminators") << QList<QByteArray>{"a\r\nb\rc\n"} << lines({"a", "b", "c"});
        QTest::newRow("final fragment") << QList<QByteArray>{"a\nx"} << lines({"a", "x"});
        // The CR already ends the line, so the reader must remember it and swallow the LF that
        // opens the next chunk; otherwise an empty line would appear between "a" and "b".
        QTest::newRow("CR and LF in two reads count once") << QList<QByteArray>{"a\r", "\nb\n"} << lines({"a", "b"});
        QTest::newRow("CR at the end of a read, then text") << QList<QByteArray>{"a\r", "b"} << lines({"a", "b"});
        // LF, CR, CR LF and LF make four terminators, each ending an empty line.
        QTest::newRow("empty lines kept") << QList<QByteArray>{"\n\r\r\n\n"} << lines({"", "", "", ""});
        QTest::newRow("CR ends the stream") << QList<QByteArray>{"a\r"} << lines({"a"});
        // The two-byte and the three-byte character are both cut by a chunk border, so bytes have
        // to be held back until the character is complete.
        QTest::newRow("a character split between reads")
            << QList<QByteArray>{"\xc3", "\xa9t\xe2\x82", "\xac\n"} << lines({"\xc3\xa9t\xe2\x82\xac"});
        QTest::newRow("byte order mark kept")
            << QList<QByteArray>{"\xef\xbb\xbf{}\n"} << QStringList{QChar(0xfeff) + QStringLiteral("{}")};
        // The length is given because the array would otherwise end at the NUL.
        QTest::newRow("NUL is text") << QList<QByteArray>{QByteArray("a\0b\n", 4)}
                                     << QStringList{QStringLiteral("a") + QChar(0) + QStringLiteral("b")};
        QTest::newRow("nothing") << QList<QByteArray>{"", ""} << QStringList{};
    }
    void splitsTheStream()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, lines);
        QCOMPARE(qv_ipc::linesFromBytes(chunks), lines);
    }

    void longLineAcrossReads()
    {
        const QByteArray line(200'000, 'q');
        QList<QByteArray> chunks;
        const QByteArray stream = line + "\nend\n";
        // The 200005 bytes make four chunks, and the long line ends only in the last, so it has to
        // be pieced together from all of them.
        for (qsizetype at = 0; at < stream.size(); at += 65'536) {
            chunks.append(stream.mid(at, 65'536));
        }
        const QStringList lines = qv_ipc::linesFromBytes(chunks);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first().size(), 200'000);
        QCOMPARE(lines.last(), QStringLiteral("end"));
    }

    // Strict UTF-8: a malformed sequence fails the stream, and the failure does
    // not repeat the bytes.
    void malformedUtf8Fails_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::newRow("lone continuation byte") << QByteArray("ok\xbfsecret\n");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xafsecret\n");
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80secret\n");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80secret\n");
        QTest::newRow("cut before the line feed") << QByteArray("secret\xe2\x82\n");
        // feed() cannot object here, as the missing byte might still come; only finish() knows
        // that the stream is over.
        QTest::newRow("cut at the end of the stream") << QByteArray("secret\xe2\x82");
        QTest::newRow("Latin-1 text") << QByteArray("secr\xe9t\n");
    }
    void malformedUtf8Fails()
    {
        QFETCH(QByteArray, stream);
        LineReader reader;
        try {
            QStringList lines;
            reader.feed(stream, lines);
            (void)reader.finish();
            QFAIL("no failure");
        } catch (const LineFramingError& e) {
            // The message is a fixed constant, so nothing of the input, such as the word "secret"
            // in the rows, can appear in it.
            QCOMPARE(e.message(), QString::fromLatin1(qv_ipc::kMalformedUtf8Message));
        }
        QStringList after;
        // The new bytes are valid, so this failure can only come from the earlier one.
        QVERIFY_THROWS_EXCEPTION(LineFramingError, reader.feed("next\n", after));
    }

    // The cap is checked as the line grows: the reader never holds more than the
    // cap of one unfinished line, and a failed reader stays failed.
    void lineCap()
    {
        LineReader reader(1000);
        QStringList lines;
        // The terminator does not count: 1000 bytes plus the line feed just fit.
        reader.feed(QByteArray(QByteArray(1000, 'a') + "\n"), lines);
        QCOMPARE(lines, QStringList{QString(1000, u'a')});
        reader.feed(QByteArray(600, 'b'), lines);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(reader.pendingBytes(), 600);
        // 600 + 401 is 1001, one over the cap, and it fails although no line end has arrived. The
        // pending bytes are then dropped.
        QVERIFY_THROWS_EXCEPTION(LineFramingError, reader.feed(QByteArray(401, 'b'), lines));
        QCOMPARE(reader.pendingBytes(), 0);
        // A lone line feed would normally finish a line; here it must fail too.
        QVERIFY_THROWS_EXCEPTION(LineFramingError, reader.feed("\n", lines));

        // The lines before an overlong one are kept.
        LineReader whole(1000);
        QStringList before;
        QVERIFY_THROWS_EXCEPTION(LineFramingError,
                                 whole.feed(QByteArray("ok\n" + QByteArray(1001, 'c') + "\n"), before));
        QCOMPARE(before, QStringList{QStringLiteral("ok")});
    }

    void outgoingLine()
    {
        QCOMPARE(qv_ipc::lineToBytes(QStringLiteral("{\"id\":1}")), QByteArray("{\"id\":1}\n"));
        QCOMPARE(qv_ipc::lineToBytes(QString::fromUtf8("\xc3\xa9")), QByteArray("\xc3\xa9\n"));
        // Sends a four-byte character out and back in, so both directions have to agree on UTF-8
        // and on the line feed.
        QCOMPARE(qv_ipc::linesFromBytes({qv_ipc::lineToBytes(QString::fromUtf8("\xf0\x9f\x94\x91 key"))}),
                 QStringList{QString::fromUtf8("\xf0\x9f\x94\x91 key")});
    }
};

QV_TEST_CLASS(LineFramingTest)
#include "line_framing_test.moc"
