/*
 * Exercises the JSON helpers in both directions. Text goes through parseJson(), which takes a name
 * for its error message, or parseJsonBounded(), whose error tells the kind of failure;
 * tryParseJsonBounded() reports failure through its result. Typed getters then read members of the
 * parsed value, and the put functions add members to an object that dumpJson() turns back into
 * text.
 */
#include "base/json.h"
#include "tests/support/test_main.h"

#include <QTest>

using base::Json;

class JsonTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsMemberOrderAndExactIntegers()
    {
        Json j = Json::object();
        j["z"] = 1;
        j["a"] = std::int64_t{9007199254740993}; // not representable as a double
        j["m"] = "x";
        QCOMPARE(base::dumpJson(j), QByteArray(R"({"z":1,"a":9007199254740993,"m":"x"})"));
        const Json back = base::parseJson(base::dumpJson(j), QStringLiteral("test"));
        // A round trip through a double would give 9007199254740992 instead.
        QCOMPARE(base::int64Or(back, "a"), std::int64_t{9007199254740993});
    }

    void parseErrorNeverQuotesInput()
    {
        const QByteArray secret = R"({"password":"hunter2")"; // cut short
        try {
            (void)base::parseJson(secret, QStringLiteral("vault"));
            QFAIL("expected a format error");
        } catch (const base::FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid JSON in vault"));
            QVERIFY(!e.message().contains(QStringLiteral("hunter2")));
        }
    }

    // Nesting is bounded as the text is read, whatever the shape; every other
    // failure of the JSON library ends as the same typed error, which names no
    // part of the text.
    void boundedParse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failure"); // empty: parses
        // arrays(2) gives [[]], and the empty innermost array counts as a level. The return type
        // is spelled out so that, where QStringBuilder is enabled, no expression that refers to
        // the two temporaries is returned.
        const auto arrays = [](int levels) -> QByteArray { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
        // objects(2) gives {"a":{"a":1}}; the number inside adds no level.
        const auto objects = [](int levels) -> QByteArray {
            QByteArray text;
            for (int i = 0; i < levels; ++i) {
                text += R"({"a":)";
            }
            return text + "1" + QByteArray(levels, '}');
        };
        // The bound is written out here while the rows use kMaxJsonDepth, so a new bound has to be
        // carried over to this text.
        const QString tooDeep = QStringLiteral("nesting deeper than 64 levels");
        QTest::newRow("arrays at the bound") << arrays(base::kMaxJsonDepth) << QString();
        QTest::newRow("objects at the bound") << objects(base::kMaxJsonDepth) << QString();
        QTest::newRow("arrays past the bound") << arrays(base::kMaxJsonDepth + 1) << tooDeep;
        QTest::newRow("objects past the bound") << objects(base::kMaxJsonDepth + 1) << tooDeep;
        QTest::newRow("a line of deep arrays") << arrays(200'000) << tooDeep;
        // Expected to fail for its depth and not for the missing brackets: the limit has to strike
        // before the end of the text is reached.
        QTest::newRow("deep and never closed") << QByteArray(200'000, '[') << tooDeep;
        QTest::newRow("deep objects") << objects(100'000) << tooDeep;
        QTest::newRow("deep inside a member")
            << QByteArray(R"({"id":1,"params":{"x":)" + arrays(100'000) + "}}") << tooDeep;
        // Valid by the grammar, but a double ends near 1.8e308, so this is told apart from a
        // syntax error.
        QTest::newRow("number too large") << QByteArray(R"({"n":1e400})") << QStringLiteral("number out of range");
        // The text has 21 bytes; the position counts from 1 and points just past the end, where
        // the closing brace would be. Empty input gives 1 in the same way.
        QTest::newRow("cut short") << QByteArray(R"({"password":"hunter2")")
                                   << QStringLiteral("syntax error at byte 22");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("syntax error at byte 1");
    }
    void boundedParse()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, failure);
        if (failure.isEmpty()) {
            // The comparison is byte for byte, which works because the passing rows contain no
            // white space.
            QCOMPARE(base::dumpJson(base::parseJsonBounded(json)), json);
            QVERIFY(base::tryParseJsonBounded(json));
            return;
        }
        try {
            (void)base::parseJsonBounded(json);
            QFAIL("expected a syntax error");
        } catch (const base::JsonSyntaxError& e) {
            QCOMPARE(e.message(), failure);
        }
        // The entry points have to agree: text that one rejects with a detailed error must give an
        // empty result here and a FormatError from parseJson().
        QVERIFY(!base::tryParseJsonBounded(json));
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::parseJson(json, QStringLiteral("test")));
    }

    void typedGetters_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("value");
        QTest::newRow("present") << QByteArray(R"({"k":"v"})") << false << QStringLiteral("v");
        QTest::newRow("missing") << QByteArray(R"({})") << false << QStringLiteral("fallback");
        QTest::newRow("null") << QByteArray(R"({"k":null})") << false << QStringLiteral("fallback");
        QTest::newRow("number") << QByteArray(R"({"k":5})") << true << QString();
        QTest::newRow("list") << QByteArray(R"({"k":["v"]})") << true << QString();
        // Parses without error, since an array may be the root; it is the getter that refuses a
        // value without named members.
        QTest::newRow("not an object") << QByteArray(R"(["k"])") << true << QString();
    }

    void typedGetters()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, throws);
        QFETCH(QString, value);
        const Json j = base::parseJson(json, QStringLiteral("test"));
        if (throws) {
            // The fallback stands in for a missing or null member; a member of another type
            // throws, so that wrong data is not hidden by it.
            QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::stringOr(j, "k", QStringLiteral("fallback")));
        } else {
            QCOMPARE(base::stringOr(j, "k", QStringLiteral("fallback")), value);
        }
    }

    void integersAndLists()
    {
        // The last number is 2^64 - 1: it parses but does not fit a signed 64-bit integer, so
        // int64Or() must throw where a plain cast would give -1. In the same spirit 1.5 is refused
        // and not cut to 1, while doubleOr() may widen -5.
        const Json j = base::parseJson(R"({"i":-5,"d":1.5,"l":["a","b"],"bad":["a",1],"big":18446744073709551615})",
                                       QStringLiteral("test"));
        QCOMPARE(base::int64Or(j, "i"), std::int64_t{-5});
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::int64Or(j, "d"));
        QCOMPARE(base::doubleOr(j, "i"), -5.0);
        QCOMPARE(base::stringListOr(j, "l"), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        // One element of the wrong type fails the whole list; it is not skipped.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::stringListOr(j, "bad"));
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::int64Or(j, "big"));
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::requireString(j, "absent"));
    }

    void writersLeaveOutDefaults()
    {
        Json j = Json::object();
        base::putStringIfNotEmpty(j, "empty", QString());
        base::putBoolIfTrue(j, "no", false);
        base::putInt64IfNotZero(j, "zero", 0);
        base::putStringListIfNotEmpty(j, "none", {});
        base::putOptString(j, "absent", std::nullopt);
        QCOMPARE(base::dumpJson(j), QByteArray("{}"));
        base::putBoolIfTrue(j, "yes", true);
        base::putString(j, "text", QStringLiteral("\u00e9\n"));
        // The accented letter is written as its two UTF-8 bytes, c3 a9, while the newline has to
        // be escaped, as JSON allows no raw control characters in strings.
        QCOMPARE(base::dumpJson(j), QByteArray("{\"yes\":true,\"text\":\"\xc3\xa9\\n\"}"));
    }
};

QV_TEST_CLASS(JsonTest)
#include "json_test.moc"
