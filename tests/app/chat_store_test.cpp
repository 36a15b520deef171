/*
 * Drives a ChatStore over temporary state and checks what it keeps: messages, conversation
 * summaries, unread and unsent counts, remembered digests and import merges. A test starts with a
 * new fixture, a recording archive and one store built on both. Changes go in through the store's
 * futures, which await turns into values, and are read back through messages() and chats(). Side
 * effects show in the archive's recorded calls, the revision and the backup change count. Tests
 * about a second engine build another store on the same fixture and archive.
 */
#include "app/services/chat_store.h"

#include "app/models/stored_time.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QRegularExpression>
#include <QTest>

using app::ChatMessage;
using app::ChatStore;
using app::ProfileSlot;
using qvtest::await;
using qvtest::failureOf;

namespace {

const QString kOwn = QStringLiteral("qvown");
const QString kAlice = QStringLiteral("qvalice");
const QString kBob = QStringLiteral("qvbob");

// The number is the sole difference between two armors, so it also decides the digest: armor(1)
// given twice is one message to the store.
QString armor(int n)
{
    return QStringLiteral("-----BEGIN QV-----\nAAAA%1\n-----END QV-----").arg(n);
}

// Builds an outgoing message as an import would bring it. The id doubles as the text, so a
// summary's last text tells which message it came from. An empty sha leaves the armor empty too.
ChatMessage imported(const QString& id, std::int64_t atMs, const QString& sha, bool handedOff = true,
                     bool delivered = false)
{
    return ChatMessage(ChatMessage::Init{
        .id = id,
        .text = id,
        .outgoing = true,
        .at = app::localTimeFromMs(atMs, "at"),
        .armored = sha.isEmpty() ? QString() : QStringLiteral("A"),
        .armorSha = sha,
        .handedOff = handedOff,
        .delivered = delivered,
    });
}

QStringList idsOf(const QList<ChatMessage>& messages)
{
    QStringList ids;
    for (const ChatMessage& m : messages) {
        ids << m.id();
    }
    return ids;
}

} // namespace

// Members are destroyed in reverse order, so the store goes before the archive and the fixture
// whose parts it was given.
class ChatStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    // Its calls are recorded as text: a verb, the peer, then digests cut to eight characters and
    // joined by commas, as in "remove-quiet qvalice d1,d2".
    std::unique_ptr<qvtest::RecordingChatArchive> _archive;
    std::unique_ptr<ChatStore> _store;

    ChatStore& store() { return *_store; }
    // A second call gives a separate store over the same scope, storage, flags, archive and clock.
    // The last argument is a callback that ignores its text.
    std::unique_ptr<ChatStore> makeStore()
    {
        return std::make_unique<ChatStore>(_f->scope, *_f->storage, _f->flags, *_archive, _f->clock,
                                           [](const QString&) {});
    }
    app::ChatIntakeResult incoming(int n, const QString& peer = kAlice, const QString& sender = kAlice)
    {
        return await(store().addIncoming(armor(n), std::nullopt, kOwn, peer, sender, _f->clock.nowUtc(),
                                         QStringLiteral("text %1").arg(n)));
    }

