/*
 * Shows the vault as a level of folders and records, a root pager of sections, search results or
 * an empty state. Change signals meet in scheduleRebuild, which queues one rebuild; buildBody then
 * picks the body for the kind the state reports, and rebuild swaps it in, reusing widgets where it
 * can, before the floating buttons are remade and placed on top. Taps and menus go to
 * VaultScreenState, the navigation, the clipboard or optional hooks of the services. While a drag
 * runs, its token holds rebuilds back, and eventFilter matches drops against that same token.
 */
#include "app/ui/vault/vault_screen.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/flash_highlight.h"
#include "app/ui/restore_offer_empty_state.h"
#include "app/ui/screen_bar_actions.h"
#include "app/ui/secret_clipboard.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_buffer_fab.h"
#include "app/ui/vault/vault_level_list.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_search_screen.h"
#include "app/ui/vault/vault_tiles.h"
#include "app/ui/vault/vault_totp.h"
#include "app/utils/error_text.h"
#include "base/crypto.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"
#include "mosswick/src/totp_views.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace app {

namespace {

constexpr double kDimmedOpacity = 0.4;
constexpr int kFabMargin = 16;
constexpr int kChipHeight = 64;
constexpr int kChipIconSize = 26;
constexpr int kChipBadge = 48;
constexpr QRgb kChipBadgeColor = 0xFF326AFB;
constexpr QRgb kChipDark = 0xFF17171A;
constexpr QRgb kChipLight = 0xFFFCFCFF;
// These properties tie a view to its item. eventFilter takes a widget that has neither for the
// list's own area, and startDrag reads the id back from them to find the folder or record.
constexpr const char* kFolderIdProperty = "vaultFolderId";
constexpr const char* kRecordIdProperty = "vaultRecordId";

// The count of a folder's direct children before the chevron; the chevron alone for none.
QWidget* countChevron(const QWidget* context, int count)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("vaultFolderCount"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (count > 0) {
        auto* text = new mosswick::TextView(QString::number(count));
        text->setStyleProvider([](const QWidget* w) {
            return mosswick::TextStyle{14.0, 400, 1.0, std::nullopt, mosswick::ListColors::secondary(w)};
        });
        row->addWidget(text, 0, Qt::AlignVCenter);
    }
    auto* chevron =
        new mosswick::IconView(mosswick::icons::chevronRight(), 24, mosswick::ListColors::secondary(context));
    chevron->setObjectName(QStringLiteral("vaultFolderChevron"));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // Mouse events pass through to the view behind, so a click on the number or the chevron counts
    // as a click on the folder.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->adjustSize();
    box->setFixedSize(box->sizeHint());
    return box;
}

// The chip that follows the pointer during a drag: icon, name and "+n" for the rest.
QPixmap dragChip(QWidget* context, const mosswick::Icon& icon, QColor color, const QString& name, int count)
{
    const int windowWidth = context->window() ? context->window()->width() : 400;
    // Seven tenths of the window, held between 200 and 320: a window of 400 gives 280, one of 250
    // would give 175 and gets 200, one of 1000 gets 320.
    const int width = std::clamp(static_cast<int>(windowWidth * 0.7), 200, 320);
    const qreal ratio = context->devicePixelRatioF();
    // The pixmap is sized in device pixels while the painting below works in logical ones: at a
    // ratio of 2, a chip of 280 by 64 takes 560 by 128 pixels. Without the ratio set on it, the
    // drawing would fill just the top left quarter.
    QPixmap pixmap(QSize(width, kChipHeight) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = mosswick::AppTheme::of(context).isDark();
    QPainterPath card;
    card.addRoundedRect(QRectF(0.5, 0.5, width - 1, kChipHeight - 1), 12, 12);
    p.fillPath(card, QColor::fromRgba(dark ? kChipDark : kChipLight));
    const bool rtl = context->layoutDirection() == Qt::RightToLeft;
    // The positions below are written for left-to-right and flipped here. With a width of 280, the
    // icon's span from 19 to 45 becomes 235 to 261 in a right-to-left layout.
    auto mirrored = [&](const QRectF& r) {
        return rtl ? QRectF(width - r.right(), r.top(), r.width(), r.height()) : r;
    };
    // The icon of 26 is centred in a box of 40 that starts 12 from the edge, which leaves 7 on
    // either side of it. The text further down starts after the same box.
    icon.paint(p, mirrored(QRectF(12 + 7, (kChipHeight - kChipIconSize) / 2.0, kChipIconSize, kChipIconSize)), color,
               context->layoutDirection());
    int textEnd = width - 12;
    if (count > 1) {
        const QRectF badge = mirrored(QRectF(width - 8 - kChipBadge, 8, kChipBadge, kChipBadge));
        QPainterPath circle;
        circle.addRoundedRect(badge, 12, 12);
        p.fillPath(circle, QColor::fromRgba(kChipBadgeColor));
        QFont f = context->font();
        f.setPixelSize(16);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(Qt::white);
        // The chip names one item, so the badge counts the others: three carried items show the
        // name and "+2", and a single item gets no badge.
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("+") + QString::number(count - 1));
        textEnd = width - 8 - kChipBadge - 8;
    }
    QFont f = context->font();
    f.setPixelSize(16);
    p.setFont(f);
    p.setPen(mosswick::ListItemTextColors::itemText(context));
    // The name runs from 60 to textEnd. On a chip of 280 that is 208 wide without the badge (up to
    // 268) and 156 with it (up to 216); a longer name is elided to that width.
    const QRectF text = mirrored(QRectF(12 + 40 + 8, 0, textEnd - (12 + 40 + 8), kChipHeight));
    p.drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               QFontMetrics(f).elidedText(name, Qt::ElideRight, static_cast<int>(text.width())));
    return pixmap;
}

void setHover(QWidget* view, bool hover)
{
    // Anything that is neither a row nor a tile is passed over, a null view included, since
    // qobject_cast gives null for both.
    if (auto* row = qobject_cast<mosswick::RecordListItem*>(view)) {
        row->setDropHover(hover);
    } else if (auto* tile = qobject_cast<VaultGridTile*>(view)) {
        tile->setHovered(hover);
    }
}

// What a row and a tile of the level show and do.
struct ItemParts
{
    // Folder entries fill icon and iconColor, record entries fill leading instead; the fields left
    // out keep their empty defaults.
    mosswick::Icon icon = {};
    QColor iconColor = {};
    QWidget* leading = nullptr;
    QString title = {};
    std::optional<QString> subtitle = {};
    std::function<void()> onTap = {};
    std::function<void()> onLongPress = {};
    std::function<void()> onSecondaryTap = {};
    QWidget* trailing = nullptr;
};

// The options a tile and a row share, filled from the item's parts.
template <typename Options>
Options itemOptions(ItemParts& parts)
{
    // The callbacks are moved out, so one set of parts serves one view. The leading and trailing
    // widgets travel as plain pointers to the view built from these options.
    Options o;
    o.icon = parts.icon;
    o.iconColor = parts.iconColor;
    o.leading = parts.leading;
    o.title = parts.title;
    o.subtitle = parts.subtitle;
    o.onTap = std::move(parts.onTap);
    o.onLongPress = std::move(parts.onLongPress);
    o.onSecondaryTap = std::move(parts.onSecondaryTap);
    o.trailing = parts.trailing;
    return o;
}

// A tile on wide windows, a row with its divider otherwise.
QWidget* itemView(ItemParts parts, bool tile)
{
    if (tile) {
        return new VaultGridTile(itemOptions<VaultGridTile::Options>(parts));
    }
    auto o = itemOptions<mosswick::RecordListItem::Options>(parts);
    o.showDivider = true;
    return new mosswick::RecordListItem(std::move(o));
}

} // namespace

