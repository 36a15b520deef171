#pragma once

#include <QFuture>
#include <QLatin1String>
#include <QString>

// Packing a folder into one zip: the backup's plaintext, the cloud copy's folders.
namespace app {

inline constexpr QLatin1String kZipFailedPrefix{"zip failed: "};
// The mode of every entry (0644).
constexpr unsigned kZipEntryMode = 0644;

// Packs every regular file under `folder` (links are not followed, folders get no
// entry) into a new zip at `zipPath`: names relative to the folder with "/" between
// their parts, mode 0644, the file's modification time in whole seconds, stored
// when the name ends in ".qvf" in any case and deflated otherwise. The zip is
// written under a temporary name and renamed, so a failure leaves no zip behind.
// Throws base::FileSystemError. Blocks: call it inside a worker.
void zipDirectorySync(const QString& folder, const QString& zipPath);

// zipDirectorySync in a background worker; fails with base::FileSystemError
// "zip failed: <reason> (<zip path>)".
[[nodiscard]] QFuture<void> zipDirectory(const QString& folder, const QString& zipPath);

} // namespace app
