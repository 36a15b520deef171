/*
 * Searches the conversations by title or last text and reports the chosen peer, either as a page
 * of its own or as a recipient picker that can also offer vault targets. The state object loads
 * chats, then contacts, then the vault folders if they are wanted, and keeps the rows for the
 * current query as indices into its chat list. The screen builds new rows whenever the state says
 * it changed, but only moves a highlight when the arrow keys are used. Taps and keys both end in
 * the state's pick or close, whose signals lead to finish, which calls the embedder's callbacks or
 * closes the sheet.
 */
#include "app/ui/chat/chat_search_screen.h"

#include "app/crypto/identity_keys.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/secure_store.h"
#include "app/services/vault_store.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/chat_list_item.h"
#include "app/ui/chat/chat_style.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/adaptive_page.h"
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEasingCurve>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace app {

// -- Pure parts

QList<ChatSummary> mruFirst(const QList<ChatSummary>& chats, const QStringList& recent)
{
    if (recent.isEmpty()) {
        return chats;
    }
    QList<ChatSummary> ordered;
    ordered.reserve(chats.size());
    // Does two jobs: it skips a peer listed twice in the recent list, and it keeps chats already
    // placed out of the tail. With chats A, B, C and recent C, X, C, A the result is C, A, B; X
    // has no chat and drops out.
    QSet<QString> taken;
    for (const QString& peer : recent) {
        if (taken.contains(peer)) {
            continue;
        }
        const auto it = std::find_if(chats.begin(), chats.end(), [&](const ChatSummary& c) { return c.peer == peer; });
        if (it != chats.end()) {
            ordered.append(*it);
            taken.insert(peer);
        }
    }
    for (const ChatSummary& c : chats) {
        if (!taken.contains(c.peer)) {
            ordered.append(c);
        }
    }
    return ordered;
}

// The output keeps the order of the chats, which is what makes an index from filterChats follow
// the order chosen in load.
QList<SearchableChat> searchableChats(const QList<ChatSummary>& chats, const QList<Contact>& contacts)
{
    // One pass over the contacts instead of one per conversation: the first name that is not blank wins.
    QHash<QString, QString> names;
    names.reserve(contacts.size());
    for (const Contact& c : contacts) {
        // Trimming serves only the blank test; the name is stored with its spaces as they are.
        if (!c.name().trimmed().isEmpty() && !names.contains(c.address())) {
            names.insert(c.address(), c.name());
        }
    }
    QList<SearchableChat> out;
    out.reserve(chats.size());
    for (const ChatSummary& c : chats) {
        const auto it = names.constFind(c.peer);
        // A peer with no named contact still gets a title, so it can be found by the characters of
        // its shortened address.
        const QString title = it != names.constEnd() ? *it : shortAddress(c.peer);
        // Lower-casing happens once per load here, so a keystroke costs only the substring
        // searches.
        out.append({c, title, title.toLower(), c.lastText.toLower()});
    }
    return out;
}

QList<int> filterChats(const QList<SearchableChat>& chats, const QString& query)
{
    const QString q = query.trimmed().toLower();
    // Indices rather than copies, in ascending order, so the matches keep the order of the input.
    QList<int> out;
    out.reserve(chats.size());
    for (int i = 0; i < chats.size(); ++i) {
        const SearchableChat& c = chats[i];
        // The query " Bo " becomes "bo" and matches the title "Bob" as well as a last text
        // containing "about".
        if (q.isEmpty() || c.titleLower.contains(q) || c.lastLower.contains(q)) {
            out.append(i);
        }
    }
    return out;
}

// -- State

ChatSearchState::ChatSearchState(ChatSearchServices services, const IdentityKeys& keys, Options options,
                                 QObject* parent)
    : QObject(parent), _s(services), _ownAddress(keys.address()), _o(options)
{
    // Using this object as the context drops both connections when it is destroyed. The
    // constructor loads nothing itself; the screen starts the first load once it has connected to
    // the signals.
    connect(&_s.chats.revision(), &Revision::changed, this, [this]() { (void)load(); });
    connect(&_s.store.contactsRevision(), &Revision::changed, this, [this]() { (void)load(); });
}

QFuture<void> ChatSearchState::load()
{
    // Loads can overlap when a revision changes during one. If load 2 starts while load 1 waits,
    // the counter is 2 and load 1, which captured 1, leaves without writing, whichever of them
    // finishes last.
    const int generation = ++_generation;
    QFuture<QList<ChatSummary>> chats = _s.chats.chats(_ownAddress);
    // The steps return futures themselves, so the unwrap at the end flattens the nesting and the
    // caller's future finishes with the innermost step.
    return chats
        .then(base::continuationContext(),
              base::whileAlive(this, [this, generation](QList<ChatSummary> summaries) {
                  return _s.store.loadContacts().then(
                      base::continuationContext(),
                      base::whileAlive(this, [this, generation, summaries](QList<Contact> contacts) -> QFuture<void> {
                          // Checked before the first member is written, so a superseded load
                          // leaves the chat list alone.
                          if (generation != _generation) {
                              return QtFuture::makeReadyFuture();
                          }
                          // Only the picker puts recent recipients first; the plain search keeps
                          // the order the chat store gave.
                          const QList<ChatSummary> ordered =
                              _o.picker ? mruFirst(summaries, _s.flags.recipientMru()) : summaries;
                          _chats = searchableChats(ordered, contacts);
                          const QStringList pathIds = _o.vaultOption ? _s.flags.vaultPathIds() : QStringList();
                          // Without a remembered path or a vault store there are no folders to
                          // read. The old path is cleared so that no outdated label stays, and the
                          // load ends here.
                          if (pathIds.isEmpty() || !_s.vault) {
                              _vaultPath.clear();
                              _loaded = true;
                              refilter();
                              return QtFuture::makeReadyFuture();
                          }
                          return _s.vault->folders().then(
                              base::continuationContext(),
                              base::whileAlive(this, [this, generation, pathIds](QList<VaultFolder> folders) {
                                  // Checked a second time because a newer load may have started
                                  // while the folders were being read.
                                  if (generation != _generation) {
                                      return;
                                  }
                                  _vaultPath.clear();
                                  // Only the ids are remembered, so the names are looked up afresh
                                  // on each load and a renamed folder shows its present name.
                                  for (const VaultFolder& f : vaultFoldersAlongPath(folders, pathIds)) {
                                      _vaultPath << f.name();
                                  }
                                  _loaded = true;
                                  refilter();
                              }));
                      }));
              }))
        .unwrap();
}

void ChatSearchState::setQuery(const QString& query)
{
    _query = query;
    // The mark is a position, not a chat: row 3 of the old results may be a different chat in the
    // new ones, so typing returns it to the top. A reload does not pass here and keeps the
    // position.
    _active = 0;
    refilter();
}

// Emits even when the rows come out the same, since titles or last texts may have changed beneath
// them.
void ChatSearchState::refilter()
{
    _results = filterChats(_chats, _query);
    emit changed();
}

// Brings the stored position within the present results, as a reload can shorten them: position 5
// with 3 results gives 2. The empty case is answered first because std::clamp needs an upper bound
// no lower than its lower one, and it would be -1. The 0 returned then names no row.
int ChatSearchState::active() const
{
    if (_results.isEmpty()) {
        return 0;
    }
    return std::clamp(_active, 0, static_cast<int>(_results.size()) - 1);
}

bool ChatSearchState::showsVaultRows() const
{
    return _o.vaultOption && _query.trimmed().isEmpty();
}

std::optional<QString> ChatSearchState::vaultPathLabel(const QString& vaultTitle) const
{
    // No path means no label at all, rather than the vault title alone, and the screen leaves out
    // the row for it.
    if (_vaultPath.isEmpty()) {
        return std::nullopt;
    }
    return (QStringList{vaultTitle} + _vaultPath).join(QString::fromUtf16(kVaultPathSeparator));
}

// The result decides whether the search field sees the key: a taken key stops in the screen's
// event filter, while other keys go on to edit the text.
bool ChatSearchState::handleKey(Key key)
{
    if (key == Key::escape) {
        close();
        return true;
    }
    if (key == Key::other) {
        return false;
    }
    const int rows = static_cast<int>(_results.size());
    // Arrows and enter are still taken when nothing matches, so they do not reach the field. This
    // also keeps the modulo below from dividing by zero.
    if (rows == 0) {
        return true;
    }
    if (key == Key::enter) {
        // Two lookups: the marked row gives an index into the chats, and that chat gives the peer.
        pick(_chats[_results[active()]].summary.peer);
        return true;
    }
    // Wraps at both ends. With 3 rows, down from 2 gives 3 % 3 = 0 and up from 0 gives (0 + 3 - 1)
    // % 3 = 2; adding the row count first keeps the left side from going negative. It starts from
    // active(), so a position left over from a longer list is corrected first.
    _active = key == Key::down ? (active() + 1) % rows : (active() + rows - 1) % rows;
    // A signal of its own, so that the screen can keep its rows and repaint only the mark.
    emit activeChanged(_active);
    return true;
}

void ChatSearchState::pick(const QString& value)
{
    // The vault targets are not peer addresses, so they stay out of the recent recipients, as do
    // chats opened from the plain search.
    if (_o.picker && value != QString::fromUtf16(kPickVault) && value != QString::fromUtf16(kPickVaultRoot)) {
        // One job of the preference store's queue; the pick does not wait for it.
        _s.flags.bumpRecipientMru(value);
    }
    emit picked(value);
}

// Escape and the button in the bar both come here; the screen turns the signal into a result of
// none.
void ChatSearchState::close()
{
    emit closed();
}

// -- Screen

namespace {

// A 1-high line indented 64 at the start and 12 at the end.
class IndentedSeparator final : public QWidget
{
public:
    IndentedSeparator() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // QPainter does not mirror coordinates for right-to-left layouts, so the two indents are
        // swapped by hand. In a row 400 wide the line is 400 - 64 - 12 = 324 long, starting at 64,
        // or at 12 when mirrored.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int start = rtl ? kSearchSeparatorEnd : kSearchSeparatorStart;
        const int end = rtl ? kSearchSeparatorStart : kSearchSeparatorEnd;
        p.fillRect(QRect(start, 0, width() - start - end, 1), mosswick::ListColors::separator(this));
    }
};

// A vault target: the icon in a tinted circle and the label, the whole row one tap target.
class VaultPickRow final : public mosswick::TapTarget
{
public:
    VaultPickRow(const mosswick::Icon& icon, const QString& label, std::function<void()> onTap)
    {
        setObjectName(QStringLiteral("VaultPickRow"));
        // The label is a child widget and the button has no text of its own, so the name for
        // assistive tools must be set here.
        setAccessibleName(label);
        // A minimum rather than a fixed height, which leaves the row room to grow when a long
        // folder path takes two lines.
        setMinimumHeight(kChatListItemMinHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)]() { onTap(); });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kChatListItemPadding, 8, kChatListItemPadding, 8);
        row->setSpacing(kChatListItemGap);
        auto* circle = new IconCircle(icon);
        row->addWidget(circle);
        _label = new mosswick::TextView(label);
        _label->setObjectName(QStringLiteral("vaultPickLabel"));
        _label->setMaxLines(2);
        _label->setStyleProvider([](const QWidget* w) {
            return mosswick::TextStyle{.size = 16,
                                       .weight = 400,
                                       .height = std::nullopt,
                                       .letterSpacing = std::nullopt,
                                       .color = mosswick::ListItemTextColors::itemText(w)};
        });
        row->addWidget(_label, 1);
    }
    [[nodiscard]] QString label() const { return _label->text(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Draws only the tint for the interaction state; the circle and the label are child
        // widgets and paint themselves on top.
        const double layer = stateLayerOpacity();
        if (layer > 0) {
            QPainter p(this);
            p.fillRect(rect(), mosswick::withAlpha(mosswick::ListItemTextColors::itemText(this), layer));
        }
    }

private:
    class IconCircle final : public QWidget
    {
    public:
        explicit IconCircle(mosswick::Icon icon) : _icon(std::move(icon))
        {
            // Twice the radius of 20 makes a 40 by 40 square, which the ellipse fills as a circle.
            setFixedSize(2 * kVaultRowIconRadius, 2 * kVaultRowIconRadius);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(mosswick::withAlpha(mosswick::AppColors::primary, 0.15));
            p.drawEllipse(rect());
            // Centres the icon: (40 - 22) / 2 leaves 9 on each side.
            const double inset = (width() - kVaultRowIconSize) / 2.0;
            _icon.paint(p, QRectF(inset, inset, kVaultRowIconSize, kVaultRowIconSize),
                        QColor::fromRgba(mosswick::AppColors::primary), layoutDirection());
        }

    private:
        mosswick::Icon _icon;
    };

    mosswick::TextView* _label;
};