VaultScreen::VaultScreen(VaultScreenServices services, std::shared_ptr<VaultNav> nav,
                         ListSelectionController& selection, mosswick::PullToTitleController& pull, QWidget* parent)
    : QWidget(parent), _s(std::move(services)), _nav(std::move(nav)), _selection(selection), _pull(pull)
{
    setObjectName(QStringLiteral("VaultScreen"));
    // The state is a child of the screen and goes away with it, which is why the callbacks of the
    // selection bar and menu hold it through a QPointer.
    _state = new VaultScreenState({_s.store, _s.clipboard, *_nav, _selection, _s.clock, _s.timers}, *this, this);
    _wallpaper = new mosswick::MatrixWallpaper(this);
    _wallpaper->setObjectName(QStringLiteral("vaultWallpaper"));
    _wallpaper->hide();
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _fab = new mosswick::PrimaryFab(
        mosswick::icons::add(), QString(), [this]() { addEntry(); }, this);
    _fab->setObjectName(QStringLiteral("vaultAddButton"));
    // The signals are connected before load and start run, so a change reported from inside those
    // calls still reaches the screen. Several reports in a row end in one queued rebuild.
    connect(_state, &VaultScreenState::changed, this, &VaultScreen::scheduleRebuild);
    connect(&_s.incoming, &VaultIncoming::itemsChanged, this, &VaultScreen::scheduleRebuild);
    // Recents handed in by the services are shared with whoever else holds them; otherwise the
    // screen makes its own from the flags and the clock.
    _recents = _s.totpRecents ? _s.totpRecents : std::make_shared<TotpRecents>(_s.flags, _s.clock);
    connect(_recents.get(), &TotpRecents::changed, this, &VaultScreen::scheduleRebuild);
    _recents->load();
    _state->start();
    // Built once it stands in the window (the catalogue is found above it).
    scheduleRebuild();
}

VaultScreen::~VaultScreen() = default;

bool VaultScreen::wide() const
{
    // The width of the whole window decides, not that of this widget, so a screen that fills just
    // part of a wide window still counts as wide.
    return mosswick::isTwoPaneWidth(window() ? window()->width() : width());
}

void VaultScreen::notBuilt(const char* what)
{
    const QString name = QString::fromLatin1(what);
    // A name is logged once per screen. Rebuilds can come past the same spot many times, for
    // example through buildSectionEmpty, and would otherwise fill the log.
    if (!_notBuiltLogged.contains(name)) {
        _notBuiltLogged << name;
        qDebug().noquote() << kVaultNotBuiltYetLine.toString() + name;
    }
}

std::shared_ptr<const AppLocalizations> VaultScreen::texts()
{
    return l10n(this);
}

QFuture<std::optional<bool>> VaultScreen::askDelete(const QString& title, const QString& message)
{
    YesNoOptions o;
    o.message = message;
    o.confirmColor = QColor::fromRgba(mosswick::AppColors::danger);
    return showYesNoSheet(this, title, o);
}

QFuture<std::optional<QString>> VaultScreen::askName(const QString& title, const QString& label, const QString& initial,
                                                     const std::optional<QString>& suffix)
{
    mosswick::RenameSheetOptions o;
    o.suffixText = suffix;
    return mosswick::showRenameSheet(this, label, initial, title, o);
}

void VaultScreen::showNotice(const QString& text)
{
    (void)showNoticeSheet(this, text);
}

void VaultScreen::showError(const QString& text)
{
    (void)showErrorSheet(this, text);
}

void VaultScreen::openRecordCard(const VaultRecord& record)
{
    // The hooks are optional: an empty one leaves the action without effect apart from a log line.
    // The other hook methods follow the same pattern.
    if (_s.hooks.openRecordCard) {
        _s.hooks.openRecordCard(this, record);
    } else {
        notBuilt("showVaultRecordCardById");
    }
}

void VaultScreen::shareRecords(const QList<VaultRecord>& records, int shareable)
{
    if (_s.hooks.shareRecords) {
        _s.hooks.shareRecords(this, records, shareable);
    } else {
        notBuilt("showVaultRecordsShareMenu");
    }
}

void VaultScreen::addEntry()
{
    if (_s.hooks.addEntry) {
        _s.hooks.addEntry(this);
    } else {
        notBuilt("add flow");
    }
}

void VaultScreen::setSearchField(QLineEdit* field)
{
    // With a field set, buildBody shows search results tied to that field; with null it falls back
    // to the list filtered by the navigation's query.
    _searchField = field;
    scheduleRebuild();
}

void VaultScreen::pasteFromSystem()
{
    // The result may come long after the call. With a record id, the state is asked to flash that
    // record; without one nothing happens, and a failure goes to the log and not to the user. The
    // callback uses a bare this, hence the whileAlive guard around it.
    if (_s.hooks.pasteFromSystem) {
        (void)_s.hooks.pasteFromSystem(this).then(
            base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& recordId) {
                if (recordId) {
                    _state->flashRecord(*recordId);
                }
            }))
            .onFailed(base::continuationContext(), [](const QException& error) {
                qDebug().noquote() << QStringLiteral("[Vault] paste failed: ") + errorText(error);
            });
    } else {
        notBuilt("paste from the clipboard");
    }
}

void VaultScreen::scheduleRebuild()
{
    // Requests that come before the queued call has run are folded into it, so a burst of signals
    // costs one rebuild.
    if (_rebuildQueued) {
        return;
    }
    _rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // A direct rebuild, as from showEvent or revealRecord, may have run in between and
            // cleared the flag. The queued call then has nothing left to do.
            if (_rebuildQueued) {
                rebuild();
            }
        },
        Qt::QueuedConnection);
}

void VaultScreen::rebuildNow()
{
    // Skips the queue but not the conditions inside rebuild: with no localizations above the
    // screen, or during a drag, the body stays as it is.
    rebuild();
}

