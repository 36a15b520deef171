/*
 * Checks how a log filter picks entries, how it is copied with changes, and how it travels as JSON
 * to and from the preference store. Matching and decoding are table-driven: a slot ending in _data
 * fills rows, and Qt Test runs the slot of the same name once for each row. The other slots build
 * their own filters, and the last one goes through a real store installed by a fixture. One
 * distinction runs through the cases: an absent set sets no limit, while an empty set lets nothing
 * pass.
 */
#include "tallowby/src/log_filter.h"

#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include <QTest>

using tallowby::AppLogLevel;
using tallowby::LogEntry;
using tallowby::LogFilter;
using tallowby::LogFilterPrefs;

// Lets a LogFilter travel inside a QVariant, which the typed test column and QFETCH need. The
// macro specialises a Qt template, so it has to stay at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(LogFilter)

namespace {

// The first argument is fixed at 0 because no case here depends on the entry's time.
LogEntry entry(AppLogLevel level, const QString& tag, const QString& message,
               std::optional<QString> error = std::nullopt, std::optional<QString> stack = std::nullopt)
{
    return LogEntry(0, level, tag, message, std::move(error), std::move(stack));
}

using Levels = LogFilter::Levels;

} // namespace

class LogFilterTest final : public QObject
{
    Q_OBJECT

private slots:
    // The column names and types must agree with the QFETCH calls in matches(), since Qt Test
    // looks values up by name at run time.
    void matches_data()
    {
        QTest::addColumn<LogFilter>("filter");
        QTest::addColumn<bool>("matches");
        // Against an error entry tagged "vault", "Open FAILED" with error "Disk full" and a stack.
        QTest::newRow("no filter") << LogFilter() << true;
        QTest::newRow("level in set") << LogFilter(std::nullopt, Levels{AppLogLevel::warning, AppLogLevel::error})
                                      << true;
        QTest::newRow("level not in set") << LogFilter(std::nullopt, Levels{AppLogLevel::info}) << false;
        // The set is present but has no members, so the error level is not in it. Compare the
        // first row, where the absent set accepts the same entry.
        QTest::newRow("empty level set") << LogFilter(std::nullopt, Levels{}) << false;
        QTest::newRow("label in set") << LogFilter(QStringList{QStringLiteral("chat"), QStringLiteral("vault")},
                                                   std::nullopt)
                                      << true;
        QTest::newRow("label not in set") << LogFilter(QStringList{QStringLiteral("chat")}, std::nullopt) << false;
        // The leading {} arguments make absent sets, not empty ones, so the query alone decides
        // this row and the four after it.
        QTest::newRow("query any case") << LogFilter({}, {}, {}, QStringLiteral("open failed")) << true;
        // The query is not trimmed. "Open FAILED" ends right after the D, so "failed " is not
        // found, which also shows that message and error are not searched as one text joined by a
        // space.
        QTest::newRow("query trailing space") << LogFilter({}, {}, {}, QStringLiteral("failed ")) << false;
        QTest::newRow("query in error") << LogFilter({}, {}, {}, QStringLiteral("DISK")) << true;
        QTest::newRow("query in stack") << LogFilter({}, {}, {}, QStringLiteral("main.cpp")) << true;
        QTest::newRow("query missing") << LogFilter({}, {}, {}, QStringLiteral("network")) << false;
        // The tag, the level and the query each fit the entry, so the conditions can be used
        // together.
        QTest::newRow("all three") << LogFilter(QStringList{QStringLiteral("vault")}, Levels{AppLogLevel::error}, {},
                                                QStringLiteral("open"))
                                   << true;
    }
    void matches()
    {
        QFETCH(LogFilter, filter);
        QFETCH(bool, matches);
        const LogEntry e = entry(AppLogLevel::error, QStringLiteral("vault"), QStringLiteral("Open FAILED"),
                                 QStringLiteral("Disk full"), QStringLiteral("#0 main.cpp:12"));
        QCOMPARE(filter.matches(e), matches);
    }

