/*
 * Shows, opens, copies, reorders and edits the links of a vault record, which are kept as one text
 * that is parsed into items and serialized back. In the read view the state writes a new order to
 * the store; in the editor each change goes into a text controller instead. Both states emit
 * changed, on which the widgets build their rows anew, so row actions that change the list are
 * queued until the row's own handler has returned. Adding or editing opens a sheet whose state
 * looks up a title for the address, and the answer comes back as two strings that
 * showLinkItemSheet turns into a link.
 */
#include "app/ui/vault/vault_link_list.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/page_title.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/external_links.h"
#include "app/ui/screen_services.h"
#include "app/ui/vault/vault_checklist.h"
#include "app/ui/vault/vault_list_rows.h"
#include "app/ui/vault/vault_screen.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_form.h"
#include "mosswick/src/app_reorder.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/markdown/message_markdown.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_field_controller.h"
#include "mosswick/src/text_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// The index tells apart two links with the same address: they end in ":0" and ":1". A moved row
// therefore gets another key.
QString linkRowKey(const LinkItem& item, qsizetype index)
{
    return item.url() + QLatin1Char(':') + QString::number(index);
}

// Acts on the state once control returns: the row that asked is replaced by the change.
template <typename State> std::function<void()> later(QPointer<State> state, std::function<void(State&)> act)
{
    return [state, act]() {
        // Rows hold this callback and may call it after the state is gone; it then does nothing.
        // With the state as context, Qt also drops a queued call when the state is deleted first.
        if (!state) {
            return;
        }
        QMetaObject::invokeMethod(
            state,
            [state, act]() {
                if (state) {
                    act(*state);
                }
            },
            Qt::QueuedConnection);
    };
}

} // namespace

// _raw is the text the items were parsed from, kept to tell a real change from a record that comes
// back with the same list.
VaultLinkListBlockState::VaultLinkListBlockState(Services services, VaultRecord record, QString key, QObject* parent)
    : QObject(parent), _s(services), _record(std::move(record)), _key(std::move(key))
{
    _raw = _record.fields().value(_key);
    _items = parseLinkList(_raw);
}

// The record is replaced even when the list is the same, because the next write starts from it.
// Only a different text parses and rebuilds, so a change to another field leaves the rows alone.
void VaultLinkListBlockState::setRecord(const VaultRecord& record)
{
    _record = record;
    const QString text = record.fields().value(_key);
    if (text == _raw) {
        return;
    }
    _raw = text;
    _items = parseLinkList(_raw);
    emit changed();
}

// Shows the new order first and writes it afterwards, so the rows do not wait for the store. The
// call arrives queued, and the list may have become shorter since, hence the check of from.
void VaultLinkListBlockState::reorder(qsizetype from, qsizetype to)
{
    if (from < 0 || from >= _items.size()) {
        return;
    }
    _items = moveListItem(_items, from, to);
    // Set before the write, so that the record coming back with this very text counts as unchanged
    // in setRecord.
    _raw = serializeLinkList(_items);
    emit changed();
    _lastWrite = writeVaultListField(_s.store, _s.clock, _record, _key, _raw, QStringLiteral("link list write"));
}

// The controller's text is parsed once here; from then on the items lead and set() writes them
// back to the controller.
VaultLinkListEditorState::VaultLinkListEditorState(mosswick::TextFieldController& text, AskLink askLink,
                                                   std::function<void()> onChanged, QObject* parent)
    : QObject(parent), _text(text), _ask(std::move(askLink)), _onChanged(std::move(onChanged)),
      _items(parseLinkList(text.text()))
{
}

// _sheetOpen is shared with edit, so the two cannot stack their sheets. A sheet closed without a
// link leaves the list as it is, and a new link goes to the end of the list as it stands when the
// answer arrives.
QFuture<void> VaultLinkListEditorState::add()
{
    return askOneSheetAtATime<LinkItem>(this, _sheetOpen, [this]() { return _ask(std::nullopt); })
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<LinkItem>& link) {
                  if (link) {
                      set(_items + QList<LinkItem>{*link});
                  }
              }));
}