void VaultScreen::rebuild()
{
    // Cleared ahead of the early returns below; otherwise a rebuild that could not go through
    // would block later requests for good.
    _rebuildQueued = false;
    if (!LocalizationsScope::find(this)) {
        return; // the first show builds it
    }
    // Replacing rows now could destroy the one being dragged. The wish is noted instead, and
    // startDrag schedules the rebuild once the drag is over.
    if (!_dragToken.isEmpty()) {
        _rebuildAfterDrag = true;
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    // Read before buildBody, because replacing the body takes the focus away with the old widgets.
    // If the focus was inside, the new body's list gets it back below.
    const bool focusInBody = _body && focused && _body->isAncestorOf(focused);
    // Set before buildBody, which reads it to choose between tiles and rows. resizeEvent and
    // showEvent compare against it later to see whether the choice still holds.
    _builtWide = wide();
    QWidget* body = buildBody();
    // buildBody hands back the same pointer when the body could be updated in place. The swap is
    // skipped then, and the focus stays where it was.
    if (body != _body) {
        if (_body) {
            // Hidden at once because the deletion waits for the event loop, and until then the old
            // body would share the column with the new one.
            _body->hide();
            _body->deleteLater();
        }
        _body = body;
        _column->insertWidget(0, body, 1);
        if (focusInBody) {
            if (VaultLevelList* list = currentList()) {
                list->takeFocus();
            }
        }
    }
    // The wallpaper lies beneath the body and shows just where the body paints no background.
    // Narrow windows and a vault still loading keep the plain list colour.
    const bool wallpaper = *_builtWide && _state->loaded() && _state->wallpaperShown();
    _body->setAutoFillBackground(!wallpaper);
    if (!wallpaper) {
        QPalette palette = _body->palette();
        palette.setColor(QPalette::Window, mosswick::ListColors::background(this));
        _body->setPalette(palette);
    }
    if (_bottom) {
        _bottom->hide();
        _bottom->deleteLater();
    }
    // The bar is made afresh on each rebuild in selection mode, as its actions depend on how much
    // is selected at that moment.
    if (_state->selecting()) {
        _bottom = selectionBar();
        // Over the wallpaper too the bar stands on the list's colour.
        _bottom->setAutoFillBackground(true);
        QPalette palette = _bottom->palette();
        palette.setColor(QPalette::Window, mosswick::ListColors::background(this));
        _bottom->setPalette(palette);
        _column->addWidget(_bottom);
    }
    _wallpaper->setVisible(wallpaper);
    _fab->setToolTip(texts()->vaultAddItem() + QStringLiteral(" (Ctrl+N)"));
    _fab->setAccessibleName(texts()->vaultAddItem());
    rebuildFabs();
    // Comes last, because the placing reads the visibility and the sizes that rebuildFabs has just
    // settled.
    placeOverlays();
}

void VaultScreen::rebuildFabs()
{
    // The extra buttons are remade rather than updated, since their pills and handlers are fixed
    // when they are built. The QPointers pass over a button that is already gone.
    for (const QPointer<VaultBufferFab>& fab : _bufferFabs) {
        if (fab) {
            fab->hide();
            fab->deleteLater();
        }
    }
    _bufferFabs.clear();
    // In selection mode the selection bar takes the place of every button.
    if (!_state->loaded() || _state->selecting()) {
        _fab->setVisible(false);
        return;
    }
    const VaultSection section = _nav->section();
    // Emptiness counts at the root alone: inside a folder the flag stays false even if that folder
    // holds nothing.
    const bool emptyState =
        _nav->path().isEmpty() &&
        (section == VaultSection::records ? _state->rootRecordsEmpty() : _state->sectionEmpty(section));
    const std::optional<QList<VaultIncomingItem>>& incoming = _s.incoming.items();
    const std::optional<VaultClipboardItem>& buffer = _s.clipboard.item();
    const VaultFabArea area =
        vaultFabArea(section, incoming.has_value(), _s.incoming.saveNow(), buffer.has_value(), emptyState);
    _fab->setVisible(area.add);
    const auto t = texts();
    // The order of these calls matters: placeOverlays walks the list from its back, so the button
    // added last stands nearest the end edge.
    const auto add = [this, &t](const char* name, VaultBufferFab::Options options) {
        options.clearTooltip = t->cancel();
        auto* fab = new VaultBufferFab(std::move(options), this);
        fab->setObjectName(QString::fromLatin1(name));
        fab->show();
        _bufferFabs.emplace_back(fab);
    };
    if (area.incoming) {
        // VaultIncoming belongs to the services, not to this screen, so the clear handler checks
        // that it still exists. The pill dereferences the incoming items and relies on
        // vaultFabArea offering this button just when they were reported as present.
        QPointer<VaultIncoming> list(&_s.incoming);
        add("vaultIncomingButton", {icons::saveAlt(),
                                    t->vaultSaveHere(),
                                    vaultIncomingPill(*incoming),
                                    [this]() { saveIncoming(); },
                                    [list]() {
                                        if (list) {
                                            list->clear();
                                        }
                                    },
                                    {}});
    }
    if (area.buffer) {
        // A cut folder cannot go into itself or below: the button stays, disabled.
        std::function<void()> paste;
        if (!_s.clipboard.blocksPasteInto(_state->folders(), _nav->folderId())) {
            paste = [this]() { (void)_state->paste(); };
        }
        // Guarded like the incoming list above, as the clipboard is not the screen's own either.
        // The paste handler may be empty at this point, while clearing stays possible.
        QPointer<VaultClipboard> clipboard(&_s.clipboard);
        add("vaultBufferButton", {icons::contentPaste(),
                                  t->vaultPaste(),
                                  vaultBufferPill(*t, *buffer, _state->folders(), _state->records()),
                                  std::move(paste),
                                  [clipboard]() {
                                      if (clipboard) {
                                          clipboard->clear();
                                      }
                                  },
                                  {}});
    }
}

void VaultScreen::saveIncoming()
{
    if (!_s.hooks.saveIncoming) {
        notBuilt("saveVaultIncoming");
        return;
    }
    // The hook's future can finish after the screen is gone. A missing id, a destroyed screen or a
    // hidden one all end without a card, so none opens over a place the user has since left.
    QPointer<VaultScreen> self(this);
    (void)_s.hooks.saveIncoming(this)
        .then(base::continuationContext(),
              [self](const std::optional<QString>& id) {
                  if (!id || !self || !self->isVisible()) {
                      return;
                  }
                  if (self->_s.hooks.showRecordCard) {
                      self->_s.hooks.showRecordCard(self, *id);
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& error) {
            qDebug().noquote() << QStringLiteral("[Vault] saving the incoming items failed: ") + errorText(error);
        });
}

QStackedWidget* VaultScreen::rootPager() const
{
    return _pager;
}

VaultLevelList* VaultScreen::currentList() const
{
    // In the pager the list sits one level down, as a direct child of the current page; elsewhere
    // the body may be the list itself. The result is null for bodies without a list, such as the
    // spinner or an empty folder, so callers have to check it.
    QWidget* holder = _pager ? _pager->currentWidget() : _body.data();
    if (auto* list = qobject_cast<VaultLevelList*>(holder)) {
        return list;
    }
    return holder ? holder->findChild<VaultLevelList*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool VaultScreen::revealRecord(const QString& recordId)
{
    // A record that was just added may still be waiting for the queued rebuild, and reveal could
    // not find it in the old items. The key built below has to keep the same "r:" prefix as
    // itemKey.
    if (_rebuildQueued) {
        rebuild();
    }
    VaultLevelList* list = currentList();
    return list && list->reveal(QStringLiteral("r:") + recordId, !mosswick::KitContext::of(this).disableAnimations());
}

void VaultScreen::scrollListsToTop()
{
    // The search goes through the whole widget tree, so the lists on pager pages out of sight go
    // to the top as well.
    for (VaultLevelList* list : findChildren<VaultLevelList*>()) {
        list->scrollToTop();
    }
}

void VaultScreen::placeOverlays()
{
    _wallpaper->setGeometry(rect());
    // The wallpaper is a sibling of the body and the buttons, so it has to be put at the bottom of
    // the stack to stay behind them.
    _wallpaper->lower();
    const QSize s = _fab->sizeHint();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int x = rtl ? kFabMargin : width() - kFabMargin - s.width();
    const int y = height() - kFabMargin - s.height();
    _fab->setGeometry(x, y, s.width(), s.height());
    _fab->raise();
    // The other buttons stand before the add button (or in its place), their cards
    // 12 apart; each widget keeps the same room around its card as the add button.
    // A button that would run past the start edge goes into a row above, at the end.
    const int room = static_cast<int>(_fab->surfaceRect().left());
    // Positions are counted from the end edge to the visible card, not to the widget, whose extra
    // room around the card may overlap its neighbour's.
    const int rowStart = kFabMargin + room; // from the end edge to the first card's end
    int end = rowStart;
    // While the add button is hidden, the first of the other cards takes its place at the end
    // edge.
    if (_fab->isVisible()) {
        end += static_cast<int>(_fab->surfaceRect().width()) + kVaultFabGap;
    }
    int bottom = height() - kFabMargin; // of the widgets in the row
    for (auto it = _bufferFabs.rbegin(); it != _bufferFabs.rend(); ++it) {
        VaultBufferFab* fab = *it;
        if (!fab) {
            continue;
        }
        const QSize size = fab->size();
        const int card = size.width() - 2 * room;
        // Say the width is 400, the room 8, the gap 12 and the add card 56 wide: rowStart is 24
        // and end is 92. A card of 200 ends at 292, within the limit of 376, and its widget starts
        // at 100. A second card of 150 would reach 304 + 150 = 454 and moves up a row. The first
        // test lets a card wider than the row stand alone instead of moving up again.
        if (end > rowStart && end + card > width() - rowStart) {
            end = rowStart;
            bottom -= size.height() - 2 * room + kVaultFabGap;
        }
        const int left = rtl ? end - room : width() - end - card - room;
        fab->setGeometry(left, bottom - size.height(), size.width(), size.height());
        fab->raise();
        end += card + kVaultFabGap;
    }
}

void VaultScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // _builtWide has no value until the first build and then differs from both true and false, so
    // a resize before that also asks for a rebuild. Later a rebuild follows only when the wide
    // limit is crossed.
    if (_builtWide != wide()) {
        scheduleRebuild();
    }
    placeOverlays();
}

void VaultScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs directly and not through the queue, so the body exists before the first paint. It also
    // catches a change of width that happened while the screen was hidden.
    if (!_body || _builtWide != wide()) {
        rebuild();
    }
}

void VaultScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Texts are read from the catalogue when widgets are built, and the buttons are placed by
    // direction, so both changes call for a new pass.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
        scheduleRebuild();
    }
}

