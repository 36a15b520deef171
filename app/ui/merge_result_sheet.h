#pragma once

#include "app/services/backup_merge.h"
#include "mosswick/src/update_sheets.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

// What a merge of a backup or of the cloud copy changed, as one sheet.
namespace app {

class AppLocalizations;
class SecureStore;

// The change rows of the result's items: a contact by its name (else its short
// address) with the counts of new and deleted messages, a vault record as the
// lists show it.
[[nodiscard]] std::vector<mosswick::SyncChangeRow> mergeResultRows(const BackupMergeResult& result,
                                                                   const AppLocalizations& texts,
                                                                   SecureStore& secureStore, const QWidget* context);

// The sheet: `changedTitle` when the merge changed something, else `unchangedTitle`,
// the rows when there are any, the detail, and one "Got it" button.
QFuture<void> showMergeResultSheet(QWidget* context, SecureStore& secureStore, const BackupMergeResult& result,
                                   const QString& changedTitle, const QString& unchangedTitle,
                                   const std::optional<QString>& detail = std::nullopt);

} // namespace app
