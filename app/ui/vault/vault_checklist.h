#pragma once

#include "app/models/list_texts.h"
#include "app/models/vault_record.h"
#include "app/services/shortcut_owners.h"

#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace base {
class Clock;
} // namespace base

namespace mosswick {
class ReorderableColumn;
class TextFieldController;
} // namespace mosswick

// The items of a checklist record: ticked and reordered in place on the record
// card, edited in the record editor. Both keep the stored text canonical (open
// items first) through the checklist operations of the data model.
namespace app {

class VaultEditorList;
class VaultStore;

inline constexpr QRgb kChecklistTickColor = 0xFF326AFB;
inline constexpr int kChecklistGlyphBox = 44;

// Logs a vault write that nobody awaits when it fails ("[Vault] <what> failed: …").
void logUnawaitedVaultWrite(QFuture<void> write, const QString& what);
// Stores the record with the field set to `text` and the update time now, and keeps
// that copy in `record`; the write is started, not awaited, and logged when it fails.
QFuture<void> writeVaultListField(VaultStore& store, const base::Clock& clock, VaultRecord& record,
                                  const QString& key, const QString& text, const QString& what);

// A list editor's item sheet: asked only while none is open (else none at once);
// `open` clears when the sheet answers or fails, a failure giving none.
template <typename T>
QFuture<std::optional<T>> askOneSheetAtATime(QObject* owner, bool& open,
                                             const std::function<QFuture<std::optional<T>>()>& ask)
{
    if (open) {
        return QtFuture::makeReadyFuture(std::optional<T>());
    }
    open = true;
    QPointer<QObject> alive(owner);
    bool* flag = &open;
    return ask().then(QCoreApplication::instance(), [alive, flag](QFuture<std::optional<T>> done) {
        if (alive) {
            *flag = false;
        }
        try {
            return done.result();
        } catch (...) {
            return std::optional<T>();
        }
    });
}

// The read view's state: the field's text as last seen or written and its items.
// Ticks and reorders are written to the store at once and not awaited.
class VaultChecklistBlockState final : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        VaultStore& store;
        const base::Clock& clock;
    };

    VaultChecklistBlockState(Services services, VaultRecord record, QString key, QObject* parent = nullptr);

    [[nodiscard]] const QString& raw() const { return _raw; }
    [[nodiscard]] const QList<ChecklistItem>& items() const { return _items; }
    [[nodiscard]] QList<ChecklistItem> openItems() const;
    [[nodiscard]] QList<ChecklistItem> doneItems() const;
    [[nodiscard]] const VaultRecord& record() const { return _record; }

    // A newer stored record: a different field text replaces the items.
    void setRecord(const VaultRecord& record);
    // Ticks or unticks the item at its index over both groups.
    void toggle(qsizetype index);
    // Moves an item within its group (indices within the group, the new one after the move).
    void reorder(bool doneGroup, qsizetype from, qsizetype to);
    // The last write started (tests and the benchmark wait for it).
    [[nodiscard]] QFuture<void> lastWrite() const { return _lastWrite; }

signals:
    void changed();

private:
    void apply(const QList<ChecklistItem>& items);

    Services _s;
    VaultRecord _record;
    QString _key;
    QString _raw;
    QList<ChecklistItem> _items;
    QFuture<void> _lastWrite;
};

// The editor's state: the items as built, written into the editor's text field in
// canonical form after every change. The item sheet is asked through `askItem`
// (its initial text; none for a new item) and never opens twice at once.
class VaultChecklistEditorState final : public QObject
{
    Q_OBJECT

public:
    using AskItem = std::function<QFuture<std::optional<QString>>(const std::optional<QString>& initial)>;

    VaultChecklistEditorState(mosswick::TextFieldController& text, AskItem askItem,
                              std::function<void()> onChanged = {}, QObject* parent = nullptr);

    [[nodiscard]] const QList<ChecklistItem>& items() const { return _items; }
    [[nodiscard]] QList<ChecklistItem> openItems() const;
    [[nodiscard]] QList<ChecklistItem> doneItems() const;
    [[nodiscard]] bool sheetOpen() const { return _sheetOpen; }

    QFuture<void> add();
    QFuture<void> edit(qsizetype index);
    void remove(qsizetype index);
    void toggle(qsizetype index);
    void reorder(bool doneGroup, qsizetype from, qsizetype to);

signals:
    void changed();

private:
    void set(const QList<ChecklistItem>& items);
    mosswick::TextFieldController& _text;
    AskItem _ask;
    std::function<void()> _onChanged;
    QList<ChecklistItem> _items;
    bool _sheetOpen = false;
};

// An item's text style: done items in the secondary colour, struck through.
[[nodiscard]] mosswick::TextStyle checklistItemTextStyle(const QWidget* context, bool done);
// The ticked box in the accent colour, or the empty box in the secondary colour.
[[nodiscard]] QWidget* checklistGlyph(const QWidget* context, bool done);

// The checklist of a record on its card: open items, then done ones, each group
// reorderable; a tap on a row ticks or unticks it.
class VaultChecklistBlock final : public QWidget
{
    Q_OBJECT

public:
    VaultChecklistBlock(VaultChecklistBlockState::Services services, const VaultRecord& record, const QString& key,
                        QWidget* parent = nullptr);
    [[nodiscard]] VaultChecklistBlockState& state() const { return *_state; }
    // The newer stored record (the card follows the store).
    void setRecord(const VaultRecord& record) { _state->setRecord(record); }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // As high as the rows, at most 0.4 of the window.
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void fitHeight();

    VaultChecklistBlockState* _state;
    QWidget* _scroll;
    QWidget* _column;
    mosswick::ReorderableColumn* _open;
    mosswick::ReorderableColumn* _done;
};

// The checklist field of the record editor. While shown it owns the add chord (Ctrl+N).
// Its parent stands under the localizations scope (it reads its texts as it is made).
class VaultChecklistEditor final : public QWidget
{
    Q_OBJECT

public:
    VaultChecklistEditor(mosswick::TextFieldController& text, ShortcutOwners& addShortcuts,
                         std::function<void()> onChanged = {}, QWidget* parent = nullptr);
    [[nodiscard]] VaultChecklistEditorState& state() const { return *_state; }
    [[nodiscard]] VaultEditorList* list() const { return _list; }

private:
    void rebuild();
    [[nodiscard]] QWidget* buildItems(int bottomPadding);

    VaultChecklistEditorState* _state;
    VaultEditorList* _list;
    ShortcutOwners::Registration _addShortcut;
};

// Asks for one item's text; the trimmed text, or none when dismissed.
QFuture<std::optional<QString>> showChecklistItemSheet(QWidget* context,
                                                       const std::optional<QString>& initial = std::nullopt);

} // namespace app
