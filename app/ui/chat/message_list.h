#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

namespace mosswick {
class TextView;
} // namespace mosswick

// The conversation's scrolling list: the newest entry at the bottom, older ones
// above it, widgets only for the entries in and near the view, and the small
// pills between the bubbles.
namespace app {

// A centred label in a rounded box: the accent blue with white text, or the
// neutral translucent box with the on-surface-variant text.
class ChatPill final : public QWidget
{
    Q_OBJECT

public:
    ChatPill(const QString& label, bool accent, QWidget* parent = nullptr);
    [[nodiscard]] QString label() const;
    [[nodiscard]] bool accent() const noexcept { return _accent; }
    // 0x9934343A in a dark theme, 0x99DDE2E8 otherwise.
    [[nodiscard]] static QColor backgroundOf(const QWidget* context);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mosswick::TextView* _label;
    bool _accent;
};

// A pill centred in a row with 8 above and below; the date chip takes a tap, the
// unread divider none.
class ChatPillRow final : public QWidget
{
    Q_OBJECT

public:
    ChatPillRow(ChatPill* pill, std::function<void()> onTap, QWidget* parent = nullptr);
    [[nodiscard]] ChatPill* pill() const { return _pill; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChatPill* _pill;
    std::function<void()> _onTap;
};

// The date chip: a neutral pill whose tap opens the dates sheet.
[[nodiscard]] ChatPillRow* chatDateChip(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
// The unread divider: an accent pill.
[[nodiscard]] ChatPillRow* chatUnreadDivider(const QString& label, QWidget* parent = nullptr);

inline constexpr int kMessageListPadding = 8;

// A list of entries, oldest first, drawn from the bottom up: offset 0 shows the
// newest end. It knows every entry's key and height (measured once per width,
// estimated until then), builds the widgets of the entries in and near the view
// and drops those far away.
class MessageList final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    struct Item
    {
        QString key;
        // Items with the same key and signature keep their widget across a rebuild.
        std::size_t signature = 0;
        // The height until the widget was measured.
        int estimate = 48;
    };
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;

    explicit MessageList(QWidget* parent = nullptr);
    ~MessageList() override;

    void setItems(QList<Item> items, Factory factory);
    // Makes the widget of one entry anew (its look changed, its place did not).
    void refresh(int index);
    [[nodiscard]] int count() const { return static_cast<int>(_items.size()); }

    // From the newest end: 0 shows the newest entry at the bottom. Setting it lets go of a jump's entry.
    [[nodiscard]] int offset() const { return _offset; }
    [[nodiscard]] int maxOffset() const;
    void setOffset(int offset);
    // Brings the entry into view over 200 ms with an ease-out cubic curve; alignment
    // 0.5 centres it, 1.0 puts its top at the top edge.
    void scrollToEntry(int index, double alignment, bool animate = true);
    [[nodiscard]] bool scrolling() const;
    // Laid out with a height and entries to scroll.
    [[nodiscard]] bool hasScrollPosition() const;

    // The entries' widgets that exist now, by entry index.
    [[nodiscard]] QList<std::pair<int, QWidget*>> builtWidgets() const;
    [[nodiscard]] QWidget* widgetAt(int index) const;
    // Where the entry stands in the viewport (its estimate while unbuilt).
    [[nodiscard]] QRect entryRect(int index) const;
    // How many widgets were made so far.
    [[nodiscard]] int widgetsMade() const { return _made; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Built
    {
        QPointer<QWidget> widget;
        std::size_t signature = 0;
    };

    [[nodiscard]] int heightOf(int index) const;
    [[nodiscard]] int contentHeight() const;
    [[nodiscard]] int topOf(int index) const;
    [[nodiscard]] int offsetFor(int index, double alignment) const;
    void recomputeTops();
    // Sets the offset without letting go of the entry the list is held at.
    void applyOffset(int offset);
    void measure(int index, QWidget* widget);
    void updateScrollBar();
    void layoutEntries();
    [[nodiscard]] int firstEntryBelow(int contentY) const;

    QList<Item> _items;
    Factory _factory;
    // Measured heights by width, then by key.
    QHash<int, QHash<QString, int>> _heights;
    QHash<QString, int>* _heightsNow = nullptr;
    std::vector<int> _tops;        // entry tops in content coordinates, plus the end
    QHash<QString, Built> _built;  // by key
    int _offset = 0;
    int _width = 0;
    int _made = 0;
    bool _laying = false;
    QVariantAnimation* _animation = nullptr;
    std::optional<std::pair<int, double>> _target;
    // The entry a jump brought into view stays there while the entries around it are
    // measured, until the user scrolls: its index and alignment.
    std::optional<std::pair<int, double>> _pin;
    QString _pinKey;
};

} // namespace app
