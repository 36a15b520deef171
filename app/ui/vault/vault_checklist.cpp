/*
 * Shows a checklist kept as the text of one record field and lets it be ticked, reordered and
 * edited. The text is parsed into items and held as open ones first, then done ones, and an item's
 * index counts over both groups. On the record card a tap or drop changes the block's state, which
 * redraws the rows and starts a store write at once. In the record editor each change goes into
 * the form's text controller instead, and nothing here writes to the store. Both views rebuild on
 * their state's changed signal, so row handlers queue their action until the row's own event has
 * returned.
 */
#include "app/ui/vault/vault_checklist.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/vault/vault_list_rows.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_form.h"
#include "mosswick/src/app_reorder.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_field_controller.h"
#include "mosswick/src/text_view.h"

#include <QDebug>
#include <QEvent>
#include <QPainter>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// Parsing alone keeps the order of the text; normalizing puts open items before done ones, which
// the indices used by the rows rely on.
QList<ChecklistItem> canonicalItems(const QString& text)
{
    return normalizeChecklist(parseChecklist(text));
}

// Order within the result follows the input, so joining the open and the done part gives a stable
// grouping.
QList<ChecklistItem> itemsWhere(const QList<ChecklistItem>& items, bool done)
{
    QList<ChecklistItem> out;
    for (const ChecklistItem& item : items) {
        if (item.done() == done) {
            out << item;
        }
    }
    return out;
}

// The items with the group's items moved; the other group stays as it is.
QList<ChecklistItem> reorderedGroups(const QList<ChecklistItem>& items, bool doneGroup, qsizetype from, qsizetype to)
{
    QList<ChecklistItem> open = itemsWhere(items, false);
    QList<ChecklistItem> done = itemsWhere(items, true);
    QList<ChecklistItem>& group = doneGroup ? done : open;
    // An invalid start index moves nothing, but the result is still grouped; only `from` is
    // checked here, `to` goes on to moveListItem as it came.
    if (from < 0 || from >= group.size()) {
        return open + done;
    }
    // `group` refers to one of the two local lists, so the assignment changes what the return
    // joins. With open A, B, C, a move from 0 to 2 gives B, C, A, and the done items follow
    // untouched.
    group = moveListItem(group, from, to);
    return open + done;
}

// A row's identity: the done flag, the text and the index over both groups.
QString checklistRowKey(const ChecklistItem& item, qsizetype index)
{
    // The index keeps two items with the same text apart: an open "Milk" at 2 gives
    // "false:Milk:2", at 3 "false:Milk:3".
    return (item.done() ? QStringLiteral("true:") : QStringLiteral("false:")) + item.text() + QLatin1Char(':') +
           QString::number(index);
}

} // namespace

// The handler hangs on the future and its own result is dropped, so the caller goes on without
// waiting.
void logUnawaitedVaultWrite(QFuture<void> write, const QString& what)
{
    (void)write.onFailed(base::continuationContext(), [what](const QException& error) {
        qDebug().noquote() << QStringLiteral("[Vault] ") + what + QStringLiteral(" failed: ") + errorText(error);
    });
}

QFuture<void> writeVaultListField(VaultStore& store, const base::Clock& clock, VaultRecord& record,
                                  const QString& key, const QString& text, const QString& what)
{
    // Works on a copy of the field map: only `key` is replaced, the record's other fields are
    // written back as they were.
    VaultFieldMap fields = record.fields();
    fields.insert(key, text);
    // The caller's record changes before the write begins, so a second edit made while the first
    // write runs builds on the first one. A failed write is logged and does not put the old record
    // back.
    record = record.copyWith(VaultRecord::Changes{.fields = fields, .updatedAt = clock.now()});
    QFuture<void> write = store.upsert(record);
    logUnawaitedVaultWrite(write, what);
    return write;
}

