#pragma once

#include "base/errors.h"

#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace fenwold {

// Where an update comes from when a store delivers it. The order and the
// identifiers are stored; only microsoftStore occurs on the desktop.
enum class AppStoreKind
{
    play,
    appGallery,
    appStore,
    macAppStore,
    microsoftStore,
};

// The name shown to people ("Microsoft Store").
[[nodiscard]] QString appStoreKindLabel(AppStoreKind kind);
// The identifier the preferences keep ("microsoftStore").
[[nodiscard]] QString appStoreKindName(AppStoreKind kind);
[[nodiscard]] std::optional<AppStoreKind> appStoreKindFromName(QStringView name);

using NotesByLocale = QMap<QString, QStringList>;

// An available update, as the manifest or a store describes it.
struct UpdateInfo
{
    QString version;                   // as shown to people; may be empty
    std::optional<AppStoreKind> store; // absent for direct downloads
    std::int64_t build = 0;            // every comparison between versions uses it
    bool beta = false;
    QUrl page;
    QStringList notes;
    NotesByLocale notesByLocale; // only non-empty lists
    std::optional<QString> date;
    std::optional<QUrl> url;          // always with a scheme
    std::optional<std::int64_t> size; // at least 1
    std::optional<QString> sha256;    // 64 lower-case hex digits

    // `version`, or the build's decimal text when the version is empty.
    [[nodiscard]] QString displayVersion() const;
    // The notes of `languageCode`, else those of "en", else `notes`.
    [[nodiscard]] QStringList notesFor(const QString& languageCode) const;

    [[nodiscard]] bool operator==(const UpdateInfo&) const = default;
};

// A manifest that cannot be read at all: not UTF-8 JSON, not an object, or a
// "page" or "url" that is not text. The message never quotes the manifest.
QV_DECLARE_ERROR(ManifestFormatError, base::FormatError)

// The newest entry of the manifest (the stable one, or the beta one while
// `includeBeta` is on and its build is higher) when its build is above
// `currentBuild`; nothing when no entry is newer or none is usable. Throws
// ManifestFormatError when the manifest is malformed.
[[nodiscard]] std::optional<UpdateInfo> readUpdateManifest(QByteArrayView utf8, std::int64_t currentBuild,
                                                           const QUrl& fallbackPage, bool includeBeta);

// The same, with a malformed manifest read as offering nothing; never fails.
[[nodiscard]] std::optional<UpdateInfo> parseUpdateManifest(QByteArrayView utf8, std::int64_t currentBuild,
                                                            const QUrl& fallbackPage, bool includeBeta);

// The stored JSON object of localised notes; missing, empty or malformed text
// gives an empty map, and the manifest's filtering applies.
[[nodiscard]] NotesByLocale decodeNotesByLocale(const std::optional<QString>& text);
// The JSON object text that decodeNotesByLocale reads back.
[[nodiscard]] QString encodeNotesByLocale(const NotesByLocale& notes);

// A URI that parses with a scheme, or nothing.
[[nodiscard]] std::optional<QUrl> parseUriWithScheme(const QString& text);

} // namespace fenwold
