/*
 * Recognizes what kind of backup a file is, opens it, turns its content into one BackupPayload and
 * merges that into the app's stores. BackupImporter::run chains the work as futures: decrypting
 * (sealed and container files only), unpacking a zip or the old JSON form, then merging. A shared
 * State carries the current file path, the payload and the cancel flag from one stage to the next,
 * while file reading goes to workers. Failures of decoding and unpacking are narrowed to a
 * cancellation or a NotBackupException; those of the merge pass through unchanged. A last
 * continuation removes the working folder before the caller gets the outcome, and
 * removeLeftoverWorkingFolders sweeps up folders that outlived their run.
 */
#include "app/services/backup_import.h"

#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "app/services/app_flags.h"
#include "app/services/archive_ledger.h"
#include "app/services/archive_store.h"
#include "app/services/backup_store.h"
#include "app/services/secure_store.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "jessamor/src/bech32.h"
#include "mosswick/src/files/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace app {
namespace {

// 256 << 20 is 268,435,456 bytes. The old format is read whole into memory, so the limit is tested
// before the read.
constexpr std::int64_t kMaxLegacyBackupBytes = std::int64_t{256} << 20;
constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kQvfSenderOffset = 5; // "QVF1" and the version byte

// Returns fewer bytes than asked when the file is shorter, so callers must check the size or
// compare in a way that a short result fails. Throws when the file cannot be opened.
QByteArray readHead(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw base::FileSystemError(QStringLiteral("Cannot open the file: ") + file.errorString());
    }
    return file.read(bytes);
}

// Bech32 text may be written all in upper or all in lower case, so lowering it gives both
// spellings the same key. The decoded value is dropped; the address itself is kept as text.
QString lowerAddress(const QString& address)
{
    (void)jessamor::decodeBech32(address);
    return address.toLower();
}

// The member when it holds a value of the wanted kind; a value of any other kind
// counts as none.
const base::Json* memberIf(const base::Json& object, const char* member, bool (base::Json::*kind)() const noexcept)
{
    // The result points into the given object, which must stay alive and unchanged while the
    // pointer is used.
    const auto it = object.find(member);
    return it != object.end() && ((*it).*kind)() ? &*it : nullptr;
}

// A member set to null counts as missing, so {"qvfName": null} reads the same as no qvfName.
bool hasValue(const base::Json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && !it->is_null();
}

// The failures of opening and reading the file as the import reports them:
// a cancellation as it is, another seed or identity as `wrongProfile`,
// everything else as `notBackup`.
[[noreturn]] void rethrowAsNotBackup(const std::exception_ptr& error)
{
    // Rethrowing lets the catch clauses sort the error by type. The catch-all has to stay last,
    // and a bare throw passes the original object on with its type intact.
    try {
        std::rethrow_exception(error);
    } catch (const FileTaskCancelled&) {
        throw;
    } catch (const NotBackupException&) {
        throw;
    } catch (const base::AuthenticationError& e) {
        throw NotBackupException(NotBackupKind::wrongProfile, e.toString());
    } catch (const ArchiveWrongProfileException& e) {
        throw NotBackupException(NotBackupKind::wrongProfile, e.toString());
    } catch (...) {
        throw NotBackupException(NotBackupKind::notBackup, describeFailure(std::current_exception()));
    }
}

// The work of opening and reading the file, its failures as the import reports them.
QFuture<void> mappedToNotBackup(QFuture<void> work)
{
    // The continuation takes the future and not its value, so it also runs when the work failed.
    // The future is finished by then: waitForFinished does not block, it only rethrows the stored
    // exception.
    return work.then(base::continuationContext(), [](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            rethrowAsNotBackup(std::current_exception());
        }
    });
}

// Takes the backup by value so that a temporary can be passed in and its lists moved on without
// copying.
BackupPayload payloadOf(Qv1Backup backup)
{
    BackupPayload payload;
    payload.contacts = std::move(backup.contacts);
    payload.chats = std::move(backup.chats);
    payload.settings = std::move(backup.settings);
    payload.records = std::move(backup.records);
    payload.folders = std::move(backup.folders);
    return payload;
}

