/*
 * Derives display details from a file's size and name: a short size text, the extension, a media
 * kind and an icon role. Both classifications look up the same lower-cased extension in fixed
 * sets, so they judge by name alone and never open the file. They keep separate lists, and a new
 * extension may belong in both.
 */
#include "app/models/file_names.h"

#include <QSet>

#include <array>
#include <cmath>
#include <utility>

namespace app {

namespace {

using Extensions = QSet<QString>;

Extensions extensions(std::initializer_list<const char*> names)
{
    Extensions set;
    for (const char* n : names) {
        set.insert(QString::fromLatin1(n));
    }
    return set;
}

} // namespace

QString formatFileSize(qint64 bytes)
{
    // Negative sizes end here too and are printed as plain bytes.
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    static const std::array<QString, 4> units{QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                              QStringLiteral("TB")};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // This first division matches units[0], KB; each further one in the loop moves one unit up.
    // For 1572864 bytes the value goes to 1536, then 1.5, giving "1.5 MB".
    value /= 1024;
    // The second condition stops at TB, so larger sizes show as a growing number of TB instead of
    // running past the array.
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    // std::round rounds half away from zero; printf's "%.1f" would round 1.25 to "1.2".
    const QString number = value < 10 ? QString::number(std::round(value * 10) / 10, 'f', 1)
                                      : QString::number(static_cast<qint64>(std::round(value)));
    // From 10 upwards no decimal is shown: 15000 bytes is about 14.6 and reads "15 KB".
    return number + QLatin1Char(' ') + units[unit];
}

QString fileExt(const std::optional<QString>& name)
{
    if (!name) {
        return {};
    }
    const qsizetype dot = name->lastIndexOf(QLatin1Char('.'));
    // A dot at 0 marks a hidden file and -1 means no dot, so ".profile" and "README" have no
    // extension, nor does "notes." with its final dot. "backup.tar.GZ" gives "gz".
    if (dot <= 0 || dot == name->size() - 1) {
        return {};
    }
    return name->mid(dot + 1).toLower();
}

MediaKind mediaKindOfName(const std::optional<QString>& name)
{
    // Built once, on the first call. Entries must be lower case, as fileExt returns them.
    static const std::array<std::pair<MediaKind, Extensions>, 3> kinds{{
        {MediaKind::image, extensions({"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif"})},
        {MediaKind::audio, extensions({"m4a", "mp3", "aac", "wav", "ogg", "opus", "flac"})},
        {MediaKind::video, extensions({"mp4", "mov", "mkv", "webm", "avi", "m4v", "3gp"})},
    }};
    const QString ext = fileExt(name);
    for (const auto& [kind, set] : kinds) {
        // An empty extension is in no set, so a missing name or one without an extension falls
        // through to other.
        if (set.contains(ext)) {
            return kind;
        }
    }
    return MediaKind::other;
}

FileIconRole fileIconRoleOfName(const std::optional<QString>& name)
{
    // Wider than the media lists: an "svg" or "tiff" gets the image icon here, yet mediaKindOfName
    // calls it other. The sets do not overlap, so their order does not affect the result.
    static const std::array<std::pair<FileIconRole, Extensions>, 9> roles{{
        {FileIconRole::image,
         extensions({"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "bmp", "svg", "tif", "tiff", "avif"})},
        {FileIconRole::video, extensions({"mp4", "mov", "mkv", "avi", "webm", "m4v", "3gp", "wmv"})},
        {FileIconRole::audio, extensions({"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "wma"})},
        {FileIconRole::pdf, extensions({"pdf"})},
        {FileIconRole::archive, extensions({"zip", "rar", "7z", "tar", "gz", "bz2", "xz"})},
        {FileIconRole::textDocument, extensions({"doc", "docx", "odt", "rtf", "txt", "md", "pages"})},
        {FileIconRole::table, extensions({"xls", "xlsx", "ods", "csv", "numbers"})},
        {FileIconRole::slides, extensions({"ppt", "pptx", "odp", "key"})},
        {FileIconRole::sourceCode,
         extensions({"dart", "js", "ts", "py", "java", "kt", "swift", "c", "cpp", "h", "cs", "go", "rs", "rb", "php",
                     "html", "css", "json", "xml", "yaml", "yml", "sh", "sql"})},
    }};
    const QString ext = fileExt(name);
    for (const auto& [role, set] : roles) {
        if (set.contains(ext)) {
            return role;
        }
    }
    return FileIconRole::genericFile;
}

} // namespace app
