/*
 * Decides which actions a vault record offers, how each looks in a menu and what happens when one
 * is chosen. A menu starts from a fixed set of groups, drops the actions that do not apply, turns
 * the rest into rows and, once the sheet closes with a choice, performs it. The value to copy
 * comes from vaultRecordMainValue in all three stages, so the offer, the label and the copied text
 * agree on what a record's main value is. The work itself is done by callbacks in the services and
 * the host, and those tested here may be left unset.
 */
#include "app/ui/vault/vault_record_actions.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_fields.h"
#include "app/ui/vault/vault_totp.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"

#include <QPointer>
#include <QVariant>

namespace app {

namespace {

// The blue of the default star.
constexpr QRgb kDefaultBlue = 0xFF326AFB;

// Only these kinds can be marked as the default for sites; for others the star action is left out
// of the menu.
bool isDefaultable(const QString& kind)
{
    return kind == kVaultKindLogin || kind == kVaultKindCard || kind == kVaultKindPersonal;
}

// Returns none for an empty value, which is what hides the copy action. The value is copied into
// the returned function, so it can be called after the record is gone and gives the text as it was
// at this moment.
std::optional<VaultMainValue> fieldValue(const VaultRecord& record, const char* key, const mosswick::Icon& icon,
                                         QString fieldLabel, QString actionLabel)
{
    const QString value = record.fields().value(QString::fromLatin1(key));
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return VaultMainValue{icon, std::move(fieldLabel), std::move(actionLabel), [value]() { return value; }};
}

} // namespace

// Each inner list is one block of the menu, and the order here is the order on screen. This is the
// full set; it is narrowed for a given record and host by availableVaultRecordActions.
const VaultRecordActionGroups& vaultListMenuGroups()
{
    using A = VaultRecordAction;
    static const VaultRecordActionGroups groups{{A::copyMain, A::open, A::edit}, {A::share}, {A::cut, A::copy, A::select},
                                                {A::remove}};
    return groups;
}

const VaultRecordActionGroups& vaultCardMoreGroups()
{
    using A = VaultRecordAction;
    static const VaultRecordActionGroups groups{{A::toggleDefault}, {A::cut, A::copy}, {A::remove}};
    return groups;
}

// The caller gets a function instead of a finished string because a one-time code changes with
// time: it is computed when the function is called. For logins, cards and notes the function
// returns a fixed text. Kinds not handled here have no main value.
std::optional<VaultMainValue> vaultRecordMainValue(const AppLocalizations& texts, const VaultRecord& record,
                                                   const base::Clock& clock)
{
    const QString& kind = record.kind();
    if (kind == kVaultKindLogin) {
        return fieldValue(record, "password", icons::password(), texts.vaultFieldPassword(), texts.vaultCopyPassword());
    }
    if (kind == kVaultKindCard) {
        return fieldValue(record, "pan", icons::creditCard(), texts.vaultFieldPan(), texts.vaultCopyCardNumber());
    }
    if (kind == kVaultKindNote) {
        return fieldValue(record, "text", icons::notes(), texts.vaultFieldText(), texts.copyTextAction());
    }
    if (kind == kVaultKindTotp) {
        const std::optional<mosswick::TotpParams> params = vaultTotpParamsOf(record);
        if (!params) {
            return std::nullopt;
        }
        // Parameters can be read from the record and still be out of range. The exception is
        // caught here and treated as no main value, so such a record is not offered a copy action.
        try {
            params->validate();
        } catch (const mosswick::TotpFormatError&) {
            return std::nullopt;
        }
        // The parameters are copied into the function but the clock is held by address, so the
        // clock must outlive the returned value.
        const base::Clock* at = &clock;
        return VaultMainValue{icons::dialpad(), texts.vaultTotpCodeLabel(), texts.vaultCopyCode(),
                              [params = *params, at]() { return params.codeAt(at->now()); }};
    }
    return std::nullopt;
}

// Opening and selecting depend on what the host supports, copying the main value and the star
// depend on the record, and the rest are always offered.
bool vaultRecordActionAvailable(const AppLocalizations& texts, const base::Clock& clock, const VaultRecord& record,
                                VaultRecordAction action, const VaultRecordActionHost& host)
{
    switch (action) {
    case VaultRecordAction::copyMain:
        return vaultRecordMainValue(texts, record, clock).has_value();
    case VaultRecordAction::open:
        return static_cast<bool>(host.onOpen);
    case VaultRecordAction::select:
        return static_cast<bool>(host.onSelect);
    case VaultRecordAction::toggleDefault:
        return isDefaultable(record.kind());
    case VaultRecordAction::edit:
    case VaultRecordAction::share:
    case VaultRecordAction::cut:
    case VaultRecordAction::copy:
    case VaultRecordAction::remove:
        return true;
    }
    return false;
}

// A group left without actions is dropped whole, so the menu has no divider with nothing beside
// it. For a note, the groups of vaultCardMoreGroups shrink from three to two: the star block goes,
// and cut with copy, then remove, stay.
VaultRecordActionGroups availableVaultRecordActions(const AppLocalizations& texts, const base::Clock& clock,
                                                    const VaultRecord& record, const VaultRecordActionGroups& groups,
                                                    const VaultRecordActionHost& host)
{
    VaultRecordActionGroups kept;
    for (const QList<VaultRecordAction>& group : groups) {
        QList<VaultRecordAction> actions;
        for (const VaultRecordAction action : group) {
            if (vaultRecordActionAvailable(texts, clock, record, action, host)) {
                actions.append(action);
            }
        }
        if (!actions.isEmpty()) {
            kept.append(actions);
        }
    }
    return kept;
}

VaultRecordActionRow vaultRecordActionRow(const AppLocalizations& texts, const base::Clock& clock,
                                          const VaultRecord& record, VaultRecordAction action)
{
    switch (action) {
    case VaultRecordAction::copyMain: {
        const std::optional<VaultMainValue> main = vaultRecordMainValue(texts, record, clock);
        // Availability is not checked here, so a record without a main value still gets a usable
        // row with the general copy icon and label.
        return main ? VaultRecordActionRow{main->icon, main->actionLabel}
                    : VaultRecordActionRow{mosswick::icons::contentCopy(), texts.copy()};
    }
    case VaultRecordAction::open:
        return {icons::openInNew(), texts.mediaOpenAction()};
    case VaultRecordAction::edit:
        // The label follows the same test that performVaultRecordAction uses to choose between
        // renaming and editing; the two must stay in step or the row would announce the wrong
        // action.
        return {icons::edit(), vaultRecordRenameStyleEdit(record) ? texts.rename() : texts.edit()};
    case VaultRecordAction::share:
        return {mosswick::icons::share(), texts.share()};
    case VaultRecordAction::toggleDefault:
        // The favourite flag holds the default state, and the row offers the opposite: a filled
        // blue star with the "off" label when it is set, an outlined one when it is not.
        if (record.favorite()) {
            return {icons::star(), texts.vaultDefaultForSitesOff(), false, QColor::fromRgba(kDefaultBlue)};
        }
        return {icons::starBorder(), texts.vaultDefaultForSites()};
    case VaultRecordAction::cut:
        return {icons::contentCut(), texts.vaultCut()};
    case VaultRecordAction::copy:
        return {mosswick::icons::contentCopy(), texts.copy()};
    case VaultRecordAction::select:
        return {icons::checkCircle(), texts.selectAction()};
    case VaultRecordAction::remove:
        return {mosswick::icons::deleteOutline(), texts.deleteAction(), true};
    }
    return {};
}

// The returned future follows the work for edit, rename, default and delete. The other actions
// return a finished future at once, even if what they started is still going on. An unset service
// callback is skipped without an error.
QFuture<void> performVaultRecordAction(const VaultRecordActionServices& services, const AppLocalizations& texts,
                                       const VaultRecord& record, VaultRecordAction action,
                                       const VaultRecordActionHost& host)
{
    const auto call = [](const std::function<void()>& f) {
        if (f) {
            f();
        }
    };
    switch (action) {
    case VaultRecordAction::copyMain: {
        const std::optional<VaultMainValue> main = vaultRecordMainValue(texts, record, services.clock);
        if (!main) {
            break;
        }
        // The code is computed before its use is marked, so the text that is copied does not
        // depend on what marking does.
        const QString value = main->value();
        if (record.kind() == kVaultKindTotp && services.markTotpUsed) {
            services.markTotpUsed(record);
        }
        if (services.copyValue) {
            services.copyValue(main->fieldLabel, value);
        }
        break;
    }
    case VaultRecordAction::open:
        call(host.onOpen);
        break;
    case VaultRecordAction::edit:
        if (vaultRecordRenameStyleEdit(record)) {
            return services.renameRecord ? services.renameRecord(record) : base::readyFuture();
        }
        return services.editRecord ? services.editRecord(record) : base::readyFuture();
    case VaultRecordAction::share:
        if (services.share) {
            services.share(record, host.beforeChat);
        }
        break;
    case VaultRecordAction::toggleDefault:
        // Sends the reverse of the flag in the record passed in, so that record should reflect the
        // current state.
        return services.setDefault ? services.setDefault(record.id(), !record.favorite()) : base::readyFuture();
    case VaultRecordAction::cut:
    case VaultRecordAction::copy:
        if (services.buffer) {
            // Cut and copy fill the same buffer and differ only in this flag; the host is told
            // afterwards, so it can read the new buffer contents.
            services.buffer(record.id(), action == VaultRecordAction::cut);
        }
        call(host.onBuffered);
        break;
    case VaultRecordAction::select:
        call(host.onSelect);
        break;
    case VaultRecordAction::remove:
        return services.deleteRecord ? services.deleteRecord(record) : base::readyFuture();
    }
    return base::readyFuture();
}

void showVaultRecordActionsMenu(QWidget* context, const VaultRecordActionServices& services, const VaultRecord& record,
                                const VaultRecordActionGroups& groups, const VaultRecordActionHost& host)
{
    const auto texts = l10n(context);
    const VaultRecordActionGroups kept = availableVaultRecordActions(*texts, services.clock, record, groups, host);
    if (kept.isEmpty()) {
        return;
    }
    std::vector<QWidget*> items;
    for (const QList<VaultRecordAction>& group : kept) {
        // Adds a divider before every group except the first, so none stands at the top or the
        // bottom of the menu.
        if (!items.empty()) {
            items.push_back(new mosswick::AppBottomSheetMenuDivider);
        }
        for (const VaultRecordAction action : group) {
            const VaultRecordActionRow row = vaultRecordActionRow(*texts, services.clock, record, action);
            mosswick::AppBottomSheetMenuItem::Options o;
            o.icon = row.icon;
            o.label = row.label;
            o.danger = row.danger;
            o.color = row.color;
            // The action travels through the sheet as an int and is cast back in the continuation,
            // so the type here must match the one the sheet is opened with.
            o.result = QVariant(static_cast<int>(action));
            auto* item = new mosswick::AppBottomSheetMenuItem(o);
            item->setObjectName(row.label);
            items.push_back(item);
        }
    }
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(QStringLiteral("vaultRecordMenu"));
    // The widget may be destroyed while the sheet is open. The guard then turns null and the
    // choice is dropped. Services, record and host are captured as copies because the continuation
    // runs after this function has returned.
    QPointer<QWidget> guard(context);
    (void)mosswick::showAppBottomSheet<int>(context, [menu](QWidget*) { return menu; })
        .then(base::continuationContext(), [guard, services, record, host](const std::optional<int>& chosen) {
            if (!chosen || !guard) {
                return;
            }
            const auto texts = l10n(guard);
            (void)performVaultRecordAction(services, *texts, record, static_cast<VaultRecordAction>(*chosen), host);
        });
}

} // namespace app
