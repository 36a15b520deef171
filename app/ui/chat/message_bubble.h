#pragma once

#include "app/models/chat_message.h"
#include "app/models/file_names.h"

#include "mosswick/src/icons.h"
#include "mosswick/src/markdown/markdown_spans.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class Timer;
} // namespace base

namespace mosswick {
class MarkdownView;
class SelectionCheckIndicator;
} // namespace mosswick

// One message of a conversation as a bubble: its text as message markdown or as
// large emoji, a sealed file as a file row, shared vault records as chips, the
// time with the edited mark and the delivery state, and for a message that waits
// to be handed over a bar of hand-off actions. The conversation decides every
// state; the bubble lays it out and routes gestures to the callbacks it was given.
namespace app {

// The hand-off status and actions of an outgoing message that waits.
struct BubbleHandoff
{
    QString status;
    QString copyLabel;
    std::function<void()> onCopy;
    QString extraLabel;
    // The middle action shows only when this is set.
    std::function<void()> onExtra;
    mosswick::Icon extraIcon;
    std::function<void()> onCompanion;
    QString companionTooltip;
};

struct BubbleRecordChip
{
    std::optional<mosswick::Icon> icon;
    QString label;
};

// Vault records carried in a message.
struct BubbleRecords
{
    QString title;
    QList<BubbleRecordChip> chips;
    // The label of the action row; none: no row.
    std::optional<QString> actionLabel;
    // Without it the row shows a check mark and takes no tap.
    std::function<void()> onSave;
};

enum class BubbleContent
{
    records,
    file,
    largeEmoji,
    text,
};

enum class BubbleStateIcon
{
    none,
    pending,
    handedOff,
    delivered,
};

enum class BubbleGesture
{
    tap,
    longPress,
    secondaryClick,
};

enum class BubbleGestureAction
{
    toggleSelected,
    open,
    menu,
    startSelection,
};

enum class BubbleFooter
{
    timeRow,
    statusRow,
};

inline constexpr double kBubbleWidthFactor = 0.75;
inline constexpr double kBubbleTableWidthFactor = 0.92;
inline constexpr double kBubbleMaxWidth = 480;
inline constexpr int kBubbleRadius = 14;
inline constexpr int kBubbleMarginH = 12;
inline constexpr int kBubbleMarginV = 2;
inline constexpr int kBubbleActionHeight = 38;
inline constexpr int kBubbleCompanionWidth = 44;
inline constexpr int kBubbleColorMs = 200;

// What a bubble shows and how it answers, decided without widgets.
class BubbleLayout final
{
public:
    struct Facts
    {
        bool hasHandoff = false;
        // The hand-off's middle action is set.
        bool handoffHasExtra = false;
        bool hasRecords = false;
        bool hasOpen = false;
        bool selectionMode = false;
        QString ownAddress{};
        QString peerAddress{};
    };

    BubbleLayout(const ChatMessage& message, const Facts& facts);

