#pragma once

#include <QString>

#include <optional>

// How lists of files show a file: its size, its extension, its kind.
namespace app {

// A byte count as lists show it: "512 B" below 1024, else one decimal below 10
// ("1.5 KB") and a whole number from 10 on ("10 KB"), rounded half away from
// zero, in KB, MB, GB or TB (1024 TB and more stay in TB).
[[nodiscard]] QString formatFileSize(qint64 bytes);

// The lower-case text after the last "." of the name; empty without a dot, for a
// name that starts with its only dot (".profile") and for a trailing dot.
[[nodiscard]] QString fileExt(const std::optional<QString>& name);

// What the media viewers can show of a file.
enum class MediaKind
{
    image,
    audio,
    video,
    other,
};

// The media kind by the name's extension; "other" for any other name and for none.
[[nodiscard]] MediaKind mediaKindOfName(const std::optional<QString>& name);

// The role of the icon a file list shows for a file, by its extension.
enum class FileIconRole
{
    image,
    video,
    audio,
    pdf,
    archive,
    textDocument,
    table,
    slides,
    sourceCode,
    genericFile,
};

[[nodiscard]] FileIconRole fileIconRoleOfName(const std::optional<QString>& name);

} // namespace app