    void appliesInOrder()
    {
        const QList<LogEntry> entries{entry(AppLogLevel::info, QStringLiteral("a"), QStringLiteral("1")),
                                      entry(AppLogLevel::error, QStringLiteral("b"), QStringLiteral("2")),
                                      entry(AppLogLevel::info, QStringLiteral("a"), QStringLiteral("3"))};
        QList<LogEntry> all = LogFilter().apply(entries);
        QCOMPARE(all.size(), 3);
        // QList shares its data until one copy is written to; this removal must leave the source
        // list at three entries.
        all.removeFirst(); // a list of its own
        QCOMPARE(entries.size(), 3);
        const QList<LogEntry> onlyA = LogFilter(QStringList{QStringLiteral("a")}, std::nullopt).apply(entries);
        QCOMPARE(onlyA.size(), 2);
        // Entry "2" drops out and the rest keep their order, so index 1 now holds the third source
        // entry.
        QCOMPARE(onlyA[1].message(), QStringLiteral("3"));
    }

    void copiesWithChanges()
    {
        const LogFilter base(QStringList{QStringLiteral("chat"), QStringLiteral("chat")}, Levels{AppLogLevel::error},
                             {}, QStringLiteral("q"));
        QCOMPARE(base.labels(), std::optional(QStringList{QStringLiteral("chat")})); // a set
        QVERIFY(base.isActive());
        // Members left out of the braces mean "keep", so an empty change yields an equal filter.
        const LogFilter kept = base.copyWith({});
        QCOMPARE(kept, base);
        // Passing an empty optional is a change in itself: it removes the label limit. Leaving
        // .labels out would have kept "chat".
        const LogFilter noLabels = base.copyWith({.labels = std::optional<QStringList>()});
        QVERIFY(!noLabels.labels());
        QCOMPARE(noLabels.levels(), base.levels());
        const LogFilter changed =
            base.copyWith({.levels = std::optional(Levels{AppLogLevel::info}), .query = QString()});
        QCOMPARE(changed.levels(), std::optional(Levels{AppLogLevel::info}));
        QCOMPARE(changed.labels(), base.labels());
        QVERIFY(changed.query().isEmpty());
        QVERIFY(!LogFilter().isActive());
        // An empty level set counts as active because it does restrict: it rejects entries,
        // whereas a default filter restricts nothing.
        QVERIFY(LogFilter(std::nullopt, Levels{}).isActive());
    }

    void encodesTheStoredForm()
    {
        const LogFilter filter(QStringList{QStringLiteral("vault"), QStringLiteral("app")},
                               Levels{AppLogLevel::error, AppLogLevel::debug}, {}, QStringLiteral("never stored"));
        // The comparison is on exact text, so key order and spacing matter too. Levels and labels
        // come out in the order given, error before debug, and the query leaves no trace.
        QCOMPARE(LogFilterPrefs::encode(filter, false),
                 QStringLiteral(R"({"levels":["error","debug"],"labels":["vault","app"],"presets":[],)"
                                R"("newestFirst":false})"));
        // An absent set is written as null, not as [], so that decoding can tell "no limit" from
        // "nothing chosen".
        QCOMPARE(LogFilterPrefs::encode(LogFilter(), true),
                 QStringLiteral(R"({"levels":null,"labels":null,"presets":[],"newestFirst":true})"));
    }

