/*
 * Turns a zip with the archive's layout into plain data, putting the sealed files it lacks into
 * the archive on the way. One pass over the entries sorts them by path: documents and ledger texts
 * are read into memory, sealed files are only queued. The queue is then extracted, the extracted
 * files are checked against the profile's keys, and the ledger lines are parsed in a separate
 * task. A shared state object travels through these stages and holds the promise behind the
 * returned future. The order matters, because the ledgers are parsed against the peers' folders,
 * which by then hold only extracted files that passed the check.
 */
#include "app/services/archive_zip_reader.h"

#include "app/crypto/qvf.h"
#include "app/services/archive_io.h"
#include "app/services/archive_ledger.h"
#include "app/services/zip_extract.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "jessamor/src/bech32.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSet>

namespace app {

namespace {

// A bound on what a zip's document or ledger may hold before it is read into memory.
constexpr std::int64_t kMaxDocumentBytes = 512LL * 1024 * 1024;

// Prefixes for failures that cost one document or file while the read goes on. Other failures end
// the read and reach the caller through the future.
constexpr QStringView kZipTombstonesSkipped = u"[ArchiveStore] zip tombstones skipped: ";
constexpr QStringView kZipVaultRecordsSkipped = u"[ArchiveStore] zip vault records skipped: ";
constexpr QStringView kZipVaultFileSkipped = u"[ArchiveStore] zip vault file skipped: ";
constexpr QStringView kZipChatFileSkipped = u"[ArchiveStore] zip file skipped: ";

// Without noquote, qDebug would print the string in quotation marks with its special characters
// escaped.
void debugLine(QStringView prefix, const QString& text)
{
    qDebug().noquote() << prefix + text;
}

// Call it only from inside a catch block: elsewhere std::current_exception() is null and there is
// no failure to describe.
void logFailure(QStringView prefix)
{
    debugLine(prefix, describeFailure(std::current_exception()));
}

// What readZip carries from one stage to the next.
struct ZipReadState
{
    explicit ZipReadState(IdentityKeys k) : keys(std::move(k)) {}
    // The read's own copy, so the sender checks after the extraction use the keys taken at the
    // start.
    IdentityKeys keys;
    ArchiveZipData data;
    ArchiveProgress progress;
    // Progress counts entries first and ledger lines later. With 10 entries of which 4 are queued,
    // done is 6 after the pass and 10 after the extraction; 25 kept ledger lines raise total from
    // 10 to 35.
    std::int64_t done = 0;
    std::int64_t total = 0;
    QList<ZipExtraction> queued;
    // Holds only targets that did not exist before this read. The later check deletes files from
    // this list, so a blob the archive already had must not get in.
    QStringList extractedVaultFiles;
    QList<QPair<QString, QString>> extractedChatFiles; // (target, peer)
    QMap<QString, QString> ledgerTexts;
    // Kept after parsing has started, because the same lines are decoded once more as JSON objects
    // for the result.
    QMap<QString, QStringList> keptLines;
    QPromise<ArchiveZipData> promise;

    // The callback is optional, and calling an empty std::function would throw.
    void report() const
    {
        if (progress) {
            progress(done, total);
        }
    }
    // Setting the exception alone does not finish the future; finish() is what lets those waiting
    // on it go on.
    void fail(std::exception_ptr error)
    {
        promise.setException(error);
        promise.finish();
    }
};

// The abort flag makes a foreign character an error; by default Qt skips such characters and would
// return a damaged image. An empty text gives an empty image.
[[nodiscard]] QByteArray decodeBase64Strict(const std::string& text)
{
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw base::FormatError(QStringLiteral("avatars: bad base64"));
    }
    return *decoded;
}

} // namespace

