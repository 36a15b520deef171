/*
 * Reads and writes the cloud copy's preferences of the active profile. No value is cached here:
 * each getter asks the store again, so it sees the profile that is current at the call. Setters
 * that the settings must react to also bump the revision, while those for tags, indexes, the
 * sealed error and the offers write silently. A change of address goes through resetSyncState(),
 * which makes the next run start without the old mode, sealed index and verification. The legacy
 * notice is raised by setLegacyPresent() and used up by takeLegacyNotice().
 */
#include "app/services/cloud_copy_state.h"

#include "app/models/stored_time.h"
#include "app/services/pref_keys.h"

#include "base/json.h"

namespace app {

namespace {

namespace keys = prefkeys;

// What a sync reset removes, in order.
constexpr QStringView kSyncStateKeys[] = {
    keys::cloudCopyLastSync.name,       keys::cloudCopyLastError.name,      keys::cloudCopyMode.name,
    keys::cloudCopySealedIndex.name,    keys::cloudCopySealedVerified.name, keys::cloudCopySealedError.name,
    keys::cloudCopyLegacyRetiring.name, keys::cloudCopyLegacyOffered.name,  keys::cloudCopyLegacyPresent.name,
    keys::cloudCopyLegacyNotice.name,
};

// Starts with a preference name so that the error tells which stored text is malformed; both shape
// checks in sealedIndex() throw it.
const QString kBadSealedIndex = QStringLiteral("cloud_copy_sealed_index: expected an object of two-string arrays");

// Turns a stored empty text into no value, so callers of lastError() and sealedError() need not
// test for emptiness as well.
std::optional<QString> nonEmpty(std::optional<QString> value)
{
    if (value && value->isEmpty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

CloudCopyState::CloudCopyState(ProfileScope& scope, base::PreferenceStore& store, const base::Clock& clock,
                               QString builtInStorageEndpoint)
    : _scope(scope), _store(store), _clock(clock), _builtInStorageEndpoint(std::move(builtInStorageEndpoint))
{}

// Asks the scope for its current profile at every call. Do not keep the result across a profile
// switch.
ScopedPrefs CloudCopyState::prefs() const
{
    return ScopedPrefs(_scope.current(), _store);
}

bool CloudCopyState::enabled() const
{
    return readPref(prefs(), keys::cloudCopyEnabled);
}

// Tests that the key is present, not what it holds: after setEnabled(false) the switch counts as
// decided although it is off.
bool CloudCopyState::decided() const
{
    return hasPref(prefs(), keys::cloudCopyEnabled);
}

void CloudCopyState::setEnabled(bool value)
{
    writePref(prefs(), keys::cloudCopyEnabled, value);
    _revision.bump();
}

QString CloudCopyState::url() const
{
    // Trimming comes before the empty test, so a blank address falls back to the built-in one. A
    // stored " host/ " reads as "host", but "host//" reads as "host/", since a single slash is
    // chopped.
    QString url = readPref(prefs(), keys::cloudCopyUrl).value_or(QString()).trimmed();
    if (url.isEmpty()) {
        url = _builtInStorageEndpoint;
    }
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

void CloudCopyState::setUrl(const QString& url)
{
    // Must be read before the write below: the comparison at the end is between the addresses as
    // url() gives them, not between the stored texts.
    const QString before = this->url();
    const QString trimmed = url.trimmed();
    // The built-in address is stored as an absent key, so url() keeps following whatever endpoint
    // this object was built with.
    if (trimmed.isEmpty() || trimmed == _builtInStorageEndpoint) {
        removePref(prefs(), keys::cloudCopyUrl);
    } else {
        writePref(prefs(), keys::cloudCopyUrl, std::optional<QString>(trimmed));
    }
    // Replacing "host" with "host/" leaves url() at "host", so the sync state survives and the
    // settings merely reload. In the other branch resetSyncState() does the bump itself, so either
    // way there is one.
    if (this->url() == before) {
        _revision.bump();
    } else {
        resetSyncState();
    }
}

std::optional<QDateTime> CloudCopyState::lastSync() const
{
    const std::optional<std::int64_t> ms = readPref(prefs(), keys::cloudCopyLastSync);
    if (!ms) {
        return std::nullopt;
    }
    const QByteArray member = keys::cloudCopyLastSync.name.toLatin1();
    return localTimeFromMs(*ms, member.constData());
}

std::optional<QString> CloudCopyState::lastError() const
{
    return nonEmpty(readPref(prefs(), keys::cloudCopyLastError));
}

// A failure keeps the time of the last good sync beside the new error; a success stores the
// present time and clears the error. An empty error text still takes the failure path, yet
// lastError() then reads it as none.
void CloudCopyState::markSync(const std::optional<QString>& error)
{
    if (error) {
        writePref(prefs(), keys::cloudCopyLastError, error);
    } else {
        writePref(prefs(), keys::cloudCopyLastSync, std::optional<std::int64_t>(_clock.nowMs()));
        removePref(prefs(), keys::cloudCopyLastError);
    }
    _revision.bump();
}

// Removes just the listed keys, so the switch and the address stay. The chosen mode goes too, and
// so does the mark that the legacy offer was made, which lets that offer come up again later.
void CloudCopyState::resetSyncState()
{
    const ScopedPrefs p = prefs();
    for (const QStringView k : kSyncStateKeys) {
        p.remove(k.toString());
    }
    _revision.bump();
}

OrderedMap<QString> CloudCopyState::knownEtags() const
{
    const QString stored = readPref(prefs(), keys::cloudCopyKnownEtags).value_or(QString());
    OrderedMap<QString> etags;
    if (stored.isEmpty()) {
        return etags;
    }
    const std::optional<base::Json> parsed = base::tryParseJsonBounded(stored.toUtf8());
    if (!parsed || !parsed->is_object()) {
        return etags;
    }
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it->is_string()) {
            // One value that is no string discards the pairs already read, so a damaged text never
            // yields a partial map: {"a":"1","b":2} gives an empty one.
            return {};
        }
        etags.insert(base::toQString(it.key()), base::toQString(it->get_ref<const std::string&>()));
    }
    return etags;
}

void CloudCopyState::setKnownEtags(const OrderedMap<QString>& etags)
{
    base::Json object = base::Json::object();
    for (const auto& [path, etag] : etags) {
        object[path.toStdString()] = base::toJson(etag);
    }
    writePref(prefs(), keys::cloudCopyKnownEtags, std::optional<QString>(base::dumpJsonString(object)));
}

bool CloudCopyState::offerArmed() const
{
    return readPref(prefs(), keys::cloudCopyOfferArmed);
}

void CloudCopyState::setOfferArmed(bool value)
{
    writePref(prefs(), keys::cloudCopyOfferArmed, value);
}

std::optional<CloudCopyMode> CloudCopyState::mode() const
{
    const std::optional<QString> name = readPref(prefs(), keys::cloudCopyMode);
    // A stored name that no mode has reads the same as no stored mode.
    return name ? cloudCopyModeFromName(*name) : std::nullopt;
}

void CloudCopyState::setMode(CloudCopyMode mode)
{
    writePref(prefs(), keys::cloudCopyMode, std::optional<QString>(cloudCopyModeName(mode)));
    _revision.bump();
}

OrderedMap<SealedIndexEntry> CloudCopyState::sealedIndex() const
{
    OrderedMap<SealedIndexEntry> index;
    const std::optional<QString> stored = readPref(prefs(), keys::cloudCopySealedIndex);
    // An absent value alone means an empty index. A stored empty text goes on to the parser,
    // unlike in knownEtags().
    if (!stored) {
        return index;
    }
    const QByteArray utf8 = stored->toUtf8();
    const base::Json parsed = base::parseJson(utf8, keys::cloudCopySealedIndex.name.toString());
    if (!parsed.is_object()) {
        throw base::FormatError(kBadSealedIndex);
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const base::Json& pair = *it;
        // The size is tested before the elements are touched. Longer arrays pass and their surplus
        // is ignored: ["e","f","x"] gives tag "e" and fingerprint "f", while ["e"] throws.
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) {
            throw base::FormatError(kBadSealedIndex);
        }
        index.insert(base::toQString(it.key()), {base::toQString(pair[0].get_ref<const std::string&>()),
                                                 base::toQString(pair[1].get_ref<const std::string&>())});
    }
    return index;
}

void CloudCopyState::setSealedIndex(const OrderedMap<SealedIndexEntry>& index)
{
    base::Json object = base::Json::object();
    for (const auto& [name, entry] : index) {
        // The position carries the meaning: sealedIndex() reads element 0 as the entity tag and
        // element 1 as the fingerprint, so the order must stay the same in both.
        object[name.toStdString()] = base::Json::array({base::toJson(entry.etag), base::toJson(entry.fingerprint)});
    }
    writePref(prefs(), keys::cloudCopySealedIndex, std::optional<QString>(base::dumpJsonString(object)));
}

bool CloudCopyState::sealedVerified() const
{
    return readPref(prefs(), keys::cloudCopySealedVerified);
}

void CloudCopyState::setSealedVerified()
{
    // Goes one way: there is no setter for false, and resetSyncState() is what takes the mark
    // back. A repeated call writes nothing and causes no reload.
    if (sealedVerified()) {
        return;
    }
    writePref(prefs(), keys::cloudCopySealedVerified, true);
    _revision.bump();
}

std::optional<QString> CloudCopyState::sealedError() const
{
    return nonEmpty(readPref(prefs(), keys::cloudCopySealedError));
}

void CloudCopyState::setSealedError(const std::optional<QString>& error)
{
    writePref(prefs(), keys::cloudCopySealedError, error);
}

bool CloudCopyState::legacyRetiring() const
{
    return readPref(prefs(), keys::cloudCopyLegacyRetiring);
}

void CloudCopyState::setLegacyRetiring(bool value)
{
    writePref(prefs(), keys::cloudCopyLegacyRetiring, value);
}

void CloudCopyState::setLegacyOffered()
{
    writePref(prefs(), keys::cloudCopyLegacyOffered, true);
}

bool CloudCopyState::legacyPresent() const
{
    return readPref(prefs(), keys::cloudCopyLegacyPresent);
}

void CloudCopyState::setLegacyPresent(bool value)
{
    // An unchanged value must stop here. Otherwise each call with true would raise again a notice
    // that takeLegacyNotice() has already used up.
    if (legacyPresent() == value) {
        return;
    }
    writePref(prefs(), keys::cloudCopyLegacyPresent, value);
    // The notice follows the value: a change to true raises it, and a change to false withdraws
    // one that was not yet taken.
    writePref(prefs(), keys::cloudCopyLegacyNotice, value);
    _revision.bump();
}

bool CloudCopyState::legacyOfferDue() const
{
    // Compares the stored name itself, so a profile without a stored mode gets no offer; dual must
    // have been set explicitly. Once setLegacyOffered() has run, this stays false until a sync
    // reset removes that mark.
    return enabled() && readPref(prefs(), keys::cloudCopyMode) == cloudCopyModeName(CloudCopyMode::dual) &&
           sealedVerified() && !legacyRetiring() && !readPref(prefs(), keys::cloudCopyLegacyOffered);
}

// Reading uses the notice up: the first call after a raise returns true and the next returns
// false. Call it only where the notice will really be shown.
bool CloudCopyState::takeLegacyNotice()
{
    if (!readPref(prefs(), keys::cloudCopyLegacyNotice)) {
        return false;
    }
    writePref(prefs(), keys::cloudCopyLegacyNotice, false);
    return true;
}

} // namespace app
