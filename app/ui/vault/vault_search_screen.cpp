/*
 * Shows the vault search as a widget and as a dialog, and turns the user's choice into a future.
 * The screen owns the search state, fills it from the store and starts a new load whenever the
 * store's revision changes. The results view passes typed text and keys from the field to that
 * state and rebuilds its list on each changed signal. A chosen row travels back as a signal from
 * the state to the screen, which emits picked; the dialog function stores that pick before it
 * closes the sheet. The functions at the end build the general search and the record picker on
 * this dialog.
 */
#include "app/ui/vault/vault_search_screen.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/vault/vault_level_list.h"
#include "app/ui/vault/vault_nav.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_fields.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

namespace {

// Used for the star of a record that is the default; the other stars take the list's secondary
// colour.
constexpr QRgb kVaultDefaultStarColor = 0xFF326AFB;
constexpr int kVaultPickerFabMargin = 16;

// Main and keypad Enter count as one key. Any key not listed gives nullopt, which eventFilter
// takes as a sign to leave the event to the text field, so typing and moving the cursor sideways
// work as usual.
std::optional<VaultSearchKey> keyOf(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        return VaultSearchKey::up;
    case Qt::Key_Down:
        return VaultSearchKey::down;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VaultSearchKey::enter;
    case Qt::Key_Escape:
        return VaultSearchKey::escape;
    default:
        return std::nullopt;
    }
}

QWidget* header(const QString& text)
{
    QWidget* h = mosswick::listSectionHeader(text);
    // vaultSearchScrollTarget adds up positions with this same constant, so a header of another
    // height would make the scrolling miss the active row.
    h->setFixedHeight(kVaultSearchHeaderHeight);
    h->setObjectName(QStringLiteral("vaultSearchHeader"));
    return h;
}

} // namespace

VaultSearchResults::VaultSearchResults(VaultSearchResultsState& state, QLineEdit* field, const base::Clock& clock,
                                       std::optional<QString> restHeader, DefaultToggle defaultToggle, QWidget* parent)
    : QWidget(parent), _state(state), _field(field), _clock(clock), _restHeader(std::move(restHeader)),
      _defaultToggle(std::move(defaultToggle))
{
    setObjectName(QStringLiteral("vaultSearchResults"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _list = new VaultLevelList(this);
    _list->setObjectName(QStringLiteral("vaultSearchList"));
    column->addWidget(_list);
    _empty = new QLabel(this);
    _empty->setObjectName(QStringLiteral("vaultSearchNothing"));
    static_cast<QLabel*>(_empty)->setAlignment(Qt::AlignCenter);
    column->addWidget(_empty);
    // The field may be null; the view then shows whatever query the state already has and gets no
    // keys through the filter.
    if (_field) {
        _field->installEventFilter(this);
        // Text already in the field is taken over before changed is connected, so it causes no
        // extra rebuild; the call at the end of the constructor draws the first list.
        _state.setQuery(_field->text());
        connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) { _state.setQuery(text); });
    }
    connect(&_state, &VaultSearchResultsState::changed, this, &VaultSearchResults::rebuild);
    // Queued, because startFromSelected emits activeMoved before setRecords emits changed. A
    // direct call would measure and scroll the list of the previous rows; this way the rebuild
    // comes first.
    connect(&_state, &VaultSearchResultsState::activeMoved, this, &VaultSearchResults::ensureActiveVisible,
            Qt::QueuedConnection);
    rebuild();
}

bool VaultSearchResults::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: while the field is being destroyed it still sends events,
    // and comparing it then reads a half-destroyed object.
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (keyEvent && watched == _field) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const std::optional<VaultSearchKey> k = keyOf(key);
        if (!k) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // Take Escape from the window's shortcuts only when it closes the search.
            if (*k == VaultSearchKey::escape) {
                return false;
            }
            // Accepting a ShortcutOverride tells Qt to deliver the key as a normal KeyPress
            // instead of firing a shortcut. The arrows and Enter therefore pass through this
            // filter a second time and then reach handleKey.
            event->accept();
            return true;
        }
        return _state.handleKey(*k);
    }
    return QWidget::eventFilter(watched, event);
}

