/*
 * Keeps named secrets as one encrypted file each in a private folder, under keys derived from a
 * master key held in the OS keyring. Without a key at hand, a job first goes through unlock(),
 * which reads or creates the master key, and adopt(), which has checkedKeys() test it against the
 * folder before _key is set. Then the job works through an Access, whose methods use _key and
 * therefore need that order. Keyring calls are asynchronous with a time limit, while file work
 * runs on the storage thread under a lock file. _verifiedInJob, _changedInJob and _revision tie
 * the single reads, writes and removes of a job together.
 */
#include "base/secure_storage.h"

#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/private_files.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace base {

namespace {

// An entry file: magic, version, the sealed name (so that the folder can be
// listed) and the sealed value, whose associated data is the name.
constexpr char kEntryMagic[] = "QVSE";
constexpr char kCheckMagic[] = "QVSK";
// Part of the header that is compared as a whole, so a file with another version byte is treated
// as one that does not open.
constexpr std::uint8_t kFormatVersion = 1;
// Four magic bytes and one version byte.
constexpr qsizetype kHeaderBytes = 5;
// The offset at which the sealed name starts: 5 header bytes, a 24-byte nonce and a 2-byte length
// make 31.
constexpr qsizetype kNamePrefixBytes = kHeaderBytes + crypto::kXChaChaNonceBytes + 2;

// The two labels make HKDF give two unrelated keys from one master key. Changing the first would
// make existing files unopenable; changing the second would move each name to another file path.
constexpr char kLabelSeal[] = "quillvane/secure-storage/seal/v1";
constexpr char kLabelNames[] = "quillvane/secure-storage/names/v1";
// The known plaintext sealed into the check file. A key fits the folder when it opens that file to
// exactly this text.
constexpr char kCheckText[] = "quillvane secure storage";

const QString kFolderName = QStringLiteral("secure_storage");
const QString kCheckFileName = QStringLiteral("key.check");
const QString kLockFileName = QStringLiteral(".lock");
const QString kBackupSuffix = QStringLiteral(".bak");

const QString kNoKeyForData = QStringLiteral("The keyring holds no key for the secure storage, which has data");
const QString kKeyDoesNotOpen = QStringLiteral("The keyring's key does not open the secure storage");
const QString kKeyDamaged = QStringLiteral("The keyring's secure-storage key is damaged");
const QString kKeyNotKept = QStringLiteral("The keyring did not keep the secure-storage key");
const QString kKeyringFailed = QStringLiteral("The keyring is not available: ");
const QString kKeyringSilent = QStringLiteral("The keyring did not answer");
const QString kKeyringLocked = QStringLiteral("The keyring is locked");
const QString kEntryUnreadable = QStringLiteral("A secure-storage entry could not be read: ");
const QString kEntryDamaged = QStringLiteral("A secure-storage entry is damaged or belongs to another key");
const QString kEntryTooLarge = QStringLiteral("A secure-storage entry is larger than the storage allows");
const QString kWriteFailed = QStringLiteral("A secure-storage entry could not be written: ");
const QString kRemoveFailed = QStringLiteral("A secure-storage entry could not be removed: ");
const QString kFolderFailed = QStringLiteral("The secure-storage folder is not usable: ");
const QString kBadName = QStringLiteral("A secure-storage key name must have 1 to 1024 bytes");
const QString kNotAFile = QStringLiteral("not a regular file");
const QString kEntryInTheWay =
    QStringLiteral("A secure-storage entry that does not open is in the way; it was left as it was");

// Not owned. Atomic because instance() reads it without a lock.
std::atomic<SecureStorage*> g_testInstance{nullptr};

// Copies exactly four bytes of `magic` and adds the version. The result serves both as the start
// of a file and as associated data, so the clear header cannot be changed without the seal
// failing.
QByteArray header(const char* magic)
{
    QByteArray bytes(magic, 4);
    bytes.append(static_cast<char>(kFormatVersion));
    return bytes;
}

// An entry's file name is a 32-byte HMAC-SHA256 in hex, hence 64 digits. The lock file, the check
// file and backups do not match.
bool isEntryFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(name).hasMatch();
}