VaultChecklistBlockState::VaultChecklistBlockState(Services services, VaultRecord record, QString key,
                                                   QObject* parent)
    : QObject(parent), _s(services), _record(std::move(record)), _key(std::move(key))
{
    // Keeps the text exactly as stored, even when it is not canonical: opening a card writes
    // nothing, and setRecord compares against this text.
    _raw = _record.fields().value(_key);
    _items = canonicalItems(_raw);
}

QList<ChecklistItem> VaultChecklistBlockState::openItems() const
{
    return itemsWhere(_items, false);
}

QList<ChecklistItem> VaultChecklistBlockState::doneItems() const
{
    return itemsWhere(_items, true);
}

// Called with each newer record the card receives, including the one that results from this
// block's own write.
void VaultChecklistBlockState::setRecord(const VaultRecord& record)
{
    // Taken over even when the checklist text is the same, since the next write starts from this
    // record and would otherwise bring back old values of its other fields.
    _record = record;
    const QString text = record.fields().value(_key);
    // After a tick _raw already holds the text that was written, so the same text coming back from
    // the store causes no second rebuild.
    if (text == _raw) {
        return;
    }
    _raw = text;
    _items = canonicalItems(_raw);
    emit changed();
}

void VaultChecklistBlockState::toggle(qsizetype index)
{
    // The toggle works on the text and is parsed back into items; apply then normalizes them,
    // which moves the item into its new group.
    apply(parseChecklist(toggleChecklistItem(_raw, index)));
}

void VaultChecklistBlockState::reorder(bool doneGroup, qsizetype from, qsizetype to)
{
    apply(reorderedGroups(_items, doneGroup, from, to));
}

// The single way local changes enter this state. Items and text are both updated before the
// signal, so a slot reads the new list, and the view changes before the write is started.
void VaultChecklistBlockState::apply(const QList<ChecklistItem>& items)
{
    _items = normalizeChecklist(items);
    _raw = serializeChecklist(_items);
    emit changed();
    // Also replaces _record with the copy that was written. Only the newest write is kept here; an
    // earlier one still running goes on by itself.
    _lastWrite = writeVaultListField(_s.store, _s.clock, _record, _key, _raw, QStringLiteral("checklist write"));
}

// Reads the controller once and does not write the canonical form back, so opening the editor
// alone changes neither the text nor calls onChanged.
VaultChecklistEditorState::VaultChecklistEditorState(mosswick::TextFieldController& text, AskItem askItem,
                                                     std::function<void()> onChanged, QObject* parent)
    : QObject(parent), _text(text), _ask(std::move(askItem)), _onChanged(std::move(onChanged)),
      _items(canonicalItems(text.text()))
{
}

QList<ChecklistItem> VaultChecklistEditorState::openItems() const
{
    return itemsWhere(_items, false);
}

QList<ChecklistItem> VaultChecklistEditorState::doneItems() const
{
    return itemsWhere(_items, true);
}

// Asks for a text and puts the new item after the last open one: open A, B and done C with a new D
// become A, B, D, C. A dismissed sheet, a blank text or a sheet that is already open all end
// without a change.
QFuture<void> VaultChecklistEditorState::add()
{
    // The lists are read when the answer arrives, not when the sheet opens, so a change made in
    // between is kept.
    return askOneSheetAtATime<QString>(this, _sheetOpen, [this]() { return _ask(std::nullopt); })
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& text) {
                  if (!text || text->trimmed().isEmpty()) {
                      return;
                  }
                  set(openItems() + QList<ChecklistItem>{ChecklistItem(text->trimmed())} + doneItems());
              }));
}

