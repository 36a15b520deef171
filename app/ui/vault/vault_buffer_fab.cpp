/*
 * Shows a floating card with two tap zones, a main one and one for clearing, and works out what
 * such a card should say. vaultFabArea() picks the buttons that suit a section, while the two pill
 * functions condense the waiting items into an icon, a colour and a short text for the card's
 * options. The card paints its shadow and surface, and the zones, as its children, paint their
 * hover and press layers on top, clipped to the same rounded shape.
 */
#include "app/ui/vault/vault_buffer_fab.h"

#include "app/generated/app_localizations.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/ui/app_icons.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/vault/vault_presenters.h"

#include "mosswick/src/pills.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace app {

namespace {

// Space kept around the card inside the widget, where the shadow is drawn. The layout margins and
// surfaceRect() both use it and must agree, or the zones would no longer line up with the card.
constexpr double kRoom = 10;
constexpr int kHeight = 56;
constexpr double kRadius = 16;
constexpr int kIconSize = 24;
constexpr int kPillIconSize = 18;
constexpr int kCloseIconSize = 20;
constexpr double kHoverAlpha = 0.10;
constexpr double kSplashAlpha = 0.18;

QColor onSurfaceVariant(const QWidget* context)
{
    return QColor::fromRgba(mosswick::AppTheme::of(context).colorScheme.onSurfaceVariant);
}

// A zone of the button: its hover and press layer over the card, its tap.
class Zone final : public mosswick::TapTarget
{
public:
    Zone(std::function<void()> onTap, QWidget* parent) : TapTarget(parent), _onTap(std::move(onTap))
    {
        // A zone without a callback is disabled, so it takes no clicks and paintEvent() draws no
        // layer for it.
        setEnabled(static_cast<bool>(_onTap));
        connect(this, &QAbstractButton::clicked, this, [this]() {
            if (_onTap) {
                _onTap();
            }
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isEnabled() || (!isDown() && !_hovered)) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inside the card's rounded shape.
        const auto* fab = static_cast<const VaultBufferFab*>(parentWidget());
        // surfaceRect() is in the parent's coordinates, and shifting it by -pos() brings it into
        // the zone's: for the first zone at x 10, the card's left edge lands at 0. The cast above
        // relies on the parent being a VaultBufferFab, so a zone must not be placed in any other
        // widget.
        p.setClipPath(
            mosswick::roundedPath(fab->surfaceRect().translated(-QPointF(pos())), mosswick::CornerRadii::all(kRadius)));
        QColor layer = QColor::fromRgba(mosswick::AppTheme::of(this).colorScheme.onSurface);
        // A press wins over hovering, giving 0.18 rather than 0.10.
        layer.setAlphaF(static_cast<float>(isDown() ? kSplashAlpha : kHoverAlpha));
        p.fillRect(rect(), layer);
    }

private:
    std::function<void()> _onTap;
};

// Three items whose first is "a.txt" give "a.txt +2"; a single item gives its label alone.
QString firstLabelAndMore(const QList<VaultIncomingItem>& items)
{
    if (items.isEmpty()) {
        return {};
    }
    QString text = items.first().label;
    if (items.size() > 1) {
        text += QStringLiteral(" +") + QString::number(items.size() - 1);
    }
    return text;
}

} // namespace

VaultFabArea vaultFabArea(VaultSection section, bool incomingWaiting, bool incomingSavedByShell, bool bufferHolds,
                          bool emptyState)
{
    VaultFabArea area;
    area.add = !emptyState;
    // In these two sections only the add button can be set; waiting items and the buffer keep
    // their default values, whatever the arguments say.
    if (section == VaultSection::totp || section == VaultSection::passkey) {
        return area;
    }
    area.incoming = incomingWaiting && !incomingSavedByShell;
    area.buffer = bufferHolds;
    return area;
}

std::optional<VaultFabPill> vaultBufferPill(const AppLocalizations& texts, const VaultClipboardItem& buffer,
                                            const QList<VaultFolder>& folders, const QList<VaultRecord>& records)
{
    // The pointers refer into the caller's lists and are used only during this call. Ids that
    // match nothing are dropped, so the counts below cover just the items that still exist.
    QList<const VaultFolder*> foundFolders;
    for (const QString& id : buffer.folderIds) {
        for (const VaultFolder& folder : folders) {
            if (folder.id() == id) {
                foundFolders << &folder;
            }
        }
    }
    QList<const VaultRecord*> foundRecords;
    for (const QString& id : buffer.recordIds) {
        for (const VaultRecord& record : records) {
            if (record.id() == id) {
                foundRecords << &record;
            }
        }
    }
    const qsizetype total = foundFolders.size() + foundRecords.size();
    // Everything in the buffer may have gone since it was filled; there is then nothing to show.
    if (total == 0) {
        return std::nullopt;
    }
    // A single item is shown by its own icon and name, and the folder and record cases differ only
    // in where these come from.
    if (total == 1 && !foundFolders.isEmpty()) {
        return VaultFabPill{vaultFolderIcon(true), QColor::fromRgba(mosswick::kFolderIconColor),
                            foundFolders.first()->name()};
    }
    if (total == 1) {
        const VaultRecord& record = *foundRecords.first();
        return VaultFabPill{vaultRecordIcon(record), vaultKindColor(record.kind()), record.title()};
    }
    // Two folders and one record give both count texts joined by a comma; a group with no items is
    // left out rather than shown as zero.
    QStringList parts;
    if (!foundFolders.isEmpty()) {
        parts << texts.vaultFoldersCount(foundFolders.size());
    }
    if (!foundRecords.isEmpty()) {
        parts << texts.vaultRecordsCount(foundRecords.size());
    }
    // The colour is the list's secondary text colour, which the view knows.
    return VaultFabPill{icons::checklist(), QColor(), parts.join(QStringLiteral(", "))};
}

VaultFabPill vaultIncomingPill(const QList<VaultIncomingItem>& items)
{
    const QString text = firstLabelAndMore(items);
    // The first item alone picks the icon and colour, even in a mixed list. An empty list falls
    // through to the note look with an empty text.
    if (!items.isEmpty() && items.first().kind == VaultIncomingItem::Kind::file) {
        // Lower case is used for the icon lookup only; the text shown keeps the label's own case.
        return VaultFabPill{vaultFileIcon(items.first().label.toLower()), vaultKindColor(kVaultKindFile.toString()),
                            text};
    }
    const QString note = kVaultKindNote.toString();
    return VaultFabPill{vaultKindIcon(note), vaultKindColor(note), text};
}

VaultBufferFab::VaultBufferFab(Options options, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vaultBufferFab"));
    // Must be read before onTap is moved into the zone below, as the moved-from function can no
    // longer be relied on to tell.
    const bool enabled = static_cast<bool>(options.onTap);
    auto* row = new QHBoxLayout(this);
    const int room = static_cast<int>(kRoom);
    row->setContentsMargins(room, room, room, room);
    row->setSpacing(0);

    auto* tap = new Zone(std::move(options.onTap), this);
    tap->setObjectName(QStringLiteral("vaultBufferFabTap"));
    tap->setToolTip(options.label);
    tap->setAccessibleName(options.label);
    tap->setFixedHeight(kHeight);
    auto* left = new QHBoxLayout(tap);
    left->setContentsMargins(16, 0, 16, 0);
    left->setSpacing(0);
    const QColor iconColor = enabled ? onSurfaceVariant(this) : mosswick::AppTheme::of(this).disabledColor();
    left->addWidget(new mosswick::IconView(options.icon, kIconSize, iconColor, tap));
    if (options.pill) {
        left->addSpacing(10);
        // A pill summing up several buffer items comes with an invalid colour, which is replaced
        // here by the list's secondary colour.
        const QColor pillColor =
            options.pill->color.isValid() ? options.pill->color : mosswick::ListColors::secondary(this);
        auto* leading = new mosswick::IconView(options.pill->icon, kPillIconSize, pillColor);
        auto* pill = new mosswick::SelectedPill(leading, options.pill->text, {}, {}, tap);
        pill->setObjectName(QStringLiteral("vaultBufferFabPill"));
        // Without this the pill would take the mouse events meant for the zone beneath it.
        pill->setAttribute(Qt::WA_TransparentForMouseEvents);
        pill->setMaximumWidth(kVaultFabPillMaxWidth);
        left->addWidget(pill);
    }
    row->addWidget(tap);
    _tap = tap;

    auto* separator = new QWidget(this);
    separator->setObjectName(QStringLiteral("vaultBufferFabSeparator"));
    separator->setFixedSize(1, 32);
    // The line is simply the widget's background, filled with the Window colour set in its palette
    // below.
    separator->setAutoFillBackground(true);
    QColor line = onSurfaceVariant(this);
    line.setAlphaF(0.3F);
    QPalette palette = separator->palette();
    palette.setColor(QPalette::Window, line);
    separator->setPalette(palette);
    row->addWidget(separator, 0, Qt::AlignVCenter);

    auto* clear = new Zone(std::move(options.onClear), this);
    clear->setObjectName(QStringLiteral("vaultBufferFabClear"));
    clear->setToolTip(options.clearTooltip);
    clear->setAccessibleName(options.clearTooltip);
    // The close icon with 12 on either side makes 44 wide, as high as the main zone.
    clear->setFixedSize(12 + kCloseIconSize + 12, kHeight);
    auto* right = new QHBoxLayout(clear);
    right->setContentsMargins(12, 0, 12, 0);
    right->addWidget(new mosswick::IconView(mosswick::icons::close(), kCloseIconSize, onSurfaceVariant(this), clear));
    row->addWidget(clear);
    _clear = clear;
    // Has to come last, because the size hint comes from the layout and would miss anything added
    // later. The height works out as 56 plus 10 above and below, 76 in all.
    setFixedSize(sizeHint());
}

// The card without its surrounding room, in the widget's own coordinates; a height of 76 leaves 56
// for the card.
QRectF VaultBufferFab::surfaceRect() const
{
    return QRectF(rect()).adjusted(kRoom, kRoom, -kRoom, -kRoom);
}

void VaultBufferFab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = surfaceRect();
    const mosswick::CornerRadii radii = mosswick::CornerRadii::all(kRadius);
    // Painted before the surface so that the card covers the inner part of the shadow.
    mosswick::paintElevationShadow(p, r, radii, 6, QColor(0, 0, 0, 0x42));
    const mosswick::ColorScheme& scheme = mosswick::AppTheme::of(this).colorScheme;
    // Zero is treated as a colour the theme has not set; used as it is, it would be fully
    // transparent and leave the card without a surface.
    const QRgb fill = scheme.surfaceContainerHighest != 0 ? scheme.surfaceContainerHighest : scheme.surface;
    p.fillPath(mosswick::roundedPath(r, radii), QColor::fromRgba(fill));
}

} // namespace app