// Runs in a worker. The errors thrown here reach the caller of the import as notBackup, through
// mappedToNotBackup.
BackupPayload readLegacyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw base::FileSystemError(QStringLiteral("Cannot open the file: ") + file.errorString());
    }
    // A file of exactly the limit is still accepted; one byte more is refused before anything is
    // read.
    if (file.size() > kMaxLegacyBackupBytes) {
        throw base::FormatError(kNotQv1Backup);
    }
    return payloadOf(parseQv1Backup(file.readAll()));
}

// Returns nothing for a value that is not an integer (5.0 or "5") or not in the list: 4 against
// {0, 3, 5, 7} gives none. Callers then leave the current setting as it is.
template <typename T> std::optional<T> oneOf(const base::Json& value, std::initializer_list<T> accepted)
{
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    const auto v = value.get<std::int64_t>();
    for (const T a : accepted) {
        if (a == v) {
            return a;
        }
    }
    return std::nullopt;
}

} // namespace

// Compares only the first two bytes, with which zip signatures begin. A file shorter than that
// compares unequal and gives false; whether the rest is a readable archive shows only on
// unpacking.
bool looksLikeArchiveZip(const QString& path)
{
    return readHead(path, 2) == QByteArrayView("PK");
}

// The kinds with a signature are tried first, and whatever matches none of them is called qv1,
// even if it is no backup at all. Such a file is turned down later, when parseQv1Backup fails on
// it.
BackupKind recognizeBackupKind(const QString& path)
{
    if (looksLikeQvc(path)) {
        return BackupKind::sealed;
    }
    if (looksLikeQvf(path)) {
        return BackupKind::container;
    }
    if (looksLikeArchiveZip(path)) {
        return BackupKind::zip;
    }
    return BackupKind::qv1;
}

// Required are a known type and a contacts list, which may be empty. The other sections are
// optional: one that is missing or of the wrong kind is skipped. Inside a section that is read, an
// entry that throws ends the whole parse, so no partial backup is returned.
Qv1Backup parseQv1Backup(QByteArrayView utf8)
{
    const base::Json root = base::parseJson(utf8, QStringLiteral("backup"));
    // The tests rely on short-circuiting: root must be known to be an object, and its type to be a
    // string, before the text is fetched.
    const bool knownType = root.is_object() && root.contains("type") && root["type"].is_string() &&
                           (base::toQString(root["type"].get<std::string>()) == kQv1BackupType ||
                            base::toQString(root["type"].get<std::string>()) == kQv1ContactsType);
    if (!knownType || !root.contains("contacts") || !root["contacts"].is_array()) {
        throw base::FormatError(kNotQv1Backup);
    }
    Qv1Backup backup;
    for (const base::Json& element : root["contacts"]) {
        const Contact read = Contact::fromJson(element);
        // The contact is built anew only to lower the address; name, favourite mark and update
        // time are kept as read.
        backup.contacts.append(Contact(lowerAddress(read.address()), read.name(), read.isFavorite(), read.updatedAt()));
    }
    if (const base::Json* chats = memberIf(root, "chats", &base::Json::is_object)) {
        for (auto it = chats->begin(); it != chats->end(); ++it) {
            const QString peer = lowerAddress(base::toQString(it.key()));
            if (!it.value().is_array()) {
                throw base::FormatError(QStringLiteral("chats: expected a list"));
            }
            QList<ChatMessage> messages;
            for (const base::Json& element : it.value()) {
                // A file message of the oldest format names a file that no backup carries.
                if (element.is_object() && hasValue(element, "fileName") && !hasValue(element, "qvfName")) {
                    continue;
                }
                messages.append(ChatMessage::fromJson(element));
            }
            // Two keys that differ only in case become one peer here. With 2 messages under the
            // first and 3 under the second, the peer ends up with 5; a plain insert would keep
            // only the last 3.
            QList<ChatMessage> merged = backup.chats.value(peer);
            merged.append(messages);
            backup.chats.insert(peer, std::move(merged));
        }
    }
    if (const base::Json* records = memberIf(root, "vault", &base::Json::is_array)) {
        for (const base::Json& element : *records) {
            backup.records.append(VaultRecord::fromJson(element));
        }
    }
    if (const base::Json* folders = memberIf(root, "vaultFolders", &base::Json::is_array)) {
        for (const base::Json& element : *folders) {
            backup.folders.append(VaultFolder::fromJson(element));
        }
    }
    if (const base::Json* settings = memberIf(root, "settings", &base::Json::is_object)) {
        backup.settings = *settings;
    }
    return backup;
}

