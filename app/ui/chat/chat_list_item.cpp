/*
 * Builds the rows of the chat list and the filter chips for it. A row reads its options and chat
 * summary once, in its constructor, and lays out avatar, title, time, last text and badge from
 * them; afterwards only the highlight has a setter here, so new chat data needs a new row. The
 * filter controller holds the chosen filter and the counts and signals a change, while the chip
 * bar is a snapshot of it that reports taps back. Colours are looked up from the theme when a row
 * is shown or painted, not while it is built.
 */
#include "app/ui/chat/chat_list_item.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/peer_avatar.h"

#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/filter_chips.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/markdown/message_markdown.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// One line in italics, cut with an ellipsis.
class ItalicLine final : public QWidget
{
public:
    ItalicLine(QString text, std::function<mosswick::TextStyle(const QWidget*)> style)
        : _text(std::move(text)), _style(std::move(style))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(_text);
    }
    // Rounded up so that a fraction of a pixel does not cut the text: a width of 41.2 asks for 42.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF m(font());
        return {static_cast<int>(std::ceil(m.horizontalAdvance(_text))), static_cast<int>(std::ceil(m.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(_style(this).resolvedColor());
        // Cut anew on each paint because the width can change after construction; the accessible
        // name keeps the full text.
        const QString shown = QFontMetrics(font()).elidedText(_text, Qt::ElideRight, width());
        // The painter does not mirror "leading": the start is chosen here.
        const Qt::Alignment start = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        p.setLayoutDirection(layoutDirection());
        p.drawText(rect(), int(Qt::AlignVCenter | start), shown);
    }

private:
    // Hides QWidget::font() on purpose: measuring and painting both go through this italic font,
    // so the size hint fits what is drawn. It is made anew on each call and so follows the current
    // text scale.
    [[nodiscard]] QFont font() const
    {
        QFont f = _style(this).font(mosswick::textScaleOf(this), _text);
        f.setItalic(true);
        return f;
    }

    QString _text;
    std::function<mosswick::TextStyle(const QWidget*)> _style;
};

mosswick::TextStyle titleStyle(const QWidget* w)
{
    return mosswick::TextStyle{.size = kChatListItemTitleSize,
                               .weight = 400,
                               .height = 1.0,
                               .letterSpacing = std::nullopt,
                               .color = mosswick::ListItemTextColors::itemText(w)};
}

} // namespace

// -- Filters

QString chatsFilterName(ChatsFilter filter)
{
    // There is no default case, which lets the compiler warn when a filter is added without a
    // name.
    switch (filter) {
    case ChatsFilter::all:
        return QStringLiteral("ChatsFilter.all");
    case ChatsFilter::favorites:
        return QStringLiteral("ChatsFilter.favorites");
    case ChatsFilter::unsent:
        return QStringLiteral("ChatsFilter.unsent");
    }
    return {};
}

ChatsFilterController::ChatsFilterController(QObject* parent) : QObject(parent) {}

void ChatsFilterController::setFilter(ChatsFilter filter)
{
    // An unchanged filter sends no signal, so a listener that sets the same filter again does not
    // start a loop.
    if (filter == _filter) {
        return;
    }
    _filter = filter;
    emit changed();
}

// Both values are stored before the one signal, so a listener never sees a new count beside an old
// chat flag.
void ChatsFilterController::update(bool hasChats, std::int64_t unsentCount)
{
    if (hasChats == _hasChats && unsentCount == _unsentCount) {
        return;
    }
    _hasChats = hasChats;
    _unsentCount = unsentCount;
    emit changed();
}