    [[nodiscard]] BubbleContent content() const { return _content; }
    // Every kind but large emoji sits on a card.
    [[nodiscard]] bool card() const { return _content != BubbleContent::largeEmoji; }
    [[nodiscard]] BubbleStateIcon stateIcon() const { return _stateIcon; }
    [[nodiscard]] BubbleFooter footer() const { return _footer; }
    // Copy, the middle action when set, the companion button; 0 without hand-off.
    [[nodiscard]] int handoffActions() const { return _handoffActions; }
    [[nodiscard]] BubbleGestureAction route(BubbleGesture gesture) const;
    // The card takes the whole allowed width (tables and lists, large emoji) instead of its content's.
    [[nodiscard]] bool fillsAllowedWidth() const { return _fills; }
    [[nodiscard]] double widthFactor() const { return _widthFactor; }
    [[nodiscard]] double allowedWidth(double available) const;
    [[nodiscard]] bool alignsRight() const { return _outgoing; }
    // "HH:mm" of the sent time in local time, else of the stored time.
    [[nodiscard]] const QString& timeText() const { return _time; }
    [[nodiscard]] bool edited() const { return _edited; }
    // The file row: its icon's kind, the name line (empty without a name), the size line (none without a size).
    [[nodiscard]] MediaKind fileKind() const { return _fileKind; }
    [[nodiscard]] const QString& fileNameLine() const { return _fileName; }
    [[nodiscard]] const std::optional<QString>& fileSizeLine() const { return _fileSize; }

private:
    BubbleContent _content;
    BubbleStateIcon _stateIcon = BubbleStateIcon::none;
    BubbleFooter _footer = BubbleFooter::timeRow;
    int _handoffActions = 0;
    bool _fills = false;
    double _widthFactor = kBubbleWidthFactor;
    bool _outgoing = false;
    bool _selectionMode = false;
    bool _hasOpen = false;
    QString _time;
    bool _edited = false;
    MediaKind _fileKind = MediaKind::other;
    QString _fileName;
    std::optional<QString> _fileSize;
};

// The run trees of message texts, made once per message and text and laid out by
// each bubble at its width. Links in them open through the context's window.
class BubbleTextCache final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxEntries = 1000;

    explicit BubbleTextCache(QWidget* context);

    [[nodiscard]] std::shared_ptr<const mosswick::TextRun> run(const QString& messageId, const QString& text,
                                                               const mosswick::SpanStyle& style, QColor color);
    // How many trees were made so far.
    [[nodiscard]] int builds() const { return _builds; }

private:
    struct Entry
    {
        QString text;
        mosswick::SpanStyle style;
        QColor color;
        std::shared_ptr<const mosswick::TextRun> run;
    };
    QPointer<QWidget> _context;
    QHash<QString, Entry> _entries;
    int _builds = 0;
};

class BubbleCard;

class MessageBubble final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        ChatMessage message;
        std::optional<BubbleHandoff> handoff{};
        std::optional<BubbleRecords> records{};
        // Draws the bubble inside a flash highlight; a new value restarts it.
        std::optional<int> highlightToken{};
        // The user's own address: a conversation with oneself shows no delivery state.
        QString ownAddress{};
        QString peerAddress{};
        std::function<void()> onMenu{};
        // Opens the file card or the records sheet.
        std::function<void()> onOpen{};
        bool selectionMode = false;
        bool selected = false;
        std::function<void()> onStartSelection{};
        std::function<void()> onToggleSelected{};
        // The plain text selected inside the bubble (empty when cleared).
        std::function<void(const QString&)> onTextSelected{};
        // Shared by the bubbles of a conversation; none: the bubble makes its own tree.
        BubbleTextCache* textCache = nullptr;
    };

    // The parent is the bubble's place in a window with the catalogue and the kit:
    // the bubble takes its texts, theme and text scale from there as it is built.
    MessageBubble(Options options, QWidget* parent);
    ~MessageBubble() override;

    [[nodiscard]] const BubbleLayout& bubbleLayout() const { return _layout; }
    [[nodiscard]] const ChatMessage& message() const { return _o.message; }
    // The card (or the large-emoji column) inside the bubble.
    [[nodiscard]] QWidget* content() const;
    // Where the card stands inside the bubble now.
    [[nodiscard]] QRect contentGeometry() const;
    // Runs the bubble's answer to a gesture on its content.
    void gesture(BubbleGesture gesture);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void build();
    void place();
    [[nodiscard]] QRect contentRect(int width) const;
    [[nodiscard]] int contentWidthFor(int available) const;

    Options _o;
    BubbleLayout _layout;
    BubbleCard* _card = nullptr;
    QWidget* _wrapped = nullptr; // the card inside its highlight and selection area
    mosswick::SelectionCheckIndicator* _check = nullptr;
    std::unique_ptr<base::Timer> _rowLongPress;
    bool _rowLongPressed = false;
    bool _rowPressed = false;
};

} // namespace app