QString notBackupKindName(NotBackupKind kind)
{
    return kind == NotBackupKind::wrongProfile ? QStringLiteral("NotBackupKind.wrongProfile")
                                               : QStringLiteral("NotBackupKind.notBackup");
}

// The base class is initialized first, so the message is put together from the cause before the
// cause is moved into its field.
NotBackupException::NotBackupException(NotBackupKind kind, QString cause)
    : base::Error(notBackupKindName(kind) + QStringLiteral(": ") + cause), _kind(kind), _cause(std::move(cause))
{}

// Safe to repeat: a row that is already listed is not added again. Rows of unpack, merge become
// decrypt, unpack, merge; without an unpack row the new one goes to the end.
void ImportSteps::showDecrypt()
{
    if (std::find(rows.begin(), rows.end(), decrypt) != rows.end()) {
        return;
    }
    rows.insert(std::find(rows.begin(), rows.end(), unpack), decrypt);
}

// Values outside the accepted ones leave the current setting alone. Null or missing is different
// for the locale and the display name, where it clears the choice. Without a display target, theme
// and locale are not touched.
void applyBackupSettings(AppFlags& flags, const base::Json& settings,
                         const std::optional<DisplaySettingsTarget>& display)
{
    // A missing member comes back as a null value, so the code below treats absent and null alike.
    const auto member = [&settings](const char* name) {
        const auto it = settings.find(name);
        return it == settings.end() ? base::Json() : *it;
    };
    if (display) {
        const base::Json theme = member("themeMode");
        if (theme.is_string()) {
            const QString key = base::toQString(theme.get<std::string>());
            if ((key == u"system" || key == u"light" || key == u"dark") && display->setThemeMode) {
                display->setThemeMode(key);
            }
        }
        const base::Json locale = member("locale");
        static const QStringList kLanguages = {QStringLiteral("ar"), QStringLiteral("bn"), QStringLiteral("en"),
                                               QStringLiteral("es"), QStringLiteral("fa"), QStringLiteral("fr"),
                                               QStringLiteral("pt"), QStringLiteral("ru"), QStringLiteral("tr")};
        // An unlisted language such as "de" changes nothing, while null or no locale at all
        // returns to the system's language.
        if (display->setLocaleCode) {
            if (locale.is_null()) {
                display->setLocaleCode(std::nullopt); // follow the system
            } else if (locale.is_string() && kLanguages.contains(base::toQString(locale.get<std::string>()))) {
                display->setLocaleCode(base::toQString(locale.get<std::string>()));
            }
        }
    }
    const base::Json name = member("displayName");
    // A backup without a display name removes the one set on this device.
    if (name.is_null()) {
        flags.setDisplayName(std::nullopt);
    } else if (name.is_string()) {
        flags.setDisplayName(base::toQString(name.get<std::string>()));
    }
    if (const auto threshold = oneOf<std::int64_t>(member("pinWipeThreshold"), {0, 3, 5, 7})) {
        flags.setPinWipeThreshold(*threshold);
        // The count belongs to the old threshold. With 4 failures counted and 3 imported, it would
        // already stand above the new limit.
        flags.setPinFailedCount(0);
    }
    const base::Json relock = member("relockSeconds");
    // 10 is not in the list below, so without this branch a backup holding it would leave the
    // setting unchanged.
    if (relock.is_number_integer() && relock.get<std::int64_t>() == 10) {
        flags.setRelockSeconds(30); // the old shortest choice
    } else if (const auto seconds = oneOf<std::int64_t>(relock, {0, 30, 60, 300, 600, -1})) {
        flags.setRelockSeconds(*seconds);
    }
    // Bumped once and after all the writes, so whoever reads the flags on the new revision finds
    // the complete imported set.
    flags.flagsRevision().bump();
}

