#pragma once

#include "app/models/vault_record.h"

#include <QStringList>

namespace app {

// The lookup keys of a record's service logo, in order: from the kind's own fields
// (a code's issuer; a passkey's relying party name and host; a login's site), then
// from the title; blank candidates dropped, the others untrimmed, duplicates kept.
[[nodiscard]] QStringList vaultServiceCandidates(const VaultRecord& record);

} // namespace app