// The main Return key and the keypad Enter count as the same key. Whatever is not listed becomes
// other, which the state leaves to the search field.
ChatSearchState::Key keyOf(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        return ChatSearchState::Key::escape;
    case Qt::Key_Down:
        return ChatSearchState::Key::down;
    case Qt::Key_Up:
        return ChatSearchState::Key::up;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return ChatSearchState::Key::enter;
    default:
        return ChatSearchState::Key::other;
    }
}

} // namespace

// The state is built from _o rather than from the parameter, which has been moved from by then.
// This relies on _o being declared before _state in the class.
ChatSearchScreen::ChatSearchScreen(ChatSearchServices services, const base::Clock& clock, const IdentityKeys& keys,
                                   Options options, QWidget* parent)
    : QWidget(parent), _services(services), _clock(clock), _o(std::move(options)),
      _state(new ChatSearchState(services, keys, {.picker = _o.picker, .vaultOption = _o.vaultOption}, this)),
      _previews(std::make_shared<LastTextPreviews>())
{
    setObjectName(QStringLiteral("ChatSearchScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _column = column;
    // These connections stand before the load at the end, so none of its signals is missed. A
    // change that arrives before the first show finds no scroll area and is caught up by the
    // rebuild in showEvent.
    connect(_state, &ChatSearchState::changed, this, [this]() { rebuild(); });
    connect(_state, &ChatSearchState::activeChanged, this, [this]() {
        // _rows runs parallel to the state's results, so the active position can be compared with
        // the loop index directly.
        const int active = _state->active();
        for (int i = 0; i < _rows.size(); ++i) {
            if (_rows[i]) {
                _rows[i]->setHighlighted(i == active);
            }
        }
        // Only moving the mark by key scrolls the list; typing and reloading do not.
        ensureActiveVisible();
    });
    connect(_state, &ChatSearchState::picked, this, [this](const QString& value) { finish(value); });
    connect(_state, &ChatSearchState::closed, this, [this]() { finish(std::nullopt); });
    (void)_state->load();
}

void ChatSearchScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears, so the field doubles as the sign that the
    // bar is already built.
    if (_field) {
        return;
    }
    // Built once shown: the texts come from the window's catalogue.
    const auto texts = l10n(this);
    mosswick::AppBarSearchField::Options field;
    field.hint = _o.picker ? texts->pickRecipientTitle() : texts->search();
    field.clearLabel = texts->close();
    auto* search = new mosswick::AppBarSearchField(field);
    search->setObjectName(QStringLiteral("chatSearchField"));
    _field = search->lineEdit();
    // The field takes the typing, so the keys have to be caught on it, before QLineEdit handles
    // them.
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::textChanged, _state, [this](const QString& text) { _state->setQuery(text); });
    QPointer<ChatSearchState> state(_state);
    // Only the icon differs between picker and search; both buttons close without a pick.
    auto* leading = new mosswick::AppIconButton(_o.picker ? mosswick::icons::close() : mosswick::icons::arrowBack(),
                                                texts->close(), [state]() {
                                                    if (state) {
                                                        state->close();
                                                    }
                                                });
    leading->setObjectName(QStringLiteral("chatSearchClose"));
    leading->setPadding(4);
    mosswick::AppScreenBarOptions bar;
    bar.leading = leading;
    bar.titleWidget = search;
    bar.centerTitle = false;
    _column->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(QString(), bar)));
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("chatSearchResults"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _column->addWidget(_scroll, 1);
    // Shows whatever a load brought in before the scroll area existed.
    rebuild();
}