VaultLevelList* VaultScreen::newList(const char* kind)
{
    auto* list = new VaultLevelList;
    // Records, sections, search and levels share one widget class. This mark tells them apart, and
    // reusedList hands a list back only to the kind it was made for.
    list->setProperty("vaultListKind", QString::fromLatin1(kind));
    // A secondary click on the list's own area opens the level's menu.
    list->viewport()->installEventFilter(this);
    list->widget()->installEventFilter(this);
    return list;
}

VaultLevelList* VaultScreen::reusedList(QWidget* holder, const char* kind)
{
    // Accepts null or a widget of another class and answers null, which tells the caller to make a
    // new list.
    auto* list = qobject_cast<VaultLevelList*>(holder);
    if (list && list->property("vaultListKind").toString() == QLatin1String(kind)) {
        return list;
    }
    return nullptr;
}

namespace {

// Rows with a second line are taller than rows without.
bool hasSubtitle(const VaultRecord& record)
{
    // Without an account, the update time decides, and it has to be later than the epoch: a time
    // of 0 milliseconds counts as none.
    return vaultRecordAccount(record).has_value() ||
           (record.updatedAt().isValid() && record.updatedAt().toMSecsSinceEpoch() > 0);
}

QString itemKey(bool folder, const QString& id)
{
    // The prefix keeps a folder and a record with the same id apart within one list.
    return (folder ? QStringLiteral("f:") : QStringLiteral("r:")) + id;
}

} // namespace

VaultLevelItems VaultScreen::levelItems(QList<VaultFolder> folders, QList<VaultRecord> records, bool sectionItems)
{
    // The callbacks below are kept by the list after this method returns, so they share ownership
    // of both item lists. Being const, the lists cannot shift under the indexes.
    auto f = std::make_shared<const QList<VaultFolder>>(std::move(folders));
    auto r = std::make_shared<const QList<VaultRecord>>(std::move(records));
    const int nf = static_cast<int>(f->size());
    // Captured by value, so an entry made later has the same form as the one the caller passes to
    // setItems along with these items.
    const bool tiles = _builtWide.value_or(false);
    VaultLevelItems items;
    items.count = nf + static_cast<int>(r->size());
    // The lists are this screen's children: they never outlive it.
    items.make = [this, f, r, nf, tiles, sectionItems](int i) {
        // Folders come first and records follow. With two folders, index 1 is the second folder
        // and index 3 is the record at 3 - 2 = 1; key and shape split the index the same way.
        return i < nf ? folderEntry((*f)[i], tiles) : recordEntry((*r)[i - nf], tiles, sectionItems);
    };
    items.key = [f, r, nf](int i) { return i < nf ? itemKey(true, (*f)[i].id()) : itemKey(false, (*r)[i - nf].id()); };
    // Entries of one shape can be expected to be equally tall: 0 for a folder, 1 for a record with
    // a second line, 2 for a record without.
    items.shape = [r, nf](int i) { return i < nf ? 0 : (hasSubtitle((*r)[i - nf]) ? 1 : 2); };
    return items;
}

QWidget* VaultScreen::buildPager()
{
    auto* pager = new QStackedWidget;
    pager->setObjectName(QStringLiteral("rootPager"));
    // Pages are added in the order of kVaultSections but looked up by the section's numeric value,
    // so that order and the enum values have to agree.
    for (const VaultSection section : kVaultSections) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("vaultPage"));
        page->setProperty("vaultSection", static_cast<int>(section));
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        pager->addWidget(page);
    }
    pager->setCurrentIndex(static_cast<int>(_nav->section()));
    // Pages change only through the navigation; a page change says so back to it.
    QPointer<VaultNav> nav(_nav.get());
    // Connected after the pages are in and the index is set: adding the first page already emits
    // currentChanged, and that would overwrite the section the navigation holds.
    connect(pager, &QStackedWidget::currentChanged, pager, [nav](int index) {
        if (nav && index >= 0 && index < static_cast<int>(kVaultSections.size())) {
            nav->setSection(kVaultSections[static_cast<std::size_t>(index)]);
        }
    });
    return pager;
}

void VaultScreen::fillPage(VaultSection section)
{
    QWidget* page = _pager->widget(static_cast<int>(section));
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    // A page's column holds at most one widget, either the list or the empty view, so its first
    // item is what the page shows now.
    QWidget* held = column->count() > 0 ? column->itemAt(0)->widget() : nullptr;
    QWidget* next = nullptr;
    const bool empty = section == VaultSection::records ? _state->rootRecordsEmpty() : _state->sectionEmpty(section);
    const char* kind = section == VaultSection::records ? "records" : "section";
    if (empty) {
        const char* name = section == VaultSection::records ? "vaultEmptyState" : "vaultSectionEmpty";
        // The empty view is recognised by its object name and kept if it is already in place, so
        // builders of empty views have to set exactly these names.
        next = held && held->objectName() == QLatin1String(name)
                   ? held
                   : (section == VaultSection::records ? buildRootEmpty() : buildSectionEmpty(section));
    } else {
        VaultLevelList* list = reusedList(held, kind);
        if (!list) {
            list = newList(kind);
        }
        const bool sectionItems = section != VaultSection::records;
        QList<VaultRecord> records = _state->scopedRecords(section);
        if (section == VaultSection::totp) {
            records = _recents->sorted(records); // the most recently used first
        }
        // The section's number is part of the name because one-time codes and passkeys share the
        // kind "section".
        list->setItems(levelItems(_state->scopedFolders(section), std::move(records), sectionItems),
                       _builtWide.value_or(false) ? VaultLevelList::Form::tiles : VaultLevelList::Form::rows,
                       QString::fromLatin1(kind) + QString::number(static_cast<int>(section)));
        if (section == VaultSection::passkey) {
            placeProviderRow(list);
        }
        next = list;
    }
    if (next != held) {
        // Taken out of the column before the new widget goes in, which keeps the rule of one
        // widget per page. The old one is deleted later, when the event loop gets to it.
        if (held) {
            column->removeWidget(held);
            held->hide();
            held->deleteLater();
        }
        column->addWidget(next);
    }
}

void VaultScreen::placeProviderRow(VaultLevelList* list)
{
    const bool tiles = _builtWide.value_or(false);
    QWidget* row = list->header();
    // The row has a form for tiles and one for rows. It is kept while the form matches and
    // replaced when the window crosses the wide limit; without the hook the list keeps the header
    // it has.
    if (!_s.hooks.passkeyProviderRow || (row && row->property("vaultTiles").toBool() == tiles)) {
        return;
    }
    QWidget* next = _s.hooks.passkeyProviderRow(tiles);
    next->setProperty("vaultTiles", tiles);
    list->setHeader(next);
}