QFuture<void> VaultLinkListEditorState::edit(qsizetype index)
{
    if (index < 0 || index >= _items.size()) {
        return base::readyFuture();
    }
    // Copied, because the sheet stays open while the list may be replaced.
    const LinkItem link = _items[index];
    return askOneSheetAtATime<LinkItem>(this, _sheetOpen, [this, link]() { return _ask(link); })
        .then(base::continuationContext(),
              base::whileAlive(this, [this, index](const std::optional<LinkItem>& link) {
                  // The index is checked again after the wait: if link 2 of 3 was being edited and
                  // one was removed meanwhile, 2 is out of range and the answer is dropped.
                  if (link && index < _items.size()) {
                      QList<LinkItem> items = _items;
                      items[index] = *link;
                      set(items);
                  }
              }));
}

// Works on a copy and hands it to set(), so the text and the items change together. An index out
// of range does nothing.
void VaultLinkListEditorState::remove(qsizetype index)
{
    if (index < 0 || index >= _items.size()) {
        return;
    }
    QList<LinkItem> items = _items;
    items.removeAt(index);
    set(items);
}

void VaultLinkListEditorState::reorder(qsizetype from, qsizetype to)
{
    if (from < 0 || from >= _items.size()) {
        return;
    }
    set(moveListItem(_items, from, to));
}

// The one way the editor's list changes. Items and controller are both up to date before the
// callback and the signal go out, since listeners read them.
void VaultLinkListEditorState::set(const QList<LinkItem>& items)
{
    const QString text = serializeLinkList(items);
    // Parsed back from the text, so the rows show exactly what will be stored, not details the
    // text format may not keep.
    _items = parseLinkList(text);
    _text.setValue(mosswick::TextEditValue{text, -1, -1});
    if (_onChanged) {
        _onChanged();
    }
    emit changed();
}

// Decides whether clipboard text may fill the address field unasked, so it is stricter than the
// form: anything with an @, such as a mail address, is refused.
bool isSiteUrl(const QString& text)
{
    if (!mosswick::MessageMarkdown::looksLikeLink(text) || text.contains(QLatin1Char('@'))) {
        return false;
    }
    // A scheme as far as the text reads as an address: letters before "://" or ":"
    // that is not the start of a port.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):(?!\\d)"));
    const QRegularExpressionMatch m = scheme.match(text.trimmed());
    if (!m.hasMatch()) {
        return true;
    }
    const QString name = m.captured(1).toLower();
    return name == u"http" || name == u"https";
}

LinkItemSheetState::LinkItemSheetState(Services services, std::optional<LinkItem> link, QObject* parent)
    : QObject(parent), _s(std::move(services)), _link(std::move(link))
{
    _url = _link ? _link->url() : QString();
    _title = _link ? _link->title() : QString();
    // True while the title is free for a lookup to fill. A link opened for editing without a title
    // starts that way too.
    _titleAuto = _title.isEmpty();
}

// Stops a pending lookup, so the timer does not fire for a sheet that has closed.
LinkItemSheetState::~LinkItemSheetState()
{
    if (_timer) {
        _timer->cancel();
    }
}

// Must run after the sheet has connected to changed, or the paste button would miss the news that
// the clipboard has text.
void LinkItemSheetState::start()
{
    const std::optional<QString> clip = _s.clipboardText();
    if (!clip) {
        return;
    }
    _clipboardHasText = true;
    emit changed();
    // The field is filled only for a new link with an empty address, and only when the setting
    // allows it. Otherwise the clipboard just makes the paste button appear.
    if (_link || !_url.isEmpty() || !_s.clipboardAutoRead()) {
        return;
    }
    const QString text = clip->trimmed();
    if (_url.isEmpty() && isSiteUrl(text)) {
        setUrl(text);
    }
}

// The same text again neither clears the title nor restarts the delay.
void LinkItemSheetState::editUrl(const QString& text)
{
    if (text == _url) {
        return;
    }
    _url = text;
    urlChanged();
    emit changed();
}