void ChatSearchScreen::rebuild()
{
    if (!_scroll) {
        return;
    }
    const auto texts = l10n(this);
    // The new body is filled completely before it replaces the old one at the end.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("chatSearchBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<ChatSearchState> state(_state);
    if (_state->showsVaultRows()) {
        column->addWidget(new mosswick::SettingsSectionHeader(texts->tabVault()));
        // This row offers the remembered folder and appears only when its path still resolves; the
        // separator belongs to it and goes with it.
        if (const std::optional<QString> path = _state->vaultPathLabel(texts->tabVault())) {
            column->addWidget(new VaultPickRow(chat_icons::history(), *path, [state]() {
                if (state) {
                    state->pick(QString::fromUtf16(kPickVault));
                }
            }));
            column->addWidget(new IndentedSeparator);
        }
        column->addWidget(new VaultPickRow(chat_icons::folder(), texts->vaultPickFolder(), [state]() {
            if (state) {
                state->pick(QString::fromUtf16(kPickVaultRoot));
            }
        }));
        column->addWidget(new mosswick::SettingsSectionHeader(texts->tabChats()));
    }
    const QList<int>& results = _state->results();
    // Emptied even when nothing matches, since the old rows go away with the old body.
    _rows.clear();
    if (results.isEmpty()) {
        auto* nothing = new mosswick::TextView(texts->nothingFound());
        nothing->setObjectName(QStringLiteral("chatSearchNothing"));
        nothing->setAlignment(Qt::AlignCenter);
        // Equal stretches above and below centre the message vertically.
        column->addStretch(1);
        column->addWidget(nothing);
        column->addStretch(1);
    } else {
        // Trimmed as filterChats trims it, so the rows work with the same text that selected them.
        const QString query = _state->query().trimmed();
        const int active = _state->active();
        for (int i = 0; i < results.size(); ++i) {
            if (i > 0) {
                column->addWidget(new IndentedSeparator);
            }
            const SearchableChat& chat = _state->chats()[results[i]];
            // Copied because the tap handler outlives this loop, and a reference into the chat
            // list would dangle once a load replaces it.
            const QString peer = chat.summary.peer;
            ChatListItem::Options row;
            row.summary = chat.summary;
            row.title = chat.title;
            row.query = query;
            row.highlighted = i == active;
            row.onTap = [state, peer]() {
                if (state) {
                    state->pick(peer);
                }
            };
            // One object held by the screen serves the rows of successive rebuilds.
            row.previews = _previews.get();
            auto* item = new ChatListItem(_services.store, _clock, *texts, std::move(row));
            _rows.append(item);
            column->addWidget(item);
        }
        // Takes up the spare height, so a short list stays at the top instead of spreading out.
        column->addStretch(1);
    }
    // Read before the swap, because setting a new widget can move the bar. Restoring it below
    // keeps the place across a reload, and the bar limits the value to its range.
    const int scrolled = _scroll->verticalScrollBar()->value();
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _body = body;
    _scroll->setWidget(body);
    _scroll->verticalScrollBar()->setValue(scrolled);
}