    void decodesLeniently_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<std::optional<Levels>>("levels");
        QTest::addColumn<std::optional<QStringList>>("labels");
        QTest::addColumn<bool>("newestFirst");
        // Typed empty optionals, because a bare std::nullopt streamed into a row would not have
        // the column's type.
        const std::optional<Levels> anyLevel;
        const std::optional<QStringList> anyLabel;
        QTest::newRow("round trip") << QStringLiteral(R"({"levels":["warning"],"labels":["chat"],"newestFirst":false})")
                                    << true << std::optional(Levels{AppLogLevel::warning})
                                    << std::optional(QStringList{QStringLiteral("chat")}) << false;
        QTest::newRow("empty levels") << QStringLiteral(R"({"levels":[]})") << true << std::optional(Levels{})
                                      << anyLabel << true;
        // "loud" is no known level, 3 is not a string and "WARNING" has the wrong case. All three
        // are dropped, but the array was there, so the result is an empty set and not an absent
        // one.
        QTest::newRow("unknown levels only") << QStringLiteral(R"({"levels":["loud",3,"WARNING"]})") << true
                                             << std::optional(Levels{}) << anyLabel << true;
        // Elements that are not strings are kept as their text: 2.5 becomes "2.5" and true becomes
        // "true".
        QTest::newRow("labels as numbers") << QStringLiteral(R"({"labels":[1,2.5,"x",true]})") << true << anyLevel
                                           << std::optional(QStringList{QStringLiteral("1"), QStringLiteral("2.5"),
                                                                        QStringLiteral("x"), QStringLiteral("true")})
                                           << true;
        // A value of the wrong type counts as absent, just like null; neither makes the whole
        // decode fail.
        QTest::newRow("levels not an array") << QStringLiteral(R"({"levels":"error","labels":null})") << true
                                             << anyLevel << anyLabel << true;
        QTest::newRow("newestFirst null") << QStringLiteral(R"({"newestFirst":null})") << true << anyLevel << anyLabel
                                          << true;
        // Only a JSON boolean is taken. The string "false" is ignored and the default, true,
        // stands.
        QTest::newRow("newestFirst string") << QStringLiteral(R"({"newestFirst":"false"})") << true << anyLevel
                                            << anyLabel << true;
        // Nothing is decoded here, so the last three columns are fillers that the test never
        // fetches.
        QTest::newRow("not JSON") << QStringLiteral("{levels") << false << anyLevel << anyLabel << true;
        QTest::newRow("not an object") << QStringLiteral("[1]") << false << anyLevel << anyLabel << true;
    }
    void decodesLeniently()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        const auto stored = LogFilterPrefs::decode(text);
        QCOMPARE(stored.has_value(), decodes);
        // The comparison above has already judged this row; the rest would dereference an empty
        // optional.
        if (!stored) {
            return;
        }
        QFETCH(std::optional<Levels>, levels);
        QFETCH(std::optional<QStringList>, labels);
        QFETCH(bool, newestFirst);
        QCOMPARE(stored->filter.levels(), levels);
        QCOMPARE(stored->filter.labels(), labels);
        QCOMPARE(stored->newestFirst, newestFirst);
        QVERIFY(stored->filter.query().isEmpty() && stored->filter.presets().isEmpty());
    }

    void savesAndLoadsThroughThePreferenceStore()
    {
        // Has to come before the preferences are used: its constructor installs the store that
        // filterPrefs reaches without being handed one.
        qvtest::LogFixture fixture;
        const LogFilterPrefs filterPrefs;
        // Nothing has been saved yet, so the load finishes with an empty result.
        QVERIFY(!qvtest::waitFor(filterPrefs.load()).result());
        const LogFilter filter(QStringList{QStringLiteral("media")}, std::nullopt, {}, QStringLiteral("secret query"));
        // Waiting here makes sure the save is done before the stored text is read back and loaded
        // again.
        qvtest::waitFor(filterPrefs.save(filter, false)).waitForFinished();
        QVERIFY(!fixture.prefs().getString(QStringLiteral("tallowby.filter"))->contains(QLatin1String("secret")));
        const auto loaded = qvtest::waitFor(filterPrefs.load()).result();
        QVERIFY(loaded);
        QCOMPARE(loaded->filter.labels(), filter.labels());
        QVERIFY(!loaded->newestFirst);
    }
};

QV_TEST_CLASS(LogFilterTest)
#include "log_filter_test.moc"