// Describes the whole list anew from the state: a number of items and callbacks that work from an
// item index. List items and state rows are numbered differently as soon as there are headers, and
// rowOf translates between them.
void VaultSearchResults::rebuild()
{
    const auto texts = l10n(this);
    const int rows = _state.rowCount();
    _empty->setVisible(rows == 0);
    _list->setVisible(rows > 0);
    static_cast<QLabel*>(_empty)->setText(texts->nothingFound());
    const int folders = static_cast<int>(_state.foundFolders().size());
    const int recent = _state.recentCount();
    const int records = static_cast<int>(_state.found().size());
    // The second header is wanted only when records remain below the top section; if all found
    // records are in it, only the first header is shown.
    const bool rest = recent > 0 && records > recent;
    // Item indexes: [header] recent rows [header] rest, or the plain rows.
    const int headerCount = recent > 0 ? (rest && _restHeader ? 2 : 1) : 0;
    VaultLevelItems items;
    items.count = rows + headerCount;
    QPointer<VaultSearchResults> self(this);
    // Gives the state row of a list item, or nullopt for a header. With 3 recent rows, 10 records
    // and a rest header there are 12 items: 0 is a header, 1 to 3 are rows 0 to 2, 4 is a header,
    // and 5 to 11 are rows 3 to 9. Without a rest header only the first header shifts the rows, so
    // item 4 is row 3.
    const auto rowOf = [recent, rest, this](int index) -> std::optional<int> {
        if (recent == 0) {
            return index;
        }
        if (index == 0) {
            return std::nullopt;
        }
        if (index <= recent) {
            return index - 1;
        }
        if (rest && _restHeader) {
            return index == recent + 1 ? std::nullopt : std::optional<int>(index - 2);
        }
        return index - 1;
    };
    items.make = [this, rowOf, folders, texts, recent](int index) -> QWidget* {
        const std::optional<int> row = rowOf(index);
        if (!row) {
            // An item other than 0 is a header only if _restHeader is set, so the empty fallback
            // text is not reached here.
            return header(index == 0 ? texts->vaultRecentsHeader() : _restHeader.value_or(QString()));
        }
        (void)recent;
        // Rows below the folder count index the found folders; the rest are shifted down by that
        // count. With 2 folders, row 5 is record 3.
        return *row < folders ? folderRow(_state.foundFolders()[*row], *row)
                              : recordRow(_state.found()[*row - folders], *row);
    };
    // The prefixes keep a folder and a record with equal ids apart. Headers have no id, so they
    // are named by their position.
    items.key = [this, rowOf, folders](int index) {
        const std::optional<int> row = rowOf(index);
        if (!row) {
            return QStringLiteral("h:") + QString::number(index);
        }
        return *row < folders ? QStringLiteral("f:") + _state.foundFolders()[*row].id()
                              : QStringLiteral("r:") + _state.found()[*row - folders].id();
    };
    // Two shapes, as rows and headers differ in height: 0 for a row, 1 for a header.
    items.shape = [rowOf](int index) { return rowOf(index) ? 0 : 1; };
    // A row gets its selected mark when it is built, so the active row is part of this string
    // beside the query: going from row 2 to 3 with the query "ab" turns "search:ab#2" into
    // "search:ab#3".
    _list->setItems(std::move(items), VaultLevelList::Form::rows,
                    QStringLiteral("search:") + _state.query() + QStringLiteral("#") + QString::number(_state.active()));
}

QWidget* VaultSearchResults::recordRow(const VaultRecord& record, int row)
{
    mosswick::RecordListItem::Options o;
    o.leading = vaultRecordLeading(record);
    o.title = record.title();
    o.subtitle = vaultRecordMatchSnippet(record, _state.query());
    // A snippet for the query wins over the other subtitles. Failing that, the plain search shows
    // the usual record subtitle, while a picker shows when the record was last sent, or the open
    // field label if it has no send time.
    if (!o.subtitle) {
        if (!_state.recents()) {
            o.subtitle = vaultRecordSubtitle(this, record);
        } else if (const auto at = _state.recents()->find(record.id()); at != _state.recents()->end()) {
            const QDateTime sent = QDateTime::fromMSecsSinceEpoch(*at);
            o.subtitle = l10n(this)->vaultSentAt(formatChatListTime(this, sent, true));
        } else {
            o.subtitle = vaultRecordOpenFieldLabel(record);
        }
    }
    o.query = _state.query().trimmed();
    o.showDivider = true;
    o.selected = row == _state.active();
    QPointer<VaultSearchResults> self(this);
    // The tap carries the row number of this build, not the record's id. Each changed signal
    // builds rows with new numbers, and openAt ignores a number that is out of range.
    o.onTap = [self, row]() {
        if (self) {
            self->_state.openAt(row);
        }
    };
    // The star exists only where a toggle was passed in. Its click asks for the opposite of the
    // value read here, so a second click before the next rebuild sends the same value again rather
    // than undoing the first.
    if (_defaultToggle) {
        const bool isDefault = record.favorite();
        auto* star = new mosswick::AppIconButton(
            isDefault ? icons::star() : icons::starBorder(), l10n(this)->vaultDefaultForKind(),
            [toggle = _defaultToggle, record, isDefault]() { toggle(record, !isDefault); });
        star->setObjectName(QStringLiteral("vaultSearchDefaultStar"));
        star->setIconColor(isDefault ? QColor::fromRgba(kVaultDefaultStarColor)
                                     : mosswick::ListColors::secondary(this));
        o.trailing = star;
    }
    auto* item = new mosswick::RecordListItem(o);
    item->setObjectName(QStringLiteral("vaultSearchRecordRow"));
    item->setAccessibleName(record.title());
    // The scroll calculation assumes this height for record and folder rows alike, so both must
    // keep using the constant.
    item->setFixedHeight(kVaultSearchRowHeight);
    return item;
}