BackupImporter::BackupImporter(Dependencies dependencies, QObject* parent)
    : QObject(parent), _deps(std::move(dependencies))
{}

void BackupImporter::log(const QString& line) const
{
    // Called without testing for presence, unlike progressOfTotal, so the dependencies must supply
    // it.
    _deps.log(line);
}

QFuture<BackupKind> BackupImporter::recognize(const QString& path)
{
    return base::runInWorker([path]() { return recognizeBackupKind(path); });
}

// Sealed files never need the question, zip and qv1 files do. For a container the answer depends
// on the sender key in its header, which is compared with this identity's public key.
QFuture<bool> BackupImporter::needsSourceQuestion(const QString& path, BackupKind kind)
{
    switch (kind) {
    case BackupKind::sealed:
        return QtFuture::makeReadyFuture(false);
    case BackupKind::zip:
    case BackupKind::qv1:
        return QtFuture::makeReadyFuture(true);
    case BackupKind::container:
        break;
    }
    return _deps.secureStore.loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [path](const IdentityKeys& keys) {
                                   // Only the public key bytes are copied into the worker, not the
                                   // key pair.
                                   const QByteArray own = keys.x25519Public();
                                   return base::runInWorker([path, own]() {
                                       const QByteArray head = readHead(path, kQvfSenderOffset + kKeyBytes);
                                       // The header must give 5 + 32 = 37 bytes, the key being
                                       // bytes 5 to 36. A shorter file names no whole sender, and
                                       // slicing it would go out of range.
                                       if (head.size() < kQvfSenderOffset + kKeyBytes) {
                                           return false;
                                       }
                                       // The key slots open only for the sender the header names,
                                       // so a file naming this identity was sealed by it.
                                       return head.sliced(kQvfSenderOffset, kKeyBytes) != own;
                                   });
                               }))
        .unwrap();
}

