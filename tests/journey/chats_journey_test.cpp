// The messaging road on the Chats tab, narrow and wide: a contact added from the
// address on the clipboard opens its conversation; a message sent there waits for its
// hand-off and Copy hands it off; an envelope the contact sealed, pasted in the shell,
// lands in that conversation and is flashed there; a file attached through the attach
// menu is sealed for the contact and waits for its hand-off.
#include "tests/journey/journey.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/services/app_flags.h"
#include "app/services/secure_store.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/chats_screen.h"
#include "app/ui/chat/message_bubble.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/main_shell.h"
#include "base/secret_bytes.h"
#include "hollin/src/bip39.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/text_view.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QByteArray kPeerPhrase = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";

// The visible line edit of the window (the sheet's only field).
QLineEdit* visibleField(const QWidget* window)
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* edit = qobject_cast<QLineEdit*>(w); edit && edit->isVisible() && edit->window() == window) {
            return edit;
        }
    }
    return nullptr;
}

// The conversation on screen: the pane's, else the page on top.
app::ChatScreen* shownChat(const journey::Journey& j)
{
    for (auto* chat : j.view()->window()->findChildren<app::ChatScreen*>()) {
        if (chat->isVisible()) {
            return chat;
        }
    }
    return nullptr;
}

// The hand-off mark of the message's bubble on screen ("Not handed off", "Handed off"), else empty.
QString handoffMarkOf(const app::ChatScreen* chat, const QString& id)
{
    for (const auto* bubble : chat->findChildren<app::MessageBubble*>()) {
        if (bubble->isVisible() && bubble->message().id() == id) {
            const auto* mark = bubble->findChild<QWidget*>(u"BubbleStateIcon"_s);
            return mark ? mark->accessibleName() : QString();
        }
    }
    return {};
}

} // namespace

class ChatsJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void theMessagingRoad_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 400;
        QTest::newRow("wide") << 1200;
    }
    void theMessagingRoad()
    {
        QFETCH(int, width);
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.signIn(kPhrase, [](app::ApplicationServices& s) {
            s.flags().setDisplayName(u"Ada"_s);
            s.flags().setClipboardAutoDecrypt(false);
        }));
        // The contact: a second identity from its own phrase.
        const app::IdentityKeys peer =
            app::deriveIdentityKeysFromSeed(hollin::bip39::mnemonicToSeed(QString::fromLatin1(kPeerPhrase).split(u' ')));
        QWidget* window = j.view()->window();
        window->resize(width, 800);
        auto* shell = qobject_cast<app::MainShell*>(j.find(u"MainShell"_s));
        QVERIFY(shell);
        QVERIFY(j.click(u"Conversations"_s));
        QVERIFY(j.waitFor(u"chatsEmptyState"_s));

        // Add contact, with the contact's address on the clipboard.
        QGuiApplication::clipboard()->setText(peer.address());
        QVERIFY(j.click(u"Add contact"_s));
        QVERIFY(j.click(u"Check the clipboard"_s));
        QVERIFY(j.click(u"addToContactsButton"_s));
        QLineEdit* field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = visibleField(window)) != nullptr, journey::kPatienceMs);
        field->insert(u"Bea"_s);
        QWidget* form = field;
        while (form && !qobject_cast<mosswick::AppForm*>(form)) {
            form = form->parentWidget();
        }
        QVERIFY(form);
        qobject_cast<mosswick::AppForm*>(form)->submitButton()->click();
        app::ChatScreen* chat = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((chat = shownChat(j)) != nullptr, journey::kPatienceMs);
        QCOMPARE(chat->state().peer(), peer.address());
        QTRY_COMPARE_WITH_TIMEOUT(chat->state().title(), u"Bea"_s, journey::kPatienceMs);

        // A message typed and sent with Enter waits, sealed, for its hand-off; Copy hands it off.
        QTRY_VERIFY_WITH_TIMEOUT(chat->composer() && chat->composer()->field()->isVisible(), journey::kPatienceMs);
        chat->composer()->field()->setFocus();
        QTest::keyClicks(chat->composer()->field(), u"On my way"_s);
        QTest::keyClick(chat->composer()->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!chat->state().messages().isEmpty(), journey::kPatienceMs);
        const QString sentId = chat->state().messages().last().id();
        QVERIFY(chat->state().messages().last().outgoing());
        QVERIFY(!chat->state().messages().last().handedOff());
        QVERIFY(j.waitFor(u"BubbleHandoffBar"_s));
        QTRY_COMPARE_WITH_TIMEOUT(handoffMarkOf(chat, sentId), u"Not handed off"_s, journey::kPatienceMs);
        const auto texts = window->findChildren<mosswick::TextView*>();
        QVERIFY(std::any_of(texts.cbegin(), texts.cend(), [](const mosswick::TextView* view) {
            return view->isVisible() && view->text() == u"encrypted, send it to the recipient"_s;
        }));
        QVERIFY(j.click(u"BubbleHandoffCopy"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!chat->state().messages().isEmpty() && chat->state().messages().last().id() == sentId &&
                                     chat->state().messages().last().handedOff(),
                                 journey::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(handoffMarkOf(chat, sentId), u"Handed off"_s, journey::kPatienceMs);
        QCOMPARE(app::decryptEnvelope(QGuiApplication::clipboard()->text(), peer).text, u"On my way"_s);

        // An envelope from the contact, pasted in the shell.
        const QString envelope = app::encryptEnvelope(u"Meet me at the bridge"_s, shell->state().keys()->address(), peer);
        QGuiApplication::clipboard()->setText(envelope);
        // Narrow, the user goes back from the conversation to the list first.
        if (width < 600) {
            QVERIFY(mosswick::Navigator::rootOf(window).maybePop());
            QTRY_VERIFY_WITH_TIMEOUT(shownChat(j) == nullptr, journey::kPatienceMs);
        }
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(j.waitFor(u"IntakeSheetTitle"_s));
        auto* title = qobject_cast<mosswick::TextView*>(j.find(u"IntakeSheetTitle"_s));
        QVERIFY(title);
        QCOMPARE(title->text(), u"Secret message"_s);
        QVERIFY(j.click(u"Go to message"_s));
        // Wide, the conversation stays open: the message arrives in it.
        QTRY_VERIFY_WITH_TIMEOUT((chat = shownChat(j)) != nullptr && chat->state().loaded() &&
                                     !chat->state().messages().isEmpty() &&
                                     !chat->state().messages().last().outgoing(),
                                 journey::kPatienceMs);
        QCOMPARE(chat->state().peer(), peer.address());
        const app::ChatMessage received = chat->state().messages().last();
        QCOMPARE(received.text(), u"Meet me at the bridge"_s);
        QVERIFY(!received.outgoing());
        QTRY_COMPARE_WITH_TIMEOUT(chat->state().highlightId(), std::optional(received.id()), journey::kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(!chat->findChildren<app::MessageBubble*>().isEmpty(), journey::kPatienceMs);

        // A file from the attach menu, picked in the file dialog, is sealed for the contact and waits for its hand-off.
        const QString picked = QDir(j.home()).filePath(u"notes.txt"_s);
        QFile file(picked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the bridge at six");
        file.close();
        app::FileDialogs::of(j.view()).setBackend(std::make_shared<journey::PickedFile>(picked));
        QVERIFY(j.click(u"composer_attach"_s));
        QVERIFY(j.waitFor(u"ChatAttachMenu"_s));
        QVERIFY(j.click(u"AttachFile"_s));
        QVERIFY(j.click(u"Yes"_s));
        QTRY_VERIFY_WITH_TIMEOUT(chat->state().messages().last().isFile(), journey::kPatienceMs);
        const app::ChatMessage attached = chat->state().messages().last();
        QCOMPARE(attached.fileName(), std::optional(u"notes.txt"_s));
        QVERIFY(attached.outgoing());
        QVERIFY(!attached.handedOff());
        QTRY_COMPARE_WITH_TIMEOUT(handoffMarkOf(chat, attached.id()), u"Not handed off"_s, journey::kPatienceMs);
        const auto names = chat->findChildren<mosswick::TextView*>(u"BubbleFileName"_s);
        QVERIFY(std::any_of(names.cbegin(), names.cend(), [](const mosswick::TextView* view) {
            return view->isVisible() && view->text() == u"notes.txt"_s;
        }));
    }
};

QV_TEST_CLASS(ChatsJourneyTest)
#include "chats_journey_test.moc"
