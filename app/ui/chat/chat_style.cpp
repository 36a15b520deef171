/*
 * Turns addresses, contacts and times into the short strings of chat lists and bubbles, chooses
 * bubble and text colours, and lays out the hint of an empty area. The overloads that take a
 * widget look up its clock, catalogue or brightness and pass them to the overloads that do the
 * work, so the rules stand in one place. Times are converted to local time before their dates are
 * compared or written. The hint takes one of two forms in its constructor, and its placing depends
 * on which one that was.
 */
#include "app/ui/chat/chat_style.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "base/clock.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// Head, ellipsis and tail make 13 characters, so shortening makes an address shorter: one of 17
// characters comes out as 13, one of 16 stays whole.
constexpr qsizetype kShortAddressLimit = 16;
constexpr qsizetype kShortAddressHead = 7;
constexpr qsizetype kShortAddressTail = 5;
const QString kEllipsis = QStringLiteral("\u2026");
constexpr QRgb kAccent = 0xFF326AFB;
constexpr QRgb kDarkBubble = 0xFF1F1F1F;
constexpr QRgb kLightBubble = 0xFFFFFFFF;
constexpr double kOutgoingDarkAlpha = 0.22;
constexpr double kOutgoingLightAlpha = 0.14;

QString twoDigits(int value)
{
    // Pads with a zero to two places, so 7 gives "07". Longer numbers are not cut, which is why
    // the short date takes the year modulo 100 first.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString hoursMinutes(const QDateTime& local)
{
    return twoDigits(local.time().hour()) + u':' + twoDigits(local.time().minute());
}

// Source-over of `color` at `alpha` on an opaque background.
QColor blend(QRgb color, double alpha, QRgb background)
{
    return QColor::fromRgba(mosswick::lerpColor(background, color, alpha));
}

// The returned reference is valid only while the caller keeps `holder`, which shares ownership of
// the catalogue.
const AppLocalizations& catalogueOf(const QWidget* context, std::shared_ptr<const AppLocalizations>& holder)
{
    holder = l10n(context);
    return *holder;
}

// The text of an empty area in a neutral pill.
class HintPill final : public QWidget
{
public:
    explicit HintPill(const QString& text, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 8, 14, 8);
        auto* label = new mosswick::TextView(text);
        label->setStyleProvider([](const QWidget* w) { return mosswick::chatListItemSubtitleStyle(w); });
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        // One line of text gets fully round ends (height 30, radius 15), while a tall text stops
        // at 16 and stays a rounded box.
        const double radius = std::min(area.height() / 2, 16.0);
        QPainterPath path;
        path.addRoundedRect(area, radius, radius);
        painter.fillPath(path, mosswick::ListColors::item(this));
    }
};

} // namespace

QString chatTitle(const QList<Contact>& contacts, const QString& address)
{
    for (const Contact& contact : contacts) {
        // A blank name does not end the search: a later contact with the same address may still
        // supply one. Trimming serves the test only, and the name is returned as stored.
        if (contact.address() == address && !contact.name().trimmed().isEmpty()) {
            return contact.name();
        }
    }
    return shortAddress(address);
}

QString shortAddress(const QString& address)
{
    if (address.size() <= kShortAddressLimit) {
        return address;
    }
    return address.left(kShortAddressHead) + kEllipsis + address.right(kShortAddressTail);
}

QString formatBubbleTime(const QDateTime& time)
{
    return hoursMinutes(time.toLocalTime());
}

QString formatChatListTime(const base::Clock& clock, const AppLocalizations& l10n, const QDateTime& time,
                           bool withTime)
{
    const QDateTime local = time.toLocalTime();
    const QString hm = hoursMinutes(local);
    // Calendar days, not multiples of 24 hours: a day with a clock change is 23 or 25 hours long.
    const QDate today = clock.now().date();
    const QDate day = local.date();
    // Today's form is already the time, so it returns before `withTime` could add it a second
    // time.
    if (day == today) {
        return hm;
    }
    // dayOfWeek runs from 1 for Monday to 7 for Sunday: a Wednesday goes back 2 days, a Monday 0.
    // On a Monday, yesterday therefore lies before the week and is written as a date.
    const QDate weekStart = today.addDays(1 - today.dayOfWeek());
    QString written;
    if (day < weekStart || day > today) {
        written = twoDigits(day.day()) + u'.' + twoDigits(day.month()) + u'.' + twoDigits(day.year() % 100);
    } else {
        // Uses the catalogue's locale, not the default one, so that the weekday is in the language
        // of the texts around it.
        written = QLocale(l10n.canonicalLocale()).toString(day, QStringLiteral("ddd"));
    }
    if (withTime) {
        return written + QStringLiteral(", ") + hm;
    }
    return written;
}

