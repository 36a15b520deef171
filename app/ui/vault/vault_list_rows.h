#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace mosswick {
class PrimaryFab;
} // namespace mosswick

// The frame and rows shared by the vault's list-valued fields (checklist items,
// links) in the record editor and the record card.
namespace app {

inline constexpr QRgb kVaultRowDeleteColor = 0xFFDE3B3B;
inline constexpr QRgb kVaultListAccent = 0xFF326AFB;
inline constexpr int kVaultRowActionWidth = 48;
inline constexpr int kVaultRowActionIconSize = 20;
inline constexpr int kVaultRowActionInset = 10;
inline constexpr int kVaultEditorListButtonRoom = 80;
inline constexpr int kVaultEditorListButtonGap = 12;
inline constexpr double kVaultListCardHeightFraction = 0.4;

// The divider between rows of vault lists: the settings divider without a leading inset.
[[nodiscard]] QWidget* vaultListRowDivider();
// The large body text in the list's item text colour.
[[nodiscard]] mosswick::TextStyle vaultListItemTextStyle(const QWidget* context);
// The most a list block of the record card may take: 0.4 of the window's height.
[[nodiscard]] int vaultListCardMaxHeight(const QWidget* context);
// Gives a card's list block (`block`, scrolling in `scroll`) the height it asks for;
// a list that fits shows no scroll bar (it would narrow the rows it was measured for).
void fitVaultListBlockHeight(QWidget& block, QScrollArea& scroll, int height);

// Whether the editor list needs room at its end for the add button: its content
// (without that room) is taller than the height it may take less the room.
[[nodiscard]] bool vaultEditorListNeedsRoom(int contentHeightWithRoom, bool padded, int maxHeight);

// The part of the window that an on-screen keyboard covers. A desktop has none;
// tests set one.
using KeyboardInset = std::function<int(const QWidget* context)>;
[[nodiscard]] KeyboardInset noKeyboardInset();

// The list card of a list editor with its floating add button. The items builder
// makes the list for a bottom padding (0, or 80 once the list reaches under the
// button); an empty list shows only the button, which hides while a keyboard is shown.
class VaultEditorList final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::function<QWidget*(int bottomPadding)> items;
        bool empty = true;
        std::function<void()> onAdd;
        QString addLabel;
        QString addTag;
        KeyboardInset keyboardInset = noKeyboardInset();
    };

    explicit VaultEditorList(Options options, QWidget* parent = nullptr);

    // Rebuilds the list (after a change of the items).
    void setItems(std::function<QWidget*(int bottomPadding)> items, bool empty);
    [[nodiscard]] bool padded() const { return _padded; }
    [[nodiscard]] mosswick::PrimaryFab* addButton() const { return _add; }
    [[nodiscard]] QWidget* listCard() const { return _card; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void checkRoom();
    void place();

    Options _o;
    bool _padded = false;
    QPointer<QWidget> _card;
    QPointer<QScrollArea> _scroll;
    QPointer<QWidget> _content;
    mosswick::PrimaryFab* _add;
};

// The side action of a list row: a 48-wide tap area with a 20-pixel icon that
// takes the hover colour while the pointer is over it.
class VaultRowActionZone final : public mosswick::TapTarget
{
    Q_OBJECT

public:
    VaultRowActionZone(mosswick::Icon icon, const QString& tooltip, QColor hoverColor, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    [[nodiscard]] bool hovered() const { return _hovered; }
    [[nodiscard]] QColor iconColor() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mosswick::Icon _icon;
    QColor _hover;
};

// A row's main view taking the width, a 1-pixel line (10 short at both ends), and the action.
class VaultRowWithAction final : public QWidget
{
    Q_OBJECT

public:
    VaultRowWithAction(QWidget* main, QWidget* action, QWidget* parent = nullptr);
};

// A row of a list editor: a divider above it when asked, the content (a drag zone
// when reorderable) and a delete zone.
class VaultEditorRow final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        int index = 0;
        QWidget* content = nullptr;
        std::function<void()> onRemove;
        // The delete zone's tooltip ("Delete").
        QString removeLabel;
        bool divider = false;
        bool reorderable = false;
    };

    explicit VaultEditorRow(Options options, QWidget* parent = nullptr);
    [[nodiscard]] VaultRowActionZone* removeZone() const { return _remove; }
    [[nodiscard]] bool hasDivider() const { return _divider; }

private:
    VaultRowActionZone* _remove;
    bool _divider;
};

} // namespace app
