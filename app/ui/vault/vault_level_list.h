#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace app {

inline constexpr int kVaultListTopInset = 4;
inline constexpr int kVaultListEndSpacer = 24;

// What a level list shows: `count` items, each made only while it is in view.
struct VaultLevelItems
{
    int count = 0;
    // The row or tile of an item.
    std::function<QWidget*(int index)> make;
    // A stable name of an item: the focus and a jump follow it across rebuilds.
    std::function<QString(int index)> key;
    // Rows of one shape are equally high (a folder row, a record row, ...).
    std::function<int(int index)> shape;
};

// One level of the vault as rows (or tiles in a grid) over a scroll area, with
// widgets only for the items in view and half a view around it: ten thousand
// records make a screenful of rows. The arrow keys move the focus from item to
// item and bring the next one into view; Tab enters the list at the current item.
class VaultLevelList final : public QScrollArea
{
    Q_OBJECT

public:
    enum class Form
    {
        rows,
        tiles,
    };

    explicit VaultLevelList(QWidget* parent = nullptr);
    ~VaultLevelList() override;

    // Replaces what the list shows. On the same `level` the scroll position and the
    // focused item stay; on another one the list starts at the top.
    void setItems(VaultLevelItems items, Form form, const QString& level);

    // As high as its items (within the scroll area's bound), so that a sheet sized to
    // it grows when items come after it was shown.
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] int count() const noexcept { return _items.count; }
    [[nodiscard]] Form form() const noexcept { return _form; }
    [[nodiscard]] int columns() const noexcept { return _columns; }
    // The items made now, in index order.
    [[nodiscard]] QList<QWidget*> madeItems() const;
    [[nodiscard]] QWidget* madeItem(int index) const { return _made.value(index); }
    [[nodiscard]] std::optional<int> indexOf(const QString& key) const;
    [[nodiscard]] QRect itemRect(int index) const;
    [[nodiscard]] std::optional<int> currentIndex() const;

    // Scrolls the item to the middle of the view (over 200 ms unless `animate` is
    // false); false when no item has that key.
    bool reveal(const QString& key, bool animate);
    // Focuses the item, making it and bringing it into view first.
    void focusItem(int index);
    // Focuses the current item, or the list when it shows nothing.
    void takeFocus();
    void scrollToTop();
    // A widget over the items that scrolls with them (the list takes it; null: none);
    // the items move down by its height, which may change.
    void setHeader(QWidget* header);
    [[nodiscard]] QWidget* header() const { return _header; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void realize();
    [[nodiscard]] QWidget* make(int index);
    void retire(QWidget* item);
    [[nodiscard]] int shapeHeight(int shape, int index);
    [[nodiscard]] int contentHeight() const;
    [[nodiscard]] int headerHeight(int width) const;
    // Where the items start: the top inset and the header.
    [[nodiscard]] int itemsTop() const { return kVaultListTopInset + _headerHeight; }
    [[nodiscard]] std::pair<int, int> rangeFor(int top, int bottom) const;
    void ensureVisible(int index);
    void setCurrent(int index);
    [[nodiscard]] int indexOfWidget(const QObject* item) const;
    [[nodiscard]] int step(int key) const;

    VaultLevelItems _items;
    Form _form = Form::rows;
    QString _level;
    QWidget* _content;
    QPointer<QWidget> _header;
    int _headerHeight = 0;
    QHash<int, QWidget*> _made;
    // Row tops (count + 1 entries) for rows; tiles are placed by arithmetic.
    std::vector<int> _tops;
    QHash<int, int> _shapeHeights;
    int _measuredWidth = -1;
    // The height of the items when the size hint was last asked for anew.
    int _hintedHeight = -1;
    int _columns = 1;
    int _current = 0;
    QString _currentKey;
    QVariantAnimation* _scrollAnimation;
};

} // namespace app