QWidget* VaultScreen::buildBody()
{
    const auto t = texts();
    const VaultBody kind = _state->body();
    // currentList looks at the pager before the body, so a pager that is no longer shown must not
    // stay recorded here.
    if (kind != VaultBody::rootPager) {
        _pager = nullptr;
    }
    const auto form = _builtWide.value_or(false) ? VaultLevelList::Form::tiles : VaultLevelList::Form::rows;
    switch (kind) {
    case VaultBody::loading: {
        // Kept across rebuilds during loading, so the spinner is not replaced by a new one at each
        // change signal.
        if (_body && _body->objectName() == u"vaultLoading") {
            return _body;
        }
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("vaultLoading"));
        auto* column = new QVBoxLayout(body);
        auto* spinner = new mosswick::CircularSpinner(36, 3);
        spinner->setColor(QColor::fromRgba(mosswick::AppColors::primary));
        column->addStretch();
        column->addWidget(spinner, 0, Qt::AlignCenter);
        column->addStretch();
        return body;
    }
    case VaultBody::emptyFolder: {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("vaultFolderEmpty"));
        auto* column = new QVBoxLayout(body);
        column->addStretch();
        column->addWidget(new ChatEmptyHint(t->vaultFolderEmpty()), 0, Qt::AlignCenter);
        column->addStretch();
        // There is no list here to catch a secondary click, so the empty body is watched itself
        // and still opens the level's menu.
        body->installEventFilter(this);
        return body;
    }
    case VaultBody::search: {
        if (_searchField) {
            if (!_inlineSearch) {
                _inlineSearch = new VaultSearchResultsState({}, this);
                connect(_inlineSearch, &VaultSearchResultsState::recordChosen, this, [this](const QString& id) {
                    // The signal carries just an id, so the record is looked up among the current
                    // ones. If it has been deleted meanwhile, nothing opens.
                    for (const VaultRecord& record : _state->records()) {
                        if (record.id() == id) {
                            openRecordCard(record);
                            return;
                        }
                    }
                });
                connect(_inlineSearch, &VaultSearchResultsState::folderChosen, this,
                        [this](const QString& id) { _nav->openFolderById(id, _state->folders()); });
            }
            // The state is fed before the check below, so results that are already on show get the
            // current folders and records without being rebuilt.
            _inlineSearch->setFolders(_state->folders());
            _inlineSearch->setRecords(_state->records());
            if (_body && _body->objectName() == u"vaultSearchResults") {
                return _body;
            }
            // Made under the screen: its rows read the texts at once.
            return new VaultSearchResults(*_inlineSearch, _searchField, _s.clock, std::nullopt, {}, this);
        }
        VaultLevelItems found = searchItems();
        // "Nothing found" needs a query: with a blank one, an empty result goes on to the list and
        // no hint appears.
        if (found.count == 0 && !_nav->searchQuery().trimmed().isEmpty()) {
            auto* body = new QWidget;
            body->setObjectName(QStringLiteral("vaultSearchEmpty"));
            auto* column = new QVBoxLayout(body);
            column->addStretch();
            column->addWidget(new ChatEmptyHint(t->nothingFound()), 0, Qt::AlignCenter);
            column->addStretch(2);
            return body;
        }
        VaultLevelList* list = reusedList(_body, "search");
        if (!list) {
            list = newList("search");
        }
        // The list widget stays while the user types, and just the name with the query in it
        // changes. Search shows rows on wide windows too.
        list->setItems(std::move(found), VaultLevelList::Form::rows, QStringLiteral("search:") + _nav->searchQuery());
        return list;
    }
    case VaultBody::level: {
        VaultLevelList* list = reusedList(_body, "level");
        if (!list) {
            list = newList("level");
        }
        // One list serves successive folders; the name tells setItems which folder it now shows,
        // with an empty id at the root.
        list->setItems(levelItems(_state->scopedFolders(), _state->scopedRecords(), false), form,
                       QStringLiteral("folder:") + _nav->folderId().value_or(QString()));
        return list;
    }
    case VaultBody::rootPager: {
        // The pager is reused only while it is still the body. After a visit to a folder or a
        // search it was let go above, so a new one is built.
        if (!_pager || _body != _pager) {
            _pager = static_cast<QStackedWidget*>(buildPager());
        }
        // The pages out of sight are filled as well, so switching the section needs no build of
        // its own before there is something to show.
        for (const VaultSection section : kVaultSections) {
            fillPage(section);
        }
        // A jump, not a slide: the pager never animates.
        _pager->setCurrentIndex(static_cast<int>(_nav->section()));
        return _pager;
    }
    }
    return _body;
}

VaultLevelItems VaultScreen::searchItems()
{
    // The filtered lists are shared by the callbacks below, as in levelItems, with folders again
    // ahead of records. The callbacks build search rows, which carry the query.
    auto folders = std::make_shared<const QList<VaultFolder>>(filterVaultFolders(_state->folders(), _nav->searchQuery()));
    auto records = std::make_shared<const QList<VaultRecord>>(filterVaultRecords(_state->records(), _nav->searchQuery()));
    const int nf = static_cast<int>(folders->size());
    VaultLevelItems items;
    items.count = nf + static_cast<int>(records->size());
    items.make = [this, folders, records, nf](int i) {
        return i < nf ? searchFolderRow((*folders)[i]) : searchRecordRow((*records)[i - nf]);
    };
    items.key = [folders, records, nf](int i) {
        return i < nf ? itemKey(true, (*folders)[i].id()) : itemKey(false, (*records)[i - nf].id());
    };
    items.shape = [records, nf](int i) { return i < nf ? 0 : (hasSubtitle((*records)[i - nf]) ? 1 : 2); };
    return items;
}

QWidget* VaultScreen::searchFolderRow(const VaultFolder& folder)
{
    mosswick::RecordListItem::Options o;
    o.icon = vaultFolderIcon(_state->folderHasContent(folder.id()));
    o.iconColor = QColor::fromRgba(mosswick::kFolderIconColor);
    o.title = folder.name();
    o.subtitle = vaultFolderPathLabel(*texts(), {}, std::nullopt);
    o.showDivider = true;
    o.query = _nav->searchQuery();
    o.onTap = [this, id = folder.id()]() { _nav->openFolderById(id, _state->folders()); };
    // Search rows carry no item id and do not go through wrapItem. They therefore start no drag,
    // take no drops and are not dimmed when their item is cut.
    auto* row = new mosswick::RecordListItem(o);
    row->setObjectName(QStringLiteral("vaultFolderRow"));
    row->setAccessibleName(folder.name());
    return row;
}

QWidget* VaultScreen::searchRecordRow(const VaultRecord& record)
{
    mosswick::RecordListItem::Options o;
    o.leading = vaultRecordLeading(record);
    o.title = record.title();
    o.subtitle = vaultRecordSubtitle(this, record);
    o.showDivider = true;
    o.query = _nav->searchQuery();
    o.onTap = [this, record]() { openRecordCard(record); };
    o.onSecondaryTap = [this, record]() { recordMenu(record); };
    auto* row = new mosswick::RecordListItem(o);
    row->setObjectName(QStringLiteral("vaultRecordRow"));
    row->setAccessibleName(record.title());
    return row;
}

QWidget* VaultScreen::buildRootEmpty()
{
    const auto t = texts();
    RestoreOfferEmptyState::Options o;
    o.icon = vaultFolderOutlinedIcon();
    o.title = t->vaultEmptyTitle();
    o.message = t->vaultEmptyHint();
    o.actionIcon = mosswick::icons::add();
    o.actionLabel = t->vaultAddItem();
    o.onAction = [this]() { addEntry(); };
    auto* empty = new RestoreOfferEmptyState(_s.flags, std::move(o));
    empty->setObjectName(QStringLiteral("vaultEmptyState"));
    // Lets a secondary click on the empty view open the level's menu, just as it does on a list.
    empty->installEventFilter(this);
    return empty;
}

