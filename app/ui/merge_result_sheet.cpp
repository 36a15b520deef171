/*
 * Turns the outcome of a merge into the rows of a result sheet and shows it. Each item of the
 * result becomes one row, in the result's order: a peer item gets a title and message counts, a
 * vault item gets the presenters' subtitle and icon. The leading widgets are not built here but by
 * callbacks stored in the rows, so these hold their own copies of what they need.
 */
#include "app/ui/merge_result_sheet.h"

#include "app/generated/localizations_scope.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/peer_avatar.h"
#include "app/ui/vault/vault_presenters.h"

#include <QPointer>
#include <QStringList>

namespace app {

namespace {

// The avatar fills the rows' 24-pixel leading slot, as the records' icons do.
constexpr double kAvatarRadius = 12;

mosswick::SyncChange rowChange(SyncChange change)
{
    switch (change) {
    case SyncChange::added:
        return mosswick::SyncChange::added;
    case SyncChange::updated:
        return mosswick::SyncChange::updated;
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumerators.
    case SyncChange::deleted:
        break;
    }
    return mosswick::SyncChange::deleted;
}

mosswick::SyncChangeRow peerRow(const PeerMergeItem& item, const AppLocalizations& texts, SecureStore& secureStore)
{
    mosswick::SyncChangeRow row;
    row.kind = rowChange(item.change);
    // A missing contact and a name of nothing but spaces both end up empty, so either one falls
    // back to the short address.
    const QString name = item.contact ? item.contact->name().trimmed() : QString();
    row.title = name.isEmpty() ? shortAddress(item.peer) : name;
    // Zero counts are left out: 3 new and 0 deleted give one part without a comma, and two zeros
    // leave the subtitle unset.
    QStringList parts;
    if (item.messages > 0) {
        parts << texts.importResultMessages(item.messages);
    }
    if (item.deleted > 0) {
        parts << texts.syncMessagesDeleted(item.deleted);
    }
    if (!parts.isEmpty()) {
        row.subtitle = parts.join(QStringLiteral(", "));
    }
    // The callback may run after the item is gone, hence the copies; the store is only watched,
    // and without it there is no avatar.
    const QString peer = item.peer;
    QPointer<SecureStore> store(&secureStore);
    row.leading = [store, peer, name]() -> QWidget* {
        return store ? chatAvatar(*store, peer, name, kAvatarRadius) : nullptr;
    };
    return row;
}

mosswick::SyncChangeRow vaultRow(const VaultMergeItem& item, const QWidget* context)
{
    mosswick::SyncChangeRow row;
    row.kind = rowChange(item.change);
    row.title = item.record.title();
    row.subtitle = vaultRecordSubtitle(context, item.record);
    const VaultRecord record = item.record;
    row.leading = [record]() { return vaultRecordLeading(record); };
    return row;
}

} // namespace

std::vector<mosswick::SyncChangeRow> mergeResultRows(const BackupMergeResult& result, const AppLocalizations& texts,
                                                     SecureStore& secureStore, const QWidget* context)
{
    std::vector<mosswick::SyncChangeRow> rows;
    for (const BackupMergeItem& item : result.items) {
        if (const auto* peer = std::get_if<PeerMergeItem>(&item)) {
            rows.push_back(peerRow(*peer, texts, secureStore));
        } else {
            // std::get throws if the item holds neither kind, so a new kind of item needs its own
            // branch here.
            rows.push_back(vaultRow(std::get<VaultMergeItem>(item), context));
        }
    }
    return rows;
}

QFuture<void> showMergeResultSheet(QWidget* context, SecureStore& secureStore, const BackupMergeResult& result,
                                   const QString& changedTitle, const QString& unchangedTitle,
                                   const std::optional<QString>& detail)
{
    const auto texts = l10n(context);
    // The title follows the result's changed flag, not the number of rows.
    return mosswick::showSyncResultSheet(context, texts->gotIt(), detail, icons::checkCircle(),
                                         result.changed ? changedTitle : unchangedTitle,
                                         mergeResultRows(result, *texts, secureStore, context),
                                         {texts->syncAdded(), texts->syncUpdated(), texts->syncDeleted()});
}

} // namespace app