void LinkItemSheetState::urlChanged()
{
    // An automatic title never stands beside a changed address.
    if (_titleAuto && !_title.isEmpty()) {
        _title.clear();
    }
    if (_timer) {
        // Each edit starts the delay anew, so several keystrokes in quick succession lead to one
        // lookup, for the last text.
        _timer->cancel();
    }
    QPointer<LinkItemSheetState> self(this);
    _timer = _s.timers.startOneShot(kLinkTitleLookupDelay, [self]() {
        if (self) {
            self->loadTitle();
        }
    });
}

// Typing a title stops lookups from replacing it; emptying the field hands it back to them. No
// lookup starts here, the next one comes with the address.
void LinkItemSheetState::editTitle(const QString& text)
{
    _title = text;
    _titleAuto = text.isEmpty();
    emit changed();
}

// Replaces whatever the address field holds. The text is not tested as a site address, because the
// user asked for it; a clipboard without text changes nothing.
void LinkItemSheetState::paste()
{
    const QString text = _s.clipboardText().value_or(QString()).trimmed();
    if (!text.isEmpty()) {
        setUrl(text);
    }
}

// For text that arrives whole, so there is no typing to wait for: loadTitle cancels the delay
// editUrl has just started. It runs even when the address is the same, which allows another try.
void LinkItemSheetState::setUrl(const QString& text)
{
    editUrl(text);
    loadTitle();
}

// Starts a lookup for the current address unless the user has typed a title, the text is no link,
// or the same address is already being looked up.
void LinkItemSheetState::loadTitle()
{
    if (_timer) {
        // When called directly, the waiting timer would otherwise ask a second time.
        _timer->cancel();
        _timer.reset();
    }
    const QString address = _url.trimmed();
    if (!_titleAuto || !mosswick::MessageMarkdown::looksLikeLink(address)) {
        return;
    }
    if (_loading && _inFlight == address) {
        return;
    }
    const QUrl uri(mosswick::MessageMarkdown::normalizeHref(address), QUrl::StrictMode);
    if (!uri.isValid()) {
        return;
    }
    // Numbers the lookups so that only the newest answer counts. If lookup 1 is out when lookup 2
    // starts, answer 1 finds 1 against 2 and returns, leaving the loading state to lookup 2.
    const int generation = ++_generation;
    _inFlight = address;
    // A lookup that replaces a running one finds the spinner already on and needs no signal.
    if (!_loading) {
        _loading = true;
        emit changed();
    }
    (void)_s.fetchTitle(uri).then(
        base::continuationContext(),
        base::whileAlive(this, [this, generation, address](const std::optional<QString>& title) {
            if (generation != _generation) {
                return; // overtaken by a newer lookup
            }
            // Switched off for a failed lookup too, so an answer without a title still ends the
            // spinner.
            _loading = false;
            // The address can have changed while its delay is still running, before a newer lookup
            // raised the number, so it is compared as well. A title typed during the wait is kept.
            if (title && _titleAuto && _url.trimmed() == address) {
                _title = *title;
            }
            emit changed();
        }));
}

// Only an empty address is an error; text that does not look like a link may still be saved by
// hand. Spaces alone count as empty.
std::optional<QString> LinkItemSheetState::validateUrl() const
{
    if (_url.trimmed().isEmpty()) {
        return QString::fromUtf16(mosswick::kRequiredFieldMark);
    }
    return std::nullopt;
}

// Gives nothing while the address is missing, which keeps the sheet open on submit. Both texts are
// trimmed, and the title may be empty.
std::optional<LinkItem> LinkItemSheetState::result() const
{
    if (validateUrl()) {
        return std::nullopt;
    }
    return LinkItem(_url.trimmed(), _title.trimmed());
}

namespace {

// The link icon in the secondary colour in a 44 × 44 square.
QWidget* linkGlyph(const QWidget* context)
{
    auto* glyph = new mosswick::IconView(icons::link(), 24, mosswick::ListColors::secondary(context));
    glyph->setFixedSize(kChecklistGlyphBox, kChecklistGlyphBox);
    // Clicks on the icon go through to the row beneath, so it opens the link like the rest of the
    // row.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    return glyph;
}

} // namespace

