// The vault tab's buffer and incoming buttons without widgets: which stand where,
// and what their pills say.
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/models/stored_time.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/ui/vault/vault_buffer_fab.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using app::VaultFabArea;
using app::VaultSection;

namespace {

// Gives the folder a name made from its id, so an expected pill text such as "Folder f1" follows
// directly from the id in the row.
app::VaultFolder folder(const QString& id)
{
    return app::VaultFolder(app::VaultFolder::Init{.id = id,
                                                   .name = u"Folder "_s + id,
                                                   .createdAt = app::localTimeFromMs(1000, "c"),
                                                   .updatedAt = app::localTimeFromMs(1000, "u")});
}

// The record counterpart, with a different prefix. The text of a pill therefore tells whether a
// folder or a record was resolved.
app::VaultRecord record(const QString& id)
{
    return app::VaultRecord(app::VaultRecord::Init{.id = id,
                                                   .kind = u"login-password"_s,
                                                   .title = u"Login "_s + id,
                                                   .createdAt = app::localTimeFromMs(1000, "c"),
                                                   .updatedAt = app::localTimeFromMs(1000, "u")});
}

// Sets just the kind and the label, the two things the incoming pill's text and colour are checked
// against; the other members keep their defaults.
app::VaultIncomingItem incoming(app::VaultIncomingItem::Kind kind, const QString& label)
{
    app::VaultIncomingItem item;
    item.kind = kind;
    item.label = label;
    return item;
}

} // namespace

// Tests free functions that take their whole input as arguments and return plain values. No store,
// clock or window is needed, and the texts are the one piece of shared state.
class VaultBufferFabTest final : public QObject
{
    Q_OBJECT

    std::shared_ptr<const app::AppLocalizations> _en;

private slots:
    // Runs once before all tests. Sharing the loaded texts is fine because they are held as const.
    void initTestCase()
    {
        _en = qvtest::await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    }

    void area_data()
    {
        // The section travels as an int and is cast back in area().
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<bool>("savedByShell");
        QTest::addColumn<bool>("buffer");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("shown"); // i: incoming, b: buffer, a: add
        const int records = static_cast<int>(VaultSection::records);
        const int totp = static_cast<int>(VaultSection::totp);
        const int passkey = static_cast<int>(VaultSection::passkey);
        QTest::newRow("nothing waits") << records << false << false << false << false << u"a"_s;
        QTest::newRow("both") << records << true << false << true << false << u"iba"_s;
        // Incoming items the shell has already saved need no button of their own, so just the
        // buffer and add buttons remain.
        QTest::newRow("saved by the shell") << records << true << true << true << false << u"ba"_s;
        // An empty vault hides the add button, but a filled buffer must stay reachable.
        QTest::newRow("empty vault, buffer") << records << false << false << true << true << u"b"_s;
        QTest::newRow("empty vault") << records << false << false << false << true << QString();
        // The codes section ignores both the incoming items and the buffer, even though both are
        // set, and keeps its add button.
        QTest::newRow("codes") << totp << true << false << true << false << u"a"_s;
        // Everything is waiting, yet an empty section other than the records shows no button at
        // all.
        QTest::newRow("passkeys, empty") << passkey << true << false << true << true << QString();
    }
    void area()
    {
        QFETCH(int, section);
        QFETCH(bool, incoming);
        QFETCH(bool, savedByShell);
        QFETCH(bool, buffer);
        QFETCH(bool, empty);
        QFETCH(QString, shown);
        const VaultFabArea a =
            app::vaultFabArea(static_cast<VaultSection>(section), incoming, savedByShell, buffer, empty);
        // Appending in a fixed order turns the three flags into one word, so a single comparison
        // covers all of them and a failure names the buttons that were shown.
        QString got;
        got += a.incoming ? u"i"_s : QString();
        got += a.buffer ? u"b"_s : QString();
        got += a.add ? u"a"_s : QString();
        QCOMPARE(got, shown);
    }

    // The pill resolves the buffer against what is loaded; names that are gone are skipped.
    void bufferPill_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("text");
        QTest::newRow("one record") << QStringList() << QStringList{u"r1"_s} << u"Login r1"_s;
        QTest::newRow("one folder") << QStringList{u"f1"_s} << QStringList() << u"Folder f1"_s;
        // With more than one item the names give way to counts, each with its own singular or
        // plural form.
        QTest::newRow("two folders, one record")
            << QStringList{u"f1"_s, u"f2"_s} << QStringList{u"r1"_s} << u"2 folders, 1 record"_s;
        QTest::newRow("records only") << QStringList() << QStringList{u"r1"_s, u"r2"_s} << u"2 records"_s;
        // The missing folder is dropped before counting. One item is left, so the pill shows its
        // name rather than "1 record".
        QTest::newRow("one left of two") << QStringList{u"gone"_s} << QStringList{u"r2"_s} << u"Login r2"_s;
        QTest::newRow("all gone") << QStringList{u"gone"_s} << QStringList{u"lost"_s} << QString();
    }
    void bufferPill()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, records);
        QFETCH(QString, text);
        // The buffer carries ids alone. The names come from the loaded lists passed below, which
        // hold f1, f2, r1 and r2, so "gone" and "lost" resolve to nothing.
        const app::VaultClipboardItem buffer{false, folders, records};
        const std::optional<app::VaultFabPill> pill =
            app::vaultBufferPill(*_en, buffer, {folder(u"f1"_s), folder(u"f2"_s)}, {record(u"r1"_s), record(u"r2"_s)});
        // A missing pill is compared as an empty text, which is what the row with nothing left
        // expects.
        QCOMPARE(pill ? pill->text : QString(), text);
    }

    // A single item shows its label. With several, the first label is followed by the number of
    // the others, so three items give "+2" and not "+3".
    void incomingPill()
    {
        using Kind = app::VaultIncomingItem::Kind;
        QCOMPARE(app::vaultIncomingPill({incoming(Kind::file, u"a.pdf"_s)}).text, u"a.pdf"_s);
        const QList<app::VaultIncomingItem> three{incoming(Kind::file, u"a.pdf"_s), incoming(Kind::note, u"n"_s),
                                                  incoming(Kind::file, u"b.txt"_s)};
        QCOMPARE(app::vaultIncomingPill(three).text, u"a.pdf +2"_s);
        // A note shows the note kind's colour, a file the file kind's.
        QVERIFY(app::vaultIncomingPill({incoming(Kind::note, u"n"_s)}).color !=
                app::vaultIncomingPill({incoming(Kind::file, u"f.txt"_s)}).color);
    }
};

// Like any Q_OBJECT class defined in a source file, this one needs its moc file included after it.
QV_TEST_CLASS(VaultBufferFabTest)
#include "vault_buffer_fab_test.moc"
