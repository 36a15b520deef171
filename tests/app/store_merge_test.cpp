/*
 * Checks the functions that merge incoming messages, vault records and vault folders into the held
 * lists. The tests build both sides with small helpers, call the merge and compare the result
 * mostly as short strings such as a@2000 or a:hd. Messages are matched by armour digest, or by id
 * without one, and are kept in time order. Vault items are matched by id: the newer time wins
 * unless a tombstone covers it, and new ones go last. An empty expected list means that nothing
 * changed.
 */
#include "app/models/stored_time.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QTest>

using app::ChatMessage;
using app::Tombstone;
using app::VaultFolder;
using app::VaultRecord;

// The merges of messages and vault lists from elsewhere, as pure functions of
// what is held and what comes in.

namespace {

using qvtest::s;

// A message "id" at `atMs` with the armour digest `sha` (none when empty).
ChatMessage msg(const char* id, std::int64_t atMs, const char* sha, bool handedOff = true, bool delivered = false)
{
    // An empty sha gives a message with neither armour nor digest, which the merge has to match by
    // id. Otherwise the armour is a dummy letter, since the digest alone tells messages apart
    // here.
    const QString digest = s(sha);
    return ChatMessage(ChatMessage::Init{
        .id = s(id),
        .text = s(id),
        .outgoing = true,
        .at = app::localTimeFromMs(atMs, "at"),
        .armored = digest.isEmpty() ? QString() : s("A"),
        .armorSha = digest,
        .handedOff = handedOff,
        .delivered = delivered,
    });
}

// "id" for a message handed off and not delivered, else "id:" and its flags
// ("h" handed off, "d" delivered).
QStringList states(const QList<ChatMessage>& messages)
{
    QStringList out;
    for (const ChatMessage& m : messages) {
        if (m.handedOff() && !m.delivered()) {
            out << m.id();
        } else {
            out << m.id() + QLatin1Char(':') + (m.handedOff() ? s("h") : QString()) +
                       (m.delivered() ? s("d") : QString());
        }
    }
    return out;
}

// Keeps messages and encoded texts in step: encoded[i] belongs to messages[i]. The text is made up
// from the id, as in "text of a", so a test can see which message a carried-over text came from.
app::ChatStore::Conversation conversationOf(const QList<ChatMessage>& messages)
{
    app::ChatStore::Conversation conversation;
    for (const ChatMessage& m : messages) {
        conversation.messages.append(m);
        conversation.encoded.append(QByteArray("text of " + m.id().toLatin1()));
    }
    return conversation;
}

VaultRecord rec(const char* id, std::int64_t updatedMs, std::optional<QString> folder = std::nullopt)
{
    return VaultRecord(VaultRecord::Init{
        .id = s(id),
        .kind = s("login-password"),
        .title = s(id),
        .folder = std::move(folder),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(updatedMs, "u"),
    });
}

VaultFolder fold(const char* id, std::int64_t updatedMs, const char* name = "f")
{
    return VaultFolder(VaultFolder::Init{
        .id = s(id),
        .name = s(name),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(updatedMs, "u"),
    });
}

template <typename T> QStringList idsOf(const QList<T>& items)
{
    QStringList out;
    for (const T& item : items) {
        out << item.id();
    }
    return out;
}

// "id@updated" of each item.
template <typename T> QStringList stamps(const QList<T>& items)
{
    QStringList out;
    for (const T& item : items) {
        out << item.id() + QLatin1Char('@') + QString::number(app::storedMs(item.updatedAt()));
    }
    return out;
}

} // namespace

