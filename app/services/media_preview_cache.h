#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace app {

inline constexpr QStringView kPreviewFolderName = u"qv_preview";
inline constexpr QStringView kIpcOutFolderName = u"qv_ipc_out";
inline constexpr QStringView kPreviewReadFailedLine = u"[preview_cache] read image bytes failed: ";
// Images up to this size stay in memory until the cache is cleared.
inline constexpr std::int64_t kMaxPreviewImageBytes = 41'943'040;

// The plaintext files of decrypted media: where they go under the private
// temporary folder, who is using each, and the bytes of small images. A file goes
// as soon as nobody uses it; everything goes at start, on lock, on leaving the
// window, on a profile switch and on a wipe. UI thread only.
//
// Names and sub-folders come from sealed files and messages: each is reduced to a
// safe base name before a path is built from it. Deletion is done at once rather
// than in the background, so no plaintext outlives the call that let it go.
class MediaPreviewCache final
{
public:
    // `tempDir` is the application's private temporary folder; empty means
    // mosswick::appTempDir(), asked when a path is first needed.
    explicit MediaPreviewCache(QString tempDir = {});

    // "qv_preview" in the temporary folder; not created here.
    [[nodiscard]] QString rootDir() const;
    // The file's path, its sub-folder (and the root) created owner-only when
    // missing. base::FileSystemError when a folder cannot be made.
    [[nodiscard]] QString prepareDest(const QString& name, const QString& subFolder) const;
    // The file when it exists (and has `expectedSize` bytes when one is given).
    [[nodiscard]] std::optional<QString> existingOnDisk(std::optional<std::int64_t> expectedSize, const QString& name,
                                                        const QString& subFolder) const;
    [[nodiscard]] std::optional<QString> cachedFile(const QString& name) const;
    // Registers the file under the name with one more reference; with `asImage`
    // keeps its bytes when it holds 1 to 40 MiB. A failed read is logged and
    // leaves no bytes; the reference stays.
    QString retain(const QString& file, const QString& name, bool asImage = false);
    // One reference less; the last one forgets the file and deletes it (and its
    // folder once empty). Image bytes stay.
    void release(const QString& name);
    [[nodiscard]] std::optional<QByteArray> imageBytes(const QString& name) const;
    // Deletes the file at once and keeps the bytes read from it.
    void dropFileKeepImageBytes(const QString& name);
    // Forgets everything and deletes both temporary folders.
    void clearSession();

    [[nodiscard]] int referenceCount(const QString& name) const { return _counts.value(name, 0); }

private:
    [[nodiscard]] QString tempDir() const;
    void forget(const QString& name);

    QString _tempDir;
    QHash<QString, int> _counts;
    QHash<QString, QString> _files;
    QHash<QString, QByteArray> _images;
};

// Deletes "qv_preview" and then "qv_ipc_out" in the temporary folder (empty:
// mosswick::appTempDir()); a failure for one does not stop the other, none is reported.
void cleanupMediaPreviewCache(const QString& tempDir = {});

} // namespace app