// Row positions are computed from the fixed stride, not measured. With row 10 active, the bar at 0
// and 500 visible, the row spans 610 to 671, so the target is 671 - 500 = 171, the shortest move
// that brings its lower edge in. A row above the view is aligned to the top instead.
void ChatSearchScreen::ensureActiveVisible()
{
    if (!_scroll) {
        return;
    }
    QScrollBar* bar = _scroll->verticalScrollBar();
    const int top = _state->active() * kSearchRowStride;
    const int visible = _scroll->viewport()->height();
    int target = bar->value();
    if (top < bar->value()) {
        target = top;
    } else if (top + kSearchRowStride > bar->value() + visible) {
        target = top + kSearchRowStride - visible;
    } else {
        // The row already lies within the view, so nothing moves.
        return;
    }
    // The computed target can fall outside what the bar can reach.
    target = std::clamp(target, bar->minimum(), bar->maximum());
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setDuration(kSearchScrollMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QScrollBar> guard(bar);
    connect(animation, &QVariantAnimation::valueChanged, this, [guard](const QVariant& v) {
        if (guard) {
            guard->setValue(v.toInt());
        }
    });
    // Each call makes its own animation, which deletes itself when it ends.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ChatSearchScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _field && event->type() == QEvent::KeyPress) {
        // Returning true keeps the key from the field; otherwise up, down or enter would also act
        // on the text edit.
        if (_state->handleKey(keyOf(static_cast<QKeyEvent*>(event)))) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Embedded, the screen only reports and stays where it is, and a callback that was not set is
// skipped. Otherwise the sheet closes with the value, an invalid QVariant standing for no pick.
void ChatSearchScreen::finish(const std::optional<QString>& value)
{
    if (_o.embedded) {
        if (value && _o.onPick) {
            _o.onPick(*value);
        } else if (!value && _o.onClose) {
            _o.onClose();
        }
        return;
    }
    mosswick::closeSheet(this, value ? QVariant(*value) : QVariant());
}

QFuture<std::optional<QString>> showChatRecipientPicker(QWidget* context, ChatSearchServices services,
                                                         const base::Clock& clock, const IdentityKeys& keys,
                                                         bool vaultOption)
{
    const ChatSearchScreen::Options options{.embedded = false, .picker = true, .vaultOption = vaultOption};
    // The clock and keys are captured by reference and must still exist when the builder runs. The
    // clock must last as long as the screen, which keeps the reference; from the keys, the state
    // copies the address.
    const auto build = [services, &clock, &keys, options](QWidget*) -> QWidget* {
        return new ChatSearchScreen(services, clock, keys, options);
    };
    return mosswick::showPageOrCenteredDialog<QString>(context, build);
}

QFuture<std::optional<QString>> showChatSearchPage(QWidget* context, ChatSearchServices services,
                                                    const base::Clock& clock, const IdentityKeys& keys)
{
    auto [future, completion] = mosswick::detail::makeResult<QString>();
    // Default options: not embedded, not a picker and without vault rows, so the bar shows a back
    // arrow and the chats keep the store's order.
    auto* route = new mosswick::PageRoute(new ChatSearchScreen(services, clock, keys, {}));
    // The route gets the completing half before it is pushed, and the caller keeps the future that
    // it fulfils.
    route->setCompletion(std::move(completion));
    mosswick::Navigator::rootOf(context).push(route);
    return future;
}

} // namespace app