// The pass over the entries runs before this function returns, so progress is reported before the
// caller holds the future.
QFuture<ArchiveZipData> readArchiveZip(ArchiveStore& archive, const QString& zipPath, const ArchiveProgress& onProgress)
{
    if (!archive.isReady()) {
        return base::failedFuture<ArchiveZipData>(std::make_exception_ptr(ArchiveStateError(kArchiveNotInitialized)));
    }
    auto state = std::make_shared<ZipReadState>(archive.keys());
    state->progress = onProgress;
    state->promise.start();
    QFuture<ArchiveZipData> result = state->promise.future();
    const QString own = archive.keys().address();

    try {
        ZipReader reader(zipPath);
        state->total = reader.entries().size();
        state->report();
        // Names are counted ahead of the pass so that both copies of a doubled name are refused.
        // Checking during the pass would let the first one through.
        QHash<QString, int> nameCounts;
        for (const ZipReader::Entry& entry : reader.entries()) {
            ++nameCounts[entry.name];
        }
        QSet<QString> seen;
        for (const ZipReader::Entry& entry : reader.entries()) {
            bool queued = false;
            std::exception_ptr failure;
            // The failure is held back until the entry has been counted and reported, then
            // rethrown below the progress step.
            try {
                QStringList parts = entry.name.split(u'/', Qt::SkipEmptyParts);
                // Peer folders are lower-case addresses, and the store's path queries refuse other
                // spellings. Names under the storage folder are left as they are.
                if (parts.size() == 2 && parts[0] != kStorageFolder) {
                    parts[0] = parts[0].toLower();
                }
                // The normalized path exposes a second spelling: "Abc/x.qvf" and "abc/x.qvf" both
                // give "abc/x.qvf", and only the first is used although their raw names differ.
                const QString key = parts.join(u'/');
                // An unsafe name, or a name the zip holds twice (which of them would be
                // meant?), is skipped and never written; so is a second spelling of one peer.
                const bool usable =
                    isSafeZipEntryName(entry.name) && nameCounts.value(entry.name) == 1 && !seen.contains(key);
                // Refused entries are recorded too, so a later spelling of the same path is
                // skipped as well.
                seen.insert(key);
                if (!usable) {
                    // skipped
                } else if (parts.size() == 1 && parts[0] == kMetaFileName) {
                    base::Json meta;
                    try {
                        // A failure in this document ends the whole read, and no sealed file has
                        // been extracted by then. Only the authentication failure is translated,
                        // so the caller can tell a foreign archive from a damaged one.
                        meta = archive.openDocument(reader.read(entry, kMaxDocumentBytes), kMetaFileName);
                    } catch (const base::AuthenticationError&) {
                        throw ArchiveWrongProfileException(QStringLiteral("The archive belongs to another identity"));
                    }
                    if (const base::Json* settings = base::optObject(meta, kArchiveSettingsMember)) {
                        state->data.settings = *settings;
                    }
                    if (const base::Json* contacts = base::optArray(meta, kArchiveContactsMember)) {
                        for (const base::Json& element : *contacts) {
                            Contact contact = Contact::fromJson(element);
                            (void)jessamor::decodeBech32(contact.address());
                            state->data.contacts.append(std::move(contact));
                        }
                    }
                    const auto avatars = meta.find(kArchiveAvatarsMember);
                    // Avatars that are missing or not an object are passed over, but a value in
                    // them that is not a string ends the read.
                    if (avatars != meta.end() && avatars->is_object()) {
                        for (auto it = avatars->begin(); it != avatars->end(); ++it) {
                            const QString address = base::toQString(it.key());
                            (void)jessamor::decodeBech32(address);
                            if (!it.value().is_string()) {
                                throw base::FormatError(QStringLiteral("avatars: expected a string"));
                            }
                            state->data.avatars.insert(address, decodeBase64Strict(it.value().get<std::string>()));
                        }
                    }
                } else if (parts.size() == 3 && parts[0] == kStorageFolder && parts[1] == kVaultFilesFolder) {
                    const QString& name = parts[2];
                    if (name.endsWith(kSealedFileSuffix) && isPlainFileName(name)) {
                        const QString target = QDir(archive.vaultFilesDir()).filePath(name);
                        // A file already in the archive wins over the zip's copy. Its entry counts
                        // as done at once and stays out of the later check.
                        if (!QFileInfo::exists(target)) {
                            state->queued.append({entry.name, target});
                            state->extractedVaultFiles.append(target);
                            queued = true;
                        }
                    }
                } else if (parts.size() == 2 && parts[0] == kStorageFolder && parts[1] == kTombstonesFileName) {
                    // The set is assigned only after the whole document has been read, so a
                    // failure leaves it empty.
                    try {
                        const base::Json object =
                            archive.openDocument(reader.read(entry, kMaxDocumentBytes), kTombstonesFileName);
                        if (const base::Json* items = base::optArray(object, kArchiveItemsMember)) {
                            state->data.tombstones = TombstoneSet::fromJson(*items);
                        }
                    } catch (...) {
                        logFailure(kZipTombstonesSkipped);
                    }
                } else if (parts.size() == 2 && parts[0] == kStorageFolder && parts[1] == kRecordsFileName) {
                    // Folders and records are appended one by one, so a failure at the third
                    // record leaves the folders and the first two records in the data. The error
                    // text tells the caller that the lists may be incomplete.
                    try {
                        const base::Json object =
                            archive.openDocument(reader.read(entry, kMaxDocumentBytes), kRecordsFileName);
                        if (const base::Json* folders = base::optArray(object, kArchiveFoldersMember)) {
                            for (const base::Json& element : *folders) {
                                state->data.vaultFolders.append(VaultFolder::fromJson(element));
                            }
                        }
                        if (const base::Json* records = base::optArray(object, kArchiveRecordsMember)) {
                            for (const base::Json& element : *records) {
                                state->data.vaultRecords.append(VaultRecord::fromJson(element));
                            }
                        }
                    } catch (...) {
                        const QString text = describeFailure(std::current_exception());
                        debugLine(kZipVaultRecordsSkipped, text);
                        state->data.vaultReadError = text;
                    }
                } else if (parts.size() == 2 && parts[0] != kStorageFolder && isArchivePeer(parts[0])) {
                    const QString& peer = parts[0];
                    const QString& name = parts[1];
                    // Unlike the tombstones and vault records, a ledger that cannot be read or is
                    // not valid UTF-8 ends the whole read.
                    if (name == kLedgerFileName) {
                        state->ledgerTexts.insert(
                            peer, decodeUtf8Strict(reader.read(entry, kMaxDocumentBytes), QStringLiteral("Ledger")));
                    } else if (name.endsWith(kSealedFileSuffix) && isPlainFileName(name)) {
                        const QString target = archive.resolveQvf(peer, name);
                        if (!QFileInfo::exists(target)) {
                            state->queued.append({entry.name, target});
                            state->extractedChatFiles.append({target, peer});
                            queued = true;
                        }
                    }
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // A queued entry is counted by the extraction instead; counting it here too would push
            // done past total.
            if (!queued) {
                ++state->done;
                state->report();
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        reader.close();
        // The line counts are known only now, so the total grows once, before the extraction
        // starts.
        for (auto it = state->ledgerTexts.cbegin(); it != state->ledgerTexts.cend(); ++it) {
            const QStringList kept = splitLedgerText(it.value());
            state->keptLines.insert(it.key(), kept);
            state->total += kept.size();
        }
        state->report();

        // Fixed here because the extraction's callback overwrites done with this start plus its
        // own running count. The name does not disturb "base::" below, since a name before "::" is
        // looked up only among namespaces and types.
        const std::int64_t base = state->done;
        QFuture<void> extraction =
            extractZipEntries(zipPath, state->queued, [state, base](std::int64_t d, std::int64_t) {
                state->done = base + d;
                state->report();
            });
        // The continuation takes the future itself and not its value, so it also runs when the
        // extraction failed and can pass the failure on.
        extraction.then(
            base::continuationContext(),
            base::whileAlive(&archive, [&archive, state, base, own](QFuture<void> extracted) {
                try {
                    // Rethrows what the extraction threw; without it the checks would go on over
                    // files that may not be there.
                    extracted.waitForFinished();
                    state->done = base + state->queued.size();
                    // A vault blob is this profile's own file or no blob at all.
                    for (const QString& target : state->extractedVaultFiles) {
                        try {
                            // Opening with the profile's keys is not enough: the sender must be
                            // this profile too. A file failing either test is logged and removed,
                            // and the read continues.
                            if (readQvfInfo(target, state->keys).sender != own) {
                                throw base::FormatError(QStringLiteral("not sealed by this profile"));
                            }
                        } catch (...) {
                            logFailure(kZipVaultFileSkipped);
                            QFile::remove(target);
                        }
                    }
                    // A conversation's sealed file comes from its peer or from this profile.
                    for (const auto& [target, peer] : state->extractedChatFiles) {
                        try {
                            const QString sender = readQvfInfo(target, state->keys).sender;
                            // The peer is the name of the folder the file was extracted to, so a
                            // file from a third address is removed even if it opens.
                            if (sender != own && sender != peer) {
                                throw base::FormatError(QStringLiteral("not sealed by this profile or the peer"));
                            }
                        } catch (...) {
                            logFailure(kZipChatFileSkipped);
                            QFile::remove(target);
                        }
                    }
                    // The task gets copies of the keys and lines, and the folders are resolved
                    // here because path queries belong to the store's thread.
                    LedgerParseInput input{state->keys, state->keptLines, {}};
                    for (auto it = state->keptLines.cbegin(); it != state->keptLines.cend(); ++it) {
                        input.folders.insert(it.key(), archive.peerDir(it.key()));
                    }
                    const std::int64_t beforeLines = state->done;
                    // The work captures nothing and sees only its input, so it touches neither the
                    // store nor the shared state.
                    QFuture<QMap<QString, QList<ChatMessage>>> parsing =
                        base::runIsolateTask<QMap<QString, QList<ChatMessage>>>(
                            [](const LedgerParseInput& in, const base::TaskProgress& progress) {
                                return parseLedgers(in, progress);
                            },
                            std::move(input),
                            [state, beforeLines](std::int64_t handled) {
                                state->done = beforeLines + handled;
                                state->report();
                            });
                    parsing.then(base::continuationContext(),
                                 base::whileAlive(&archive, [state](QFuture<QMap<QString, QList<ChatMessage>>> parsed) {
                                     try {
                                         // Rethrows a parsing failure, which the catch below hands
                                         // to the caller.
                                         state->data.chats = parsed.result();
                                         for (auto it = state->keptLines.cbegin(); it != state->keptLines.cend();
                                              ++it) {
                                             QList<base::Json> lines;
                                             for (const QString& line : it.value()) {
                                                 // A line that does not decode is left out. A peer
                                                 // whose lines all fail still gets an entry with an
                                                 // empty list.
                                                 if (std::optional<base::Json> object = tryDecodeLedgerLine(line)) {
                                                     lines.append(std::move(*object));
                                                 }
                                             }
                                             state->data.ledgerLines.insert(it.key(), std::move(lines));
                                         }
                                         // The data is moved out, so this has to be the last use
                                         // of it.
                                         state->promise.addResult(std::move(state->data));
                                         state->promise.finish();
                                     } catch (...) {
                                         state->fail(std::current_exception());
                                     }
                                 }));
                } catch (...) {
                    state->fail(std::current_exception());
                }
            }));
    } catch (...) {
        // Catches what fails before the continuation is attached, such as opening the zip or
        // reading an entry, so the caller finds it in the future as well.
        state->fail(std::current_exception());
    }
    return result;
}

} // namespace app
