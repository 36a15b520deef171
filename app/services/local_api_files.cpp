/*
 * Serves the two file requests of paired companions: sealing a file for a person, and opening a
 * sealed one. A request passes the context's guards, has its path turned into a local file by
 * sourceFile and gets the identity keys loaded; the crypto and disk work then runs in workers,
 * while steps that use members run through the continuation context and only while this object
 * lives. Sealing ends with a chat entry and an exchange copy, opening with the intake and a reply
 * that describes the plaintext. The folders of opened files are listed with weak references to
 * their connections, and the two removal methods work from that list and the outputs folder.
 */
#include "app/services/local_api_files.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/file_digest.h"
#include "app/services/local_api_peers.h"
#include "app/services/qv_ipc_file_exchange.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "base/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace app {

using local_api::errorText;
using local_api::exchangeFileName;
using local_api::fail;
using local_api::kCannotDecrypt;
using local_api::textParam;
using local_api::trimmedString;

namespace {

// The texts that end in a space are prefixes: the path or the error text follows, as in "file not
// found: /tmp/a.pdf".
constexpr QLatin1String kRecipientAndPath{"recipient and path are required"};
constexpr QLatin1String kPathRequired{"path is required"};
constexpr QLatin1String kFileNotFound{"file not found: "};
constexpr QLatin1String kCannotRead{"cannot read "};
constexpr QLatin1String kEncryptFailed{"encrypt failed: "};
constexpr QLatin1String kContentScheme{"content://"};

bool isContentLink(const QString& path)
{
    return path.startsWith(kContentScheme);
}

// `work`, then the removal of `file` (a content link's copy) however it ended.
QFuture<base::Json> removedAfter(QFuture<base::Json> work, const QString& file)
{
    // An empty name means the request named a file of the client's own, which must stay.
    if (file.isEmpty()) {
        return work;
    }
    // The continuation takes the future and not its value, so it also runs after a failure;
    // result() then throws the same error again once the copy is gone.
    return work.then(base::continuationContext(), [file](QFuture<base::Json> done) {
        QFile::remove(file);
        return done.result();
    });
}

// What the sealing worker hands back. `stored` is a full path here, while the variable of that
// name in sealForPeer is only the file name.
struct SealedForPeer
{
    QvfInfo info;
    QString stored; // the file in the peer's archive folder
};

// What the opening worker hands back: the info that came with the decryption, and the path of the
// plaintext.
struct OpenedFile
{
    QvfInfo info;
    QString output;
};

} // namespace

// The context, the peers and the file exchange are kept as references, so they must outlive this
// object.
LocalApiFiles::LocalApiFiles(Parts parts, QObject* parent)
    : QObject(parent), _context(parts.context), _peers(parts.peers), _files(parts.files),
      _intake(std::move(parts.intake))
{}

LocalApiFiles::~LocalApiFiles() = default;

void LocalApiFiles::addMethods(QvIpcHandlers& table)
{
    table.insert(kIpcEncryptFile.toString(), local_api::route(this, &LocalApiFiles::encryptFile));
    table.insert(kIpcDecryptFile.toString(), local_api::route(this, &LocalApiFiles::decryptFile));
}

void LocalApiFiles::removeOutputsOf(const std::shared_ptr<QvIpcConnection>& connection)
{
    QStringList folders;
    // An entry stays only while its connection is alive and is another one than the one given.
    // With A leaving, B already destroyed and C still open, the folders of A and B go and C's
    // stays.
    const auto gone = std::remove_if(_handedOut.begin(), _handedOut.end(), [&](const HandedOut& handed) {
        const std::shared_ptr<QvIpcConnection> to = handed.connection.lock();
        if (to && to != connection) {
            return false;
        }
        // std::remove_if asks once per element, so each folder is collected exactly once.
        folders << handed.folder;
        return true;
    });
    _handedOut.erase(gone, _handedOut.end());
    if (folders.isEmpty()) {
        return;
    }
    (void)base::runInWorker([folders]() {
        // The worker has its own copy of the list, as it may still be running after this method
        // has returned.
        for (const QString& folder : folders) {
            (void)QDir(folder).removeRecursively();
        }
    });
}

QFuture<void> LocalApiFiles::removeAllOutputs()
{
    // The list is emptied and the outputs folder goes as a whole, so folders that the list does
    // not know are removed too.
    _handedOut.clear();
    const QString folder = _context.outputsDir();
    return base::runInWorker([folder]() { (void)QDir(folder).removeRecursively(); });
}

