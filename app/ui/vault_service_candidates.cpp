/*
 * Builds an ordered list of logo lookup keys for a vault record, taking those from its kind's
 * fields before those from its title.
 */
#include "app/ui/vault_service_candidates.h"

#include "mosswick/src/service_icons.h"

namespace app {

QStringList vaultServiceCandidates(const VaultRecord& record)
{
    const auto field = [&record](const char16_t* key) { return record.fields().value(QString::fromUtf16(key)); };
    QStringList candidates;
    if (record.kind() == u"totp") {
        candidates << mosswick::ServiceIcons::issuerCandidates(field(u"issuer"));
    } else if (record.kind() == u"passkey") {
        candidates << field(u"rpName") << mosswick::ServiceIcons::hostCandidates(field(u"rpId"));
    } else if (record.kind() == u"login-password") {
        candidates << mosswick::ServiceIcons::hostCandidates(field(u"site"));
    }
    // Records of other kinds get only these candidates.
    candidates << mosswick::ServiceIcons::titleCandidates(record.title());
    // Filtering comes last and keeps the order, so a passkey with a blank rpName starts with its
    // first non-blank host candidate.
    candidates.removeIf([](const QString& c) { return c.trimmed().isEmpty(); });
    return candidates;
}

} // namespace app
