#pragma once

#include "app/models/vault_record.h"
#include "app/ui/vault/vault_nav.h"

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The floating buttons of the vault tab beside its add button: what was cut or
// copied inside the vault waits to be pasted into the open folder, what came in
// from outside waits to be saved here.
namespace app {

class AppLocalizations;
struct VaultClipboardItem;
struct VaultIncomingItem;

inline constexpr int kVaultFabGap = 12;
inline constexpr int kVaultFabPillMaxWidth = 160;

// Which buttons stand in the lower end corner, in this order.
struct VaultFabArea
{
    bool incoming = false;
    bool buffer = false;
    bool add = false;

    friend bool operator==(const VaultFabArea&, const VaultFabArea&) = default;
};

// No buffer or incoming button in the one-time-code and passkey sections; incoming
// items the shell saves by itself get none either. The add button stands unless
// the vault or the section shows its empty state.
[[nodiscard]] VaultFabArea vaultFabArea(VaultSection section, bool incomingWaiting, bool incomingSavedByShell,
                                        bool bufferHolds, bool emptyState);

// What a button's pill shows.
struct VaultFabPill
{
    mosswick::Icon icon;
    QColor color;
    QString text;
};

// The buffer resolved against the loaded folders and records: the counts for two
// or more, the folder or the record for one, none when nothing it names is left.
[[nodiscard]] std::optional<VaultFabPill> vaultBufferPill(const AppLocalizations& texts,
                                                          const VaultClipboardItem& buffer,
                                                          const QList<VaultFolder>& folders,
                                                          const QList<VaultRecord>& records);
// The first item's icon and label, with " +" and the number of the others.
[[nodiscard]] VaultFabPill vaultIncomingPill(const QList<VaultIncomingItem>& items);

// One floating button: the icon and the pill, which run the tap (none: disabled),
// then a separator and the close part, which clears what the button holds.
class VaultBufferFab final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        mosswick::Icon icon;
        QString label;
        std::optional<VaultFabPill> pill;
        std::function<void()> onTap;
        std::function<void()> onClear;
        QString clearTooltip;
    };

    explicit VaultBufferFab(Options options, QWidget* parent = nullptr);

    // The card inside the widget (the rest is room for its shadow).
    [[nodiscard]] QRectF surfaceRect() const;
    [[nodiscard]] QWidget* tapZone() const { return _tap; }
    [[nodiscard]] QWidget* clearZone() const { return _clear; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _tap;
    QWidget* _clear;
};

} // namespace app