QFuture<base::Json> LocalApiFiles::encryptFile(const std::shared_ptr<QvIpcConnection>& connection,
                                                 const base::Json& params)
{
    return _context.whenPairedAndUnlocked(this, connection, [this, params]() {
        // Only the path is read without trimming, because spaces at its ends can belong to a file
        // name.
        const QString recipient = trimmedString(params, "recipient");
        const QString path = textParam(params, "path");
        // Missing members and members of another type read as empty text, so this one check covers
        // them as well.
        if (recipient.isEmpty() || path.isEmpty()) {
            fail(kIpcBadRequest, kRecipientAndPath);
        }
        const QString name = trimmedString(params, "name");
        const QString noteText = trimmedString(params, "note");
        // A note of blanks only is trimmed to nothing and counts as no note.
        const std::optional<QString> note = noteText.isEmpty() ? std::nullopt : std::optional(noteText);
        // The lower-case form names the archive folder and the chat, so "AbCd" and "abcd" share
        // one conversation; the sealing itself gets the address as it was sent.
        const QString peer = recipient.toLower();
        return sourceFile(path)
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, recipient, peer, name, note](const Source& source) {
                                       // Only an imported copy is passed on for removal, and it
                                       // goes after the whole sealing has ended, since the worker
                                       // reads it until then.
                                       return removedAfter(sealForPeer(source.path, recipient, peer, name, note),
                                                           source.imported ? source.path : QString());
                                   }))
            .unwrap();
    });
}

QFuture<base::Json> LocalApiFiles::sealForPeer(const QString& path, const QString& recipient, const QString& peer,
                                                 const QString& name, const std::optional<QString>& note)
{
    return _context.secureStore.loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, recipient, peer, path, name, note](const IdentityKeys& keys) {
                // The keys collected here are dropped: the call only checks the address, so that a
                // bad one is refused before an archive name is taken and a worker started.
                try {
                    (void)collectSlotPubs({recipient}, keys);
                } catch (const base::FormatError& e) {
                    fail(kIpcBadAddress, e.message());
                }
                // `stored` is the bare name that the chat entry and the reply carry; `target` is
                // where that name lies in the peer's archive folder.
                const QString stored = _context.archive.newQvfName();
                const QString target = _context.archive.resolveQvf(peer, stored);
                const std::optional<QString> display = name.isEmpty() ? std::nullopt : std::optional(name);
                return base::runInWorker([path, display, target, recipient, keys, note]() {
                           try {
                               QvfSealOptions options;
                               options.note = note;
                               encryptQvf(path, display, target, {recipient}, keys, options);
                               // The info is read back from the file just written, so the chat
                               // entry gets the name and size the sealed file really carries, and
                               // a file that cannot be read back fails before it is recorded.
                               return SealedForPeer{readQvfInfo(target, keys), target};
                           } catch (const base::FormatError& e) {
                               // Whatever was written so far is removed, also when only the
                               // reading back failed, so the archive keeps no file without a chat
                               // entry.
                               QFile::remove(target);
                               fail(kIpcBadAddress, e.message());
                           } catch (const base::Error& e) {
                               QFile::remove(target);
                               fail(kIpcInternal, kEncryptFailed + errorText(e));
                           }
                       })
                    .then(base::continuationContext(),
                          base::whileAlive(this, [this, peer, stored, note](const SealedForPeer& sealed) {
                            // The digest is that of the sealed file, not of the plaintext.
                            return fileSha256(sealed.stored)
                                .then(base::continuationContext(),
                                      base::whileAlive(this,
                                                       [this, peer, stored, note, sealed](const QString& digest) {
                                                           // The entry is made before the exchange copy, so the
                                                           // client is only told of files that are already on
                                                           // record.
                                                           return _context.chats.addOutgoingFile(
                                                               sealed.info.name, sealed.info.size, peer, digest, stored,
                                                               true, note);
                                                       }))
                                .unwrap()
                                .then(
                                    base::continuationContext(),
                                    base::whileAlive(this, [this, peer, stored, sealed](const ChatMessage&) {
                                        _peers.queryPeerName(peer);
                                        const QString copy = _context.copyToIpcExchange(sealed.stored, stored);
                                        // The path is that of the exchange copy, and the name is
                                        // the archive's, not the display name the client may have
                                        // given.
                                        return base::Json{{"path", base::toJson(copy)}, {"name", base::toJson(stored)}};
                                    }));
                        }))
                    .unwrap();
            }))
        .unwrap();
}

QFuture<base::Json> LocalApiFiles::decryptFile(const std::shared_ptr<QvIpcConnection>& connection,
                                                 const base::Json& params)
{
    return _context.whenPairedAndUnlocked(this, connection, [this, connection, params]() {
        const QString path = textParam(params, "path");
        if (path.isEmpty()) {
            fail(kIpcBadRequest, kPathRequired);
        }
        return sourceFile(path)
            .then(base::continuationContext(),
                  base::whileAlive(this, [this, connection](
                                             const Source& source) { return openForClient(connection, source.path); }))
            .unwrap();
    });
}