// Returns null while there are no chats, so the caller must check before adding the bar to a
// layout. Labels, count and selected chip are read once here; a later change in the controller
// shows only in a newly built bar.
QWidget* chatsFilterBar(const AppLocalizations& texts, ChatsFilterController& controller)
{
    if (!controller.hasChats()) {
        return nullptr;
    }
    std::vector<mosswick::FilterChipItem<ChatsFilter>> items{
        {ChatsFilter::all, texts.chatsFilterAll(), {}, 0},
        {ChatsFilter::favorites, texts.chatsFilterFavorites(), {}, 0},
        {ChatsFilter::unsent, texts.chatsFilterUnsent(), {}, static_cast<int>(controller.unsentCount())},
    };
    // The bar's callback can outlive the controller. The QPointer turns null when the controller
    // is destroyed, and a tap then does nothing.
    QPointer<ChatsFilterController> guard(&controller);
    auto* bar = new mosswick::FilterChipBar<ChatsFilter>(std::move(items), controller.filter(),
                                                         [guard](const ChatsFilter& chosen) {
                                                             if (guard) {
                                                                 guard->setFilter(chosen);
                                                             }
                                                         });
    bar->setObjectName(QStringLiteral("chatsFilterBar"));
    return bar;
}

// -- The row

QString LastTextPreviews::plain(const QString& peer, const QString& lastText)
{
    // Holds one entry per peer, the raw text with its stripped form, and uses it only while the
    // raw text is the same. When a peer's last text goes from "*a*" to "*b*", the lookup misses,
    // the text is stripped and the old entry is replaced. The counter goes up only on such misses.
    const auto it = _byPeer.constFind(peer);
    if (it != _byPeer.constEnd() && it->first == lastText) {
        return it->second;
    }
    ++_strips;
    QString stripped = mosswick::MessageMarkdown::strip(lastText);
    _byPeer.insert(peer, {lastText, stripped});
    return stripped;
}

UnreadBadge::UnreadBadge(std::int64_t count, QWidget* parent) : QWidget(parent), _count(count)
{
    setObjectName(QStringLiteral("UnreadBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize UnreadBadge::sizeHint() const
{
    // Size and weight must match those set in paintEvent, or the number is measured in one font
    // and drawn in another.
    QFont f = font();
    f.setPixelSize(kUnreadBadgeTextSize);
    f.setWeight(QFont::DemiBold);
    const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(text())));
    // Never narrower than it is high: a short number gives a circle, and a longer one widens the
    // badge into a pill, since the corner radius is half the height.
    return {std::max(kUnreadBadgeHeight, textWidth + 2 * kUnreadBadgePadding), kUnreadBadgeHeight};
}

void UnreadBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kUnreadBadgeColor));
    p.drawRoundedRect(QRectF(rect()), kUnreadBadgeHeight / 2.0, kUnreadBadgeHeight / 2.0);
    QFont f = font();
    f.setPixelSize(kUnreadBadgeTextSize);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