VaultLinkListBlock::VaultLinkListBlock(VaultLinkListBlockState::Services services, const VaultRecord& record,
                                       const QString& key, QWidget* parent)
    : QWidget(parent), _state(new VaultLinkListBlockState(services, record, key, this))
{
    setObjectName(QStringLiteral("vaultLinkListBlock"));
    // No layout of its own: the block answers its height for a width itself.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    QPointer<VaultLinkListBlockState> state(_state);
    _list = new mosswick::ReorderableColumn({.onReorder = [state](int from, int to) {
        // Queued, because the reorder makes rebuild replace the very rows whose drag is still
        // being handled.
        later<VaultLinkListBlockState>(state, [from, to](VaultLinkListBlockState& s) { s.reorder(from, to); })();
    }});
    _list->setObjectName(QStringLiteral("linkListColumn"));
    scroll->setWidget(_list);
    // The list stands on the card's own surface (setWidget turns the fill on).
    _list->setAutoFillBackground(false);
    _scroll = scroll;
    connect(_state, &VaultLinkListBlockState::changed, this, &VaultLinkListBlock::rebuild);
    // The state parsed its list before anything was connected, so the first rows are built by
    // hand.
    rebuild();
}

// Makes all rows again from the state, one widget per link in list order, so that the positions
// the column reports on a drag are indexes into the items.
void VaultLinkListBlock::rebuild()
{
    const auto texts = l10n(this);
    std::vector<QWidget*> rows;
    const QList<LinkItem>& items = _state->items();
    QPointer<VaultLinkListBlock> self(this);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Copied into the callbacks, which may run after the state's list has been replaced.
        const LinkItem item = items[i];
        mosswick::SettingsListRow::Options o;
        o.title = linkDisplayTitle(item);
        o.titleStyle = vaultListItemTextStyle(this).withColor(QColor::fromRgba(kVaultListAccent));
        o.leading = linkGlyph(this);
        o.onTap = [self, item]() {
            if (self) {
                (void)openForeignLink(self, mosswick::MessageMarkdown::normalizeHref(item.url()));
            }
        };
        auto* main = new mosswick::SettingsListRow(o);
        main->setObjectName(QStringLiteral("linkRow"));
        main->setProperty("rowKey", linkRowKey(item, i));
        main->setToolTip(item.url());
        main->setAccessibleName(o.title);
        if (auto* title = main->titleView()) {
            QFont font = title->font();
            font.setUnderline(true);
            title->setFont(font);
        }
        auto* copy = new VaultRowActionZone(mosswick::icons::contentCopy(), texts->copy(),
                                            QColor::fromRgba(kVaultListAccent), [self, item]() {
                                                if (self) {
                                                    (void)copyVaultValue(self, l10n(self)->vaultLinkUrlLabel(),
                                                                         item.url(), false);
                                                }
                                            });
        copy->setObjectName(QStringLiteral("linkCopy"));
        // Only the main part of the row lies in the drag zone; the copy button stands beside it,
        // so pressing the button does not start a drag.
        QWidget* row = new VaultRowWithAction(new mosswick::AppReorderDragZone(static_cast<int>(i), main), copy);
        // The divider is packed into the row below it, as a row of its own would shift the indexes
        // that reorder receives.
        if (i > 0) {
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            column->addWidget(vaultListRowDivider());
            column->addWidget(row);
            row = box;
        }
        rows.push_back(row);
    }
    _list->setRows(rows);
    // The number of rows decides the height, so it is fitted after they are set.
    fitHeight();
}

void VaultLinkListBlock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeight();
    // Without a layout nothing else gives the scroll area the block's new width. Its height stays
    // as fitHeight left it.
    _scroll->setGeometry(0, 0, width(), _scroll->height());
}

