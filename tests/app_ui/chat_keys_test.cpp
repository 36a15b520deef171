// What a key does in a conversation before the focused field sees it.
#include "app/ui/chat/chat_keys.h"
#include "tests/support/test_main.h"

#include <QTest>

namespace {

using app::ChatKey;
using app::ChatKeyAction;
using app::ChatKeyContext;

// Evdev codes + 8 at the positions of F and D.
constexpr quint32 kScanF = 33 + 8;
// 40, one below kScanF's 41. A row pairs this position with the letter F to stand for a Latin
// layout that has F somewhere else, so letter and position disagree.
constexpr quint32 kScanD = 32 + 8;
constexpr int kCyrillicA = 0x0430; // the letter a Russian layout puts on the F key

} // namespace

// The macro specializes a Qt template, so these lines stand at global scope, outside the unnamed
// namespace, and ahead of the addColumn and QFETCH calls that use the types.
Q_DECLARE_METATYPE(ChatKey)
Q_DECLARE_METATYPE(ChatKeyContext)
Q_DECLARE_METATYPE(ChatKeyAction)

class ChatKeysTest final : public QObject
{
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<ChatKey>("key");
        QTest::addColumn<ChatKeyContext>("context");
        QTest::addColumn<ChatKeyAction>("action");
        const ChatKey ctrlF{Qt::Key_F, Qt::ControlModifier, kScanF, true};
        const ChatKey escape{Qt::Key_Escape, Qt::NoModifier, 9, true};
        // Each later context changes just the fields it names. The defaults have to describe a
        // shown, active, topmost conversation with no search or edit, because Ctrl+F with them
        // opens the search while clearing any one of the first three stops it.
        const ChatKeyContext normal{};
        QTest::newRow("Ctrl+F opens the search") << ctrlF << normal << ChatKeyAction::openSearch;
        QTest::newRow("Ctrl+F again selects its text")
            << ctrlF << ChatKeyContext{.searching = true} << ChatKeyAction::selectSearchText;
        // Qt can report the keypad flag beside Ctrl, so comparing the modifiers for equality with
        // Ctrl alone would lose this press. Shift, Alt and Meta in the next rows do turn it into
        // another shortcut.
        QTest::newRow("Ctrl+F on the keypad modifier")
            << ChatKey{Qt::Key_F, Qt::ControlModifier | Qt::KeypadModifier, kScanF, true} << normal
            << ChatKeyAction::openSearch;
        QTest::newRow("Ctrl+Shift+F") << ChatKey{Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, kScanF, true}
                                      << normal << ChatKeyAction::none;
        QTest::newRow("Ctrl+Alt+F") << ChatKey{Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, kScanF, true} << normal
                                    << ChatKeyAction::none;
        QTest::newRow("Ctrl+Meta+F") << ChatKey{Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier, kScanF, true}
                                     << normal << ChatKeyAction::none;
        QTest::newRow("F alone") << ChatKey{Qt::Key_F, Qt::NoModifier, kScanF, true} << normal << ChatKeyAction::none;
        // 0x0430 is no Latin letter, so the position decides: 41 is F's place and the search
        // opens.
        QTest::newRow("a Russian layout's key at F")
            << ChatKey{kCyrillicA, Qt::ControlModifier, kScanF, true} << normal << ChatKeyAction::openSearch;
        QTest::newRow("a Latin layout's F elsewhere")
            << ChatKey{Qt::Key_F, Qt::ControlModifier, kScanD, true} << normal << ChatKeyAction::openSearch;
        // A Latin letter outranks the position. Without that order, Ctrl+U typed at position 41
        // would open the search.
        QTest::newRow("a Latin layout's other letter at F")
            << ChatKey{Qt::Key_U, Qt::ControlModifier, kScanF, true} << normal << ChatKeyAction::none;
        QTest::newRow("a repeat") << ChatKey{Qt::Key_F, Qt::ControlModifier, kScanF, false} << normal
                                  << ChatKeyAction::none;
        QTest::newRow("a sheet on top") << ctrlF << ChatKeyContext{.topmost = false} << ChatKeyAction::none;
        QTest::newRow("a hidden tab") << ctrlF << ChatKeyContext{.active = false} << ChatKeyAction::none;
        QTest::newRow("gone") << ctrlF << ChatKeyContext{.shown = false} << ChatKeyAction::none;

        // Escape undoes one thing per press: the chips go before the edit, and the edit before the
        // search. With only a search open the answer is none, which leaves the key to the focused
        // field.
        QTest::newRow("Escape with the chips up")
            << escape << ChatKeyContext{.spellChipsUp = true, .editing = true} << ChatKeyAction::hideSpellChips;
        QTest::newRow("Escape while editing and searching")
            << escape << ChatKeyContext{.searching = true, .editing = true} << ChatKeyAction::cancelEdit;
        QTest::newRow("Escape while searching goes on to the field")
            << escape << ChatKeyContext{.searching = true} << ChatKeyAction::none;
        QTest::newRow("Escape in a hidden tab")
            << escape << ChatKeyContext{.active = false, .editing = true} << ChatKeyAction::none;
        QTest::newRow("Escape under a sheet")
            << escape << ChatKeyContext{.topmost = false, .editing = true} << ChatKeyAction::none;
    }

    void keys()
    {
        QFETCH(ChatKey, key);
        QFETCH(ChatKeyContext, context);
        QFETCH(ChatKeyAction, action);
        QCOMPARE(app::chatKeyAction(key, context), action);
    }
};

QV_TEST_CLASS(ChatKeysTest)
#include "chat_keys_test.moc"