// The steps must be set, with their unpack and merge rows, and for sealed and container files the
// decrypt row too. The returned future finishes only after the working folder has been dealt with.
QFuture<BackupMergeResult> BackupImporter::run(Run run)
{
    struct State
    {
        Run run;
        QString tempDir;
        QString file;
        bool legacy = false;
        // Remembers a cancel noticed during decoding, so the step ends as cancelled whatever the
        // callback answers later.
        bool cancelSeen = false;
        std::int64_t startedMs = 0;
        BackupPayload payload;
    };
    // Shared by the continuations, which run after this method has returned; each holds its own
    // reference.
    auto state = std::make_shared<State>();
    state->run = std::move(run);
    state->file = state->run.file;
    // Only a first value: for a sealed file it is decided again from the decrypted content.
    state->legacy = state->run.kind == BackupKind::qv1;
    state->startedMs = _deps.clock.nowMs();
    const bool opened = state->run.kind == BackupKind::sealed || state->run.kind == BackupKind::container;
    const auto changed = [state]() {
        if (state->run.controls.changed) {
            state->run.controls.changed();
        }
    };
    // Without a callback the run counts as not cancelled, and in the next line the host counts as
    // alive.
    const auto cancelled = [state]() { return state->run.controls.cancelled && state->run.controls.cancelled(); };
    const auto hostGone = [state]() { return state->run.hostAlive && !state->run.hostAlive(); };
    // Each step is timed from the end of the one before. Started at 1000 and ended at 1400,
    // decrypt logs 400 ms and unpack counts from 1400; without a decrypt step, unpack counts from
    // the start of the run.
    const auto endStep = [this, state](const char* name) {
        const std::int64_t now = _deps.clock.nowMs();
        log(kImportLogTag + QString::fromLatin1(name) + QStringLiteral(": ") + QString::number(now - state->startedMs) +
            QStringLiteral(" ms"));
        state->startedMs = now;
    };

    // A finished future stands in for the decrypt stage, so zip and qv1 files enter the same chain
    // below.
    QFuture<void> decrypted = QtFuture::makeReadyFuture();
    if (opened) {
        const bool sealed = state->run.kind == BackupKind::sealed;
        decrypted =
            base::runInWorker([file = state->file]() {
                // The size first: a file that is not there fails before a folder is made.
                const qint64 size = QFileInfo(file).size();
                return std::make_pair(size, mosswick::createAppTempDir(kImportTempPrefix.toString()));
            })
                .then(base::continuationContext(),
                      base::whileAlive(
                          this,
                          [this, state, sealed, changed, cancelled](const std::pair<qint64, QString>& made) {
                              // Noted before decoding starts, so that the last continuation knows
                              // the folder even when decoding fails.
                              state->tempDir = made.second;
                              FileTaskRow& row = *state->run.steps->decrypt;
                              row.size = made.first;
                              row.state = FileTaskState::working;
                              changed();
                              const QString target = QDir(state->tempDir).filePath(kImportZipName.toString());
                              // The decoder runs to its end in a worker; a cancel asked meanwhile
                              // takes effect as soon as it returns.
                              auto onProgress = [state, changed, cancelled](double fraction) {
                                  if (cancelled()) {
                                      state->cancelSeen = true;
                                      return;
                                  }
                                  state->run.steps->decrypt->progress = fraction;
                                  changed();
                              };
                              return mappedToNotBackup(
                                  _deps.backups.unwrap(state->file, target, onProgress, sealed)
                                      .then(QtFuture::Launch::Async, [target]() { return looksLikeArchiveZip(target); })
                                      .then(base::continuationContext(),
                                            base::whileAlive(this, [state, target](bool zip) {
                                                // A container must hold a zip. A sealed file may
                                                // also hold the old JSON form, which is then read as
                                                // legacy.
                                                if (!zip && state->run.kind == BackupKind::container) {
                                                    throw base::FormatError(kNotBackupContainer);
                                                }
                                                state->legacy = !zip;
                                                // From here on the next stage reads the decrypted
                                                // copy instead of the file the user picked.
                                                state->file = target;
                                            })));
                          }))
                .unwrap()
                .then(base::continuationContext(),
                      base::whileAlive(this, [state, changed, cancelled, endStep](QFuture<void> done) {
                          done.waitForFinished(); // passes the failure on
                          // Reached only when decoding succeeded: a real failure is reported ahead
                          // of a cancel.
                          if (state->cancelSeen || cancelled()) {
                              throw FileTaskCancelled();
                          }
                          state->run.steps->decrypt->state = FileTaskState::done;
                          state->run.steps->decrypt->progress = 1;
                          changed();
                          endStep("decrypt");
                      }));
    }

    QFuture<void> unpacked =
        decrypted
            .then(base::continuationContext(),
                  base::whileAlive(
                      this,
                      [this, state, changed, cancelled]() -> QFuture<void> {
                          state->run.steps->unpack->state = FileTaskState::working;
                          changed();
                          // The legacy reader reports no progress, so a cancel asked while it runs
                          // is noticed only at the check before the merge.
                          if (state->legacy) {
                              return mappedToNotBackup(
                                  base::runInWorker([file = state->file]() { return readLegacyFile(file); })
                                      .then(base::continuationContext(),
                                            base::whileAlive(this, [state](const BackupPayload& payload) {
                                                state->payload = payload;
                                            })));
                          }
                          const auto onProgress = [this, state, changed, cancelled](std::int64_t done,
                                                                                    std::int64_t total) {
                              if (cancelled()) {
                                  // Here the cancel is thrown out of the progress callback to
                                  // break off the reading; mappedToNotBackup lets this type
                                  // through as it is.
                                  throw FileTaskCancelled();
                              }
                              // A total of 0 gives no detail text, as does a missing formatter; an
                              // earlier text is then cleared.
                              state->run.steps->unpack->detail =
                                  total != 0 && _deps.progressOfTotal
                                      ? std::optional<QString>(_deps.progressOfTotal(done, total))
                                      : std::nullopt;
                              changed();
                          };
                          return mappedToNotBackup(_deps.merge.archive.readZip(state->file, onProgress)
                                                       .then(base::continuationContext(),
                                                             base::whileAlive(this, [state](const ArchiveZipData& zip) {
                                                                 state->payload = BackupPayload::fromZip(zip);
                                                             })));
                      }))
            .unwrap();

    QFuture<BackupMergeResult> merged =
        unpacked
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, state, changed, cancelled, hostGone, endStep]() {
                                       // The last point at which a cancel counts. It also catches
                                       // one asked after the final progress report.
                                       if (cancelled()) {
                                           throw FileTaskCancelled();
                                       }
                                       state->run.steps->unpack->state = FileTaskState::done;
                                       endStep("unpack");
                                       state->run.steps->merge->state = FileTaskState::working;
                                       // From here on the stores change: no way back.
                                       if (state->run.controls.setCancellable) {
                                           state->run.controls.setCancellable(false);
                                       } else {
                                           changed();
                                       }
                                       // Checked before the merge is called, so a host that is
                                       // gone ends the run with the stores untouched by it.
                                       if (hostGone()) {
                                           throw base::Error(kImportHostDisposed);
                                       }
                                       return mergeBackupPayload(_deps.merge, state->payload, false);
                                   }))
            .unwrap()
            .then(base::continuationContext(),
                  base::whileAlive(this, [this, state, changed, hostGone, endStep](const BackupMergeResult& result) {
                      // Settings follow only after a successful merge. If the host went away
                      // during the merge they are skipped, but the merge still counts and its
                      // result is returned.
                      if (state->payload.settings && state->payload.settings->is_object() && !hostGone()) {
                          applyBackupSettings(_deps.flags, *state->payload.settings, state->run.display);
                      }
                      state->run.steps->merge->state = FileTaskState::done;
                      changed();
                      endStep("merge");
                      return result;
                  }));

    // The working folder holds the plaintext: it goes in every outcome, also when
    // the importer itself is gone by then.
    return merged
        .then(base::continuationContext(),
              [state](QFuture<BackupMergeResult> outcome) {
                  const QString folder = state->tempDir;
                  return base::runInWorker([folder]() {
                             // Empty when no folder was made, as for zip and qv1 files. The test
                             // matters because a QDir with an empty path means the current
                             // directory, which would be deleted instead.
                             if (!folder.isEmpty()) {
                                 QDir(folder).removeRecursively();
                             }
                         })
                      .then(QtFuture::Launch::Async, [outcome]() { return outcome.result(); });
              })
        .unwrap();
}

