#include "base/preference_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

class PreferenceStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void typedValuesSurviveReopen()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs/preferences.json"));
        {
            base::PreferenceStore store(path);
            QVERIFY(store.setString(QStringLiteral("s"), QStringLiteral("text")));
            QVERIFY(store.setBool(QStringLiteral("b"), false));
            QVERIFY(store.setInt(QStringLiteral("i"), std::int64_t{1} << 60));
            QVERIFY(store.setDouble(QStringLiteral("d"), 2.0));
            QVERIFY(store.setStringList(QStringLiteral("l"), {QStringLiteral("x"), QStringLiteral("y")}));
            QCOMPARE(store.revision(), std::uint64_t{5});
        }
        base::PreferenceStore store(path);
        QCOMPARE(store.getString(QStringLiteral("s")), std::optional<QString>(QStringLiteral("text")));
        QCOMPARE(store.getBool(QStringLiteral("b")), std::optional<bool>(false));
        QCOMPARE(store.getInt(QStringLiteral("i")), std::optional<std::int64_t>(std::int64_t{1} << 60));
        // A double stays a double, even when whole, and is not read as an integer.
        QCOMPARE(store.getDouble(QStringLiteral("d")), std::optional<double>(2.0));
        QCOMPARE(store.getInt(QStringLiteral("d")), std::nullopt);
        QCOMPARE(store.getStringList(QStringLiteral("l")),
                 std::optional<QStringList>(QStringList({QStringLiteral("x"), QStringLiteral("y")})));
        QCOMPARE(store.getString(QStringLiteral("absent")), std::nullopt);
        QCOMPARE(store.getString(QStringLiteral("b")), std::nullopt);
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    }

    // Two handles over one file stand for the main program and the passkey
    // process: each one's change survives the other's later write.
    void changesFromAnotherProcessAreNotLost()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        base::PreferenceStore main(path);
        base::PreferenceStore passkey(path);
        QVERIFY(main.setInt(QStringLiteral("from_main"), 1));
        QVERIFY(passkey.setInt(QStringLiteral("from_passkey"), 2));
        QVERIFY(main.setInt(QStringLiteral("from_main_again"), 3));
        base::PreferenceStore reopened(path);
        QCOMPARE(reopened.getInt(QStringLiteral("from_main")), std::optional<std::int64_t>(1));
        QCOMPARE(reopened.getInt(QStringLiteral("from_passkey")), std::optional<std::int64_t>(2));
        QCOMPARE(reopened.getInt(QStringLiteral("from_main_again")), std::optional<std::int64_t>(3));
    }

    void removeWhereRemovesInOneChange()
    {
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(QStringLiteral("p.json")));
        store.setInt(QStringLiteral("decoy/a"), 1);
        store.setInt(QStringLiteral("decoy/b"), 2);
        store.setInt(QStringLiteral("c"), 3);
        const auto before = store.revision();
        QVERIFY(store.removeWhere([](const QString& k) { return k.startsWith(QStringLiteral("decoy/")); }));
        QCOMPARE(store.revision(), before + 1);
        QCOMPARE(store.keys(), QStringList({QStringLiteral("c")}));
    }

    void damagedFileIsKeptAsideAndReadAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("{\"cut");
        // Copying or writing a value this deep would overflow the stack.
        QTest::newRow("nested too deep") << QByteArray("{\"k\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') +
                                                       "}");
    }
    void damagedFileIsKeptAsideAndReadAsEmpty()
    {
        QFETCH(QByteArray, content);
        qvtest::TempDir dir;
        const QString path = dir.write(QStringLiteral("p.json"), content);
        base::PreferenceStore store(path);
        QVERIFY(store.keys().isEmpty());
        QCOMPARE(dir.read(QStringLiteral("p.json.damaged")), content);
        QVERIFY(store.setInt(QStringLiteral("k"), 1));
        QCOMPARE(base::PreferenceStore(path).getInt(QStringLiteral("k")), std::optional<std::int64_t>(1));
    }

    // A folder that cannot be created (its parent is a file) stands for a failing
    // disk, also for root, who ignores permissions.
    void failedWriteIsReportedAndKeepsTheValueInMemory()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("blocker"), "not a folder");
        base::PreferenceStore store(dir.filePath(QStringLiteral("blocker/p.json")));
        QVERIFY(!store.setInt(QStringLiteral("k"), 2));
        QVERIFY(!store.lastWriteError().isEmpty());
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(2));
        QCOMPARE(dir.read(QStringLiteral("blocker")), QByteArray("not a folder"));
    }

    // While another process holds the file, a change fails with a clear error
    // and changes nothing, in memory or on disk.
    void aChangeFailsWhileAnotherHoldsTheFile()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        base::PreferenceStore store(path);
        QVERIFY(store.setInt(QStringLiteral("k"), 1));
        QLockFile held(path + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));
        QSignalSpy changed(&store, &base::PreferenceStore::changed);

        QTest::ignoreMessage(QtWarningMsg, "[Prefs] preferences were not changed: another process holds them");
        QVERIFY(!store.setInt(QStringLiteral("k"), 2));
        QCOMPARE(store.lastWriteError(), QStringLiteral("The preferences are being changed by another process"));
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(1));
        QCOMPARE(changed.size(), 0);
        held.unlock();
        QCOMPARE(base::PreferenceStore(path).getInt(QStringLiteral("k")), std::optional<std::int64_t>(1));
        QVERIFY(store.setInt(QStringLiteral("k"), 3));
        QVERIFY(store.lastWriteError().isEmpty());
    }
};

QV_TEST_CLASS(PreferenceStoreTest)
#include "preference_store_test.moc"