QWidget* VaultSearchResults::folderRow(const VaultFolder& folder, int row)
{
    mosswick::RecordListItem::Options o;
    o.icon = vaultFolderIcon(true);
    o.iconColor = QColor::fromRgba(mosswick::kFolderIconColor);
    o.title = folder.name();
    // Built from all folders and not just the found ones, because the parents that make up the
    // path need not match the query.
    QHash<QString, VaultFolder> byId;
    for (const VaultFolder& f : _state.folders()) {
        byId.insert(f.id(), f);
    }
    o.subtitle = vaultFolderPathLabel(*l10n(this), byId, folder.parent());
    o.query = _state.query().trimmed();
    o.showDivider = true;
    o.selected = row == _state.active();
    QPointer<VaultSearchResults> self(this);
    o.onTap = [self, row]() {
        if (self) {
            self->_state.openAt(row);
        }
    };
    auto* item = new mosswick::RecordListItem(o);
    item->setObjectName(QStringLiteral("vaultSearchFolderRow"));
    item->setAccessibleName(folder.name());
    item->setFixedHeight(kVaultSearchRowHeight);
    return item;
}

// Works from the bar's present position and range, so it has to run after the list has been
// rebuilt. A row that is already in view gives no target and the list stays still.
void VaultSearchResults::ensureActiveVisible()
{
    QScrollBar* bar = _list->verticalScrollBar();
    const std::optional<int> target = vaultSearchScrollTarget(_state.active(), _state.recentCount(), bar->value(),
                                                              _list->viewport()->height(), bar->maximum());
    if (target) {
        bar->setValue(*target);
    }
}