QFuture<base::Json> LocalApiFiles::openForClient(const std::shared_ptr<QvIpcConnection>& connection,
                                                   const QString& path)
{
    const IntakeServices services = _intake;
    const QString exchange = _context.exchangeDir();
    // Each opening gets a folder under a new id, so two sealed files that both hold "a.pdf" do not
    // overwrite each other.
    const QString outDir = QDir(_context.outputsDir()).filePath(_context.chats.newId());
    // Listed before anything is written, so a folder left half filled by a failed opening is still
    // removed with the client's others.
    _handedOut.push_back({connection, outDir});
    return _context.secureStore.loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, services, path, exchange, outDir](const IdentityKeys& keys) {
                      const QString own = keys.address();
                      // This first pass reads only the info, which names the sender that the next
                      // step needs.
                      return base::runInWorker([path, keys]() { return readQvfInfo(path, keys); })
                          .onFailed([](const base::Error& e) -> QvfInfo {
                              fail(kIpcBadRequest, kCannotDecrypt + errorText(e));
                          })
                          // The sender is checked before any plaintext is written.
                          .then(base::continuationContext(),
                                base::whileAlive(this,
                                                 [services, own](const QvfInfo& info) {
                                                     // The check yields no value of its own, so the info
                                                     // is passed along behind it. A refusal is answered
                                                     // as "internal" and skips all the steps below.
                                                     return detail::ensureSenderAccepted(services, own, info.sender)
                                                         .then([info]() { return info; })
                                                         .onFailed([](const base::Error& e) -> QvfInfo {
                                                             fail(kIpcInternal, errorText(e));
                                                         });
                                                 }))
                          .unwrap()
                          .then(base::continuationContext(),
                                base::whileAlive(
                                    this,
                                    [path, exchange, outDir, keys](const QvfInfo& info) {
                                        return base::runInWorker([path, exchange, outDir, keys, info]() {
                                                   // Only this user may read the plaintext.
                                                   for (const QString& folder :
                                                        {exchange, QFileInfo(outDir).path(), outDir}) {
                                                       // Goes from the outside in: with the exchange folder
                                                       // /x and the id 17, it takes /x, /x/out and then
                                                       // /x/out/17.
                                                       base::ensurePrivateFolder(folder);
                                                   }
                                                   // The name comes out of the sealed file and so was
                                                   // chosen by the sender; exchangeFileName takes the
                                                   // path separators out, which keeps the output within
                                                   // its folder.
                                                   const QString output =
                                                       QDir(outDir).filePath(exchangeFileName(info.name));
                                                   // From here on the info given by the decryption is
                                                   // used, not the one read for the sender check.
                                                   OpenedFile opened{decryptQvf(path, output, keys), output};
                                                   QFile::setPermissions(output, QFileDevice::ReadOwner |
                                                                                     QFileDevice::WriteOwner);
                                                   return opened;
                                               })
                                            .onFailed([](const base::Error& e) -> OpenedFile {
                                                fail(kIpcBadRequest, kCannotDecrypt + errorText(e));
                                            });
                                    }))
                          .unwrap()
                          .then(base::continuationContext(),
                                base::whileAlive(this,
                                                 [services, own, path](const OpenedFile& opened) {
                                                     // The intake gets the path of the sealed file, not
                                                     // that of the plaintext, and runs only once the
                                                     // decryption has succeeded.
                                                     return intakeIncomingQvf(services, opened.info, own, path)
                                                         .onFailed([](const base::Error& e) -> IntakeDestination {
                                                             fail(kIpcInternal, errorText(e));
                                                         })
                                                         .then([opened](const IntakeDestination&) {
                                                             // The intake's destination is not reported; the
                                                             // reply only waits for the intake to end well.
                                                             base::Json result = base::Json::object();
                                                             result["path"] = base::toJson(opened.output);
                                                             result["name"] = base::toJson(opened.info.name);
                                                             result["size"] = opened.info.size;
                                                             result["sender"] = base::toJson(opened.info.sender);
                                                             // Without a note the member is left out, rather than
                                                             // sent as null or empty text.
                                                             if (opened.info.note) {
                                                                 result["note"] = base::toJson(*opened.info.note);
                                                             }
                                                             // Milliseconds since the start of 1970 in UTC, so
                                                             // one second after it is 1000.
                                                             result["sentAt"] = opened.info.sentAt.toMSecsSinceEpoch();
                                                             return result;
                                                         });
                                                 }))
                          .unwrap();
                  }))
        .unwrap();
}

QFuture<LocalApiFiles::Source> LocalApiFiles::sourceFile(const QString& path)
{
    if (!isContentLink(path)) {
        // Folders fail this test just as missing paths do.
        if (!QFileInfo(path).isFile()) {
            fail(kIpcBadRequest, kFileNotFound + path);
        }
        return base::readyFuture(Source{path, false});
    }
    const QString cannotRead = kCannotRead + path + QStringLiteral(": ");
    // The handler stands before the next step on purpose: only import errors get the "cannot read"
    // prefix, while the "file not found" raised below passes unchanged.
    return _files.importFile(path)
        .onFailed([cannotRead](const base::Error& e) -> QString { fail(kIpcBadRequest, cannotRead + errorText(e)); })
        .then([path](const QString& local) {
            // The error names the link the client sent, not the local copy it knows nothing of.
            if (!QFileInfo(local).isFile()) {
                fail(kIpcBadRequest, kFileNotFound + path);
            }
            // The mark tells encryptFile that the file is a copy it has to remove.
            return Source{local, true};
        });
}

} // namespace app
