// The message menu's entries, the metadata as shown and the vault note's title, without widgets.
#include "app/ui/chat/message_menu.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <ctime>

namespace {

using app::ChatMessage;
using app::MessageMenuEntry;
using namespace Qt::StringLiterals;

// Turns the list into one line in its own order, so a single string comparison checks which
// entries are there and how they are sorted. An entry absent from the table becomes an empty word
// and shows up as a surplus space.
QString names(const QList<MessageMenuEntry>& entries)
{
    static const QHash<MessageMenuEntry, QString> kNames{
        {MessageMenuEntry::copySelectedText, u"selected"_s},
        {MessageMenuEntry::openMedia, u"open"_s},
        {MessageMenuEntry::playMedia, u"play"_s},
        {MessageMenuEntry::fileEntries, u"file"_s},
        {MessageMenuEntry::copyText, u"copy"_s},
        {MessageMenuEntry::edit, u"edit"_s},
        {MessageMenuEntry::copySecretMessage, u"secret"_s},
        {MessageMenuEntry::saveRecords, u"records"_s},
        {MessageMenuEntry::moveToVault, u"vault"_s},
        {MessageMenuEntry::metadata, u"meta"_s},
        {MessageMenuEntry::report, u"report"_s},
        {MessageMenuEntry::deleteMessage, u"delete"_s},
    };
    QStringList out;
    for (const MessageMenuEntry e : entries) {
        out << kNames.value(e);
    }
    return out.join(u' ');
}

// The base for the other messages: sealed text without metadata. A row that needs something else
// changes a copy of it.
ChatMessage::Init text(bool outgoing)
{
    return {.id = u"m"_s,
            .text = u"Hello"_s,
            .outgoing = outgoing,
            .at = QDateTime(QDate(2026, 3, 4), QTime(9, 7)),
            .armored = u"-----BEGIN QV-----"_s};
}

// Text and armored form are cleared because a file message carries neither here, which is why the
// file rows expect no copy, secret or vault entry.
ChatMessage::Init file(const QString& name, bool outgoing)
{
    ChatMessage::Init init = text(outgoing);
    init.text.clear();
    init.armored.clear();
    init.fileName = name;
    init.qvfName = u"x.qvf"_s;
    return init;
}

// Works on its own copy of the message and returns it, so a row can alter one field inline.
ChatMessage::Init with(ChatMessage::Init init, const std::function<void(ChatMessage::Init&)>& change)
{
    change(init);
    return init;
}

} // namespace

// Lets the test tables hold this type as a column and QFETCH read it back.
Q_DECLARE_METATYPE(ChatMessage::Init)

class MessageMenuTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The vault label is expected in Berlin time, so the zone has to be in place before any
        // test formats a time.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void entries_data()
    {
        QTest::addColumn<ChatMessage::Init>("message");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("records"); // -1: none
        QTest::addColumn<QString>("entries");
        const auto meta = [](ChatMessage::Init& m) { m.meta = u"{\"a\":1}"_s; };
        QTest::newRow("outgoing text") << text(true) << QString() << -1 << u"copy edit secret vault delete"_s;
        QTest::newRow("outgoing text with meta")
            << with(text(true), meta) << QString() << -1 << u"copy edit secret vault meta delete"_s;
        QTest::newRow("incoming text") << text(false) << QString() << -1 << u"copy secret vault report delete"_s;
        // Without the armored form there is no secret message to copy, so only that entry
        // disappears; edit and the vault stay.
        QTest::newRow("not yet sealed") << with(text(true), [](auto& m) { m.armored.clear(); }) << QString() << -1
                                        << u"copy edit vault delete"_s;
        // Selected text adds its own entry in front and leaves the entry for the whole text in
        // place.
        QTest::newRow("a word selected") << text(false) << u"Hell"_s << -1
                                         << u"selected copy secret vault report delete"_s;
        // With a record count, saving the records takes the place of the vault entry, and even an
        // outgoing message loses edit. Compare the row with metadata but no count: "copy edit
        // secret vault meta delete".
        QTest::newRow("outgoing records")
            << with(text(true), meta) << QString() << 2 << u"copy secret records meta delete"_s;
        QTest::newRow("incoming records")
            << with(text(false), meta) << QString() << 3 << u"copy secret records meta report delete"_s;
        // The file type is judged by the extension without regard to case: JPG opens, while m4a
        // and mp4 play. A pdf gets neither entry, only the file ones.
        QTest::newRow("image") << file(u"Photo.JPG"_s, false) << QString() << -1 << u"open file report delete"_s;
        QTest::newRow("audio") << file(u"talk.m4a"_s, true) << QString() << -1 << u"play file delete"_s;
        QTest::newRow("video") << file(u"clip.mp4"_s, true) << QString() << -1 << u"play file delete"_s;
        QTest::newRow("document") << file(u"Report.pdf"_s, false) << QString() << -1 << u"file report delete"_s;
    }

    void entries()
    {
        QFETCH(ChatMessage::Init, message);
        QFETCH(QString, selected);
        QFETCH(int, records);
        QFETCH(QString, entries);
        // The table has a plain int column, so -1 stands in for a missing count and becomes an
        // empty optional here.
        const std::optional<int> count = records < 0 ? std::nullopt : std::optional<int>(records);
        QCOMPARE(names(app::messageMenuEntries(ChatMessage(message), selected, count)), entries);
    }

    void metaAsShown_data()
    {
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("shown");
        // Key b stays before a. Going through QJsonObject would sort the keys and fail this row.
        QTest::newRow("indented, order kept")
            << u"{\"b\":1,\"a\":[2]}"_s << u"{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}"_s;
        // Only whitespace may change: the umlaut is not turned into an escape, and the escaped
        // quotes stay escaped.
        QTest::newRow("text kept as written")
            << u"{\"name\":\"Ärger \\\"x\\\"\"}"_s << u"{\n  \"name\": \"Ärger \\\"x\\\"\"\n}"_s;
        // Input that does not parse comes back unchanged, so the reader still sees what was sent.
        QTest::newRow("not JSON") << u"{b:1"_s << u"{b:1"_s;
        QTest::newRow("plain words") << u"sent from afar"_s << u"sent from afar"_s;
        // 200 arrays inside each other are valid JSON, yet they come back unindented: past some
        // depth the formatter gives the input back as it does for text that is not JSON.
        const QString deep = QString(u"["_s).repeated(200) + QString(u"]"_s).repeated(200);
        QTest::newRow("nested too deep") << deep << deep;
    }

    void metaAsShown()
    {
        QFETCH(QString, meta);
        QFETCH(QString, shown);
        QCOMPARE(app::formatMessageMeta(meta), shown);
    }

    void vaultNoteLabel_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        // 07:05 UTC is 09:05 in summer time at Berlin.
        QTest::newRow("English") << u"en_US"_s << u"Alice, Sep 4, 2025 09:05"_s;
        // The locale decides the order of day and month and the abbreviation, while the time keeps
        // its 24-hour form in both rows.
        QTest::newRow("German") << u"de_DE"_s << u"Alice, 4. Sept. 2025 09:05"_s;
    }

    void vaultNoteLabel()
    {
        QFETCH(QString, locale);
        QFETCH(QString, label);
        // Given in UTC on purpose: the label is right only if the function converts to local time
        // before formatting.
        const QDateTime at(QDate(2025, 9, 4), QTime(7, 5), Qt::UTC);
        QCOMPARE(app::messageVaultNoteLabel(u"Alice"_s, at, locale), label);
    }
};

QV_TEST_CLASS(MessageMenuTest)
#include "message_menu_test.moc"
