// The text that copying selected messages gives, without widgets.
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/message_copy.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {

using app::ChatMessage;
using namespace Qt::StringLiterals;

const QString kOwnAddress = u"qv1ownownownownownownownownownownownownownown"_s;

// The zone is given explicitly, so the instant is the same whatever zone the machine runs in. The
// year is fixed at 2025.
QDateTime berlin(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2025, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin"));
}

// A message with a file name gets empty text and an encrypted file name derived from its id;
// without one it gets the text "Text of " plus the id. The receipt time is held as local time and
// the sent time as UTC, so an expected heading in Berlin time comes out only if the copy converts
// the sent time itself.
ChatMessage message(const QString& id, bool outgoing, const QDateTime& at, std::optional<QDateTime> sentAt = {},
                    std::optional<QString> fileName = {})
{
    return ChatMessage(ChatMessage::Init{.id = id,
                                         .text = fileName ? QString() : u"Text of "_s + id,
                                         .outgoing = outgoing,
                                         .at = at.toLocalTime(),
                                         .sentAt = sentAt ? std::optional(sentAt->toUTC()) : std::nullopt,
                                         .fileName = fileName,
                                         .qvfName = fileName ? std::optional(id + u".qvf"_s) : std::nullopt});
}

} // namespace

class MessageCopyTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set before the first test converts a time, and tzset makes the C library read the
        // variable again. On a machine in another zone the headings would otherwise show other
        // clock times than the expected ones.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void severalMessagesAreHeadedAndJoinedInConversationOrder()
    {
        // The second message has a sent time on the evening before its receipt, so the two can be
        // told apart. The third stays unselected and must not appear in the copy.
        const QList<ChatMessage> conversation{
            message(u"a"_s, true, berlin(9, 4, 9, 7)),
            message(u"b"_s, false, berlin(9, 4, 10, 30), berlin(9, 3, 23, 59)),
            message(u"c"_s, false, berlin(9, 5, 8, 0)),
            message(u"d"_s, true, berlin(12, 24, 18, 5), std::nullopt, u"Report.pdf"_s),
        };
        // Selected out of order: the copy follows the conversation.
        const QList<ChatMessage> selected = app::selectedInOrder(conversation, {u"d"_s, u"a"_s, u"b"_s});
        // The heading of b shows 03.09. 23:59, its sent time, and not 04.09. 10:30. A message
        // without a sent time falls back to its own time, and a file is represented by its name.
        // One blank line separates the blocks, with none after the last.
        QCOMPARE(app::messagesCopyText(selected, {.own = u"Me"_s, .peer = u"Alice"_s}),
                 u"Me, 04.09.2025 09:07:\nText of a\n\n"
                 u"Alice, 03.09.2025 23:59:\nText of b\n\n"
                 u"Me, 24.12.2025 18:05:\nReport.pdf"_s);
    }

    void oneMessageIsItsBodyAlone_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<QString>("copied");
        QTest::newRow("text") << message(u"a"_s, true, berlin(9, 4, 9, 7)) << u"Text of a"_s;
        QTest::newRow("file") << message(u"f"_s, false, berlin(9, 4, 9, 7), {}, u"Report.pdf"_s) << u"Report.pdf"_s;
    }

    void oneMessageIsItsBodyAlone()
    {
        QFETCH(ChatMessage, message);
        QFETCH(QString, copied);
        // Both names are passed although neither may appear: a single message is copied without a
        // heading.
        QCOMPARE(app::messagesCopyText({message}, {.own = u"Me"_s, .peer = u"Alice"_s}), copied);
    }

    void theOwnNameIsTheDisplayNameElseTheShortAddress_data()
    {
        QTest::addColumn<std::optional<QString>>("displayName");
        QTest::addColumn<QString>("own");
        // The display name is trimmed before use, so " Sam " gives "Sam". A name of blanks only is
        // empty after that and counts as no name.
        QTest::newRow("name") << std::optional<QString>(u" Sam "_s) << u"Sam"_s;
        QTest::newRow("none") << std::optional<QString>() << app::shortAddress(kOwnAddress);
        QTest::newRow("blank") << std::optional<QString>(u"  "_s) << app::shortAddress(kOwnAddress);
    }

    void theOwnNameIsTheDisplayNameElseTheShortAddress()
    {
        QFETCH(std::optional<QString>, displayName);
        QFETCH(QString, own);
        QCOMPARE(app::ownCopyName(displayName, kOwnAddress), own);
    }
};

QV_TEST_CLASS(MessageCopyTest)
#include "message_copy_test.moc"