// The index counts over both groups. A blank answer leaves the item as it is; it does not remove
// it.
QFuture<void> VaultChecklistEditorState::edit(qsizetype index)
{
    const QList<ChecklistItem> ordered = openItems() + doneItems();
    // Checked before the sheet opens because the item's present text is needed to fill it.
    if (index < 0 || index >= ordered.size()) {
        return base::readyFuture();
    }
    const QString initial = ordered[index].text();
    return askOneSheetAtATime<QString>(this, _sheetOpen, [this, initial]() { return _ask(initial); })
        .then(base::continuationContext(),
              base::whileAlive(this, [this, index](const std::optional<QString>& text) {
                  QList<ChecklistItem> items = openItems() + doneItems();
                  // The list may have become shorter while the sheet was open, so the upper bound
                  // is checked again; the lower one cannot have changed.
                  if (!text || text->trimmed().isEmpty() || index >= items.size()) {
                      return;
                  }
                  items[index] = items[index].copyWith({.text = text->trimmed()});
                  set(items);
              }));
}

// An index outside the list is ignored, so a queued removal that arrives after the list has shrunk
// past it does nothing.
void VaultChecklistEditorState::remove(qsizetype index)
{
    QList<ChecklistItem> items = openItems() + doneItems();
    if (index < 0 || index >= items.size()) {
        return;
    }
    items.removeAt(index);
    set(items);
}

// Moves the item to the end of the other group. With open A, B and done C, index 0 gives open B
// and done C, A; index 2 takes done item 2 - 2 = 0 and gives open A, B, C.
void VaultChecklistEditorState::toggle(qsizetype index)
{
    QList<ChecklistItem> open = openItems();
    QList<ChecklistItem> done = doneItems();
    if (index < 0 || index >= open.size() + done.size()) {
        return;
    }
    // The branch is chosen before takeAt shortens the open list, so the offset in the other branch
    // uses its full size.
    if (index < open.size()) {
        const ChecklistItem item = open.takeAt(index);
        done << item.copyWith({.done = true});
    } else {
        const ChecklistItem item = done.takeAt(index - open.size());
        open << item.copyWith({.done = false});
    }
    set(open + done);
}

void VaultChecklistEditorState::reorder(bool doneGroup, qsizetype from, qsizetype to)
{
    set(reorderedGroups(_items, doneGroup, from, to));
}

// Every change of the editor's items ends here. The items are not normalized again: each caller
// passes them with the open ones first, and a new caller must do the same.
void VaultChecklistEditorState::set(const QList<ChecklistItem>& items)
{
    _items = items;
    _text.setValue(mosswick::TextEditValue{serializeChecklist(items), -1, -1});
    // Runs after the controller has its new text, so the callback can read the result from there.
    if (_onChanged) {
        _onChanged();
    }
    emit changed();
}

// Gives only font and colour; the line through done items is set on the title view in
// checklistRow.
mosswick::TextStyle checklistItemTextStyle(const QWidget* context, bool done)
{
    if (done) {
        return mosswick::AppTheme::of(context).textTheme.bodyLarge.withColor(mosswick::ListColors::secondary(context));
    }
    return vaultListItemTextStyle(context);
}

QWidget* checklistGlyph(const QWidget* context, bool done)
{
    // The 24 icon sits in a 44 box, the same size as the editor's tick target, so that target
    // covers it exactly.
    auto* glyph = new mosswick::IconView(done ? icons::checkBox() : icons::checkBoxOutlineBlank(), 24,
                                         done ? QColor::fromRgba(kChecklistTickColor)
                                              : mosswick::ListColors::secondary(context));
    glyph->setObjectName(done ? QStringLiteral("checklistTicked") : QStringLiteral("checklistOpen"));
    glyph->setFixedSize(kChecklistGlyphBox, kChecklistGlyphBox);
    return glyph;
}