class StoreMergeTest : public QObject
{
    Q_OBJECT

private slots:
    void mergeConversation_data()
    {
        QTest::addColumn<QList<ChatMessage>>("held");
        QTest::addColumn<QList<ChatMessage>>("incoming");
        QTest::addColumn<QStringList>("merged"); // empty: nothing changed
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("flagChanged");

        const QList<ChatMessage> held{msg("a", 1000, "s1", false), msg("c", 3000, "s3")};
        // x and y carry other ids, and y another time, but the digests s1 and s3 are held already,
        // so both are the held messages and nothing is added.
        QTest::newRow("nothing new") << held << QList<ChatMessage>{msg("x", 1000, "s1", false), msg("y", 9, "s3")}
                                     << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("a new digest goes in its place by time")
            << held << QList<ChatMessage>{msg("b", 2000, "s2")} << QStringList{s("a:"), s("b"), s("c")}
            << QStringList{s("b")} << QStringList{};
        QTest::newRow("an older one goes first")
            << held << QList<ChatMessage>{msg("o", 10, "s0")} << QStringList{s("o"), s("a:"), s("c")}
            << QStringList{s("o")} << QStringList{};
        // Incoming messages are also checked against those just taken: b brings s2 in, b2 then
        // finds it there and is dropped.
        QTest::newRow("the same digest twice comes in once")
            << held << QList<ChatMessage>{msg("b", 2000, "s2"), msg("b2", 2500, "s2")}
            << QStringList{s("a:"), s("b"), s("c")} << QStringList{s("b")} << QStringList{};
        QTest::newRow("flags rise on the held message")
            << held << QList<ChatMessage>{msg("x", 5, "s1", true, true)} << QStringList{s("a:hd"), s("c")}
            << QStringList{} << QStringList{s("a:hd")};
        QTest::newRow("flags never fall")
            << QList<ChatMessage>{msg("a", 1000, "s1", true, true)} << QList<ChatMessage>{msg("x", 1000, "s1", false)}
            << QStringList{} << QStringList{} << QStringList{};
        // x sets handed off and y, itself without it, sets delivered. Flags add up and never go
        // back, so a ends as hd, and it is listed once, not once for each step.
        QTest::newRow("two rises of one message are one change in its last state")
            << held << QList<ChatMessage>{msg("x", 1000, "s1", true, false), msg("y", 1000, "s1", false, true)}
            << QStringList{s("a:hd"), s("c")} << QStringList{} << QStringList{s("a:hd")};
        // f has no digest on either side, so its id decides and nothing is added for it. g is new
        // and, at 50, goes before f at 1000.
        QTest::newRow("without a digest a held id is the held message")
            << QList<ChatMessage>{msg("f", 1000, "")} << QList<ChatMessage>{msg("f", 3000, ""), msg("g", 50, "")}
            << QStringList{s("g"), s("f")} << QStringList{s("g")} << QStringList{};
        // The digest outranks the id: s9 is not held, so a second message f is added behind the
        // first instead of being taken for it.
        QTest::newRow("a new digest under a held id is a new message")
            << QList<ChatMessage>{msg("f", 1000, "s1")} << QList<ChatMessage>{msg("f", 3000, "s9")}
            << QStringList{s("f"), s("f")} << QStringList{s("f")} << QStringList{};
        // The merged list is in time order, while the added list keeps the order of arrival: b
        // before a.
        QTest::newRow("into an empty conversation")
            << QList<ChatMessage>{} << QList<ChatMessage>{msg("b", 2000, "s2"), msg("a", 1000, "")}
            << QStringList{s("a"), s("b")} << QStringList{s("b"), s("a")} << QStringList{};
    }
    void mergeConversation()
    {
        QFETCH(QList<ChatMessage>, held);
        QFETCH(QList<ChatMessage>, incoming);
        QFETCH(QStringList, merged);
        QFETCH(QStringList, added);
        QFETCH(QStringList, flagChanged);

        const app::ConversationMerge merge = app::mergeConversation(conversationOf(held), incoming);
        // When nothing changed, the merged list is expected to be empty and not a copy of the held
        // one, so callers have to ask changed() before using it.
        QCOMPARE(merge.changed(), !merged.isEmpty());
        QCOMPARE(states(merge.merged.messages), merged);
        QCOMPARE(states(merge.added), added);
        QCOMPARE(states(merge.flagChanged), flagChanged);
    }

