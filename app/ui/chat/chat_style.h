#pragma once

#include "app/models/contact.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace base {
class Clock;
}

namespace mosswick {
enum class Brightness;
}

namespace app {

class AppLocalizations;

// The conversation's title: the stored name of the first contact with this address
// whose name is not blank, else the short address.
[[nodiscard]] QString chatTitle(const QList<Contact>& contacts, const QString& address);

// Addresses longer than 16 characters as their first 7, "…" and their last 5.
[[nodiscard]] QString shortAddress(const QString& address);

// "HH:mm" in local time.
[[nodiscard]] QString formatBubbleTime(const QDateTime& time);

// How lists write a time: "HH:mm" today; the abbreviated weekday in the catalogue's
// locale from Monday of this week up to yesterday; otherwise (earlier, or in the
// future) "DD.MM.YY". `withTime` adds ", HH:mm" to a weekday or a date.
[[nodiscard]] QString formatChatListTime(const base::Clock& clock, const AppLocalizations& l10n,
                                         const QDateTime& time, bool withTime = false);
// The same with the clock of the widget's window and the catalogue of its scope.
[[nodiscard]] QString formatChatListTime(const QWidget* context, const QDateTime& time, bool withTime = false);

// The label of a day separator: "Today", "Yesterday" or "DD.MM.YYYY".
[[nodiscard]] QString chatDayLabel(const base::Clock& clock, const AppLocalizations& l10n, const QDateTime& time);
[[nodiscard]] QString chatDayLabel(const QWidget* context, const QDateTime& time);

// Bubble colours of the widget's theme, or of a brightness.
[[nodiscard]] QColor outgoingBubbleColor(const QWidget* context);
[[nodiscard]] QColor outgoingBubbleColor(mosswick::Brightness brightness);
[[nodiscard]] QColor incomingBubbleColor(const QWidget* context);
[[nodiscard]] QColor incomingBubbleColor(mosswick::Brightness brightness);
// Black at 87 % on light bubbles (relative luminance above 0.5), else white.
[[nodiscard]] QColor bubbleTextColor(const QColor& bubble);

// The hint in an empty conversation or list: the text in a neutral pill, or, with a
// message, a hint card with the text as its title, the message and the action.
// At most 420 wide with 24 of space around, centred.
class ChatEmptyHint final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 420;
    static constexpr int kSpace = 24;

    // Takes `action` as its own.
    explicit ChatEmptyHint(QString text, std::optional<QString> message = std::nullopt, QWidget* action = nullptr,
                           QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return _text; }
    [[nodiscard]] const std::optional<QString>& message() const { return _message; }
    [[nodiscard]] QWidget* content() const { return _content; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QString _text;
    std::optional<QString> _message;
    QWidget* _content = nullptr;
};

} // namespace app