namespace {

// One item row: the glyph and the text in its style; `onTap` runs on a tap anywhere.
mosswick::SettingsListRow* checklistRow(const QWidget* context, const ChecklistItem& item, QWidget* leading,
                                        std::function<void()> onTap)
{
    mosswick::SettingsListRow::Options o;
    o.title = item.text();
    o.titleStyle = checklistItemTextStyle(context, item.done());
    o.leading = leading;
    o.onTap = std::move(onTap);
    auto* row = new mosswick::SettingsListRow(o);
    // Set on the finished view because the text style passed in the options does not carry it.
    row->titleView()->setStrikeOut(item.done());
    row->setAccessibleName(item.text());
    return row;
}

// The editor's tick: a round target over the glyph of its row (the row's own tap
// edits the item), 44 wide at the start inset 6, never focused.
class ChecklistTickTarget final : public mosswick::TapTarget
{
public:
    static constexpr int kStartInset = 6;

    explicit ChecklistTickTarget(QWidget* row) : TapTarget(row)
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // The target is a plain child outside the row's layout, so it watches the row to follow
        // its size and direction.
        row->installEventFilter(this);
        place();
        // Stands above the row's other children, so a tap on the glyph reaches this target and not
        // the row's own edit tap.
        raise();
    }

protected:
    [[nodiscard]] bool hitButton(const QPoint& pos) const override
    {
        // Only the inscribed circle counts: in the 44 box the centre is 22, 22, so the corner at
        // 0, 0 lies about 31 away and misses the radius of 22.
        const QPointF c = QRectF(rect()).center();
        return std::hypot(pos.x() - c.x(), pos.y() - c.y()) <= kChecklistGlyphBox / 2.0;
    }

    // Paints only the round state layer; the glyph below belongs to the row and shows through.
    void paintEvent(QPaintEvent*) override
    {
        const double opacity = stateLayerOpacity();
        if (opacity <= 0) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor splash = mosswick::ListColors::secondary(this);
        splash.setAlphaF(static_cast<float>(opacity));
        p.setPen(Qt::NoPen);
        p.setBrush(splash);
        p.drawEllipse(QRectF(rect()));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange)) {
            place();
        }
        // The event is passed on, not consumed, so the row still handles its own resize.
        return TapTarget::eventFilter(watched, event);
    }

private:
    void place()
    {
        const QWidget* row = parentWidget();
        // The start side is mirrored by hand: in a row 400 wide x is 6 from left to right and 400
        // - 6 - 44 = 350 from right to left. In height it is centred, so a row 56 high gives y =
        // 6.
        const int x = row->layoutDirection() == Qt::RightToLeft ? row->width() - kStartInset - kChecklistGlyphBox
                                                                 : kStartInset;
        setGeometry(x, (row->height() - kChecklistGlyphBox) / 2, kChecklistGlyphBox, kChecklistGlyphBox);
    }
};

// The row with a divider above it (all but the very first row of the list).
QWidget* withDivider(QWidget* row, bool divider)
{
    if (!divider) {
        return row;
    }
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(vaultListRowDivider());
    column->addWidget(row);
    return box;
}

} // namespace

VaultChecklistBlock::VaultChecklistBlock(VaultChecklistBlockState::Services services, const VaultRecord& record,
                                         const QString& key, QWidget* parent)
    : QWidget(parent), _state(new VaultChecklistBlockState(services, record, key, this))
{
    setObjectName(QStringLiteral("vaultChecklistBlock"));
    // No layout of its own: the block answers its height for a width itself.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    _column = new QWidget;
    _column->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The handlers hold a guarded pointer, since a drop can still be reported while the block is
    // being taken down.
    QPointer<VaultChecklistBlockState> state(_state);
    auto reorder = [state](bool doneGroup) {
        return [state, doneGroup](int from, int to) {
            if (state) {
                // Rebuilt once control returns: the drop handler still runs inside a row.
                QMetaObject::invokeMethod(
                    state, [state, doneGroup, from, to]() { state->reorder(doneGroup, from, to); },
                    Qt::QueuedConnection);
            }
        };
    };
    // Both columns live as long as the block; rebuild only gives them new rows. Each gets its own
    // handler because the indices of a drop count within one group.
    _open = new mosswick::ReorderableColumn({.onReorder = reorder(false)});
    _done = new mosswick::ReorderableColumn({.onReorder = reorder(true)});
    _open->setObjectName(QStringLiteral("checklistOpenGroup"));
    _done->setObjectName(QStringLiteral("checklistDoneGroup"));
    column->addWidget(_open);
    column->addWidget(_done);
    scroll->setWidget(_column);
    // The list stands on the card's own surface (setWidget turns the fill on).
    _column->setAutoFillBackground(false);
    // Must be set before the first rebuild, which ends in fitHeight and uses it.
    _scroll = scroll;
    connect(_state, &VaultChecklistBlockState::changed, this, &VaultChecklistBlock::rebuild);
    rebuild();
}