// Works in a worker on the direct subfolders of the root. An empty tempDir selects the app's own
// temporary folder.
QFuture<void> removeLeftoverWorkingFolders(const QDateTime& cutoff, const QString& tempDir)
{
    return base::runInWorker([cutoff, tempDir]() {
        QString root = tempDir;
        if (root.isEmpty()) {
            try {
                root = mosswick::appTempDir();
            } catch (const std::exception&) {
                return; // no private temporary folder: nothing of ours can be in it
            }
        }
        // Only names with one of these prefixes are considered, which keeps other content of the
        // folder out of reach. A new kind of working folder needs its prefix added here and in the
        // array size.
        const std::array<QStringView, 4> prefixes = {kImportTempPrefix, kExportTempPrefix, kCloudSyncTempPrefix,
                                                     kCloudRestoreTempPrefix};
        QStringList patterns;
        for (const QStringView prefix : prefixes) {
            patterns << prefix.toString() + QLatin1Char('*');
        }
        // Symbolic links are left out, so a link with a matching name is not followed to a folder
        // elsewhere.
        const QFileInfoList found =
            QDir(root).entryInfoList(patterns, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& folder : found) {
            // A folder changed exactly at the cutoff stays. The cutoff must lie before the start
            // of any task still running, or its working folder could be taken away. What cannot be
            // removed is left without an error.
            if (folder.lastModified() < cutoff) {
                QDir(folder.absoluteFilePath()).removeRecursively();
            }
        }
    });
}

} // namespace app
