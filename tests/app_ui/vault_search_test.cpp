/*
 * Runs the vault search logic as Qt tests without a widget: ordering of recent and favourite
 * records, query filtering, keyboard moves, the start row and the scroll target. Small helpers
 * build records and folders in memory, and each test feeds them to a fresh results state or to a
 * free function. Checks then read the state back or count its signals. Ids double as titles, so
 * one short string serves for building, searching and comparing.
 */
#include "app/models/stored_time.h"
#include "app/ui/vault/vault_search.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using app::VaultRecord;
using app::VaultSearchKey;
using app::VaultSearchResultsState;
using namespace Qt::StringLiterals;

namespace {

// Every record gets the same two timestamps, so no expected order can come from them. Recency has
// to come from the separate recents map.
VaultRecord rec(const QString& id, bool favourite = false, app::VaultFieldMap fields = {})
{
    return VaultRecord(VaultRecord::Init{
        .id = id,
        .kind = u"login-password"_s,
        .title = id,
        .fields = std::move(fields),
        .favorite = favourite,
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(2000, "u"),
    });
}

app::VaultFolder fold(const QString& id, const QString& name)
{
    return app::VaultFolder(app::VaultFolder::Init{.id = id,
                                                   .name = name,
                                                   .createdAt = app::localTimeFromMs(1000, "c"),
                                                   .updatedAt = app::localTimeFromMs(1000, "u")});
}

// Ids are zero-padded to two digits, r00, r01 and so on, so an id names its index in the store
// order; r05 is the sixth record.
QList<VaultRecord> records(int n)
{
    QList<VaultRecord> out;
    for (int i = 0; i < n; ++i) {
        out.append(rec(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    return out;
}

// Reduces records to ids, so a test compares order and membership without needing equal records.
QStringList idsOf(const QList<VaultRecord>& list)
{
    QStringList ids;
    for (const VaultRecord& r : list) {
        ids << r.id();
    }
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row, so column names and types must match the QFETCH calls.
class VaultSearchTest final : public QObject
{
    Q_OBJECT

private slots:
    // The top section shows only for kinds of more than ten records.
    void recentSection_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("count");
        QTest::newRow("10 records") << 10 << 0;
        QTest::newRow("11 records") << 11 << 1;
    }
    void recentSection()
    {
        QFETCH(int, records);
        QFETCH(int, count);
        const app::VaultRecentsMap sent{{u"r05"_s, 100}};
        // The fetched int named records hides the helper inside this function, so the helper needs
        // the leading ::.
        VaultSearchResultsState state({.records = ::records(records), .recents = sent});
        QCOMPARE(state.recentCount(), count);
        // The sent record leads the list in both rows, even with 10 records, where the section
        // count is 0.
        QCOMPARE(state.found().first().id(), u"r05"_s);
    }

    // 3 favourites and 8 sent among 30: the favourites and the 5 newest on top, the
    // other 3 right after, newest first, then the never sent in store order.
    void pickerOrder()
    {
        QList<VaultRecord> all = records(30);
        // Marked out of order on purpose: the result below expects r03, r11, r20, which is store
        // order. Each record is replaced in place and keeps its id and index.
        for (const int i : {20, 3, 11}) {
            all[i] = rec(all[i].id(), true);
        }
        app::VaultRecentsMap sent;
        const QList<int> sentOrder{1, 4, 7, 10, 13, 16, 19, 22}; // r01 oldest ... r22 newest
        for (int i = 0; i < sentOrder.size(); ++i) {
            sent.insert(all[sentOrder[i]].id(), 1000 + i);
        }
        sent.insert(u"r03"_s, 5000); // a favourite sent recently stays a favourite
        const QList<VaultRecord> ordered = app::orderVaultRecordsForPicker(all, sent);
        // The first 11 ids are 3 favourites, 5 newest sent and 3 older sent. Index 11 is then r00,
        // the first record never sent.
        QCOMPARE(idsOf(ordered).mid(0, 11), (QStringList{u"r03"_s, u"r11"_s, u"r20"_s, u"r22"_s, u"r19"_s, u"r16"_s,
                                                         u"r13"_s, u"r10"_s, u"r07"_s, u"r04"_s, u"r01"_s}));
        QCOMPARE(ordered.at(11).id(), u"r00"_s);
        QCOMPARE(app::vaultRecentSectionCount(ordered, sent, 30), 8);
        // Nothing to move: the store's order.
        QCOMPARE(idsOf(app::orderVaultRecordsForPicker(records(5), {})), idsOf(records(5)));
    }

    // Blank query: every record and no folder; a letter: matching folders first; secrets never match.
    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("found");
        // Two spaces count as blank, so both records come back in store order.
        QTest::newRow("blank") << u"  "_s << QStringList() << QStringList{u"mail"_s, u"bank"_s};
        // Matching ignores case: B finds the folder Banking and the record bank, while mail and
        // Work have no such letter.
        QTest::newRow("one letter") << u"B"_s << QStringList{u"f1"_s} << QStringList{u"bank"_s};
        QTest::newRow("only in a secret") << u"hunter"_s << QStringList() << QStringList();
        QTest::newRow("open field") << u"ada@"_s << QStringList() << QStringList{u"mail"_s};
    }
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, found);
        VaultSearchResultsState state(
            {.records = {rec(u"mail"_s, false, {{u"login"_s, u"ada@example.org"_s}, {u"password"_s, u"hunter2"_s}}),
                         rec(u"bank"_s)},
             .folders = {fold(u"f1"_s, u"Banking"_s), fold(u"f2"_s, u"Work"_s)}});
        state.setQuery(query);
        QStringList folderIds;
        for (const auto& f : state.foundFolders()) {
            folderIds << f.id();
        }
        QCOMPARE(folderIds, folders);
        QCOMPARE(idsOf(state.found()), found);
    }

    // Arrows wrap, typing starts over, Enter opens the active row, Escape closes only the screen.
    void keys()
    {
        VaultSearchResultsState state({.records = ::records(3), .folders = {fold(u"f"_s, u"r folder"_s)}});
        QSignalSpy picked(&state, &VaultSearchResultsState::recordChosen);
        QSignalSpy folders(&state, &VaultSearchResultsState::folderChosen);
        // With a blank query the folder is not a row, so there are 3 rows and up from row 0 wraps
        // to row 2.
        QVERIFY(state.handleKey(VaultSearchKey::up));
        QCOMPARE(state.active(), 2);
        QVERIFY(state.handleKey(VaultSearchKey::down));
        QCOMPARE(state.active(), 0);
        QVERIFY(state.handleKey(VaultSearchKey::down));
        state.setQuery(u"r"_s); // the folder row comes first now
        QCOMPARE(state.active(), 0);
        QVERIFY(state.handleKey(VaultSearchKey::enter));
        QCOMPARE(folders.size(), 1);
        QVERIFY(state.handleKey(VaultSearchKey::down));
        QVERIFY(state.handleKey(VaultSearchKey::enter));
        // Row 0 is the folder, so one step down lands on r00. Calling value() instead of indexing
        // makes a missing signal fail the comparison rather than read out of range.
        QCOMPARE(picked.value(0).value(0).toString(), u"r00"_s);
        QVERIFY(!state.handleKey(VaultSearchKey::escape)); // inline: left to the field
        QVERIFY(!state.handleKey(VaultSearchKey::other));

        state.setQuery(u"nothing at all"_s);
        // With no rows Enter is still consumed but chooses nothing, so the total stays at the one
        // folder and one record picked earlier.
        QVERIFY(state.handleKey(VaultSearchKey::enter));
        QCOMPARE(picked.size() + folders.size(), 2);

        VaultSearchResultsState screen({.records = ::records(2), .closable = true});
        QSignalSpy closed(&screen, &VaultSearchResultsState::closeRequested);
        QVERIFY(screen.handleKey(VaultSearchKey::escape));
        QCOMPARE(closed.size(), 1);
    }

    void startRow()
    {
        VaultSearchResultsState on({.records = records(5), .recents = app::VaultRecentsMap(), .startId = u"r03"_s});
        QCOMPARE(on.active(), 3);
        VaultSearchResultsState missing({.records = records(5), .startId = u"zz"_s});
        // An unknown start id falls back to the first row.
        QCOMPARE(missing.active(), 0);
        // Chosen once: a reload keeps the row the user moved to.
        VaultSearchResultsState later({.startId = u"r02"_s});
        // The state was built without records, so the start id is resolved when the first ones
        // arrive.
        later.setRecords(records(4));
        QCOMPARE(later.active(), 2);
        QVERIFY(later.handleKey(VaultSearchKey::down));
        later.setRecords(records(4));
        QCOMPARE(later.active(), 3);
    }

    // Rows 61 high, headers 24: the target brings the active row just into view.
    void scrollTarget_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("target");
        QTest::newRow("in view") << 2 << 0 << 0 << -1;
        // Row 10 spans 610 to 671, so a view 300 high must scroll to 371 to show its bottom edge.
        QTest::newRow("below") << 10 << 0 << 0 << 10 * 61 + 61 - 300;
        QTest::newRow("above") << 1 << 0 << 400 << 61;
        // Row 8 lies past the 3 recent rows, so both headers add 48: its top is 536, its bottom
        // 597 and the target 297.
        QTest::newRow("after both headers") << 8 << 3 << 0 << 8 * 61 + 48 + 61 - 300;
        // Row 40 would need 2201, which is cut to the maximum of 1000.
        QTest::newRow("clamped") << 40 << 0 << 0 << 1000;
    }
    void scrollTarget()
    {
        QFETCH(int, active);
        QFETCH(int, recent);
        QFETCH(int, top);
        QFETCH(int, target);
        const std::optional<int> got = app::vaultSearchScrollTarget(active, recent, top, 300, 1000);
        // An empty result means no scrolling is needed; the table writes that as -1.
        QCOMPARE(got.value_or(-1), target);
    }
};

// The class has Q_OBJECT inside a .cpp, so its moc output is included after the full definition.
QV_TEST_CLASS(VaultSearchTest)
#include "vault_search_test.moc"