void VaultChecklistBlock::rebuild()
{
    const QList<ChecklistItem> open = _state->openItems();
    const QList<ChecklistItem> done = _state->doneItems();
    QPointer<VaultChecklistBlockState> state(_state);
    // `base` is the number of rows before the group. With three open items the second done row has
    // i = 1 and overall = 3 + 1 = 4.
    auto rowsOf = [&](const QList<ChecklistItem>& group, qsizetype base) {
        std::vector<QWidget*> rows;
        for (qsizetype i = 0; i < group.size(); ++i) {
            const qsizetype overall = base + i;
            QWidget* row = checklistRow(this, group[i], checklistGlyph(this, group[i].done()), [state, overall]() {
                if (state) {
                    // Queued because the toggle rebuilds the rows, and the tapped row is still
                    // running its handler. With the state as context, a call still waiting is
                    // dropped when the state is destroyed.
                    QMetaObject::invokeMethod(
                        state, [state, overall]() { state->toggle(overall); }, Qt::QueuedConnection);
                }
            });
            row->setObjectName(QStringLiteral("checklistRow"));
            // Name and key are set before any wrapping, so they stay on the row itself and not on
            // the drag zone or the divider box.
            row->setProperty("rowKey", checklistRowKey(group[i], overall));
            // A single item has nowhere to go, so it gets no drag zone. The zone takes the index
            // within the group, unlike the toggle, which takes the overall one.
            if (group.size() > 1) {
                row = new mosswick::AppReorderDragZone(static_cast<int>(i), row);
            }
            // The test is on the overall index, so the first done row gets a divider when open
            // items stand above it and none when it starts the list.
            rows.push_back(withDivider(row, overall > 0));
        }
        return rows;
    };
    _open->setRows(rowsOf(open, 0));
    _done->setRows(rowsOf(done, open.size()));
    // The number of rows may have changed, and with no layout on the block nothing else would
    // adjust its height.
    fitHeight();
}

void VaultChecklistBlock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides how the texts wrap, so the height is worked out again before the scroll
    // area is stretched to the full width.
    fitHeight();
    _scroll->setGeometry(0, 0, width(), _scroll->height());
}

QSize VaultChecklistBlock::sizeHint() const
{
    // A block that is still narrow is measured at 320, so its first hint is not based on texts
    // wrapped into a very small width.
    const int width = std::max(this->width(), 320);
    return {width, heightForWidth(width)};
}

int VaultChecklistBlock::heightForWidth(int width) const
{
    // Asks the column's layout, not the scroll area, so the full height of the rows is known even
    // when they are scrolled.
    const int natural = _column->layout()->heightForWidth(std::max(width, 1));
    // The cap never falls below one glyph box of 44. Rows of 600 under a cap of 300 give 300 and
    // the rest scrolls; rows of 100 give 100.
    const int cap = std::max(vaultListCardMaxHeight(this), kChecklistGlyphBox);
    // A layout answers -1 when none of its items depends on the width; that counts as 0 here.
    return std::min(std::max(natural, 0), cap);
}

void VaultChecklistBlock::fitHeight()
{
    fitVaultListBlockHeight(*this, *static_cast<QScrollArea*>(_scroll), heightForWidth(width()));
}