    // A held message left as it was keeps its stored text, in its new place; a
    // changed or new one is encoded again.
    void storedTextsMoveWithTheirMessages()
    {
        const app::ChatStore::Conversation held = conversationOf({msg("a", 1000, "s1", false), msg("c", 3000, "s3")});
        // z and b are new, and x raises the flags of a through s1, so three of the four texts are
        // empty. c is untouched: its text moves with it from index 1 to index 3. If the lists got
        // out of step, a text would end up under another message.
        const app::ConversationMerge merge =
            app::mergeConversation(held, {msg("b", 2000, "s2"), msg("z", 1, "s0"), msg("x", 1, "s1", true, true)});
        QCOMPARE(states(merge.merged.messages), (QStringList{s("z"), s("a:hd"), s("b"), s("c")}));
        QCOMPARE(merge.merged.encoded, (QList<QByteArray>{QByteArray(), QByteArray(), QByteArray(), "text of c"}));
    }

    void mergeVaultRecords_data()
    {
        QTest::addColumn<QList<VaultRecord>>("incoming");
        QTest::addColumn<QList<Tombstone>>("tombstones");
        QTest::addColumn<QStringList>("merged"); // empty: nothing changed
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("updated");
        QTest::addColumn<QString>("entries");

        // The local side holds a and b, both at 2000. New records are appended as they came, not
        // sorted by time, so n at 500 stands after b and before m. The entries string logs the
        // decisions: here a plus sign, id, time and folder, with null for no folder.
        QTest::newRow("new ones go last, in their order")
            << QList<VaultRecord>{rec("n", 500, s("f")), rec("m", 9000)} << QList<Tombstone>{}
            << QStringList{s("a@2000"), s("b@2000"), s("n@500"), s("m@9000")} << QStringList{s("n"), s("m")}
            << QStringList{} << s(" +n@500/f +m@9000/null");
        QTest::newRow("a newer one replaces the held in its place")
            << QList<VaultRecord>{rec("a", 3000)} << QList<Tombstone>{} << QStringList{s("a@3000"), s("b@2000")}
            << QStringList{} << QStringList{s("a")} << s(" ~a@3000/null(was 2000/null)");
        // Strictly newer is needed: b at 2000 meets b at 2000 and stays as it is.
        QTest::newRow("an older or equal one changes nothing")
            << QList<VaultRecord>{rec("a", 1000), rec("b", 2000)} << QList<Tombstone>{} << QStringList{}
            << QStringList{} << QStringList{} << QString();
        // n at 500 meets a tombstone at exactly 500 and is covered; a at 3000 meets one at 4000.
        // That one is later than the held a at 2000 as well, yet the merge does not remove the
        // held record: it weighs tombstones against what comes in.
        QTest::newRow("a tombstone at its time or later keeps it out")
            << QList<VaultRecord>{rec("n", 500), rec("a", 3000)}
            << QList<Tombstone>{Tombstone::record(s("n"), 500), Tombstone::record(s("a"), 4000)} << QStringList{}
            << QStringList{} << QStringList{} << s(" covered:n/login-password@500 covered:a/login-password@3000");
        QTest::newRow("an older tombstone does not")
            << QList<VaultRecord>{rec("n", 500)} << QList<Tombstone>{Tombstone::record(s("n"), 499)}
            << QStringList{s("a@2000"), s("b@2000"), s("n@500")} << QStringList{s("n")} << QStringList{}
            << s(" +n@500/null");
        // Records and folders have separate tombstones, so the same id n in both does not clash,
        // even with the later time 900.
        QTest::newRow("a folder's tombstone is not a record's")
            << QList<VaultRecord>{rec("n", 500)} << QList<Tombstone>{Tombstone::folder(s("n"), 900)}
            << QStringList{s("a@2000"), s("b@2000"), s("n@500")} << QStringList{s("n")} << QStringList{}
            << s(" +n@500/null");
    }
    void mergeVaultRecords()
    {
        QFETCH(QList<VaultRecord>, incoming);
        QFETCH(QList<Tombstone>, tombstones);
        QFETCH(QStringList, merged);
        QFETCH(QStringList, added);
        QFETCH(QStringList, updated);
        QFETCH(QString, entries);

        const app::VaultStore::RecordList local{{rec("a", 2000), rec("b", 2000)}, {"text of a", "text of b"}};
        const app::VaultRecordsMerge merge = app::mergeVaultRecords(local, incoming, app::TombstoneSet(tombstones));
        QCOMPARE(merge.changed(), !merged.isEmpty());
        QCOMPARE(stamps(merge.merged.records), merged);
        // The two lists must stay equally long, because a text is found by its record's index;
        // when nothing changed, both are empty.
        QCOMPARE(merge.merged.encoded.size(), merge.merged.records.size());
        for (qsizetype i = 0; i < merge.merged.records.size(); ++i) {
            // Only what the merge left alone keeps its stored text.
            const QString id = merge.merged.records[i].id();
            const bool untouched = !added.contains(id) && !updated.contains(id);
            QCOMPARE(merge.merged.encoded[i], untouched ? QByteArray("text of " + id.toLatin1()) : QByteArray());
        }
        QCOMPARE(idsOf(merge.result.added), added);
        QCOMPARE(idsOf(merge.result.updated), updated);
        QCOMPARE(merge.entries, entries);
    }