QString formatChatListTime(const QWidget* context, const QDateTime& time, bool withTime)
{
    std::shared_ptr<const AppLocalizations> holder;
    return formatChatListTime(mosswick::KitContext::of(context).clock(), catalogueOf(context, holder), time,
                              withTime);
}

QString chatDayLabel(const base::Clock& clock, const AppLocalizations& l10n, const QDateTime& time)
{
    const QDate today = clock.now().date();
    const QDate day = time.toLocalTime().date();
    if (day == today) {
        return l10n.today();
    }
    // At 00:05 a message from 23:55 is already yesterday's, though only ten minutes old.
    if (day == today.addDays(-1)) {
        return l10n.yesterday();
    }
    return twoDigits(day.day()) + u'.' + twoDigits(day.month()) + u'.' + QString::number(day.year());
}

QString chatDayLabel(const QWidget* context, const QDateTime& time)
{
    std::shared_ptr<const AppLocalizations> holder;
    return chatDayLabel(mosswick::KitContext::of(context).clock(), catalogueOf(context, holder), time);
}

QColor outgoingBubbleColor(mosswick::Brightness brightness)
{
    // The tint is mixed into an opaque colour here. bubbleTextColor reads red, green and blue but
    // not alpha, so a translucent accent would be judged as if it were the full accent.
    return brightness == mosswick::Brightness::dark ? blend(kAccent, kOutgoingDarkAlpha, kDarkBubble)
                                                    : blend(kAccent, kOutgoingLightAlpha, kLightBubble);
}

QColor outgoingBubbleColor(const QWidget* context)
{
    return outgoingBubbleColor(mosswick::AppTheme::of(context).colorScheme.brightness);
}

QColor incomingBubbleColor(mosswick::Brightness brightness)
{
    return QColor::fromRgba(brightness == mosswick::Brightness::dark ? kDarkBubble : kLightBubble);
}

QColor incomingBubbleColor(const QWidget* context)
{
    return incomingBubbleColor(mosswick::AppTheme::of(context).colorScheme.brightness);
}

QColor bubbleTextColor(const QColor& bubble)
{
    // Relative luminance of sRGB (WCAG).
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so a grey has the luminance of its single channel: the dark
    // bubble's 0x1F gives about 0.014 and white text, the white bubble gives 1 and dark text.
    const double luminance =
        0.2126 * linear(bubble.redF()) + 0.7152 * linear(bubble.greenF()) + 0.0722 * linear(bubble.blueF());
    if (luminance > 0.5) {
        return QColor(0, 0, 0, static_cast<int>(std::lround(0.87 * 255)));
    }
    return QColor(Qt::white);
}

ChatEmptyHint::ChatEmptyHint(QString text, std::optional<QString> message, QWidget* action, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _message(std::move(message))
{
    if (_message) {
        mosswick::WarningHintCard::Options card;
        card.title = _text;
        card.text = *_message;
        card.child = action;
        _content = new mosswick::WarningHintCard(std::move(card), this);
    } else {
        _content = new HintPill(_text, this);
        // The constructor owns `action`, and the pill has no place for it, so it is deleted at
        // once. A caller must not use its pointer after passing it without a message.
        delete action;
    }
}

QSize ChatEmptyHint::sizeHint() const
{
    // The cap applies to the content alone and the space comes on top: content 600 wide asks for
    // 420 + 48 = 468.
    return _content->sizeHint().boundedTo(QSize(kMaxWidth, QWIDGETSIZE_MAX)) + QSize(2 * kSpace, 2 * kSpace);
}

void ChatEmptyHint::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Centred in what is left after the space around: a card as wide as it may be, a
// pill as wide as its text needs, both at most kMaxWidth.
void ChatEmptyHint::place()
{
    const QRect room = rect().adjusted(kSpace, kSpace, -kSpace, -kSpace);
    // A widget narrower than the space around it leaves a negative room, which counts as 0. At 600
    // wide the room is 552, a card gets 420 and starts at 24 + 66 = 90.
    int width = std::min(kMaxWidth, std::max(0, room.width()));
    if (!_message) {
        width = std::min(width, _content->sizeHint().width());
    }
    // The width must be settled first, because the height of wrapped text depends on it. A height
    // beyond the room is then cut to fit.
    const int wanted = _content->hasHeightForWidth() ? _content->heightForWidth(width) : _content->sizeHint().height();
    const int height = std::min(std::max(0, room.height()), wanted);
    _content->setGeometry(room.x() + (room.width() - width) / 2, room.y() + (room.height() - height) / 2, width,
                          height);
}

} // namespace app
