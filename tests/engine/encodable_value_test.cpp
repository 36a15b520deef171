/*
 * Checks the value type that the channels carry: which C++ type lands in which alternative, how
 * maps treat order and repeated keys, what the forgiving readers answer on a mismatch, and how far
 * equality reaches into nested data. Each slot builds its own values, so the slots share no state
 * and need no order.
 */
#include "engine/encodable_value.h"
#include "tests/support/test_main.h"

#include <QTest>

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

class EncodableValueTest final : public QObject
{
    Q_OBJECT

private slots:
    void numberTypesStayDistinct()
    {
        const EncodableValue small(std::int32_t{1});
        const EncodableValue large(std::int64_t{1});
        const EncodableValue real(1.0);
        QVERIFY(small.isInt32() && large.isInt64() && real.isDouble());
        // Equality looks at the held type as well as the number, so 1 as int32, int64 and double
        // gives three unequal values.
        QVERIFY(!(small == large));
        QVERIFY(!(large == real));
        QVERIFY(!(small == real));
        // Qt's 64-bit type is another C++ type; it still lands as int64.
        QVERIFY(EncodableValue(qint64{5}).isInt64());
        QCOMPARE(small.integer(), std::optional<std::int64_t>(1));
        QCOMPARE(large.integer(), std::optional<std::int64_t>(1));
        // integer() widens both integer types to int64 but never converts a double, not even a
        // whole one such as 1.0.
        QCOMPARE(real.integer(), std::nullopt);
    }

    void mapKeepsOrderAndReplacesInPlace()
    {
        EncodableMap map{{QStringLiteral("b"), std::int32_t{1}}, {QStringLiteral("a"), std::int32_t{2}}};
        // A repeated key overwrites the value where it stands: the order stays b, a, 7 and the
        // size ends at 3, not 4.
        map.insert(QStringLiteral("b"), QStringLiteral("x"));
        map.insert(std::int32_t{7}, true);
        QCOMPARE(map.size(), std::size_t{3});
        auto it = map.begin();
        QCOMPARE(it->first, EncodableValue(QStringLiteral("b")));
        QCOMPARE(it->second, EncodableValue(QStringLiteral("x")));
        ++it;
        QCOMPARE(it->first, EncodableValue(QStringLiteral("a")));
        QVERIFY(map.find(EncodableValue(std::int32_t{7}))->isTrue());
        // A text lookup does not match a non-text key.
        QCOMPARE(map.find(QStringLiteral("7")), nullptr);
    }

    void lenientReaders()
    {
        const EncodableValue map(EncodableMap{{QStringLiteral("error"), QStringLiteral("NotAllowedError")},
                                              {QStringLiteral("flag"), std::int32_t{1}}});
        QCOMPARE(map.member(QStringLiteral("error")).stringOr(), QStringLiteral("NotAllowedError"));
        QCOMPARE(map.member(QStringLiteral("missing")).stringOr(QStringLiteral("unknown")), QStringLiteral("unknown"));
        QVERIFY(!map.member(QStringLiteral("flag")).isTrue()); // only the boolean true counts
        QVERIFY(EncodableValue(true).isTrue());
        // member() on something that is not a map gives null instead of failing.
        QVERIFY(EncodableValue(QStringLiteral("x")).member(QStringLiteral("error")).isNull());
    }

    void nestedValuesCompareDeeply()
    {
        // The explicit length keeps the leading zero byte, where a plain C string would end at
        // once.
        const EncodableValue a(EncodableList{QByteArray("\x00\x01", 2), EncodableMap{{QStringLiteral("k"), 2.5}}});
        EncodableValue b = a;
        QCOMPARE(a, b);
        b = EncodableValue(EncodableList{QByteArray("\x00\x01", 2), EncodableMap{{QStringLiteral("k"), 2.0}}});
        QVERIFY(!(a == b));
    }
};

QV_TEST_CLASS(EncodableValueTest)
#include "encodable_value_test.moc"
