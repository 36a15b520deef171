#pragma once

#include "app/services/archive_store.h"

#include <QFuture>
#include <QString>

// Reading a zip with the archive's layout back into a profile's archive.
namespace app {

// Reads the zip at `zipPath` into `archive`'s profile: the documents are opened with
// its keys, the sealed files it lacks are put into place (those not sealed by this
// profile, or for a conversation by its peer, are removed again), and the ledgers
// are parsed. Entries with unsafe names, names the zip holds twice and a second
// spelling of one peer are skipped, never written. Fails with ArchiveStateError
// before `open`, ArchiveWrongProfileException when "meta.qv1e" does not open for
// this profile, the reader's failures, or what `onProgress` throws.
[[nodiscard]] QFuture<ArchiveZipData> readArchiveZip(ArchiveStore& archive, const QString& zipPath,
                                                     const ArchiveProgress& onProgress = {});

} // namespace app