QWidget* VaultScreen::buildSectionEmpty(VaultSection section)
{
    // The sections' own empty states (with their set-up actions) come with their screens.
    const auto t = texts();
    mosswick::EmptyListState::Options o;
    if (section == VaultSection::totp) {
        o.icon = vaultKindIcon(kVaultKindTotp.toString());
        o.title = t->vaultNoOneTimeCodes();
        o.message = t->vaultTotpEmptyHint();
        QPointer<VaultScreen> self(this);
        // An action is offered only if its hook is set. The handlers check self because the view
        // could call them while the screen is being taken down.
        if (_s.hooks.addTotpByScan) {
            o.actionIcon = icons::qrCodeScanner();
            o.actionLabel = t->scanQrAction();
            o.onAction = [self]() {
                if (self) {
                    self->_s.hooks.addTotpByScan(self);
                }
            };
        }
        if (_s.hooks.addTotpManually) {
            o.secondaryActions.push_back({icons::keyboard(), t->vaultTotpEnterManually(), [self]() {
                                              if (self) {
                                                  self->_s.hooks.addTotpManually(self);
                                              }
                                          }});
        }
    } else if (_s.hooks.passkeyEmptyState) {
        QWidget* empty = _s.hooks.passkeyEmptyState();
        // Replaces whatever name the hook gave its widget, since fillPage looks for this one to
        // decide whether the view can stay.
        empty->setObjectName(QStringLiteral("vaultSectionEmpty"));
        return empty;
    } else {
        notBuilt("VaultPasskeyEmptyState");
        o.icon = vaultKindIcon(kVaultKindPasskey.toString());
        o.title = t->vaultNoPasskeys();
        o.message = t->vaultPasskeyEmptyHint();
    }
    auto* empty = new mosswick::EmptyListState(std::move(o));
    empty->setObjectName(QStringLiteral("vaultSectionEmpty"));
    return empty;
}

QWidget* VaultScreen::folderEntry(const VaultFolder& folder, bool tile)
{
    const bool selecting = _state->selecting();
    QWidget* trailing = selecting ? static_cast<QWidget*>(new mosswick::SelectionCheckIndicator(
                                        _state->selectedFolderIds().contains(folder.id())))
                                  : countChevron(this, _state->folderItemCount(folder.id()));
    // The check mark just displays the state; the tap has to reach the view beneath, which toggles
    // the selection through tapFolder.
    if (selecting) {
        trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
        trailing->setObjectName(QStringLiteral("vaultSelectionCheck"));
    }
    const mosswick::Icon icon = vaultFolderIcon(_state->folderHasContent(folder.id()));
    const QColor color = QColor::fromRgba(mosswick::kFolderIconColor);
    std::function<void()> tap = [this, folder]() { _state->tapFolder(folder); };
    std::function<void()> longPress;
    // Left empty in selection mode, where a plain tap does the selecting.
    if (!selecting) {
        longPress = [this, folder]() { _state->longPressFolder(folder); };
    }
    std::function<void()> secondary = [this, folder]() {
        // The mode is read at the time of the click and not captured, so a view built before
        // selection began still opens the right menu.
        if (_state->selecting()) {
            selectionMenu(folder.id(), std::nullopt);
        } else {
            folderMenu(folder);
        }
    };
    QWidget* view = itemView({.icon = icon,
                              .iconColor = color,
                              .title = folder.name(),
                              .onTap = tap,
                              .onLongPress = longPress,
                              .onSecondaryTap = secondary,
                              .trailing = trailing},
                             tile);
    view->setObjectName(QStringLiteral("vaultFolderRow"));
    view->setAccessibleName(folder.name());
    view->setFocusPolicy(Qt::StrongFocus);
    view->setProperty(kFolderIdProperty, folder.id());
    // Every folder takes drops of the drag under way.
    view->setAcceptDrops(true);
    return wrapItem(view, folder.id(), std::nullopt);
}

QWidget* VaultScreen::recordEntry(const VaultRecord& record, bool tile, bool sectionItem)
{
    const bool selecting = _state->selecting();
    QWidget* trailing = nullptr;
    if (selecting) {
        auto* check = new mosswick::SelectionCheckIndicator(_state->selectedRecordIds().contains(record.id()));
        check->setObjectName(QStringLiteral("vaultSelectionCheck"));
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        trailing = check;
    }
    // The live code appears just on a section's page and outside selection mode, where the check
    // mark holds the trailing place.
    if (!selecting && sectionItem && record.kind() == kVaultKindTotp) {
        trailing = totpPill(record);
    }
    std::function<void()> tap = [this, record]() { _state->tapRecord(record); };
    std::function<void()> longPress;
    if (!selecting && !_nav->searchMode()) {
        longPress = [this, record]() { _state->longPressRecord(record); };
    }
    std::function<void()> secondary = [this, record]() {
        if (_state->selecting()) {
            selectionMenu(std::nullopt, record.id());
        } else {
            recordMenu(record);
        }
    };
    QWidget* view = itemView({.leading = vaultRecordLeading(record),
                              .title = record.title(),
                              .subtitle = vaultRecordSubtitle(this, record),
                              .onTap = tap,
                              .onLongPress = longPress,
                              .onSecondaryTap = secondary,
                              .trailing = trailing},
                             tile);
    view->setObjectName(QStringLiteral("vaultRecordRow"));
    view->setAccessibleName(record.title());
    view->setFocusPolicy(Qt::StrongFocus);
    // Records on a section page get no id, and wrapItem is not told of them below. They cannot be
    // dragged from there and do not dim when cut.
    if (!sectionItem) {
        view->setProperty(kRecordIdProperty, record.id());
    }
    QWidget* wrapped = wrapItem(view, std::nullopt, sectionItem ? std::nullopt : std::optional<QString>(record.id()));
    if (_state->flashRecordId() == record.id()) {
        FlashHighlight::Options flash;
        flash.token = _state->flashGeneration();
        flash.borderRadius = tile ? 12 : 10;
        flash.inset = tile ? QMargins() : QMargins(8, 2, 8, 2);
        auto* highlight = new FlashHighlight(wrapped, flash);
        highlight->setObjectName(QStringLiteral("vaultFlash"));
        // The highlight wraps the view and has neither the item's id nor its own focus. The proxy
        // passes the focus on, and startDrag follows it to reach the view with the properties.
        highlight->setFocusProxy(wrapped);
        return highlight;
    }
    return wrapped;
}

QWidget* VaultScreen::totpPill(const VaultRecord& record)
{
    const QDateTime now = _s.clock.now();
    const std::optional<mosswick::TotpParams> params = vaultTotpParamsOf(record);
    mosswick::TotpCodePill::Options o;
    o.code = vaultTotpCodeAt(record, now);
    // A record that yields no code shows 0 seconds left, and one without readable parameters falls
    // back to the default period. Without a code the pill also gets no tap handler.
    o.secondsLeft = o.code && params ? params->secondsLeftAt(now) : 0;
    o.period = params ? params->period() : mosswick::TotpParams::kDefaultPeriod;
    o.tooltip = texts()->copy();
    if (o.code) {
        QPointer<VaultScreen> self(this);
        o.onTap = [self, record]() {
            if (!self) {
                return;
            }
            // The code of the moment of the tap, not the one drawn a second ago.
            const std::optional<QString> code = vaultTotpCodeAt(record, self->_s.clock.now());
            if (code) {
                // The use is marked before the copy starts, so the order on the section page
                // follows the tap and not the outcome of the copy.
                self->_recents->mark(record.id());
                (void)copyVaultValue(self, self->texts()->vaultTotpCodeLabel(), *code, true);
            }
        };
    }
    auto* pill = new mosswick::TotpCodePill(o);
    pill->setObjectName(QStringLiteral("vaultTotpPill"));
    // The pill is held weakly, as rebuilds destroy it together with its row; the record is a copy
    // that tickTotp computes from.
    _pills.emplace_back(pill, record);
    // One timer drives all pills. It starts with the first pill and ends in tickTotp once none is
    // left, so a screen without codes does not wake up each second.
    if (!_totpTick) {
        _totpTick = _s.timers.startPeriodic(std::chrono::seconds(1), [this]() { tickTotp(); });
    }
    return pill;
}

