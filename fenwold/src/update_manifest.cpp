/*
 * Reduces a JSON update manifest to at most one UpdateInfo whose build is above the running one.
 * The root object is itself the stable entry, and an optional "beta" object beside it is read by
 * the same routine. Small typed readers turn a missing or mistyped field into nothing, so most
 * defects only drop a field or an entry, while a few throw ManifestFormatError, which
 * parseUpdateManifest turns into "no update". The same notes filter also serves the stored copy of
 * the localised notes, and one table maps store kinds to names and labels in both directions.
 */
#include "fenwold/src/update_manifest.h"

#include "base/json.h"

#include <array>
#include <limits>

namespace fenwold {

namespace {

using base::Json;

struct StoreKindText
{
    AppStoreKind kind;
    QStringView name;
    QStringView label;
};

// Searched by value, so its order need not follow the enum, but the last row is also what
// storeKindText falls back to.
constexpr std::array<StoreKindText, 5> kStoreKinds{{
    {AppStoreKind::play, u"play", u"Google Play"},
    {AppStoreKind::appGallery, u"appGallery", u"AppGallery"},
    {AppStoreKind::appStore, u"appStore", u"App Store"},
    {AppStoreKind::macAppStore, u"macAppStore", u"Mac App Store"},
    {AppStoreKind::microsoftStore, u"microsoftStore", u"Microsoft Store"},
}};

constexpr QStringView kFallbackNotesLocale = u"en";
constexpr qsizetype kSha256HexDigits = 64;

const StoreKindText& storeKindText(AppStoreKind kind)
{
    for (const StoreKindText& entry : kStoreKinds) {
        if (entry.kind == kind) {
            return entry;
        }
    }
    // Reached only by a value without a row, such as an integer cast to the enum; it then reads as
    // microsoftStore.
    return kStoreKinds.back();
}

[[noreturn]] void malformed(QStringView what)
{
    throw ManifestFormatError(QStringLiteral("update manifest: ") + what);
}

// The member, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* name)
{
    // The result points into `object`, so it is valid only while that JSON value lives unchanged.
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// A JSON integer that fits 64 bits; a number with a fraction or exponent is none.
std::optional<std::int64_t> integerOf(const Json* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    // Tested before the signed case so that a value above the signed maximum, such as
    // 9223372036854775808, gives nothing instead of being converted.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<QString> textOf(const Json* value)
{
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return base::toQString(value->get_ref<const std::string&>());
}

// The text items of an array, in order; anything else gives an empty list.
QStringList stringsOf(const Json* value)
{
    QStringList out;
    if (value == nullptr || !value->is_array()) {
        return out;
    }
    for (const Json& item : *value) {
        if (item.is_string()) {
            out.append(base::toQString(item.get_ref<const std::string&>()));
        }
    }
    return out;
}

NotesByLocale notesByLocaleOf(const Json* value)
{
    NotesByLocale out;
    if (value == nullptr || !value->is_object()) {
        return out;
    }
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_array()) {
            continue;
        }
        QStringList notes = stringsOf(&*it);
        // A list left empty after filtering is dropped, because notesFor takes a present key as
        // final. With {"de": [], "en": ["Fixed"]}, a German reader thus gets the English notes.
        if (!notes.isEmpty()) {
            out.insert(base::toQString(it.key()), std::move(notes));
        }
    }
    return out;
}

// White space as the manifest's writers trim it (QChar::isSpace lacks U+FEFF).
bool isTrimmedSpace(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

// Trims, lower-cases and then checks the digest, so 64 upper-case digits followed by a newline are
// accepted. Any other text gives nothing, which leaves the entry usable but without a digest.
std::optional<QString> sha256Of(const Json* value)
{
    const std::optional<QString> text = textOf(value);
    if (!text) {
        return std::nullopt;
    }
    qsizetype begin = 0;
    qsizetype end = text->size();
    while (begin < end && isTrimmedSpace(text->at(begin))) {
        ++begin;
    }
    while (end > begin && isTrimmedSpace(text->at(end - 1))) {
        --end;
    }
    const QString digest = text->mid(begin, end - begin).toLower();
    if (digest.size() != kSha256HexDigits) {
        return std::nullopt;
    }
    for (QChar c : digest) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        if (!hex) {
            return std::nullopt;
        }
    }
    return digest;
}

// Builds one entry, or gives nothing when it lacks a Windows object, an integer build or a text
// version. `page` comes from the caller; a "page" inside a beta entry is not read. `store` stays
// unset, which marks a direct download.
std::optional<UpdateInfo> entryFrom(const Json& entry, bool beta, const QUrl& page)
{
    // The current form keeps the build and version on the entry and the
    // installer under "artifacts"; the older one keeps all of them in "windows".
    const Json* artifact = nullptr;
    const Json* versionSource = nullptr;
    const Json* artifacts = member(entry, "artifacts");
    // Once "artifacts" is an object it decides alone: without a "windows" member in it the entry
    // is unusable, even if an older "windows" stands beside it.
    if (artifacts != nullptr && artifacts->is_object()) {
        artifact = member(*artifacts, "windows");
        versionSource = &entry;
    } else {
        artifact = member(entry, "windows");
        versionSource = artifact;
    }
    // In the older form versionSource is this same pointer and may be null, so this check has to
    // come before it is dereferenced below.
    if (artifact == nullptr || !artifact->is_object()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> build = integerOf(member(*versionSource, "build"));
    const std::optional<QString> version = textOf(member(*versionSource, "version"));
    // An empty version text passes; displayVersion then shows the build number.
    if (!build || !version) {
        return std::nullopt;
    }

    UpdateInfo info;
    info.version = *version;
    info.build = *build;
    info.beta = beta;
    info.page = page;

    // Three outcomes: a missing or null "url" leaves the field unset, text without a scheme does
    // too, and any other type rejects the whole manifest. An entry already dropped above never
    // gets this far, so its "url" cannot cause a failure.
    if (const Json* url = member(*artifact, "url")) {
        if (!url->is_string()) {
            malformed(u"\"url\" is not text");
        }
        info.url = parseUriWithScheme(base::toQString(url->get_ref<const std::string&>()));
    }
    const std::optional<std::int64_t> size = integerOf(member(*artifact, "size"));
    if (size && *size >= 1) {
        info.size = size;
    }
    info.sha256 = sha256Of(member(*artifact, "sha256"));

    // An empty "date" still hides "released".
    const Json* date = member(entry, "date");
    // A null "date" counts as missing and lets "released" through, whereas a number is chosen,
    // yields no text and leaves the date unset.
    const std::optional<QString> dateText = textOf(date != nullptr ? date : member(entry, "released"));
    if (dateText && !dateText->isEmpty()) {
        info.date = dateText;
    }
    info.notes = stringsOf(member(entry, "notes"));
    info.notesByLocale = notesByLocaleOf(member(entry, "notesByLocale"));
    return info;
}

} // namespace

QString appStoreKindLabel(AppStoreKind kind)
{
    return storeKindText(kind).label.toString();
}

QString appStoreKindName(AppStoreKind kind)
{
    return storeKindText(kind).name.toString();
}

std::optional<AppStoreKind> appStoreKindFromName(QStringView name)
{
    // The match is exact, including case: "Play" is unknown and gives nothing.
    for (const StoreKindText& entry : kStoreKinds) {
        if (entry.name == name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

QString UpdateInfo::displayVersion() const
{
    return version.isEmpty() ? QString::number(build) : version;
}

QStringList UpdateInfo::notesFor(const QString& languageCode) const
{
    // Keys are compared whole, so "de-AT" does not find "de" and goes on to the "en" list.
    if (const auto it = notesByLocale.constFind(languageCode); it != notesByLocale.cend()) {
        return *it;
    }
    if (const auto it = notesByLocale.constFind(kFallbackNotesLocale.toString()); it != notesByLocale.cend()) {
        return *it;
    }
    return notes;
}

std::optional<QUrl> parseUriWithScheme(const QString& text)
{
    const QUrl uri(text, QUrl::TolerantMode);
    // A relative reference such as "downloads/setup.exe" can be valid for QUrl, so the scheme
    // needs its own test.
    if (!uri.isValid() || uri.scheme().isEmpty()) {
        return std::nullopt;
    }
    return uri;
}

std::optional<UpdateInfo> readUpdateManifest(QByteArrayView utf8, std::int64_t currentBuild, const QUrl& fallbackPage,
                                             bool includeBeta)
{
    Json root;
    try {
        root = base::parseJson(utf8, QStringLiteral("update manifest"));
    } catch (const base::FormatError&) {
        // Replaces the parser's error with a fixed text, so nothing from the input reaches the
        // message and callers have a single error type to catch.
        malformed(u"not valid JSON");
    }
    if (!root.is_object()) {
        malformed(u"not a JSON object");
    }

    // Settled before any entry is read, since both entries copy it. Text without a scheme keeps
    // the fallback; a value that is not text throws.
    QUrl page = fallbackPage;
    if (const Json* pageValue = member(root, "page")) {
        if (!pageValue->is_string()) {
            malformed(u"\"page\" is not text");
        }
        if (auto uri = parseUriWithScheme(base::toQString(pageValue->get_ref<const std::string&>()))) {
            page = *uri;
        }
    }

    std::optional<UpdateInfo> chosen = entryFrom(root, false, page);
    // With this off the beta entry is not looked at, so a bad "url" in it cannot reject the
    // manifest.
    if (includeBeta) {
        const Json* betaEntry = member(root, "beta");
        if (betaEntry != nullptr && betaEntry->is_object()) {
            std::optional<UpdateInfo> beta = entryFrom(*betaEntry, true, page);
            // Equal builds keep the stable entry.
            if (beta && (chosen ? beta->build > chosen->build : beta->build > 0)) {
                chosen = std::move(beta);
            }
        }
    }
    // Compared only after the choice: the winner has the higher build, so if it is not newer, the
    // other entry is not either.
    if (chosen && chosen->build > currentBuild) {
        return chosen;
    }
    return std::nullopt;
}

std::optional<UpdateInfo> parseUpdateManifest(QByteArrayView utf8, std::int64_t currentBuild, const QUrl& fallbackPage,
                                              bool includeBeta)
{
    try {
        return readUpdateManifest(utf8, currentBuild, fallbackPage, includeBeta);
    } catch (const ManifestFormatError&) {
        return std::nullopt;
    }
}

NotesByLocale decodeNotesByLocale(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) {
        return {};
    }
    try {
        const Json value = base::parseJson(text->toUtf8(), QStringLiteral("stored release notes"));
        // Valid JSON that is not an object also ends up as an empty map here.
        return notesByLocaleOf(&value);
    } catch (const base::FormatError&) {
        return {};
    }
}

QString encodeNotesByLocale(const NotesByLocale& notes)
{
    // Starting from an explicit object makes an empty map encode as an object too. Lists are
    // written unfiltered, so an empty one would be lost on decoding.
    Json object = Json::object();
    for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
        object[it.key().toStdString()] = base::toJson(it.value());
    }
    return base::dumpJsonString(object);
}

} // namespace fenwold
