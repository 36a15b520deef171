/*
 * Checks the text side of log entries: reading level words, joining message, error and stack, and
 * turning entries and times into lines and back. It needs no file and no event loop, as the tests
 * call the functions and compare results directly. Times are microseconds since 1970, most of them
 * given as kBase plus a small offset, so the expected string can be worked out by hand. Functions
 * ending in _data fill tables whose rows are fetched by the test of the same name.
 */
#include "tallowby/src/log_entry.h"

#include "tests/support/test_main.h"

#include "base/errors.h"

#include <QTest>

using tallowby::AppLogLevel;
using tallowby::LogEntry;

// Needed so that these types can be table columns: Qt Test passes row values through the meta-type
// system.
Q_DECLARE_METATYPE(AppLogLevel)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// 2023-11-14T22:13:20Z
constexpr std::int64_t kBase = 1'700'000'000'000'000;

} // namespace

class LogEntryTest final : public QObject
{
    Q_OBJECT

private slots:
    // Case and surrounding blanks do not matter, and several words share one level.
    void parsesLevelWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<AppLogLevel>("level");
        QTest::newRow("debug") << QStringLiteral("debug") << AppLogLevel::debug;
        QTest::newRow("finest") << QStringLiteral("finest") << AppLogLevel::debug;
        QTest::newRow("WARN padded") << QStringLiteral("  WARN \t") << AppLogLevel::warning;
        QTest::newRow("warning") << QStringLiteral("warning") << AppLogLevel::warning;
        QTest::newRow("FaTaL") << QStringLiteral("FaTaL") << AppLogLevel::error;
        QTest::newRow("shout") << QStringLiteral("shout") << AppLogLevel::error;
        QTest::newRow("info") << QStringLiteral("info") << AppLogLevel::info;
        // An unknown or empty word falls back to info instead of failing, so a line with an odd
        // level can still be read.
        QTest::newRow("unknown") << QStringLiteral("notice") << AppLogLevel::info;
        QTest::newRow("empty") << QString() << AppLogLevel::info;
    }
    void parsesLevelWords()
    {
        QFETCH(QString, word);
        QFETCH(AppLogLevel, level);
        QCOMPARE(tallowby::parseAppLogLevel(word), level);
    }

    // The parts are joined by line breaks and an absent one leaves no gap: a stack without an
    // error gives "msg\n#0", with no blank line between.
    void derivesText_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<std::optional<QString>>("stack");
        QTest::addColumn<QString>("text");
        // Typed on purpose: a row value has to match its column's type exactly, and a bare
        // std::nullopt has another type.
        const std::optional<QString> none;
        QTest::newRow("message only") << none << none << QStringLiteral("msg");
        QTest::newRow("error") << std::optional(QStringLiteral("boom")) << none << QStringLiteral("msg\nboom");
        QTest::newRow("error and stack") << std::optional(QStringLiteral("boom")) << std::optional(QStringLiteral("#0"))
                                         << QStringLiteral("msg\nboom\n#0");
        QTest::newRow("stack only") << none << std::optional(QStringLiteral("#0")) << QStringLiteral("msg\n#0");
    }
    void derivesText()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(std::optional<QString>, stack);
        QFETCH(QString, text);
        QCOMPARE(LogEntry(kBase, AppLogLevel::error, QStringLiteral("t"), QStringLiteral("msg"), error, stack).text(),
                 text);
    }

    void errorTextNamesOwnErrors()
    {
        QCOMPARE(tallowby::errorText(std::runtime_error("disk gone")), QStringLiteral("disk gone"));
        QCOMPARE(tallowby::errorText(std::make_exception_ptr(base::StorageError(QStringLiteral("x")))),
                 QStringLiteral("x"));
        // An int is not derived from std::exception and has no message to read, so a fixed text
        // takes its place.
        QCOMPARE(tallowby::errorText(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    }

    void formatsLines()
    {
        // The message holds a tab, a CR LF pair and a backslash followed by n; the closing true
        // asks for UTC.
        const LogEntry utc(kBase + 123'456, AppLogLevel::warning, QStringLiteral("vault"),
                           QStringLiteral("a\tb\r\nc\\nd"), QStringLiteral("err"), std::nullopt, true);
        // The tab stays as it is and CR LF becomes a single backslash-n. The backslash-n already
        // in the message is not escaped, so in the written line it can no longer be told from a
        // line break.
        QCOMPARE(utc.formatLine(), QStringLiteral("2023-11-14T22:13:20.123456Z\twarning\tvault\ta\tb\\nc\\nd\\nerr"));
        // Microseconds only when they are not zero.
        const LogEntry whole(kBase + 5'000, AppLogLevel::info, QStringLiteral("app"), QStringLiteral("x"),
                             std::nullopt, std::nullopt, true);
        QCOMPARE(whole.formatLine(), QStringLiteral("2023-11-14T22:13:20.005Z\tinfo\tapp\tx"));
        // Local time carries no zone and agrees with the system's conversion.
        const LogEntry local(kBase + 7'000, AppLogLevel::debug, QStringLiteral("app"), QStringLiteral("x"));
        // 7,000 microseconds are 7 ms. The expected text comes from Qt's own conversion, so the
        // test holds in whatever time zone it runs.
        const QString expected = QDateTime::fromMSecsSinceEpoch(kBase / 1000 + 7, Qt::LocalTime)
                                     .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        QCOMPARE(local.formatLine(), expected + QStringLiteral("\tdebug\tapp\tx"));
    }

    void formatsTimesOutsideTheUsualRange()
    {
        // Times before 1970 have to round down: -1 belongs to the last second of 1969 with a
        // fraction of .999999, not to second 0.
        QCOMPARE(tallowby::formatIsoTime(-1, true), QStringLiteral("1969-12-31T23:59:59.999999Z"));
        // From the year 10000 on, the year is written with a sign and six digits.
        QCOMPARE(tallowby::formatIsoTime(253'402'300'800'000'000, true), QStringLiteral("+010000-01-01T00:00:00.000Z"));
        // One microsecond before the year 0 begins, and one microsecond after midnight on 29
        // February 2000: a negative year and a leap day must both survive the way out and back.
        for (const std::int64_t micros : {std::int64_t{-62'167'219'200'000'001}, std::int64_t{951'782'400'000'001}}) {
            const auto back = tallowby::parseIsoTime(tallowby::formatIsoTime(micros, true));
            QVERIFY(back);
            QCOMPARE(back->micros, micros);
        }
    }

    void parsesLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<AppLogLevel>("level");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("text");
        // A line is time, level, tag and text, separated by tabs. This prefix ends with the first
        // tab, and its date is a valid leap day, unlike the 2023 one in the last row.
        const QString t = QStringLiteral("2024-02-29T10:11:12.345Z\t");
        QTest::newRow("plain") << t + QStringLiteral("info\tchat\thello") << true << AppLogLevel::info
                               << QStringLiteral("chat") << QStringLiteral("hello");
        // The first three tabs separate fields; later ones, doubled or not, belong to the text.
        QTest::newRow("tabs in text") << t + QStringLiteral("error\tx\ta\tb\t\tc") << true << AppLogLevel::error
                                      << QStringLiteral("x") << QStringLiteral("a\tb\t\tc");
        // Backslash and n in the line come back as a real line break.
        QTest::newRow("backslash n") << t + QStringLiteral("info\tx\tone\\ntwo") << true << AppLogLevel::info
                                     << QStringLiteral("x") << QStringLiteral("one\ntwo");
        QTest::newRow("WARN") << t + QStringLiteral("WARN\tx\ty") << true << AppLogLevel::warning
                              << QStringLiteral("x") << QStringLiteral("y");
        QTest::newRow("unknown level") << t + QStringLiteral("loud\tx\ty") << true << AppLogLevel::info
                                       << QStringLiteral("x") << QStringLiteral("y");
        // The third tab is what makes the line complete, even with nothing behind it; the "three
        // fields" row lacks that tab and is refused.
        QTest::newRow("empty text") << t + QStringLiteral("info\tx\t") << true << AppLogLevel::info
                                    << QStringLiteral("x") << QString();
        // One leading header of bracket, clock time and milliseconds is taken off. A second one
        // counts as text, so stripping must not be repeated.
        QTest::newRow("legacy header once")
            << t + QStringLiteral("info\tx\t[Chat] | 9:05:07 123ms | [Chat] | 9:05:07 1ms | body") << true
            << AppLogLevel::info << QStringLiteral("x") << QStringLiteral("[Chat] | 9:05:07 1ms | body");
        // Three digits for the hour do not fit the header, so the text is left whole.
        QTest::newRow("not a legacy header") << t + QStringLiteral("info\tx\t[Chat] | 123:05:07 1ms | body") << true
                                             << AppLogLevel::info << QStringLiteral("x")
                                             << QStringLiteral("[Chat] | 123:05:07 1ms | body");
        // Level, tag and text are fillers in the rows that do not parse: Qt Test wants a value for
        // each column, and the test returns before fetching them.
        QTest::newRow("three fields") << t + QStringLiteral("info\tx") << false << AppLogLevel::info << QString()
                                      << QString();
        QTest::newRow("not a time") << QStringLiteral("yesterday\tinfo\tx\ty") << false << AppLogLevel::info
                                    << QString() << QString();
        QTest::newRow("no such day") << QStringLiteral("2023-02-29T10:11:12Z\tinfo\tx\ty") << false
                                     << AppLogLevel::info << QString() << QString();
    }
    void parsesLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, parses);
        const auto entry = LogEntry::tryParseLine(line);
        QCOMPARE(entry.has_value(), parses);
        if (!parses) {
            return;
        }
        QFETCH(AppLogLevel, level);
        QFETCH(QString, tag);
        QFETCH(QString, text);
        QCOMPARE(entry->level(), level);
        QCOMPARE(entry->tag(), tag);
        QCOMPARE(entry->text(), text);
        // Holds for the whole table because the times that parse all end in Z.
        QVERIFY(entry->isUtc());
        // A line has no separate fields for error and stack; whatever was written of them comes
        // back as part of the message.
        QVERIFY(!entry->error() && !entry->stack());
    }

    void parsesTimeForms_data()
    {
        QTest::addColumn<QString>("text");
        // Since a negative number marks a failure, times before 1970 cannot be tested through this
        // table.
        QTest::addColumn<qint64>("micros"); // -1: not a time
        QTest::newRow("utc micros") << QStringLiteral("2023-11-14T22:13:20.123456Z") << qint64(kBase + 123'456);
        // 00:13:20 at two hours ahead of UTC is 22:13:20 the evening before, which is kBase.
        QTest::newRow("offset") << QStringLiteral("2023-11-15T00:13:20+02:00") << qint64(kBase);
        // The form without separators: 21:13:20 at one hour behind UTC is 22:13:20 again.
        QTest::newRow("basic offset") << QStringLiteral("20231114T211320-0100") << qint64(kBase);
        // The seventh digit is cut off, not rounded: .1234567 gives 123,456 microseconds, not
        // 123,457.
        QTest::newRow("space, comma, long fraction") << QStringLiteral("2023-11-14 22:13:20,1234567Z")
                                                     << qint64(kBase + 123'456);
        QTest::newRow("hour only") << QStringLiteral("1970-01-02T00Z") << qint64(86'400'000'000);
        // Values out of range are refused and do not roll over into the next year or day.
        QTest::newRow("month 13") << QStringLiteral("2023-13-01T00:00:00Z") << qint64(-1);
        QTest::newRow("hour 24") << QStringLiteral("2023-01-01T24:00:00Z") << qint64(-1);
        QTest::newRow("trailing junk") << QStringLiteral("2023-01-01T10:00:00Zx") << qint64(-1);
        QTest::newRow("empty fraction") << QStringLiteral("2023-01-01T10:00:00.Z") << qint64(-1);
    }
    void parsesTimeForms()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto parsed = tallowby::parseIsoTime(text);
        QCOMPARE(parsed.has_value(), micros >= 0);
        if (parsed) {
            QCOMPARE(parsed->micros, micros);
            // A time with an offset is converted and also counts as UTC.
            QVERIFY(parsed->utc);
        }
    }

    void roundTripsLocalLines()
    {
        // Without the UTC flag the line carries no zone, so writing and reading must both use
        // local time to arrive at the same microsecond.
        const LogEntry entry(kBase + 42, AppLogLevel::error, QStringLiteral("backup"),
                             QStringLiteral("first\r\nsecond\tcol"), QStringLiteral("why"), QStringLiteral("#1 f()"));
        const auto back = LogEntry::tryParseLine(entry.formatLine());
        QVERIFY(back);
        QCOMPARE(back->timeMicros(), entry.timeMicros());
        QVERIFY(!back->isUtc());
        QCOMPARE(back->level(), AppLogLevel::error);
        QCOMPARE(back->tag(), QStringLiteral("backup"));
        // CR LF comes back as a plain line break, and error and stack are now the last lines of
        // the message; the entry's text survives, its division into parts does not.
        QCOMPARE(back->message(), QStringLiteral("first\nsecond\tcol\nwhy\n#1 f()"));
    }
};

QV_TEST_CLASS(LogEntryTest)
#include "log_entry_test.moc"