QSize VaultLinkListBlock::sizeHint() const
{
    // Before the first layout a widget can be very narrow, and titles wrapped to that width would
    // ask for far too much height: a width of 100 is measured as 320.
    const int width = std::max(this->width(), 320);
    return {width, heightForWidth(width)};
}

// The rows' own height up to the card's maximum, beyond which they scroll. With a maximum of 300,
// rows of 88 take 88 and rows of 500 take 300. The maximum itself never falls below one glyph box,
// so a tiny card still shows a row.
int VaultLinkListBlock::heightForWidth(int width) const
{
    const int natural = _list->heightForWidth(std::max(width, 1));
    return std::min(std::max(natural, 0), std::max(vaultListCardMaxHeight(this), kChecklistGlyphBox));
}

void VaultLinkListBlock::fitHeight()
{
    fitVaultListBlockHeight(*this, *static_cast<QScrollArea*>(_scroll), heightForWidth(width()));
}

// Puts the list, its add button and the add shortcut over one state, which is a child of the
// editor and goes with it.
VaultLinkListEditor::VaultLinkListEditor(mosswick::TextFieldController& text, ShortcutOwners& addShortcuts,
                                         std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vaultLinkListEditor"));
    QPointer<VaultLinkListEditor> self(this);
    _state = new VaultLinkListEditorState(
        text,
        [self](const std::optional<LinkItem>& link) {
            if (!self) {
                // With the editor gone there is nothing to open a sheet over; the answer is the
                // same as for a cancelled sheet, so the list does not change.
                return base::readyFuture(std::optional<LinkItem>());
            }
            return showLinkItemSheet(self, link);
        },
        std::move(onChanged), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<VaultLinkListEditorState> state(_state);
    // The rows are passed as a function, because the list supplies the bottom padding they must
    // leave.
    _list = new VaultEditorList({.items = [this](int padding) { return buildItems(padding); },
                                 .empty = _state->items().isEmpty(),
                                 .onAdd = [state]() {
                                     if (state) {
                                         (void)state->add();
                                     }
                                 },
                                 .addLabel = l10n(this)->vaultLinksAddItem(),
                                 .addTag = QStringLiteral("vault-links-add")});
    layout->addWidget(_list);
    // Takes the same path as the add button, so the one-sheet rule holds for the shortcut too.
    _addShortcut = addShortcuts.add([state]() {
        if (state) {
            (void)state->add();
        }
    });
    // Connected last, because rebuild works on _list.
    connect(_state, &VaultLinkListEditorState::changed, this, &VaultLinkListEditor::rebuild);
}

void VaultLinkListEditor::rebuild()
{
    _list->setItems([this](int padding) { return buildItems(padding); }, _state->items().isEmpty());
}

// Builds a fresh box of rows for the current items. Callbacks hold an index, not the link: each
// change rebuilds the rows, and edit, remove and reorder check the index again when the queued
// call runs.
QWidget* VaultLinkListEditor::buildItems(int bottomPadding)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, bottomPadding);
    column->setSpacing(0);
    QPointer<VaultLinkListEditorState> state(_state);
    auto* list = new mosswick::ReorderableColumn({.onReorder = [state](int from, int to) {
        later<VaultLinkListEditorState>(state, [from, to](VaultLinkListEditorState& s) { s.reorder(from, to); })();
    }});
    list->setObjectName(QStringLiteral("linkListColumn"));
    const QString removeLabel = l10n(this)->deleteAction();
    std::vector<QWidget*> rows;
    const QList<LinkItem>& items = _state->items();
    for (qsizetype i = 0; i < items.size(); ++i) {
        mosswick::SettingsListRow::Options o;
        o.title = linkDisplayTitle(items[i]);
        o.icon = icons::link();
        o.onTap = later<VaultLinkListEditorState>(state, [i](VaultLinkListEditorState& s) { (void)s.edit(i); });
        auto* content = new mosswick::SettingsListRow(o);
        content->setObjectName(QStringLiteral("linkRow"));
        content->setProperty("rowKey", linkRowKey(items[i], i));
        content->setToolTip(items[i].url());
        rows.push_back(new VaultEditorRow(
            {.index = static_cast<int>(i),
             .content = content,
             .onRemove = later<VaultLinkListEditorState>(state, [i](VaultLinkListEditorState& s) { s.remove(i); }),
             .removeLabel = removeLabel,
             .divider = i > 0,
             .reorderable = true}));
    }
    list->setRows(rows);
    column->addWidget(list);
    // Takes up spare height, so a short list stays at the top of a taller box.
    column->addStretch(1);
    return box;
}

