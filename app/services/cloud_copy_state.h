#pragma once

#include "app/models/ordered_map.h"
#include "app/services/cloud_copy_mode.h"
#include "app/services/profile_scope.h"
#include "app/services/revision.h"
#include "app/services/scoped_prefs.h"

#include "base/clock.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace base {
class PreferenceStore;
}

namespace app {

// The storage service's own address, compiled in: an HTTPS base without a
// trailing "/".
inline constexpr QStringView kBuiltInStorageEndpoint = u"https://storage.quillvane.app";

// One object of the sealed cloud layout: the entity tag the server gave for the
// upload and the content fingerprint stored with it.
struct SealedIndexEntry
{
    QString etag;
    QString fingerprint;
    [[nodiscard]] bool operator==(const SealedIndexEntry&) const = default;
};

// The cloud copy's stored state of the active profile: its switch, its server
// address, the last sync's result, its layout mode and object indexes, and the
// offers that concern it. Every operation is one synchronous step on the UI
// thread over the process's preference store, as in AppFlags; `revision` grows
// where the settings of the copy must reload.
class CloudCopyState final
{
public:
    CloudCopyState(ProfileScope& scope, base::PreferenceStore& store, const base::Clock& clock,
                   QString builtInStorageEndpoint);

    [[nodiscard]] Revision& revision() noexcept { return _revision; }

    [[nodiscard]] bool enabled() const;
    // Whether the switch was ever set.
    [[nodiscard]] bool decided() const;
    void setEnabled(bool value);
    // The stored address trimmed, the built-in endpoint when absent or blank, one trailing "/" removed.
    [[nodiscard]] QString url() const;
    // Another address than before starts the sync state afresh.
    void setUrl(const QString& url);
    // Local time; base::FormatError for a stored number outside the date range.
    [[nodiscard]] std::optional<QDateTime> lastSync() const;
    [[nodiscard]] std::optional<QString> lastError() const;
    void markSync(const std::optional<QString>& error = std::nullopt);
    void resetSyncState();
    // Never fails: text that is no JSON object of strings reads as empty.
    [[nodiscard]] OrderedMap<QString> knownEtags() const;
    void setKnownEtags(const OrderedMap<QString>& etags);
    [[nodiscard]] bool offerArmed() const;
    void setOfferArmed(bool value);
    [[nodiscard]] std::optional<CloudCopyMode> mode() const;
    void setMode(CloudCopyMode mode);
    // base::FormatError for stored text that is no object of two-string arrays.
    [[nodiscard]] OrderedMap<SealedIndexEntry> sealedIndex() const;
    void setSealedIndex(const OrderedMap<SealedIndexEntry>& index);
    [[nodiscard]] bool sealedVerified() const;
    void setSealedVerified();
    [[nodiscard]] std::optional<QString> sealedError() const;
    void setSealedError(const std::optional<QString>& error);
    [[nodiscard]] bool legacyRetiring() const;
    void setLegacyRetiring(bool value);
    void setLegacyOffered();
    [[nodiscard]] bool legacyPresent() const;
    void setLegacyPresent(bool value);
    [[nodiscard]] bool legacyOfferDue() const;
    // True once after the legacy copy's presence was raised.
    [[nodiscard]] bool takeLegacyNotice();

private:
    [[nodiscard]] ScopedPrefs prefs() const;

    ProfileScope& _scope;
    base::PreferenceStore& _store;
    const base::Clock& _clock;
    QString _builtInStorageEndpoint;
    Revision _revision;
};

} // namespace app