VaultSearchScreen::VaultSearchScreen(VaultSearchServices services, VaultSearchOptions options, QWidget* parent)
    : QWidget(parent), _s(services), _o(std::move(options))
{
    setObjectName(QStringLiteral("VaultSearchScreen"));
    const auto texts = l10n(parent ? parent : this);
    VaultSearchResultsState::Inputs in;
    in.startId = _o.startId;
    in.closable = true;
    // An empty map, not a missing one, is what puts the state in picker order, with favourites
    // leading. The send times follow in load.
    if (_o.picker) {
        in.recents = VaultRecentsMap();
    }
    // Starts without records, so the start id stays unused until load delivers some.
    _state = new VaultSearchResultsState(in, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 8, 4);
    auto* close = new mosswick::AppIconButton(mosswick::icons::close(), texts->close(), [this]() { emit closed(); });
    close->setObjectName(QStringLiteral("vaultSearchClose"));
    bar->addWidget(close);
    mosswick::AppBarSearchField::Options fo;
    fo.hint = _o.picker && _o.kind ? texts->qvDataPickHint(vaultKindTitleOne(*texts, *_o.kind).toLower())
                                   : texts->vaultSearchHint();
    fo.clearLabel = texts->close();
    auto* search = new mosswick::AppBarSearchField(fo);
    _field = search->lineEdit();
    _field->setObjectName(QStringLiteral("vaultSearchField"));
    bar->addWidget(search, 1);
    column->addLayout(bar);
    std::optional<QString> restHeader;
    if (_o.picker && _o.kind) {
        restHeader = vaultKindTitle(*texts, *_o.kind);
    }
    VaultSearchResults::DefaultToggle toggle;
    if (_o.picker) {
        // The toggle keeps the store's address and nothing of the screen, so a write still running
        // when the screen closes does not touch it. The store has to outlive the call. A failure
        // is only logged.
        VaultStore* store = &_s.store;
        toggle = [store](const VaultRecord& record, bool value) {
            (void)store->setDefaultForKind(record.id(), value)
                .onFailed(base::continuationContext(), [](const QException& error) {
                    qDebug().noquote() << QStringLiteral("[Vault] setting the default failed: ") + errorText(error);
                });
        };
    }
    _results = new VaultSearchResults(*_state, _field, _s.clock, restHeader, std::move(toggle), this);
    column->addWidget(_results, 1);
    if (_o.picker && _o.kind) {
        // The button is not part of the layout and floats over the results, which is why it is
        // placed by hand here and after each resize. It needs a kind, since the new record is made
        // of that kind.
        auto* add = new mosswick::PrimaryFab(
            mosswick::icons::add(), texts->qvDataAddRecord(vaultKindTitleOne(*texts, *_o.kind).toLower()),
            [this]() { addRecord(); }, this);
        add->setObjectName(QStringLiteral("vaultPickerAddButton"));
        _add = add;
        placeAddButton();
    }
    // The first value of a pick tells a folder from a record, so one signal serves both.
    connect(_state, &VaultSearchResultsState::recordChosen, this,
            [this](const QString& id) { emit picked({false, id}); });
    connect(_state, &VaultSearchResultsState::folderChosen, this,
            [this](const QString& id) { emit picked({true, id}); });
    connect(_state, &VaultSearchResultsState::closeRequested, this, &VaultSearchScreen::closed);
    // Connected before the first load, so that a store change during that load starts a newer one.
    connect(&_s.store.revision(), &Revision::changed, this, &VaultSearchScreen::load);
    load();
}

void VaultSearchScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // exchange sets the flag and returns its old value, so only the first show moves the focus to
    // the field; showing the screen again leaves the focus alone.
    if (!std::exchange(_focused, true)) {
        mosswick::focusAfterSheetOpens(this, _field);
    }
}

void VaultSearchScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void VaultSearchScreen::placeAddButton()
{
    // Resizes also reach a screen that has no add button.
    if (!_add) {
        return;
    }
    const QSize size = _add->sizeHint();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In a 400 wide screen a 56 wide button gets x = 400 - 16 - 56 = 328; in a right-to-left
    // layout it sits at 16 on the other side.
    const int x = rtl ? kVaultPickerFabMargin : width() - kVaultPickerFabMargin - size.width();
    _add->setGeometry(x, height() - kVaultPickerFabMargin - size.height(), size.width(), size.height());
    // Keeps the button above the results, which cover the same area.
    _add->raise();
}

void VaultSearchScreen::addRecord()
{
    if (!_o.kind) {
        return;
    }
    // The sheet answers later, and the screen may have been destroyed by then. An answer without
    // an id emits nothing, so the picker stays open.
    QPointer<VaultSearchScreen> self(this);
    (void)showVaultRecordSheet(this, *_o.kind)
        .then(base::continuationContext(), [self](const std::optional<QString>& id) {
            // A record made here is the pick.
            if (id && self) {
                emit self->picked({false, *id});
            }
        });
}

// Reads the send times at once, then asks the store for the records and, for the plain search, for
// the folders after that. The state is touched only when everything needed is there, so until then
// the old rows stay.
void VaultSearchScreen::load()
{
    // Only the newest load is applied: an older answer arriving late is dropped.
    const int generation = ++_loads;
    const std::optional<QString> kind = _o.kind;
    const bool picker = _o.picker;
    std::optional<VaultRecentsMap> recents;
    if (picker) {
        VaultRecentsMap map;
        // Without a source of recents the picker still gets an empty map and so keeps its order
        // with favourites first.
        if (_s.recents) {
            // Kept while it is walked: a loop over a member of the returned map would
            // read it after it is gone.
            const OrderedMap<QDateTime> sent = _s.recents->load();
            for (const auto& [id, at] : sent.entries()) {
                // Milliseconds since the epoch, the form that recordRow turns back into a date.
                map.insert(id, at.toMSecsSinceEpoch());
            }
        }
        recents = map;
    }
    (void)_s.store.records().then(
        base::continuationContext(), base::whileAlive(this, [this, generation, kind, picker,
                                                             recents](const QList<VaultRecord>& all) {
            QList<VaultRecord> records;
            for (const VaultRecord& r : all) {
                // Without a kind every record is kept. The filtered list is also what the size
                // limit of the top section is counted on.
                if (!kind || r.kind() == *kind) {
                    records.append(r);
                }
            }
            // A picker asks for no folders, so its rows are all records and the recent count can
            // be compared with row numbers directly.
            if (picker) {
                if (generation == _loads) {
                    // Recents go first because setRecords looks up the start record's row in the
                    // ordered list. The other way round, the reordering could leave the active row
                    // on a different record.
                    _state->setRecents(recents);
                    _state->setRecords(records);
                }
                return;
            }
            (void)_s.store.folders().then(base::continuationContext(),
                                          base::whileAlive(this, [this, generation, records](
                                                                     const QList<VaultFolder>& folders) {
                                              // Checked after the second answer, since a newer
                                              // load can begin while either of the two is pending.
                                              if (generation != _loads) {
                                                  return;
                                              }
                                              // Folders go first, as the start record's row
                                              // includes the number of found folders above it.
                                              _state->setFolders(folders);
                                              _state->setRecords(records);
                                          }));
        }));
}