// Backups count as data when a key is checked against the folder, but names() and
// unreadableCount() pass over them.
bool isBackupFileName(const QString& name)
{
    return name.endsWith(kBackupSuffix) && isEntryFileName(name.chopped(kBackupSuffix.size()));
}

// Returns bare names, sorted, and an empty list for a folder that does not exist. Hidden takes in
// names that start with a dot, and System takes in broken links, so that one standing at an
// entry's name is still seen.
QStringList folderFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The sealed name of an entry, read from the first bytes of its file. Nothing when
// the file is too short or does not open.
std::optional<QString> openName(QByteArrayView bytes, const QString& entryFileName, QByteArrayView sealKey,
                                qsizetype* end = nullptr)
{
    // The size is tested first, so that taking the header and reading the nonce and the length
    // stay within the bytes.
    if (bytes.size() < kNamePrefixBytes || bytes.first(kHeaderBytes) != header(kEntryMagic)) {
        return std::nullopt;
    }
    ByteReader reader(bytes, QString());
    reader.skip(kHeaderBytes);
    const QByteArrayView nonce = reader.bytes(crypto::kXChaChaNonceBytes);
    const std::uint16_t sealedLength = reader.u16();
    // Sealing adds a 16-byte tag, so a length of 16 or less would mean an empty name, which
    // write() does not allow. A 3-byte name has a sealed length of 19.
    if (sealedLength <= crypto::kXChaChaTagBytes || reader.remaining() < sealedLength) {
        return std::nullopt;
    }
    const QByteArrayView sealedName = reader.bytes(sealedLength);
    // The file name is part of the associated data, so a file moved to another entry's name does
    // not open there. write() must build the same bytes.
    QByteArray nameAad = header(kEntryMagic);
    nameAad.append(entryFileName.toLatin1());
    try {
        const QByteArray name = crypto::xchachaOpen(sealKey, nonce, sealedName, nameAad);
        // The offset of the value's nonce. With a 3-byte name it is 31 + 19 = 50.
        if (end) {
            *end = reader.position();
        }
        return QString::fromUtf8(name);
    } catch (const AuthenticationError&) {
        return std::nullopt;
    }
}

// Reads at most `limit` bytes of a file; nothing when it does not exist. With
// `whole`, a larger file is refused instead.
std::optional<QByteArray> readFile(const QString& path, qint64 limit, bool whole)
{
    // exists() follows links and is false for a broken one. The second test keeps such a link from
    // passing as a missing entry, so it is refused below.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return std::nullopt;
    }
    // isFile() is true for a link to a regular file, so links need their own test.
    if (!info.isFile() || info.isSymLink()) {
        throw SecureStorageError(kEntryUnreadable + kNotAFile);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SecureStorageError(kEntryUnreadable + file.errorString());
    }
    const qint64 size = file.size();
    // Without `whole` a larger file is fine: callers that only want the name section get the first
    // `limit` bytes.
    if (whole && size > limit) {
        throw SecureStorageError(kEntryTooLarge);
    }
    // Never more than the file holds: the bound is no allocation.
    QByteArray bytes = file.read(qMin(size, limit));
    // read() gives an empty array on failure, which would look like an empty file if the error
    // state were not asked.
    if (file.error() != QFileDevice::NoError) {
        throw SecureStorageError(kEntryUnreadable + file.errorString());
    }
    return bytes;
}

// QPromise can only be moved, while the callbacks that settle it are copied, so they share it
// through a pointer. It is started here, and each user must finish it on every path.
template<typename T>
std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

} // namespace

// `seal` encrypts names, values and the check file; `names` only keys the hash that turns a name
// into a file name. Both come from the master key in checkedKeys() and are shared as const from
// then on.
struct SecureStorage::Keys
{
    SecretBytes seal;
    SecretBytes names;
};

// ---------------------------------------------------------------- key sources

SecureStorageKeySource::~SecureStorageKeySource() = default;

// `timers` is not owned and must outlive the source. Null selects the Qt timers.
KeyringKeySource::KeyringKeySource(QString service, QString entry, TimerService* timers,
                                   std::chrono::milliseconds patience)
    : _service(std::move(service)), _entry(std::move(entry)),
      _timers(timers ? timers : &QtTimerService::instance()), _patience(patience)
{
}