    // At the same time, the field options a held record lacks are taken, and only them.
    void sameTimeRecordsTakeMissingFieldOptions()
    {
        const app::VaultFieldOptionsMap options{{s("c1"), app::VaultFieldOptions(s("L"), app::VaultCustomFieldType::text)}};
        // Same id and time as the held record, but another title and an option for c1. The time
        // rule alone would ignore it; the missing options are filled in and the held title a
        // stays.
        const VaultRecord incoming = rec("a", 2000).copyWith({.title = s("other title"), .fieldOptions = options});
        const app::VaultRecordsMerge merge =
            app::mergeVaultRecords({{rec("a", 2000)}, {"text of a"}}, {incoming}, app::TombstoneSet());
        QCOMPARE(merge.result.updated.size(), 1);
        QCOMPARE(merge.result.updated.first().title(), s("a"));
        QCOMPARE(merge.result.updated.first().fieldOptions(), options);
        QCOMPARE(merge.entries, s(" opts:a@2000"));
        // Merging the same record again must find nothing missing. Otherwise each exchange of the
        // same data would count as another change.
        QCOMPARE(app::mergeVaultRecords({{merge.result.updated.first()}, {}}, {incoming}, app::TombstoneSet()).changed(),
                 false);
    }

    void mergeVaultFolders_data()
    {
        QTest::addColumn<QList<VaultFolder>>("incoming");
        QTest::addColumn<QList<Tombstone>>("tombstones");
        QTest::addColumn<QStringList>("merged"); // empty: nothing taken

        QTest::newRow("new and newer are taken, the local order kept")
            << QList<VaultFolder>{fold("n", 10), fold("b", 3000)} << QList<Tombstone>{}
            << QStringList{s("a@2000"), s("b@3000"), s("n@10")};
        QTest::newRow("older and equal are not") << QList<VaultFolder>{fold("a", 2000), fold("b", 1)}
                                                 << QList<Tombstone>{} << QStringList{};
        QTest::newRow("a covered folder stays out")
            << QList<VaultFolder>{fold("n", 100), fold("b", 3000)} << QList<Tombstone>{Tombstone::folder(s("n"), 100)}
            << QStringList{s("a@2000"), s("b@3000")};
        QTest::newRow("a record's tombstone is not a folder's")
            << QList<VaultFolder>{fold("n", 100)} << QList<Tombstone>{Tombstone::record(s("n"), 100)}
            << QStringList{s("a@2000"), s("b@2000"), s("n@100")};
    }
    void mergeVaultFolders()
    {
        QFETCH(QList<VaultFolder>, incoming);
        QFETCH(QList<Tombstone>, tombstones);
        QFETCH(QStringList, merged);

        // Unlike the other merges this one returns an optional: nullopt when nothing is taken,
        // otherwise the whole list. Below, value_or turns nullopt into an empty list to match the
        // empty expected one.
        const std::optional<QList<VaultFolder>> result =
            app::mergeVaultFolders({fold("a", 2000), fold("b", 2000)}, incoming, app::TombstoneSet(tombstones));
        QCOMPARE(result.has_value(), !merged.isEmpty());
        QCOMPARE(stamps(result.value_or(QList<VaultFolder>{})), merged);
    }
};

QV_TEST_CLASS(StoreMergeTest)
#include "store_merge_test.moc"