namespace {

// Nothing means the clipboard holds no text at all, as with an image; a text that is empty still
// comes back as a string.
std::optional<QString> systemClipboardText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text();
}

// The sheet's body: the form over the state, its fields following the state's texts.
QWidget* buildLinkSheet(QWidget* context, const std::optional<LinkItem>& link)
{
    const auto texts = l10n(context);
    AppFlags* flags = &ScreenServices::of(context).flags();
    base::TimerService& timers = mosswick::KitContext::of(context).timers();
    auto* holder = new QWidget;
    // A child of holder, so the state lives as long as the form whose callbacks use it. The
    // clipboard, the setting and the title lookup come in as functions, which keeps the state free
    // of widgets.
    auto* state = new LinkItemSheetState(
        {.timers = timers,
         .fetchTitle = [&timers](const QUrl& uri) { return PageTitle::fetch(uri, timers); },
         .clipboardText = systemClipboardText,
         .clipboardAutoRead = [flags]() { return flags->clipboardAutoDecrypt(); }},
        link, holder);
    state->setObjectName(QStringLiteral("linkItemSheetState"));

    auto* url = new QLineEdit(state->url());
    url->setObjectName(QStringLiteral("linkUrlField"));
    url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    auto* title = new QLineEdit(state->title());
    title->setObjectName(QStringLiteral("linkTitleField"));

    auto* pasteButton = new mosswick::RoundIconButton(icons::contentPaste(), texts->pasteFromClipboard(),
                                                      [state]() { state->paste(); });
    pasteButton->setObjectName(QStringLiteral("linkPaste"));
    pasteButton->setToolTip(texts->pasteFromClipboard());
    pasteButton->setDiameter(36);
    // Hidden until start() has found text in the clipboard.
    pasteButton->setVisible(false);
    auto* spinner = new mosswick::CircularSpinner(16, 2);
    spinner->setObjectName(QStringLiteral("linkTitleSpinner"));
    spinner->setVisible(false);

    // textEdited reports typing but not setText, so the handler below can write to the fields
    // without being called back.
    QObject::connect(url, &QLineEdit::textEdited, state, [state](const QString& text) { state->editUrl(text); });
    QObject::connect(title, &QLineEdit::textEdited, state, [state](const QString& text) { state->editTitle(text); });
    // The form places these widgets in its own fields and may delete them before the state, so the
    // handler checks each one.
    QPointer<QLineEdit> urlGuard(url);
    QPointer<QLineEdit> titleGuard(title);
    QPointer<QWidget> pasteGuard(pasteButton);
    QPointer<QWidget> spinnerGuard(spinner);
    QObject::connect(state, &LinkItemSheetState::changed, holder, [=]() {
        // setText moves the cursor, so it runs only when the state holds another text. Typing in
        // the middle of an address leaves both equal and the cursor in place; a paste differs and
        // puts it at the end.
        if (urlGuard && urlGuard->text() != state->url()) {
            urlGuard->setText(state->url());
            urlGuard->setCursorPosition(static_cast<int>(state->url().size()));
        }
        if (titleGuard && titleGuard->text() != state->title()) {
            titleGuard->setText(state->title());
        }
        if (pasteGuard) {
            pasteGuard->setVisible(state->clipboardHasText());
        }
        if (spinnerGuard) {
            spinnerGuard->setVisible(state->loading());
        }
    });

    mosswick::AppFormFieldConfig urlField;
    urlField.focusNode = url;
    urlField.validator = [state]() { return state->validateUrl(); };
    urlField.builder = [url, pasteButton, texts](QWidget*, const mosswick::AppFormFieldBinding& binding) -> QWidget* {
        mosswick::AppFormField::Options f;
        f.controller = url;
        f.label = texts->vaultLinkUrlLabel();
        f.hint = texts->vaultLinkUrlHint();
        f.errorText = binding.errorText;
        f.requiredErrorText = QString::fromUtf16(mosswick::kRequiredFieldMark);
        f.inputHints = Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase;
        f.autocorrect = false;
        f.enableSuggestions = false;
        f.suffix = pasteButton;
        f.onChanged = binding.onChanged;
        f.onSubmitted = binding.onSubmitted;
        return new mosswick::AppFormField(f);
    };
    mosswick::AppFormFieldConfig titleField;
    titleField.focusNode = title;
    // A title is optional, so this field has no error to report.
    titleField.validator = []() { return std::optional<QString>(); };
    titleField.builder = [title, spinner, texts](QWidget*, const mosswick::AppFormFieldBinding& binding) -> QWidget* {
        mosswick::AppFormField::Options f;
        f.controller = title;
        f.label = texts->vaultTitleLabel();
        f.errorText = binding.errorText;
        f.suffix = spinner;
        f.onChanged = binding.onChanged;
        f.onSubmitted = binding.onSubmitted;
        return new mosswick::AppFormField(f);
    };
    mosswick::AppForm::Options form;
    form.title = link ? texts->vaultLinkEdit() : texts->vaultLinksAddItem();
    form.fields = {urlField, titleField};
    form.submitIcon = mosswick::icons::check();
    QPointer<QWidget> holderGuard(holder);
    form.onSubmit = [state, holderGuard]() -> QFuture<void> {
        if (holderGuard) {
            // Without a result the sheet stays open, with the address still to be filled in.
            if (const std::optional<LinkItem> result = state->result()) {
                // The sheet carries the link as its two texts.
                mosswick::closeSheetWith(holderGuard.data(), QStringList{result->url(), result->title()});
            }
        }
        return base::readyFuture();
    };
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new mosswick::AppForm(std::move(form)));
    auto* body = new mosswick::AppBottomSheetBody(holder, mosswick::kStandardSheetInset);
    body->setObjectName(QStringLiteral("linkItemSheet"));
    // Queued until control returns to the event loop, so the caller has received the body and can
    // place it before the clipboard is read and the field takes the focus. If the body is deleted
    // first, the call is dropped.
    QMetaObject::invokeMethod(
        body,
        [body, state, urlGuard] {
            state->start();
            if (urlGuard) {
                mosswick::focusAfterSheetOpens(body, urlGuard.data());
            }
        },
        Qt::QueuedConnection);
    return body;
}

} // namespace