void VaultScreen::tickTotp()
{
    // Pills whose rows have been destroyed since the last tick are dropped first, so the loop
    // below can use the remaining pointers without checks.
    std::erase_if(_pills, [](const auto& entry) { return entry.first.isNull(); });
    if (_pills.empty()) {
        _totpTick.reset();
        return;
    }
    // The time is read once, so all pills in this tick agree on the moment and change together.
    const QDateTime now = _s.clock.now();
    for (const auto& [pill, record] : _pills) {
        const std::optional<QString> code = vaultTotpCodeAt(record, now);
        const std::optional<mosswick::TotpParams> params = vaultTotpParamsOf(record);
        pill->setCode(code, code && params ? params->secondsLeftAt(now) : 0);
    }
}

QWidget* VaultScreen::wrapItem(QWidget* view, const std::optional<QString>& folderId,
                               const std::optional<QString>& recordId)
{
    const bool cut = (folderId && _state->isCutFolder(*folderId)) || (recordId && _state->isCutRecord(*recordId));
    const bool dragged = _state->inDrag(folderId, recordId);
    if (cut || dragged) {
        // The view takes ownership of the effect, so the dimming ends when a rebuild replaces the
        // view. The opacity is the one startDrag uses for items already on screen.
        auto* dim = new QGraphicsOpacityEffect(view);
        dim->setOpacity(kDimmedOpacity);
        view->setGraphicsEffect(dim);
        view->setProperty("vaultDimmed", true);
    }
    // The filter is what starts drags and receives drops. Records need it only while dragging is
    // possible; folders get it in either case because they are also targets.
    if ((folderId || recordId) && _state->draggable(false)) {
        view->installEventFilter(this);
    } else if (folderId) {
        view->installEventFilter(this); // still a drop target
    }
    return view;
}

QWidget* VaultScreen::selectionBar()
{
    const auto t = texts();
    const bool any = _state->selectedCount() > 0;
    std::vector<mosswick::SelectionBarAction> actions;
    QPointer<VaultScreenState> state(_state);
    // With nothing selected this returns an empty handler, so the action stays in the bar without
    // doing anything. Otherwise the wrapper checks that the state still exists before it acts.
    auto when = [any, state](std::function<void(VaultScreenState&)> run) -> std::function<void()> {
        if (!any) {
            return {};
        }
        return [state, run]() {
            if (state) {
                run(*state);
            }
        };
    };
    if (_state->cutCopyOffered()) {
        actions.push_back(
            {mosswick::icons::contentCopy(), t->copy(), when([](VaultScreenState& s) { s.bufferSelected(false); })});
        actions.push_back(
            {icons::contentCut(), t->vaultCut(), when([](VaultScreenState& s) { s.bufferSelected(true); })});
    }
    actions.push_back({mosswick::icons::share(), t->share(), when([](VaultScreenState& s) { s.shareSelected(); })});
    mosswick::SelectionBarAction remove{mosswick::icons::deleteOutline(), t->deleteAction(),
                                        when([](VaultScreenState& s) { (void)s.deleteSelected(); }), true};
    auto* bar = new mosswick::SelectionBottomBar(std::move(actions), remove);
    bar->setObjectName(QStringLiteral("vaultSelectionBar"));
    return bar;
}

void VaultScreen::recordMenu(const VaultRecord& record)
{
    if (_s.hooks.recordActionsMenu) {
        _s.hooks.recordActionsMenu(this, record, _nav->searchMode());
    } else {
        notBuilt("showVaultRecordActionsMenu");
    }
}

namespace {

QWidget* menuItem(const mosswick::Icon& icon, const QString& label, std::function<void()> onTap, bool danger = false)
{
    mosswick::AppBottomSheetMenuItem::Options o;
    o.icon = icon;
    o.label = label;
    o.result = QVariant();
    o.onTap = std::move(onTap);
    o.danger = danger;
    auto* item = new mosswick::AppBottomSheetMenuItem(o);
    item->setObjectName(label);
    return item;
}

} // namespace

void VaultScreen::folderMenu(const VaultFolder& folder)
{
    const auto t = texts();
    QPointer<VaultScreen> self(this);
    // The sheet may stay open longer than the screen lives, so the check happens when an entry is
    // tapped. The entries capture the folder by value, as the state's list may change in the
    // meantime.
    auto run = [self](std::function<void(VaultScreen&)> f) {
        return [self, f]() {
            if (self) {
                f(*self);
            }
        };
    };
    std::vector<QWidget*> items{
        menuItem(vaultFolderOpenIcon(), t->mediaOpenAction(),
                 run([folder](VaultScreen& s) { s._nav->openFolder(folder); })),
        menuItem(icons::edit(), t->rename(), run([folder](VaultScreen& s) { (void)s._state->renameFolderOf(folder); })),
        new mosswick::AppBottomSheetMenuDivider,
        menuItem(icons::contentCut(), t->vaultCut(),
                 run([folder](VaultScreen& s) { s._s.clipboard.cutFolder(folder.id()); })),
        menuItem(mosswick::icons::contentCopy(), t->copy(),
                 run([folder](VaultScreen& s) { s._s.clipboard.copyFolder(folder.id()); })),
        menuItem(icons::checkCircle(), t->selectAction(),
                 run([folder](VaultScreen& s) { s._state->enterSelection(folder.id()); })),
        new mosswick::AppBottomSheetMenuDivider,
        menuItem(mosswick::icons::deleteOutline(), t->deleteAction(),
                 run([folder](VaultScreen& s) { (void)s._state->deleteFolderTree(folder.id()); }), true),
    };
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(QStringLiteral("vaultFolderMenu"));
    (void)mosswick::showAppBottomSheet(this, [menu](QWidget*) { return menu; });
}

void VaultScreen::selectionMenu(const std::optional<QString>& folderId, const std::optional<QString>& recordId)
{
    // Comes first, so that the question about cut and copy below is answered for the selection as
    // it stands after the click.
    _state->selectForMenu(folderId, recordId);
    const auto t = texts();
    QPointer<VaultScreenState> state(_state);
    auto run = [state](std::function<void(VaultScreenState&)> f) {
        return [state, f]() {
            if (state) {
                f(*state);
            }
        };
    };
    std::vector<QWidget*> items;
    if (_state->cutCopyOffered()) {
        items.push_back(
            menuItem(icons::contentCut(), t->vaultCut(), run([](VaultScreenState& s) { s.bufferSelected(true); })));
        items.push_back(menuItem(mosswick::icons::contentCopy(), t->copy(),
                                 run([](VaultScreenState& s) { s.bufferSelected(false); })));
    }
    items.push_back(
        menuItem(mosswick::icons::share(), t->share(), run([](VaultScreenState& s) { s.shareSelected(); })));
    items.push_back(new mosswick::AppBottomSheetMenuDivider);
    items.push_back(menuItem(mosswick::icons::deleteOutline(), t->deleteAction(),
                             run([](VaultScreenState& s) { (void)s.deleteSelected(); }), true));
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(QStringLiteral("vaultSelectionMenu"));
    (void)mosswick::showAppBottomSheet(this, [menu](QWidget*) { return menu; });
}