KeyringKeySource::~KeyringKeySource() = default;

namespace {

// Runs one keyring job, settling `promise` through `settle` when it finishes or
// with KeyringError when it takes longer than `patience`. Never a plaintext
// fallback: the job's insecure fallback stays off.
template<typename T, typename Job, typename Settle>
void runKeyringJob(Job* job, const std::shared_ptr<QPromise<T>>& promise, TimerService& timers,
                   std::chrono::milliseconds patience, Settle settle)
{
    // The job deletes itself once it finishes. That also covers a job that was given up on: it
    // runs on after the timeout and cleans up by itself.
    job->setAutoDelete(true);
    // Whichever comes first, the timeout or the job's end, sets this and settles the promise; the
    // other then does nothing. It is a plain bool, so both callbacks have to run on one thread.
    auto settled = std::make_shared<bool>(false);
    // A shared holder, filled on the next line, that lets the finish handler below cancel the
    // timer.
    auto timer = std::make_shared<std::unique_ptr<Timer>>();
    *timer = timers.startOneShot(patience, [promise, settled]() {
        if (*settled) {
            return;
        }
        *settled = true;
        promise->setException(KeyringError(kKeyringSilent));
        promise->finish();
    });
    QObject::connect(job, &QKeychain::Job::finished, job, [promise, settled, timer, settle](QKeychain::Job* done) {
        timer->reset();
        if (*settled) {
            return;
        }
        *settled = true;
        // `settle` either adds the result or throws. A throw becomes the future's failure, and the
        // promise is finished in both cases.
        try {
            settle(static_cast<Job*>(done));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    // Started last, so that the finish handler is connected and the time limit runs before the job
    // can end.
    job->start();
}

} // namespace

namespace {

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");

// Whether the Secret Service's default keyring is locked. A locked keyring that
// cannot prompt answers a lookup as if the entry were missing; this tells the two
// apart, so that a locked keyring never gets a new key. Answers false when there
// is no Secret Service to ask (another backend) or no default keyring yet.
void askWhetherDefaultKeyringIsLocked(QObject* context, std::function<void(bool)> answer)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage alias = QDBusMessage::createMethodCall(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"),
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    // `context` is the parent of the watchers and the receiver of their signals. If it is
    // destroyed early, `answer` is not called, so the caller must keep it until then.
    auto* aliasCall = new QDBusPendingCallWatcher(bus.asyncCall(alias), context);
    QObject::connect(aliasCall, &QDBusPendingCallWatcher::finished, context,
                     [bus, context, answer](QDBusPendingCallWatcher* w) mutable {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> path = *w;
        // The Secret Service returns the path "/" when no collection has the alias.
        if (path.isError() || path.value().path() == QStringLiteral("/")) {
            answer(false);
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(kSecretsService, path.value().path(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        auto* getCall = new QDBusPendingCallWatcher(bus.asyncCall(get), context);
        QObject::connect(getCall, &QDBusPendingCallWatcher::finished, context, [answer](QDBusPendingCallWatcher* g) {
            g->deleteLater();
            const QDBusPendingReply<QDBusVariant> locked = *g;
            answer(!locked.isError() && locked.value().variant().toBool());
        });
    });
}

} // namespace

// Works in two steps with two promises. `lookup` takes the bare keyring answer; the returned
// promise gets a found key or a failure at once, but a missing entry only after the keyring was
// asked whether it is locked.
QFuture<std::optional<SecretBytes>> KeyringKeySource::readKey()
{
    auto promise = startedPromise<std::optional<SecretBytes>>();
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(_entry);
    auto lookup = startedPromise<std::optional<SecretBytes>>();
    runKeyringJob(job, lookup, *_timers, _patience, [lookup](QKeychain::ReadPasswordJob* done) {
        switch (done->error()) {
        case QKeychain::NoError: {
            QByteArray data = done->binaryData();
            lookup->addResult(std::optional<SecretBytes>(SecretBytes::takeFrom(data)));
            return;
        }
        case QKeychain::EntryNotFound:
            // A missing entry is a result without a value, not a failure. unlock() depends on the
            // difference, since only the former may lead to a new key.
            lookup->addResult(std::optional<SecretBytes>());
            return;
        default:
            throw KeyringError(kKeyringFailed + done->errorString());
        }
    });
    // Lives until the answer is in.
    auto* context = new QObject;
    // Taking the future rather than its value makes this run after a failed lookup too; result()
    // then rethrows inside the try block. Each path out must finish the promise and release
    // `context`.
    lookup->future().then(context, [promise, context](QFuture<std::optional<SecretBytes>> found) {
        try {
            std::optional<SecretBytes> key = found.result();
            if (key) {
                promise->addResult(std::move(key));
                promise->finish();
                context->deleteLater();
                return;
            }
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            context->deleteLater();
            return;
        }
        askWhetherDefaultKeyringIsLocked(context, [promise, context](bool locked) {
            // Reported as a failure, because an empty result would send unlock() on to store a new
            // key.
            if (locked) {
                promise->setException(KeyringError(kKeyringLocked));
            } else {
                promise->addResult(std::optional<SecretBytes>());
            }
            promise->finish();
            context->deleteLater();
        });
    });
    return promise->future();
}

QFuture<void> KeyringKeySource::writeKey(const SecretBytes& key)
{
    auto promise = startedPromise<void>();
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(_entry);
    QByteArray data = key.toByteArray();
    job->setBinaryData(data);
    wipe(data);
    runKeyringJob(job, promise, *_timers, _patience, [](QKeychain::WritePasswordJob* done) {
        // The throw lands in runKeyringJob(), which hands it to the future; unlock() then stops
        // before it adopts a key.
        if (done->error() != QKeychain::NoError) {
            throw KeyringError(kKeyringFailed + done->errorString());
        }
    });
    return promise->future();
}

QFuture<void> KeyringKeySource::removeKey()
{
    auto promise = startedPromise<void>();
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(_entry);
    runKeyringJob(job, promise, *_timers, _patience, [](QKeychain::DeletePasswordJob* done) {
        // An entry that is already gone counts as removed, so calling this twice succeeds both
        // times.
        if (done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound) {
            throw KeyringError(kKeyringFailed + done->errorString());
        }
    });
    return promise->future();
}

// ---------------------------------------------------------------- the storage

SecureStorage::SecureStorage(QString folder, std::shared_ptr<SecureStorageKeySource> keys, QObject* parent)
    : QObject(parent), _folder(std::move(folder)), _source(std::move(keys))
{
}

// The drain comes before the close: a running job uses this object's members and relies on the
// lock. Closing the descriptor also gives up a lock still held on it.
SecureStorage::~SecureStorage()
{
    // A job of this storage may still be running on the storage thread.
    if (!_queue.isIdle()) {
        StorageThread::drainIfStarted();
    }
    if (_lockDescriptor >= 0) {
        ::close(_lockDescriptor);
    }
}

// The test pointer is looked at first on each call, so the default storage is not built while one
// is set. Otherwise it is built on the first call and belongs to the thread that makes it.
SecureStorage& SecureStorage::instance()
{
    if (SecureStorage* test = g_testInstance.load()) {
        return *test;
    }
    static SecureStorage storage(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                     .filePath(kFolderName),
                                 std::make_shared<KeyringKeySource>());
    return storage;
}

// The caller keeps ownership and must reset this before destroying its storage, or instance()
// would return a dangling reference.
void SecureStorage::setInstanceForTesting(SecureStorage* storage)
{
    g_testInstance.store(storage);
}

// Blocks until no other holder has the folder. flock does not count repeated locks on one
// descriptor, so a nested lock and unlock would release it too early; runNow() therefore locks for
// the outermost job only.
void SecureStorage::lockFolder()
{
    try {
        ensurePrivateFolder(_folder);
    } catch (const FileSystemError& e) {
        throw SecureStorageError(kFolderFailed + e.message());
    }
    // Opened once and kept until the destructor; later calls lock the same descriptor again.
    if (_lockDescriptor < 0) {
        const QByteArray path = QFile::encodeName(QDir(_folder).filePath(kLockFileName));
        // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
        // O_NOFOLLOW makes the open fail if the lock file is a symbolic link.
        _lockDescriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (_lockDescriptor < 0) {
            throw SecureStorageError(kFolderFailed + systemErrorText(errno));
        }
    }
    while (::flock(_lockDescriptor, LOCK_EX) != 0) {
        // A signal can interrupt the wait without anything being wrong, so only other errors end
        // the loop.
        if (errno != EINTR) {
            throw SecureStorageError(kFolderFailed + systemErrorText(errno));
        }
    }
}

// Called from destructors that also run while an exception is passing, hence noexcept. The
// descriptor stays open for the next lock.
void SecureStorage::unlockFolder() noexcept
{
    if (_lockDescriptor >= 0) {
        (void)::flock(_lockDescriptor, LOCK_UN);
    }
}

// Called when the outermost job ends, also by an exception. Ten writes in one job give one signal,
// posted to the event loop of the storage's thread rather than emitted on the storage thread.
void SecureStorage::noteChange()
{
    if (_changedInJob) {
        _changedInJob = false;
        QMetaObject::invokeMethod(this, &SecureStorage::changed, Qt::QueuedConnection);
    }
}

// Reads the key and adopts it if there is one. Otherwise it checks the folder, writes a random
// key, reads it back and adopts what it read. Each step returns a future, which unwrap() flattens,
// so the first failure ends the chain and becomes the result.
QFuture<void> SecureStorage::unlock()
{
    return _source->readKey()
        .then(base::continuationContext(),
              base::whileAlive(this, [this](QFuture<std::optional<SecretBytes>> read) -> QFuture<void> {
                  // Rethrows a keyring failure. A locked or silent keyring thus ends here and does
                  // not reach the branch that makes a new key.
                  std::optional<SecretBytes> stored = read.result();
                  if (stored) {
                      return adopt(*stored);
                  }
                  // No key yet: only an empty folder may get a new one. Data next to a
                  // missing key stays untouched until the key is back.
                  return StorageThread::instance()
                      .run([this]() { refuseNewKeyOverData(); })
                      .then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> checked) {
                                // Rethrows the refusal of refuseNewKeyOverData(), so that no key
                                // is written over existing data.
                                checked.waitForFinished();
                                return _source->writeKey(crypto::randomSecret(crypto::kXChaChaKeyBytes));
                            }))
                      .unwrap()
                      .then(base::continuationContext(), base::whileAlive(this,
                                                                          [this](QFuture<void> written) {
                                                                              written.waitForFinished();
                                                                              // Read back what the keyring kept: if
                                                                              // another process stored its own key at
                                                                              // the same moment, both use the one that
                                                                              // stayed.
                                                                              return _source->readKey();
                                                                          }))
                      .unwrap()
                      .then(base::continuationContext(),
                            base::whileAlive(this, [this](QFuture<std::optional<SecretBytes>> kept) {
                                std::optional<SecretBytes> key = kept.result();
                                if (!key) {
                                    throw KeyringError(kKeyNotKept);
                                }
                                // A key just made goes through the same check as a stored one,
                                // which also writes the check file for it.
                                return adopt(*key);
                            }))
                      .unwrap();
              }))
        .unwrap();
}

// The lock covers only the listing and is released before the loop, so the throw below cannot
// leave the folder locked.
void SecureStorage::refuseNewKeyOverData()
{
    lockFolder();
    const QStringList files = folderFiles(_folder);
    unlockFolder();
    for (const QString& name : files) {
        // Other files do not count. lockFolder() has just created the lock file itself, so
        // counting that one would refuse each new folder.
        if (name == kCheckFileName || isEntryFileName(name) || isBackupFileName(name)) {
            throw SecureStorageError(kNoKeyForData);
        }
    }
}

// _key is set only after checkedKeys() has succeeded. After a failure it stays null, and the next
// job tries to unlock again.
QFuture<void> SecureStorage::adopt(const SecretBytes& key)
{
    return StorageThread::instance()
        .run([this, key]() { return checkedKeys(key); })
        .then(base::continuationContext(),
              base::whileAlive(this, [this](const std::shared_ptr<const Keys>& keys) { _key = keys; }));
}

// Derives the two keys and proves that the master key belongs to this folder, by the check file
// or, without one, by the entries. Throws without changing the folder's data when it does not.
std::shared_ptr<const SecureStorage::Keys> SecureStorage::checkedKeys(const SecretBytes& master)
{
    if (master.size() != crypto::kXChaChaKeyBytes) {
        throw SecureStorageError(kKeyDamaged);
    }
    auto keys = std::make_shared<Keys>();
    keys->seal = crypto::hkdfSha256(master.view(), {}, kLabelSeal, crypto::kXChaChaKeyBytes);
    keys->names = crypto::hkdfSha256(master.view(), {}, kLabelNames, crypto::kXChaChaKeyBytes);

    lockFolder();
    // Releases the lock on each way out, including the throws below. This runs before the job that
    // needs the key, so runNow() holds no lock for it yet.
    struct Unlock
    {
        SecureStorage& storage;
        ~Unlock() { storage.unlockFolder(); }
    } unlockAtEnd{*this};

    const QDir dir(_folder);
    const QByteArray checkHeader = header(kCheckMagic);
    // A check file as written below has 5 + 24 + 24 + 16 = 69 bytes, far under the limit. A file
    // over the limit fails as too large, not as a wrong key.
    const std::optional<QByteArray> check = readFile(dir.filePath(kCheckFileName), 4096, true);
    if (check) {
        // Guards the two slices below, which need the header and the nonce to be there.
        if (check->size() < kHeaderBytes + crypto::kXChaChaNonceBytes ||
            check->first(kHeaderBytes) != checkHeader) {
            throw SecureStorageError(kKeyDoesNotOpen);
        }
        try {
            const QByteArray text = crypto::xchachaOpen(keys->seal.view(),
                                                        check->sliced(kHeaderBytes, crypto::kXChaChaNonceBytes),
                                                        check->sliced(kHeaderBytes + crypto::kXChaChaNonceBytes),
                                                        checkHeader);
            if (text != QByteArray(kCheckText)) {
                throw SecureStorageError(kKeyDoesNotOpen);
            }
        } catch (const AuthenticationError&) {
            throw SecureStorageError(kKeyDoesNotOpen);
        }
    } else {
        // A folder from before the check file, or one whose check file went: the
        // key must open at least one of the entries that are there.
        bool anyData = false;
        bool anyOpens = false;
        for (const QString& name : folderFiles(_folder)) {
            const bool backup = isBackupFileName(name);
            if (!backup && !isEntryFileName(name)) {
                continue;
            }
            anyData = true;
            // Enough for the name section, which is all openName() needs: with the longest name
            // that write() accepts it ends at 31 + 1024 + 16 = 1071 bytes.
            const std::optional<QByteArray> prefix = readFile(dir.filePath(name), 64 * 1024, false);
            // A backup's name was sealed for the entry's own file name, so the suffix has to go
            // before the name can open.
            if (prefix && openName(*prefix, backup ? name.chopped(kBackupSuffix.size()) : name, keys->seal.view())) {
                anyOpens = true;
                break;
            }
        }
        // One entry that opens is enough, since others may be damaged. A folder without data
        // accepts the key.
        if (anyData && !anyOpens) {
            throw SecureStorageError(kKeyDoesNotOpen);
        }
        // The check file is the header, the nonce and the sealed text. Once it is written, later
        // unlocks test the key against it and need not look at the entries.
        const QByteArray nonce = crypto::randomBytes(crypto::kXChaChaNonceBytes);
        QByteArray bytes = checkHeader;
        bytes.append(nonce);
        bytes.append(crypto::xchachaSeal(keys->seal.view(), nonce, kCheckText, checkHeader));
        try {
            writePrivateFile(dir.filePath(kCheckFileName), bytes);
        } catch (const FileSystemError& e) {
            throw SecureStorageError(kWriteFailed + e.message());
        }
    }
    // Temporary files of writes that a crash interrupted; no other process
    // writes while the folder is locked.
    for (const QString& name : folderFiles(_folder)) {
        if (isTemporarySiblingName(name)) {
            QFile::remove(dir.filePath(name));
        }
    }
    return keys;
}

QFuture<std::optional<SecretBytes>> SecureStorage::read(const QString& name)
{
    return run([name](Access& access) { return access.read(name); });
}

QFuture<void> SecureStorage::write(const QString& name, const SecretBytes& value)
{
    // The job runs later on another thread, so it holds its own name and value; the view passed on
    // points into that held value.
    return run([name, value](Access& access) { access.write(name, value.view()); });
}

QFuture<bool> SecureStorage::remove(const QString& name)
{
    return run([name](Access& access) { return access.remove(name); });
}

QFuture<QStringList> SecureStorage::names()
{
    return run([](Access& access) { return access.names(); });
}

// ---------------------------------------------------------------- access

QString SecureStorage::Access::pathOf(const QString& name) const
{
    // The same name gives the same path as long as the key stays. _key must be set, which holds
    // inside a job.
    const QByteArray digest = crypto::hmacSha256(_storage._key->names.view(), name.toUtf8());
    return QDir(_storage._folder).filePath(toHex(digest));
}

std::optional<SecretBytes> SecureStorage::Access::read(const QString& name) const
{
    const QString path = pathOf(name);
    const std::optional<QByteArray> bytes = readFile(path, kMaxEntryBytes, true);
    if (!bytes) {
        return std::nullopt;
    }
    // The name section was sealed with the bare file name as associated data, so the folder part
    // has to come off.
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    qsizetype end = 0;
    const std::optional<QString> stored = openName(*bytes, fileName, _storage._key->seal.view(), &end);
    // After the name there must be at least a nonce and a tag, 24 + 16 = 40 bytes; exactly 40 is
    // an empty value. For a 3-byte name, whose section ends at 50, the smallest valid file has 90
    // bytes.
    if (!stored || *stored != name || bytes->size() < end + crypto::kXChaChaNonceBytes + crypto::kXChaChaTagBytes) {
        throw SecureStorageError(kEntryDamaged);
    }
    try {
        SecretBytes value = crypto::xchachaOpenSecret(_storage._key->seal.view(),
                                                      bytes->sliced(end, crypto::kXChaChaNonceBytes),
                                                      bytes->sliced(end + crypto::kXChaChaNonceBytes), name.toUtf8());
        // Lets a write() later in this job replace the file without opening it a second time.
        _storage._verifiedInJob.insert(path);
        return value;
    } catch (const AuthenticationError&) {
        throw SecureStorageError(kEntryDamaged);
    }
}

// Looks only for the file. It can be true for an entry on which read() throws.
bool SecureStorage::Access::contains(const QString& name) const
{
    return QFile::exists(pathOf(name));
}

void SecureStorage::Access::write(const QString& name, QByteArrayView value) const
{
    const QByteArray utf8 = name.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 600 letters of two bytes each make 1200 and
    // are refused.
    if (utf8.isEmpty() || utf8.size() > kMaxNameBytes) {
        throw InvalidArgumentError(kBadName);
    }
    // A file larger than a read accepts could neither be read back nor replaced.
    const qint64 fileBytes = kNamePrefixBytes + utf8.size() + crypto::kXChaChaTagBytes + crypto::kXChaChaNonceBytes +
                             value.size() + crypto::kXChaChaTagBytes;
    // The sum is the exact file size. A 3-byte name and a 10-byte value give 31 + 3 + 16 + 24 + 10
    // + 16 = 100.
    if (fileBytes > kMaxEntryBytes) {
        throw SecureStorageError(kEntryTooLarge);
    }
    const QString path = pathOf(name);
    // One check per job is enough, because the folder lock is held throughout. The set is cleared
    // when the job ends, as another process may change the file after that. A name without a file
    // passes, since read() then returns nothing.
    if (!_storage._verifiedInJob.contains(path)) {
        // What stands there must open as this key before it is replaced: a damaged
        // or foreign file is never overwritten on the way.
        try {
            (void)read(name);
        } catch (const SecureStorageError&) {
            throw SecureStorageError(kEntryInTheWay);
        }
    }
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QByteArray head = header(kEntryMagic);
    // The name and the value are sealed under the same key, so each needs a nonce of its own; a
    // repeated nonce would break the cipher's protection.
    const QByteArray nameNonce = crypto::randomBytes(crypto::kXChaChaNonceBytes);
    const QByteArray valueNonce = crypto::randomBytes(crypto::kXChaChaNonceBytes);
    const QByteArray nameAad = head + fileName.toLatin1();
    const QByteArray sealedName = crypto::xchachaSeal(_storage._key->seal.view(), nameNonce, utf8, nameAad);
    ByteWriter writer(kNamePrefixBytes + sealedName.size() + crypto::kXChaChaNonceBytes + value.size() +
                      crypto::kXChaChaTagBytes);
    // The cast loses nothing: a sealed name has at most 1024 + 16 = 1040 bytes. The order of the
    // fields must match what openName() and read() expect.
    writer.bytes(head).bytes(nameNonce).u16(static_cast<std::uint16_t>(sealedName.size())).bytes(sealedName);
    writer.bytes(valueNonce).bytes(crypto::xchachaSeal(_storage._key->seal.view(), valueNonce, value, utf8));
    try {
        ensurePrivateFolder(_storage._folder);
        writePrivateFile(path, writer.data());
    } catch (const FileSystemError& e) {
        throw SecureStorageError(kWriteFailed + e.message());
    }
    // Reached only after the file was written, so a failed write neither marks the path as
    // verified nor counts as a change.
    _storage._verifiedInJob.insert(path);
    ++_storage._revision;
    _storage._changedInJob = true;
}

// Does not open the file first, unlike write(). unlink() removes a symbolic link itself, not its
// target.
bool SecureStorage::Access::remove(const QString& name) const
{
    const QByteArray path = QFile::encodeName(pathOf(name));
    if (::unlink(path.constData()) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw SecureStorageError(kRemoveFailed + systemErrorText(errno));
    }
    // The file is gone, so a later write() in this job must look at the place again.
    _storage._verifiedInJob.remove(pathOf(name));
    ++_storage._revision;
    _storage._changedInJob = true;
    try {
        // Comes after the bookkeeping on purpose of order: the file is already unlinked, so even
        // if this sync fails and throws, the revision has grown and the change is announced.
        syncFolderEntries(_storage._folder);
    } catch (const FileSystemError& e) {
        throw SecureStorageError(kRemoveFailed + e.message());
    }
    return true;
}

std::optional<QString> SecureStorage::Access::nameOfFile(const QString& fileName) const
{
    // The limit is the 31 bytes before the name plus 65535, the largest length the 2-byte field
    // can hold, so a complete name section always fits, without reading a large value.
    const std::optional<QByteArray> prefix =
        readFile(QDir(_storage._folder).filePath(fileName), kNamePrefixBytes + 0xFFFF, false);
    if (!prefix) {
        return std::nullopt;
    }
    std::optional<QString> name = openName(*prefix, fileName, _storage._key->seal.view());
    // A name section copied from another entry's file does not belong here.
    if (name && pathOf(*name).endsWith(fileName)) {
        return name;
    }
    return std::nullopt;
}

// The order is that of the hashed file names, not of the names returned. Only the name section is
// opened, so an entry with a damaged value is still listed, and the damage shows when it is read.
QStringList SecureStorage::Access::names() const
{
    QStringList out;
    for (const QString& fileName : folderFiles(_storage._folder)) {
        if (!isEntryFileName(fileName)) {
            continue;
        }
        try {
            if (std::optional<QString> name = nameOfFile(fileName)) {
                out.append(*name);
            }
        } catch (const SecureStorageError&) {
            // An entry that cannot be read is left out, as a damaged one is.
        }
    }
    return out;
}

// The counterpart of names(), over the same files: each entry file adds either a name there or one
// here, whether its name does not open or the file cannot be read at all.
int SecureStorage::Access::unreadableCount() const
{
    int count = 0;
    for (const QString& fileName : folderFiles(_storage._folder)) {
        if (!isEntryFileName(fileName)) {
            continue;
        }
        try {
            count += nameOfFile(fileName) ? 0 : 1;
        } catch (const SecureStorageError&) {
            ++count;
        }
    }
    return count;
}

} // namespace base