VaultChecklistEditor::VaultChecklistEditor(mosswick::TextFieldController& text, ShortcutOwners& addShortcuts,
                                           std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vaultChecklistEditor"));
    QPointer<VaultChecklistEditor> self(this);
    // Made before the list, because buildItems reads the items from it.
    _state = new VaultChecklistEditorState(
        text,
        [self](const std::optional<QString>& initial) {
            // With the editor gone there is nowhere to show a sheet, so the answer is the same as
            // for a dismissed one.
            if (!self) {
                return base::readyFuture(std::optional<QString>());
            }
            return showChecklistItemSheet(self, initial);
        },
        std::move(onChanged), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto texts = l10n(this);
    QPointer<VaultChecklistEditorState> state(_state);
    // The list gets a function and not a finished widget, since the bottom padding is known only
    // to the list. The empty flag is passed beside it and must be renewed together with the items.
    _list = new VaultEditorList({.items = [this](int padding) { return buildItems(padding); },
                                 .empty = _state->items().isEmpty(),
                                 .onAdd = [state]() {
                                     if (state) {
                                         (void)state->add();
                                     }
                                 },
                                 .addLabel = texts->vaultChecklistAddItem(),
                                 .addTag = QStringLiteral("vault-checklist-add")});
    layout->addWidget(_list);
    // The registration is kept in a member, so it lasts as long as the editor; the shortcut does
    // the same as the add button.
    _addShortcut = addShortcuts.add([state]() {
        if (state) {
            (void)state->add();
        }
    });
    connect(_state, &VaultChecklistEditorState::changed, this, &VaultChecklistEditor::rebuild);
}

void VaultChecklistEditor::rebuild()
{
    _list->setItems([this](int padding) { return buildItems(padding); }, _state->items().isEmpty());
}

// Builds the whole content anew on each call, with fresh columns and rows, and reads the current
// items from the state; no row is updated in place.
QWidget* VaultChecklistEditor::buildItems(int bottomPadding)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, bottomPadding);
    column->setSpacing(0);
    const QList<ChecklistItem> open = _state->openItems();
    const QList<ChecklistItem> done = _state->doneItems();
    const QString removeLabel = l10n(this)->deleteAction();
    QPointer<VaultChecklistEditorState> state(_state);
    // Acts once control returns: the row that asked is replaced by the change.
    auto later = [state](std::function<void(VaultChecklistEditorState&)> act) {
        return [state, act]() {
            if (state) {
                QMetaObject::invokeMethod(
                    state,
                    [state, act]() {
                        if (state) {
                            act(*state);
                        }
                    },
                    Qt::QueuedConnection);
            }
        };
    };
    auto group = [&](const QList<ChecklistItem>& items, qsizetype base, bool doneGroup) {
        auto* list = new mosswick::ReorderableColumn({.onReorder = [later, doneGroup](int from, int to) {
            // The trailing call runs the wrapped handler at once, which only queues the move; the
            // drop handler returns before the rows are replaced.
            later([doneGroup, from, to](VaultChecklistEditorState& s) { s.reorder(doneGroup, from, to); })();
        }});
        list->setObjectName(doneGroup ? QStringLiteral("checklistDoneGroup") : QStringLiteral("checklistOpenGroup"));
        std::vector<QWidget*> rows;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const qsizetype overall = base + i;
            // Inside this loop `done` is the flag of the row and hides the outer list of done
            // items.
            const bool done = items[i].done();
            // A tap on the row edits here, while on the record card the same row ticks; ticking is
            // left to the target laid over the glyph.
            auto* content = checklistRow(this, items[i], checklistGlyph(this, done),
                                         later([overall](VaultChecklistEditorState& s) { (void)s.edit(overall); }));
            auto* tick = new ChecklistTickTarget(content);
            tick->setObjectName(QStringLiteral("checklistTick"));
            tick->setAccessibleName(items[i].text());
            tick->setToolTip(items[i].text());
            connect(tick, &QAbstractButton::clicked, tick,
                    later([overall](VaultChecklistEditorState& s) { s.toggle(overall); }));
            content->setObjectName(QStringLiteral("checklistRow"));
            content->setProperty("rowKey", checklistRowKey(items[i], overall));
            // The index given to the row is the one within its group, for reordering; removal and
            // the divider use the overall one.
            rows.push_back(new VaultEditorRow(
                {.index = static_cast<int>(i),
                 .content = content,
                 .onRemove = later([overall](VaultChecklistEditorState& s) { s.remove(overall); }),
                 .removeLabel = removeLabel,
                 .divider = overall > 0,
                 .reorderable = items.size() > 1}));
        }
        list->setRows(rows);
        return list;
    };
    column->addWidget(group(open, 0, false));
    column->addWidget(group(done, open.size(), true));
    // Takes up spare height, so a short list stays at the top.
    column->addStretch(1);
    return box;
}

