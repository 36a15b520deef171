// Vault records carried in a message: the bubble's chips and save row, the sheet,
// saving into the vault, and a malformed meta that shows as a plain message.
#include "app/ui/chat/vault_records_message.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include "mosswick/src/app_toast.h"

#include <QTest>

using namespace Qt::StringLiterals;
using qvtest::s;

namespace {

// The number goes into each value, so login(2) is "r2", "Site 2", "ann2" and "hunter2". The log
// check further down depends on these being easy to search for.
app::VaultRecord login(int i)
{
    app::VaultRecord::Init init;
    init.id = u"r%1"_s.arg(i);
    init.kind = u"login-password"_s;
    init.title = u"Site %1"_s.arg(i);
    init.fields.insert(u"login"_s, u"ann%1"_s.arg(i));
    init.fields.insert(u"password"_s, u"hunter%1"_s.arg(i));
    return app::VaultRecord(init);
}

// Counts from 1 to n, so the titles match the chip labels expected below; 0 gives an empty list.
QList<app::VaultRecord> logins(int n)
{
    QList<app::VaultRecord> records;
    for (int i = 1; i <= n; ++i) {
        records << login(i);
    }
    return records;
}

// Takes the meta as raw text, which lets a case pass broken or foreign content that the encoder
// would not write.
app::ChatMessage carrying(const QString& meta, bool outgoing = false)
{
    app::ChatMessage::Init init;
    init.id = u"msg-7"_s;
    init.text = u"shared"_s;
    init.outgoing = outgoing;
    init.at = QDateTime(QDate(2024, 3, 5), QTime(9, 7));
    init.meta = meta;
    return app::ChatMessage(std::move(init));
}

// Goes through the encoder itself, so the parser is tested on what a sender would produce.
app::ChatMessage carrying(int n, bool outgoing = false)
{
    return carrying(QString::fromUtf8(app::VaultRecordsMeta::of(logins(n)).encode()), outgoing);
}

// Folds each chip into one string with a mark when it has no icon, so a single list comparison
// covers the text, the order and the icons.
QStringList labels(const app::BubbleRecords& records)
{
    QStringList out;
    for (const auto& chip : records.chips) {
        out << chip.label + (chip.icon ? u""_s : u" (no icon)"_s);
    }
    return out;
}

} // namespace