// Returns null for an input that is not edited as a list, so the caller must check before placing
// the widget. Both editors get an empty change callback and report through the text controller
// alone.
QWidget* vaultListEditor(VaultFieldInput input, mosswick::TextFieldController& text, ShortcutOwners& addShortcuts,
                         QWidget* parent)
{
    switch (input) {
    case VaultFieldInput::checklist:
        return new VaultChecklistEditor(text, addShortcuts, {}, parent);
    case VaultFieldInput::links:
        return new VaultLinkListEditor(text, addShortcuts, {}, parent);
    default:
        return nullptr;
    }
}

// Finishes with nothing when the sheet was closed without saving, which callers take as no change.
QFuture<std::optional<LinkItem>> showLinkItemSheet(QWidget* context, const std::optional<LinkItem>& link)
{
    return mosswick::showAppBottomSheet<QStringList>(context,
                                                     [link](QWidget* from) { return buildLinkSheet(from, link); })
        .then(base::continuationContext(), [](const std::optional<QStringList>& texts) -> std::optional<LinkItem> {
            // Submitting sends exactly two texts, the address and then the title; a list of
            // another length is treated like a cancelled sheet.
            if (!texts || texts->size() != 2) {
                return std::nullopt;
            }
            return LinkItem(texts->at(0), texts->at(1));
        });
}

} // namespace app