private slots:
    // Qt Test runs this before each test function and each data row. The fixture and the archive
    // must exist before makeStore() dereferences them.
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _archive = std::make_unique<qvtest::RecordingChatArchive>();
        _store = makeStore();
    }

    void idsAndDigests()
    {
        const QString id = store().newId();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)-(\\d+)$")).match(id);
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1), QString::number(_f->clock.nowMs()));
        QVERIFY(m.captured(2).toLongLong() < 2147483647LL);

        // White space is dropped before hashing, no-break space and line separator included, so a
        // re-wrapped armor keeps its digest. The first three texts all reduce to "abcd".
        const QString sha = ChatStore::armorSha(QStringLiteral("ab\ncd"));
        QCOMPARE(sha.size(), 64);
        QCOMPARE(ChatStore::armorSha(QStringLiteral(" a b\r\n\tc\u00A0d\u2028 ")), sha);
        QCOMPARE(ChatStore::armorSha(QStringLiteral("abcd")), sha);
        QVERIFY(ChatStore::armorSha(QStringLiteral("abce")) != sha);
    }

    void receivingTwiceStoresOnce()
    {
        const app::ChatIntakeResult first = incoming(1);
        QVERIFY(first.isNew);
        // The second receipt answers with the first one's message id. It may not add a message, an
        // archive call or a backup change, so all three counts stay at 1.
        const app::ChatIntakeResult again = incoming(1);
        QCOMPARE(again, (app::ChatIntakeResult{kAlice, first.messageId, false}));
        QCOMPARE(await(store().messages(kAlice)).size(), 1);
        QCOMPARE(_archive->calls.size(), 1);
        QCOMPARE(_f->flags.backupChangeCount(), 1);

        // From the own address: outgoing, and no unread count.
        const app::ChatIntakeResult self = incoming(2, kAlice, kOwn);
        QVERIFY(self.isNew);
        const QList<ChatMessage> messages = await(store().messages(kAlice));
        QVERIFY(messages.last().outgoing());
        const QList<app::ChatSummary> chats = await(store().chats(kOwn));
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats[0].unreadCount, 1);
        QVERIFY(chats[0].lastOutgoing);
    }

    void forgottenDigestIsStoredAgain()
    {
        // The 501 calls are not awaited one by one, so the test relies on the store applying them
        // in the order given, armor 0 first.
        for (int i = 0; i <= 500; ++i) {
            (void)store().addIncoming(armor(i), std::nullopt, kOwn, kBob, kBob, _f->clock.nowUtc(), QString());
        }
        // After 501 digests the newest is still known while the oldest has dropped out, so one
        // conversation remembers at most 500. The forgotten armor makes message 502.
        QVERIFY(incoming(500, kBob, kBob).isNew == false);
        QVERIFY(incoming(0, kBob, kBob).isNew);
        QCOMPARE(await(store().messages(kBob)).size(), 502);
    }

    void markReadAnswersTheCountOnce()
    {
        incoming(1);
        incoming(2);
        incoming(3);
        QCOMPARE(await(store().markRead(kAlice)), std::int64_t{3});
        QCOMPARE(await(store().markRead(kAlice)), std::int64_t{0});
        // Marking a peer with nothing unread, here one without a conversation, must not raise the
        // revision.
        const std::int64_t revision = store().revision().value();
        QCOMPARE(await(store().markRead(kBob)), std::int64_t{0});
        QCOMPARE(store().revision().value(), revision);
    }

    void handOffFlags()
    {
        const ChatMessage sent = await(store().addOutgoing(armor(1), kAlice, QStringLiteral("hi")));
        QVERIFY(sent.awaitsHandoff());
        QCOMPARE(await(store().chats(kOwn))[0].unsentCount, 1);
        await(store().markHandedOff(kAlice, sent.id()));
        QCOMPARE(await(store().chats(kOwn))[0].unsentCount, 0);
        // Setting delivered on a message already handed off is a change of its own and counts once
        // for the backup. Repeating it leaves the count alone.
        const std::int64_t changes = _f->flags.backupChangeCount();
        await(store().markHandedOff(kAlice, sent.id(), true));
        QVERIFY(await(store().messages(kAlice))[0].delivered());
        QCOMPARE(_f->flags.backupChangeCount(), changes + 1);
        await(store().markHandedOff(kAlice, sent.id(), true));
        QCOMPARE(_f->flags.backupChangeCount(), changes + 1);

        (void)await(store().addOutgoing(armor(2), kAlice, QStringLiteral("a")));
        (void)await(store().addOutgoing(armor(3), kAlice, QStringLiteral("b")));
        QCOMPARE(await(store().markAllHandedOff(kAlice)), 2);
        QCOMPARE(await(store().markAllHandedOff(kAlice)), 0);
        // Both digests travel in one archive call, hence a single comma. The call that found
        // nothing pending recorded none after it.
        QCOMPARE(_archive->calls.last().count(QLatin1Char(',')), 1);
    }

    void editingMakesPendingAndTombstonesOldDigest()
    {
        const ChatMessage sent = await(store().addOutgoing(armor(1), kAlice, QStringLiteral("hi"), true));
        _archive->calls.clear();
        await(store().editOutgoing(armor(2), sent.id(), kAlice, QStringLiteral("hello")));
        const ChatMessage edited = await(store().messages(kAlice))[0];
        QCOMPARE(edited.id(), sent.id());
        QCOMPARE(edited.text(), QStringLiteral("hello"));
        QVERIFY(edited.awaitsHandoff());
        QVERIFY(edited.editedAt().has_value());
        QCOMPARE(edited.armorSha(), ChatStore::armorSha(armor(2)));
        // The old digest is removed before the new one is appended, and the comparison fixes that
        // order.
        QCOMPARE(_archive->calls, (QStringList{QStringLiteral("remove qvalice ") + sent.armorSha().left(8),
                                               QStringLiteral("append qvalice ") + edited.armorSha().left(8)}));
        // The new digest is the one remembered.
        QVERIFY(!await(store().addIncoming(armor(2), std::nullopt, kOwn, kAlice, kOwn, _f->clock.nowUtc(), QString()))
                     .isNew);
        await(store().editOutgoing(armor(3), QStringLiteral("no-such-id"), kAlice, QStringLiteral("x")));
        QCOMPARE(_archive->calls.size(), 2);
    }

    // held is imported first and incoming on top of it. ids is the expected order afterwards,
    // added the count answered for the peer, and archive the calls of the second import alone.
    void importMerge_data()
    {
        QTest::addColumn<QList<ChatMessage>>("held");
        QTest::addColumn<QList<ChatMessage>>("incoming");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("archive");

        const ChatMessage a = imported(QStringLiteral("a"), 2000, QStringLiteral("aaaaaaaa1"), true, false);
        // Messages are matched by digest, so id x counts as the held a. A false handedOff cannot
        // take back the held true, and with nothing changed the archive is not called.
        QTest::newRow("weaker flags change nothing")
            << QList<ChatMessage>{a}
            << QList<ChatMessage>{imported(QStringLiteral("x"), 2000, QStringLiteral("aaaaaaaa1"), false, false)}
            << QStringList{QStringLiteral("a")} << 0 << QStringList{};
        QTest::newRow("delivered is merged")
            << QList<ChatMessage>{a}
            << QList<ChatMessage>{imported(QStringLiteral("x"), 2000, QStringLiteral("aaaaaaaa1"), true, true)}
            << QStringList{QStringLiteral("a")} << 0 << QStringList{QStringLiteral("flags qvalice aaaaaaaa")};
        QTest::newRow("older go first") << QList<ChatMessage>{a}
                                        << QList<ChatMessage>{imported(QStringLiteral("o"), 1000,
                                                                       QStringLiteral("bbbbbbbb2"))}
                                        << QStringList{QStringLiteral("o"), QStringLiteral("a")} << 1
                                        << QStringList{QStringLiteral("append+dedupe qvalice bbbbbbbb")};
        // A new digest makes a new message even under an id already held, so one conversation can
        // list the same id twice.
        QTest::newRow("new digest, held id")
            << QList<ChatMessage>{a}
            << QList<ChatMessage>{imported(QStringLiteral("a"), 3000, QStringLiteral("cccccccc3"))}
            << QStringList{QStringLiteral("a"), QStringLiteral("a")} << 1
            << QStringList{QStringLiteral("append+dedupe qvalice cccccccc")};
        // With no digest to go by, the id decides, and a held id adds nothing.
        QTest::newRow("no digest, held id")
            << QList<ChatMessage>{a} << QList<ChatMessage>{imported(QStringLiteral("a"), 3000, QString())}
            << QStringList{QStringLiteral("a")} << 0 << QStringList{};
    }

    void importMerge()
    {
        QFETCH(QList<ChatMessage>, held);
        QFETCH(QList<ChatMessage>, incoming);
        QFETCH(QStringList, ids);
        QFETCH(int, added);
        QFETCH(QStringList, archive);

        (void)await(store().importMerge(app::OrderedMap<QList<ChatMessage>>{{kAlice, held}}));
        _archive->calls.clear();
        const std::int64_t changes = _f->flags.backupChangeCount();
        const app::OrderedMap<int> answer =
            await(store().importMerge(app::OrderedMap<QList<ChatMessage>>{{kAlice, incoming}}));
        QCOMPARE(answer.value(kAlice, 0), added);
        // A peer that gained nothing is left out of the answer, not listed with 0; the default in
        // value() covers that.
        QCOMPARE(answer.contains(kAlice), added > 0);
        QCOMPARE(idsOf(await(store().messages(kAlice))), ids);
        QCOMPARE(_archive->calls, archive);
        QCOMPARE(_f->flags.backupChangeCount(), changes);
        // The summary describes the newest message.
        const QList<app::ChatSummary> chats = await(store().chats(kOwn));
        QCOMPARE(chats[0].lastText, await(store().messages(kAlice)).last().text());
    }

    void remoteDeletions()
    {
        const app::OrderedMap<QList<ChatMessage>> held{{kAlice,
                                                        {imported(QStringLiteral("1"), 1000, QStringLiteral("d1")),
                                                         imported(QStringLiteral("2"), 2000, QStringLiteral("d2")),
                                                         imported(QStringLiteral("3"), 3000, QStringLiteral("d3"))}}};
        (void)await(store().importMerge(held));
        QCOMPARE(await(store().applyRemoteDeletions(kAlice, std::nullopt, {QStringLiteral("zz")})), 0);
        // The cutoff is inclusive: with 2000, the messages at 1000 and 2000 go and 3000 stays.
        QCOMPARE(await(store().applyRemoteDeletions(kAlice, 2000, {})), 2);
        QCOMPARE(idsOf(await(store().messages(kAlice))), QStringList{QStringLiteral("3")});
        QCOMPARE(_archive->calls.last(), QStringLiteral("remove-quiet qvalice d1,d2"));
        QCOMPARE(await(store().applyRemoteDeletions(kAlice, std::nullopt, {QStringLiteral("d3")})), 1);
        QVERIFY(await(store().messages(kAlice)).isEmpty());
    }

    void clearingAndDeletingConversations()
    {
        incoming(1, kAlice);
        // Makes Bob's conversation newer than Alice's, so that its last place after clearing comes
        // from losing its time.
        _f->clock.advance(std::chrono::seconds(1));
        incoming(2, kBob, kBob);
        incoming(3, kOwn, kOwn);
        // Two, not three: the conversation with the own address is stored but not listed.
        QCOMPARE(await(store().chats(kOwn)).size(), 2);
        await(store().clearHistory(kBob));
        QList<app::ChatSummary> chats = await(store().chats(kOwn));
        QCOMPARE(chats.size(), 2);
        QCOMPARE(chats.last().peer, kBob);
        QVERIFY(!chats.last().lastAt.has_value());
        QVERIFY(chats.last().lastText.isEmpty());
        QVERIFY(await(store().messages(kBob)).isEmpty());
        await(store().deleteChat(kBob));
        await(store().deleteChat(kAlice));
        QVERIFY(await(store().chats(kOwn)).isEmpty());
        QVERIFY(await(store().hasAnyMessages())); // the own address's conversation counts
        QCOMPARE(await(store().exportAll()).keys(), QStringList{kOwn});
        QVERIFY(incoming(2, kBob, kBob).isNew); // the digest was forgotten with the peer
        // ensureChat creates an entry once. Bob's came back with the message above, so Alice's
        // makes two in all.
        await(store().ensureChat(kAlice));
        await(store().ensureChat(kAlice));
        QCOMPARE(await(store().chats(kOwn)).size(), 2);
    }

    void deletingMessages()
    {
        const app::ChatIntakeResult one = incoming(1);
        incoming(2);
        const std::int64_t revision = store().revision().value();
        await(store().deleteMessages(kAlice, {QStringLiteral("none")}));
        QCOMPARE(store().revision().value(), revision);
        await(store().deleteMessage(kAlice, one.messageId));
        QCOMPARE(await(store().messages(kAlice)).size(), 1);
        QCOMPARE(await(store().chats(kOwn))[0].unreadCount, 0);
        QVERIFY(incoming(1).isNew);
    }

    void indexWithoutUnsentFlagIsRecountedOnce()
    {
        (void)await(store().addOutgoing(armor(1), kAlice, QStringLiteral("x")));
        // Replaces the index with one that has neither an unsent count nor the unsentIndexed mark.
        // The message still awaits hand-off under its own key.
        _f->writeSecure(ProfileSlot::main, QStringLiteral("chat_index_v1"),
                        QByteArrayLiteral("{\"chats\":[{\"peer\":\"qvalice\",\"lastText\":\"x\",\"lastAt\":5}]}"));
        const QList<app::ChatSummary> chats = await(store().chats(kOwn));
        // The index said nothing of this count, so it was taken from the stored messages. The
        // index is then written back with the mark, which the next check expects as its last
        // member.
        QCOMPARE(chats[0].unsentCount, 1);
        QVERIFY(_f->readSecure(ProfileSlot::main, QStringLiteral("chat_index_v1"))
                    ->endsWith(QStringLiteral("\"unsentIndexed\":true}")));
    }

    void damagedValuesFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("index not JSON") << QStringLiteral("chat_index_v1") << QByteArrayLiteral("{oops");
        QTest::newRow("index member of wrong type")
            << QStringLiteral("chat_index_v1") << QByteArrayLiteral("{\"chats\":[{\"peer\":3}]}");
        QTest::newRow("conversation not a list")
            << QStringLiteral("chat_msgs_v1_qvalice") << QByteArrayLiteral("{\"a\":1}");
    }

    void damagedValuesFail()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        _f->writeSecure(ProfileSlot::main, key, value);
        QVERIFY(failureOf(store().addIncoming(armor(1), std::nullopt, kOwn, kAlice, kAlice, _f->clock.nowUtc(),
                                              QString())) != QStringLiteral("no failure"));
        // The damaged bytes must still be there: a change that cannot read the old value may not
        // write over it.
        QCOMPARE(*_f->readSecure(ProfileSlot::main, key), QString::fromUtf8(value));
        // Failure texts may not quote stored content; oops comes from the first row's value.
        QVERIFY(!failureOf(store().messages(kAlice)).contains(QStringLiteral("oops")));
    }

    // Callers that do not wait for each other all keep their change.
    void overlappingChangesAreAllKept()
    {
        QList<QFuture<ChatMessage>> sent;
        QList<QFuture<app::ChatIntakeResult>> received;
        // Outgoing armors run from 1000 to 1019 and incoming ones from 0 to 19, so none can pass
        // for a duplicate.
        for (int i = 0; i < 20; ++i) {
            sent << store().addOutgoing(armor(1000 + i), kAlice, QString::number(i));
            received << store().addIncoming(armor(i), std::nullopt, kOwn, i % 2 ? kAlice : kBob, kBob,
                                            _f->clock.nowUtc(), QString());
        }
        (void)store().markRead(kAlice);
        for (auto& f : sent) {
            (void)await(f);
        }
        for (auto& f : received) {
            QVERIFY(await(f).isNew);
        }
        // Alice has 20 outgoing messages and the 10 incoming ones with odd i; Bob has the 10 with
        // even i.
        QCOMPARE(await(store().messages(kAlice)).size(), 30);
        QCOMPARE(await(store().messages(kBob)).size(), 10);
        // 40 messages and one markRead() make 41 revisions. Marking as read is no change to back
        // up, hence 40 there.
        QCOMPARE(store().revision().value(), 41);
        QCOMPARE(_f->flags.backupChangeCount(), 40);
    }

    // This engine and the passkey window's change one conversation at the same
    // time, neither waiting for the other: every message of both lands.
    void changesFromTwoEnginesAtOnceAllLand()
    {
        std::unique_ptr<ChatStore> other = makeStore();
        QList<QFuture<ChatMessage>> sent;
        for (int i = 0; i < 15; ++i) {
            // The armor ranges 100 to 114 and 200 to 214 do not meet, so a missing message points
            // to one store overwriting the other's change.
            sent << store().addOutgoing(armor(100 + i), kAlice, QStringLiteral("mine"));
            sent << other->addOutgoing(armor(200 + i), kAlice, QStringLiteral("other"));
        }
        for (auto& f : sent) {
            (void)await(f);
        }
        QCOMPARE(await(store().messages(kAlice)).size(), 30);
        QCOMPARE(await(other->messages(kAlice)).size(), 30);
        QCOMPARE(await(store().chats(kOwn)).size(), 1);
    }

    // A message given just before the store goes (its engine closing) lands or
    // fails its future; what it reported as landed is there for the next store.
    void aChangeGivenJustBeforeTheStoreGoes()
    {
        incoming(1);
        QFuture<ChatMessage> sent = store().addOutgoing(armor(2), kAlice, QStringLiteral("late"));
        QFuture<std::int64_t> read = store().markRead(kAlice);
        // Destroys the store while both futures may still be open. They have to finish either way,
        // or a caller would wait forever.
        _store.reset();
        QVERIFY(qvtest::waitUntil([&]() { return sent.isFinished() && read.isFinished(); }));
        _store = makeStore();
        const bool landed = qvtest::succeeded(sent);
        const QList<ChatMessage> messages = await(store().messages(kAlice));
        QVERIFY(!messages.isEmpty());
        // Reported as landed means both messages are there. If the future failed, one or two are
        // accepted, since the write may have gone through first.
        QVERIFY(!landed || messages.size() == 2);
    }

    // A second store over the same storage stands for the other engine and for a
    // restart: each sees what the other wrote.
    void anotherStoreSeesEverything()
    {
        incoming(1);
        std::unique_ptr<ChatStore> other = makeStore();
        QCOMPARE(await(other->messages(kAlice)).size(), 1);
        (void)await(other->addOutgoing(armor(2), kAlice, QStringLiteral("from the other")));
        QCOMPARE(await(store().messages(kAlice)).size(), 2);
        QCOMPARE(await(store().chats(kOwn))[0].lastText, QStringLiteral("from the other"));
        incoming(3);
        QCOMPARE(await(other->messages(kAlice)).size(), 3);

        // A profile switch: the other slot's keys.
        _f->scope.setActive(ProfileSlot::decoy);
        // The same store object reads under whichever slot is active now. The three messages
        // return with the main slot, without a rebuild.
        QVERIFY(await(store().messages(kAlice)).isEmpty());
        _f->scope.setActive(ProfileSlot::main);
        QCOMPARE(await(store().messages(kAlice)).size(), 3);
    }
};

QV_TEST_CLASS(ChatStoreTest)
#include "chat_store_test.moc"