class VaultRecordsMessageTest final : public QObject
{
    Q_OBJECT

private slots:
    void chips_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("chips");
        // Three records are named and the rest are counted in one last chip: 5 - 3 gives "2 more
        // records". With exactly three there is no such chip.
        QTest::newRow("five") << 5 << QStringList{u"Site 1"_s, u"Site 2"_s, u"Site 3"_s, u"2 more records (no icon)"_s};
        QTest::newRow("three") << 3 << QStringList{u"Site 1"_s, u"Site 2"_s, u"Site 3"_s};
        QTest::newRow("one") << 1 << QStringList{u"Site 1"_s};
    }
    void chips()
    {
        QFETCH(int, count);
        QFETCH(QStringList, chips);
        qvtest::ScreenWindow w;
        const auto m = carrying(count);
        const auto meta = app::messageVaultRecords(m);
        QVERIFY(meta);
        const auto records = app::bubbleRecordsOf(*w.texts(), m, *meta, [] {}, false);
        QCOMPARE(labels(records), chips);
        // The title and the action count the whole message, five in the first row, and not the
        // chips on show.
        QCOMPARE(records.title, w.texts()->composerVaultRecords(count));
        QCOMPARE(records.actionLabel, std::optional<QString>(w.texts()->saveToVaultCount(count)));
    }

    void theSaveRow_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("row"); // object name of the row's action, empty: no row
        QTest::newRow("incoming") << false << false << u"BubbleRecordsSave"_s;
        QTest::newRow("saved") << false << true << u"BubbleRecordsSaved"_s;
        QTest::newRow("outgoing") << true << false << QString();
    }
    void theSaveRow()
    {
        QFETCH(bool, outgoing);
        QFETCH(bool, saved);
        QFETCH(QString, row);
        qvtest::ScreenWindow w;
        const auto m = carrying(2, outgoing);
        int saves = 0;
        int opens = 0;
        app::MessageBubble::Options options{.message = m};
        options.records = app::bubbleRecordsOf(*w.texts(), m, *app::messageVaultRecords(m), [&] { ++saves; }, saved);
        options.onOpen = [&] { ++opens; };
        auto* bubble = new app::MessageBubble(std::move(options), w.widget.get());
        w.layout()->addWidget(bubble);
        w.layout()->addStretch();
        bubble->show();
        // The click below is aimed by coordinates, so the bubble must have been laid out with a
        // real width first.
        QVERIFY(qvtest::waitUntil([&] { return bubble->isVisible() && bubble->contentGeometry().width() > 0; }));
        QCOMPARE(bubble->bubbleLayout().content(), app::BubbleContent::records);
        QCOMPARE(bubble->findChildren<QWidget*>(u"BubbleRecordChip"_s).size(), 2);
        // A null name matches any child in Qt, so the row without an action searches for "-"
        // instead of getting some unrelated button.
        auto* action = bubble->findChild<QAbstractButton*>(row.isEmpty() ? u"-"_s : row);
        if (row.isEmpty()) {
            // For an outgoing message the action is absent altogether, not merely without its save
            // name.
            QVERIFY(!bubble->findChild<QWidget*>(u"BubbleRecordsAction"_s));
            return;
        }
        QVERIFY(action);
        QCOMPARE(action->accessibleName(),
                 saved ? w.texts()->vaultRecordsSavedLabel() : w.texts()->saveToVaultCount(2));
        const QPoint at = action->mapTo(w.widget.get(), action->rect().center());
        // Sent to the window at the button's centre rather than to the button, so the event is
        // routed by position as a tap is. If it reached the bubble's own handler, the open counter
        // would show it.
        QTest::mouseClick(w.widget->windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(saves, saved ? 0 : 1);
        QCOMPARE(opens, 0); // the row's tap is its own, and a saved row's tap does nothing at all
    }

    void theSheetOffersSavingOnlyWhenItCan_data()
    {
        QTest::addColumn<bool>("canSave");
        QTest::newRow("can save") << true;
        QTest::newRow("cannot") << false;
    }
    void theSheetOffersSavingOnlyWhenItCan()
    {
        QFETCH(bool, canSave);
        qvtest::ChatImportFixture f;
        const auto m = carrying(4);
        auto answer = app::showMessageVaultRecordsSheet(f.context(), m, *app::messageVaultRecords(m), canSave);
        QWidget* sheet = f.sheet("MessageRecordsSheet");
        QVERIFY(sheet);
        // The sheet lists the records one by one: four rows here, where the bubble would name
        // three and count the fourth.
        QCOMPARE(sheet->findChildren<QWidget*>(u"MessageRecordsRow"_s).size(), 4);
        QCOMPARE(sheet->findChild<QWidget*>(u"MessageRecordsSave"_s) != nullptr, canSave);
        QVERIFY(sheet->findChild<QWidget*>(u"MessageRecordsClose"_s));
        // The key goes to the window, with no button focused by the test. When saving is not
        // offered it still has to end the sheet, with false as the answer.
        QTest::keyClick(f.context()->window()->windowHandle(), Qt::Key_Return);
        QVERIFY(qvtest::settles(answer));
        QCOMPARE(answer.result(), canSave); // Enter saves only where saving is offered
    }

    // The three saves share one fixture on purpose: the second one meets the records the first has
    // put into the vault.
    void savingImportsAndTells()
    {
        qvtest::ChatImportFixture f;
        const auto m = carrying(3);
        const app::MessageRecordsServices services{*f.x.vault, *f.x.passkeys, f.x.f.clock};
        auto first = app::saveMessageVaultRecords(f.context(), services, m);
        // Waits for the future before reading it, because QFuture::result() blocks while
        // unfinished and the work could then be waiting for this very thread.
        QVERIFY(qvtest::settles(first));
        QCOMPARE(first.result()->addedIds.size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(f.context(), f.texts()->vaultRecordsImported(3)), 5000);

        auto again = app::saveMessageVaultRecords(f.context(), services, m);
        QVERIFY(qvtest::settles(again));
        // The same records again are recognised and not added twice: they come back as existing,
        // and the toast tells 0 saved and 3 skipped.
        QCOMPARE(again.result()->existingIds.size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(f.context(), s("Saved to Vault: 0, skipped: 3")), 5000);

        auto none = app::saveMessageVaultRecords(f.context(), services, carrying(u"{}"_s));
        QVERIFY(qvtest::settles(none));
        // A meta that holds no records gives an answer without a value, which differs from an
        // import that added nothing.
        QVERIFY(!none.result());
    }

    void aMalformedMetaIsAPlainMessageAndItsLineTellsNoValue()
    {
        qvtest::CapturedLog log;
        QString meta = QString::fromUtf8(app::VaultRecordsMeta::of(logins(2)).encode());
        // Changes the version after encoding, so the rest of the meta stays valid and the version
        // is the sole reason to refuse it. The next check makes sure the replacement found its
        // text.
        meta.replace(u"\"v\":1"_s, u"\"v\":2"_s);
        QVERIFY(meta.contains(u"\"v\":2"_s));
        const auto m = carrying(meta);
        QVERIFY(!app::messageVaultRecords(m));
        const QStringList lines = log.linesStartingWith(app::kBadRecordsMetaLine);
        // One failed read writes one line, which names the message and the reason.
        QCOMPARE(lines, QStringList{u"[vault_records_message] bad qv-records in msg-7: bad-version"_s});
        // Samples of a password, a login and a title are searched for in the whole log, not just
        // in the line about the bad meta.
        for (const QString& value : {u"hunter1"_s, u"ann2"_s, u"Site 1"_s}) {
            QVERIFY(!log.lines().join(u'\n').contains(value));
        }
        QVERIFY(!app::messageVaultRecords(carrying(u"{\"type\":\"other\"}"_s)));
        QCOMPARE(log.linesStartingWith(app::kBadRecordsMetaLine).size(), 1); // no meta of ours: nothing to say

        qvtest::ScreenWindow w;
        app::MessageBubble::Options options{.message = m};
        // Made without the records option, as fits a message whose meta gave none. It is not
        // shown, since the layout kind and the children can be asked before that.
        auto* bubble = new app::MessageBubble(std::move(options), w.widget.get());
        QCOMPARE(bubble->bubbleLayout().content(), app::BubbleContent::text);
        QVERIFY(!bubble->findChild<QWidget*>(u"BubbleRecordChips"_s));
    }
};

QV_TEST_CLASS(VaultRecordsMessageTest)
#include "vault_records_message_test.moc"
