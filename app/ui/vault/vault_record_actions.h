#pragma once

#include "app/models/vault_record.h"

#include "mosswick/src/icons.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace base {
class Clock;
} // namespace base

// What can be done with one vault record wherever it shows (the lists' context
// menu, the card's "more" menu): which actions apply, their rows, and doing them.
namespace app {

class AppLocalizations;

enum class VaultRecordAction
{
    copyMain,
    open,
    edit,
    share,
    toggleDefault,
    cut,
    copy,
    select,
    remove, // "delete"
};

using VaultRecordActionGroups = QList<QList<VaultRecordAction>>;
// The lists' context menu: [copyMain, open, edit], [share], [cut, copy, select], [delete].
[[nodiscard]] const VaultRecordActionGroups& vaultListMenuGroups();
// The card's "more" menu: [toggleDefault], [cut, copy], [delete].
[[nodiscard]] const VaultRecordActionGroups& vaultCardMoreGroups();

// What the screen offering the actions lends them; each may be empty.
struct VaultRecordActionHost
{
    std::function<void()> onOpen;
    std::function<void()> onSelect;
    // After cut or copy filled the buffer.
    std::function<void()> onBuffered;
    // Before a share opens a conversation.
    std::function<void()> beforeChat;
};

// The one value of a record worth copying with one tap.
struct VaultMainValue
{
    mosswick::Icon icon;
    QString fieldLabel;
    QString actionLabel;
    // The value at the moment it is asked (a one-time code of that second).
    std::function<QString()> value;
};
[[nodiscard]] std::optional<VaultMainValue> vaultRecordMainValue(const AppLocalizations& texts,
                                                                 const VaultRecord& record, const base::Clock& clock);

[[nodiscard]] bool vaultRecordActionAvailable(const AppLocalizations& texts, const base::Clock& clock,
                                              const VaultRecord& record, VaultRecordAction action,
                                              const VaultRecordActionHost& host);
// The groups with only the actions that apply; groups left empty are dropped.
[[nodiscard]] VaultRecordActionGroups availableVaultRecordActions(const AppLocalizations& texts,
                                                                  const base::Clock& clock, const VaultRecord& record,
                                                                  const VaultRecordActionGroups& groups,
                                                                  const VaultRecordActionHost& host);

// How an action's menu row looks.
struct VaultRecordActionRow
{
    mosswick::Icon icon;
    QString label;
    bool danger = false;
    std::optional<QColor> color = {};
};
[[nodiscard]] VaultRecordActionRow vaultRecordActionRow(const AppLocalizations& texts, const base::Clock& clock,
                                                        const VaultRecord& record, VaultRecordAction action);

// What performing an action does on the screen and in the stores.
struct VaultRecordActionServices
{
    const base::Clock& clock;
    // Copies a main value (always as a secret: cleared from the clipboard after a minute).
    std::function<void(const QString& label, const QString& value)> copyValue = {};
    std::function<void(const VaultRecord& record)> markTotpUsed = {};
    std::function<QFuture<void>(const VaultRecord& record)> editRecord = {};
    std::function<QFuture<void>(const VaultRecord& record)> renameRecord = {};
    std::function<void(const VaultRecord& record, std::function<void()> beforeChat)> share = {};
    std::function<QFuture<void>(const QString& recordId, bool flag)> setDefault = {};
    std::function<void(const QString& recordId, bool cut)> buffer = {};
    // Asks first, then deletes the record with its blob.
    std::function<QFuture<void>(const VaultRecord& record)> deleteRecord = {};
};

QFuture<void> performVaultRecordAction(const VaultRecordActionServices& services, const AppLocalizations& texts,
                                       const VaultRecord& record, VaultRecordAction action,
                                       const VaultRecordActionHost& host = {});

// Shows the menu of the actions that apply (nothing when none does) and performs the chosen one.
void showVaultRecordActionsMenu(QWidget* context, const VaultRecordActionServices& services, const VaultRecord& record,
                                const VaultRecordActionGroups& groups, const VaultRecordActionHost& host = {});

} // namespace app