ChatListItem::ChatListItem(SecureStore& store, const base::Clock& clock, const AppLocalizations& texts,
                           Options options, QWidget* parent)
    : mosswick::RecordGestureTarget(parent), _o(std::move(options))
{
    setObjectName(QStringLiteral("ChatListItem"));
    setAccessibleName(_o.title);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(kChatListItemMinHeight);
    // The callback is optional, so a click on a row without one does nothing.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (_o.onTap) {
            _o.onTap();
        }
    });
    // A right click does what a long press does.
    setGestureActions(_o.onLongPress, _o.onLongPress);

    // A missing query becomes an empty one, and surrounding spaces are dropped so that they do not
    // count as part of the text to highlight.
    const QString query = _o.query.value_or(QString()).trimmed();
    const ChatSummary& summary = _o.summary;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kChatListItemPadding, 0, kChatListItemPadding, 0);
    row->setSpacing(kChatListItemGap);
    if (_o.selectionMode) {
        auto* check = new mosswick::SelectionCheckIndicator(_o.selected);
        check->setObjectName(QStringLiteral("chatSelectionCheck"));
        row->addWidget(check);
    }
    row->addWidget(chatAvatar(store, summary.peer, _o.title, kChatListAvatarRadius));

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // This stretch and the one at the end of the column share the spare height and keep the two
    // lines centred.
    column->addStretch(1);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    _titleView = mosswick::buildHighlightedText(_o.title, query, titleStyle, 1);
    _titleView->setObjectName(QStringLiteral("chatListTitle"));
    // The title alone stretches, so it gives way to the clock and the time on a narrow row.
    first->addWidget(_titleView, 1);
    if (summary.unsentCount > 0) {
        auto* icon = new mosswick::IconView(chat_icons::schedule(), kChatListClockSize);
        icon->setObjectName(QStringLiteral("chatUnsentClock"));
        first->addWidget(icon);
        _clock = icon;
    }
    if (summary.lastAt) {
        _time = formatChatListTime(clock, texts, *summary.lastAt);
        auto* time = new mosswick::TextView(_time);
        time->setObjectName(QStringLiteral("chatListTime"));
        time->setStyleProvider(mosswick::chatListItemTimeStyle);
        first->addWidget(time);
    }
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(0);
    // No last time means no message yet: the row then shows an italic line without search
    // highlighting and has no time label.
    if (!summary.lastAt) {
        _subtitle = texts.noMessagesYet();
        auto* none = new ItalicLine(_subtitle, mosswick::chatListItemSubtitleStyle);
        none->setObjectName(QStringLiteral("chatListSubtitle"));
        second->addWidget(none, 1);
    } else {
        // The query is matched against the stripped text, which is what the user sees. Without a
        // shared cache the text is stripped each time a row is built.
        _subtitle = _o.previews ? _o.previews->plain(summary.peer, summary.lastText)
                                : mosswick::MessageMarkdown::strip(summary.lastText);
        auto* last = mosswick::buildHighlightedText(_subtitle, query, mosswick::chatListItemSubtitleStyle, 1);
        last->setObjectName(QStringLiteral("chatListSubtitle"));
        second->addWidget(last, 1);
    }
    if (summary.unreadCount > 0) {
        second->addSpacing(kUnreadBadgeGap);
        _badge = new UnreadBadge(summary.unreadCount);
        second->addWidget(_badge);
    }
    column->addLayout(second);
    column->addStretch(1);
    row->addLayout(column, 1);
}

void ChatListItem::setHighlighted(bool highlighted)
{
    if (highlighted != _o.highlighted) {
        _o.highlighted = highlighted;
        update();
    }
}

QColor ChatListItem::backgroundColor() const
{
    // The highlight is mixed into the base colour in both themes. An ordinary row is filled only
    // in the light theme; in the dark one it is transparent and the page shows through.
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
    const QColor base = QColor::fromRgba(theme.isDark() ? mosswick::kRecordRowDarkBase : mosswick::kRecordRowLightBase);
    if (_o.highlighted) {
        return mosswick::alphaBlend(
            mosswick::withAlpha(QColor::fromRgba(theme.colorScheme.primary), mosswick::kRecordRowSelectedAlpha), base);
    }
    return theme.isDark() ? QColor(Qt::transparent) : base;
}

QSize ChatListItem::sizeHint() const
{
    const QSize content = layout() ? layout()->sizeHint() : QSize();
    return {content.width(), std::max(kChatListItemMinHeight, content.height())};
}

QSize ChatListItem::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the row below the width of its texts, so a long title does
    // not widen the list.
    return {0, kChatListItemMinHeight};
}

void ChatListItem::showEvent(QShowEvent* event)
{
    mosswick::RecordGestureTarget::showEvent(event);
    // The clock takes the colour of the time in the theme it is shown in.
    if (auto* icon = qobject_cast<mosswick::IconView*>(_clock)) {
        icon->setColor(mosswick::chatListItemTimeStyle(this).resolvedColor());
    }
}

void ChatListItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor background = backgroundColor();
    // The background goes first and the hover or press layer over it; the child widgets paint
    // later, on top of both.
    if (background.alpha() > 0) {
        p.fillRect(rect(), background);
    }
    const double layer = stateLayerOpacity();
    if (layer > 0) {
        p.fillRect(rect(), mosswick::withAlpha(mosswick::ListItemTextColors::itemText(this), layer));
    }
}

} // namespace app