// An initial text, even an empty one, selects the title for editing; only none selects the title
// for adding.
QFuture<std::optional<QString>> showChecklistItemSheet(QWidget* context, const std::optional<QString>& initial)
{
    const auto texts = l10n(context);
    const QString title = initial ? texts->vaultChecklistItemHint() : texts->vaultChecklistAddItem();
    const QString label = texts->vaultChecklistItemHint();
    const QString start = initial.value_or(QString());
    return mosswick::showAppBottomSheet<QString>(context, [title, label, start](QWidget*) -> QWidget* {
        auto* edit = new QLineEdit(start);
        edit->setObjectName(QStringLiteral("checklistItemField"));
        // The form's functions can be called after the field is gone, so they go through a guarded
        // pointer.
        QPointer<QLineEdit> guarded(edit);
        mosswick::AppFormFieldConfig field;
        field.focusNode = edit;
        // A text of blanks only counts as missing, which matches add and edit, where a blank
        // answer changes nothing.
        field.validator = [guarded]() -> std::optional<QString> {
            if (!guarded || guarded->text().trimmed().isEmpty()) {
                return QString::fromUtf16(mosswick::kRequiredFieldMark);
            }
            return std::nullopt;
        };
        field.builder = [edit, label](QWidget*, const mosswick::AppFormFieldBinding& binding) -> QWidget* {
            mosswick::AppFormField::Options f;
            // The same line edit serves as the controller here and as the focus node above, so the
            // text typed is the one the validator and the submit read.
            f.controller = edit;
            f.label = label;
            f.errorText = binding.errorText;
            f.requiredErrorText = QString::fromUtf16(mosswick::kRequiredFieldMark);
            f.onChanged = binding.onChanged;
            f.onSubmitted = binding.onSubmitted;
            return new mosswick::AppFormField(f);
        };
        mosswick::AppForm::Options form;
        form.title = title;
        form.fields = {field};
        form.submitIcon = mosswick::icons::check();
        form.onSubmit = [guarded]() -> QFuture<void> {
            if (guarded) {
                // Closing the sheet with the text is what delivers the answer to the caller; the
                // future returned below is ready at once because nothing is left to wait for.
                mosswick::closeSheetWith(guarded.data(), guarded->text().trimmed());
            }
            return base::readyFuture();
        };
        auto* body = new mosswick::AppBottomSheetBody(new mosswick::AppForm(std::move(form)),
                                                      mosswick::kStandardSheetInset);
        body->setObjectName(QStringLiteral("checklistItemSheet"));
        // Queued because the body is still being built and has not been handed to the sheet yet;
        // focus is asked for only after this function has returned it.
        QMetaObject::invokeMethod(
            body,
            [body, guarded] {
                if (guarded) {
                    mosswick::focusAfterSheetOpens(body, guarded.data());
                }
            },
            Qt::QueuedConnection);
        return body;
    });
}

} // namespace app