QFuture<std::optional<VaultSearchPick>> showVaultSearchScreen(QWidget* context, const VaultSearchServices& services,
                                                              const VaultSearchOptions& options)
{
    // Shared by the pick handler and the continuation, which runs after the sheet has ended and so
    // cannot ask the screen for the pick.
    auto chosen = std::make_shared<std::optional<VaultSearchPick>>();
    return mosswick::showCenteredSheetDialog<bool>(context,
                                                   [services, options, chosen](QWidget* from) -> QWidget* {
                                                       auto* screen = new VaultSearchScreen(services, options, from);
                                                       QObject::connect(screen, &VaultSearchScreen::picked, screen,
                                                                        [screen, chosen](const VaultSearchPick& p) {
                                                                            *chosen = p;
                                                                            // The pick is stored before the sheet closes with
                                                                            // true, so the continuation finds it in place.
                                                                            mosswick::closeSheetWith(screen, true);
                                                                        });
                                                       QObject::connect(screen, &VaultSearchScreen::closed, screen,
                                                                        [screen]() { mosswick::closeSheet(screen); });
                                                       return screen;
                                                   })
        .then(base::continuationContext(), [chosen](const std::optional<bool>& done) {
            // An empty result, as when the sheet closes without a value, does not equal true and
            // gives no pick.
            return done == true ? *chosen : std::nullopt;
        });
}

void openVaultSearch(QWidget* context, const VaultSearchServices& services, VaultNav& nav,
                     std::function<void(QWidget* context, const QString& recordId)> openCard)
{
    // The width of the whole window decides, because context may be just one pane of it. In a
    // narrow window the search opens through nav, and openCard is not used.
    if (!mosswick::isTwoPaneWidth(context->window() ? context->window()->width() : context->width())) {
        nav.openSearch();
        return;
    }
    QPointer<QWidget> guard(context);
    QPointer<VaultNav> navGuard(&nav);
    // The callback runs after this function has returned, when the caller's services object may be
    // gone, so it keeps the address of the store itself. The store must live until the dialog and
    // the folder request are done.
    VaultStore* store = &services.store;
    (void)showVaultSearchScreen(context, services, {})
        .then(base::continuationContext(), [guard, navGuard, store, openCard](const std::optional<VaultSearchPick>& p) {
            // No pick, or a context destroyed in the meantime, ends it here for folders as well as
            // records.
            if (!p || !guard) {
                return;
            }
            if (!p->folder) {
                if (openCard) {
                    openCard(guard, p->id);
                }
                return;
            }
            (void)store->folders().then(base::continuationContext(),
                                        [navGuard, id = p->id](const QList<VaultFolder>& folders) {
                                            // Fetching the folders takes another round, in which
                                            // nav may have been destroyed.
                                            if (navGuard) {
                                                navGuard->openFolderById(id, folders);
                                            }
                                        });
        });
}

QFuture<std::optional<QString>> showVaultRecordPicker(QWidget* context, const VaultSearchServices& services,
                                                      const QString& kind, const std::optional<QString>& selected)
{
    return showVaultSearchScreen(context, services, {kind, true, selected})
        .then(base::continuationContext(), [](const std::optional<VaultSearchPick>& p) -> std::optional<QString> {
            // The caller expects a record id, so a folder pick counts as no choice.
            return p && !p->folder ? std::optional(p->id) : std::nullopt;
        });
}

} // namespace app