void VaultScreen::levelMenu()
{
    // During search there is no single level to act on, and selection mode has its own menu.
    if (_nav->searchMode() || _state->selecting()) {
        return;
    }
    QPointer<VaultScreen> self(this);
    ShellOverflowCallbacks callbacks;
    callbacks.onAdd = [self]() {
        if (self) {
            self->addEntry();
        }
    };
    // The callback stays unset when there is nothing to offer, which is how the menu is told;
    // select below works the same way for a level without items.
    if (_state->pasteOffered()) {
        callbacks.onPaste = [self]() {
            if (self) {
                (void)self->_state->paste();
            }
        };
    }
    std::function<void()> select;
    if (_selection.hasItems()) {
        select = [self]() {
            if (self) {
                self->_state->enterSelection();
            }
        };
    }
    auto refresh = [self]() {
        if (!self) {
            return;
        }
        // The refresh runs through the pull controller, the same way a refresh by pulling would,
        // and not by calling the hook directly.
        if (self->_s.hooks.refreshFromCloud) {
            (void)self->_pull.run(self->_s.hooks.refreshFromCloud);
        } else {
            self->notBuilt("refreshFromCloud");
        }
    };
    (void)showShellOverflowMenu(this, refresh, select, callbacks);
}

void VaultScreen::startDrag(QWidget* source)
{
    // A property that was not set reads as an empty string. The lookups below skip empty ids, so
    // the one that does not apply finds nothing.
    const QString folderId = source->property(kFolderIdProperty).toString();
    const QString recordId = source->property(kRecordIdProperty).toString();
    // Copies and not pointers, since exec below runs an event loop in which the state's lists may
    // change.
    std::optional<VaultFolder> folder;
    std::optional<VaultRecord> record;
    for (const VaultFolder& f : _state->folders()) {
        if (!folderId.isEmpty() && f.id() == folderId) {
            folder = f;
        }
    }
    for (const VaultRecord& r : _state->records()) {
        if (!recordId.isEmpty() && r.id() == recordId) {
            record = r;
        }
    }
    if (!folder && !record) {
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(source)) {
        button->setDown(false); // no long press, no tap
    }
    const VaultDragPayload payload = _state->dragPayloadFor(folder, record);
    // The token is 16 random bytes as 32 hex digits. It has to be set before dragStarted, because
    // a non-empty token is what makes rebuild wait, and eventFilter accepts only data that carries
    // it.
    _dragToken = base::crypto::randomBytes(16).toHex();
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kVaultDragMime), _dragToken);
    // Owned here, not by the row: the row may be made again while the drag runs.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const mosswick::Icon& icon =
        record ? vaultRecordIcon(*record) : vaultFolderIcon(_state->folderHasContent(folderId));
    const QColor color = record ? vaultKindColor(record->kind()) : QColor::fromRgba(mosswick::kFolderIconColor);
    drag->setPixmap(dragChip(this, icon, color, payload.name, payload.count()));
    // A negative hot spot puts the chip 12 below and to the right of the pointer, so the folder
    // under the pointer stays visible.
    drag->setHotSpot(QPoint(-12, -12));
    _state->dragStarted(payload);
    // No rebuild while the drag runs: the carried items dim where they stand.
    for (VaultLevelList* list : findChildren<VaultLevelList*>()) {
        for (QWidget* item : list->madeItems()) {
            // A flashing row stands inside its highlight, which leads to the real view through the
            // focus proxy; other items are the view themselves.
            QWidget* view = item->focusProxy() ? item->focusProxy() : item;
            const QString f = view->property(kFolderIdProperty).toString();
            const QString r = view->property(kRecordIdProperty).toString();
            // A view that already has an effect is left alone: it is dimmed because it was cut,
            // and setting another effect would delete the first.
            if (!view->graphicsEffect() && (!f.isEmpty() || !r.isEmpty()) &&
                _state->inDrag(f.isEmpty() ? std::nullopt : std::optional<QString>(f),
                               r.isEmpty() ? std::nullopt : std::optional<QString>(r))) {
                auto* dim = new QGraphicsOpacityEffect(view);
                dim->setOpacity(kDimmedOpacity);
                view->setGraphicsEffect(dim);
                view->setProperty("vaultDimmed", true);
            }
        }
    }
    // exec returns only when the drag is over and handles events meanwhile, the drop among them.
    // The screen may be destroyed during that time, and the drag object with it as its child, so
    // everything afterwards depends on self.
    QPointer<VaultScreen> self(this);
    drag->exec(Qt::MoveAction);
    if (self) {
        drag->deleteLater();
        // The token goes first, so a rebuild caused by dragEnded is no longer held back.
        self->_dragToken.clear();
        self->_state->dragEnded();
        if (std::exchange(self->_rebuildAfterDrag, false)) {
            self->scheduleRebuild();
        }
    }
}

bool VaultScreen::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The press is only remembered and then passed on, so taps and long presses keep working
        // as usual. The position serves to measure how far the pointer moves.
        if (mouse->button() == Qt::LeftButton && widget &&
            (widget->property(kFolderIdProperty).isValid() || widget->property(kRecordIdProperty).isValid())) {
            _pressed = widget;
            _pressPos = mouse->position().toPoint();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The distance is the sum of both axes: with a start distance of 10, a move of 6 across
        // and 5 down makes 11 and starts the drag, while 6 and 3 leave it a click.
        if (_pressed == widget && (mouse->buttons() & Qt::LeftButton) && _state->draggable(false) &&
            (mouse->position().toPoint() - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before startDrag, which does not return until the drag ends; move events
            // handled meanwhile must not start a second one.
            _pressed = nullptr;
            startDrag(widget);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        _pressed = nullptr;
        // A secondary click on the list's own area opens the level's menu.
        if (mouse->button() == Qt::RightButton && widget && !widget->property(kFolderIdProperty).isValid() &&
            !widget->property(kRecordIdProperty).isValid()) {
            levelMenu();
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One cast serves both events, because QDragEnterEvent derives from QDragMoveEvent. The
        // answer is worked out anew on each move.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const QString target = widget ? widget->property(kFolderIdProperty).toString() : QString();
        // The random token tells this screen's drag from one begun elsewhere, even if that carries
        // the same format. A folder that the state refuses for this payload gets no hover.
        const bool ours = drag->mimeData()->hasFormat(QString::fromLatin1(kVaultDragMime)) && !_dragToken.isEmpty() &&
                          drag->mimeData()->data(QString::fromLatin1(kVaultDragMime)) == _dragToken;
        if (!target.isEmpty() && ours && _state->dragPayload() && _state->acceptsDrop(*_state->dragPayload(), target)) {
            drag->acceptProposedAction();
            setHover(widget, true);
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        setHover(widget, false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop is not followed by a leave event, so the hover has to be taken off here.
        setHover(widget, false);
        const QString target = widget ? widget->property(kFolderIdProperty).toString() : QString();
        // Foreign data without the format reads as an empty array, which would equal an empty
        // token. The second test keeps such a drop from counting as our own when no drag is
        // running.
        const bool ours =
            drop->mimeData()->data(QString::fromLatin1(kVaultDragMime)) == _dragToken && !_dragToken.isEmpty();
        if (!target.isEmpty() && ours && _state->dragPayload()) {
            drop->acceptProposedAction();
            (void)_state->drop(*_state->dragPayload(), target);
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QFuture<void> copyVaultValue(QWidget* context, const QString& label, const QString& value, bool secret)
{
    // The label appears only in the toast, as in "copied" with the name of the field; the value
    // itself goes to the clipboard along with the secret flag.
    return copySecretToClipboard(context, value, secret, l10n(context)->vaultCopiedToast(label));
}

} // namespace app
