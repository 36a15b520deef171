#pragma once

#include "app/crypto/backup_keys.h"
#include "app/models/ordered_map.h"
#include "app/services/app_flags.h"
#include "app/services/cloud_store.h"
#include "base/errors.h"
#include "jessamor/src/cloud_store.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// How the archive folder's files become objects of the storage service, and how a
// run tells which objects it has not merged yet and which files the copy lacks.
namespace app {

// One archive file as a scan found it. The digest cache also compares the
// nanosecond time and the inode, so a rewrite of the same size within one
// millisecond is still hashed again.
struct LocalFile
{
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0;
    QString sha256;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
};

// Relative path ("/" between folders) → file, in the order of the scan.
using LocalFileMap = OrderedMap<LocalFile>;
// Object path → listed object, in the server's order.
using RemoteMap = OrderedMap<jessamor::CloudObject>;

[[nodiscard]] RemoteMap remoteMapOf(const QList<jessamor::CloudObject>& listing);

// A cloud object the sealed layout rejects. Its text form is the code, ": " and
// the detail, so the user text finds the code before the first ": ".
class CloudCopyObjectException final : public base::Error
{
public:
    CloudCopyObjectException(QString code, QString detail);
    [[nodiscard]] const QString& code() const noexcept { return _code; }
    [[nodiscard]] const QString& detail() const noexcept { return _detail; }
    void raise() const override { throw *this; }
    [[nodiscard]] CloudCopyObjectException* clone() const override { return new CloudCopyObjectException(*this); }

private:
    QString _code;
    QString _detail;
};

inline constexpr QStringView kBadObjectCode = u"bad-object";
inline constexpr QStringView kVerifyFailedCode = u"verify-failed";

// Non-empty segments between "/", none "." or "..", no "\" and no ":" anywhere.
[[nodiscard]] bool isSafeObjectPath(const QString& path);

// The common base of the two layouts. A layout lives for one run or one restore;
// only its index outlives it, in a preference of the current profile.
class CloudCopyLayout : public QObject
{
public:
    using QObject::QObject;

    [[nodiscard]] virtual QString label() const = 0;
    [[nodiscard]] virtual CloudCopyKind kind() const = 0;
    virtual void load() = 0;
    virtual void save() = 0;
    // Lets go of the profile's flags, which are going: from then on the layout
    // reads and stores no index. Work still in flight then touches nothing of them.
    virtual void detach() = 0;
    [[nodiscard]] virtual QList<jessamor::CloudObject> unseen(const RemoteMap& remote,
                                                              const LocalFileMap& local) const = 0;
    // Places the object's plain archive file at its relative path below `targetFolder`.
    [[nodiscard]] virtual QFuture<void> fetch(jessamor::CloudStore& store, const jessamor::CloudObject& object,
                                              const QString& targetFolder) = 0;
    virtual void markSeen(const jessamor::CloudObject& object) = 0;
    // The relative path that `fetch` placed the object at; empty when it placed nothing.
    [[nodiscard]] virtual QString fetchedPath(const jessamor::CloudObject& object) const = 0;
    // After a merge that changed nothing, for an object whose content the local file
    // holds as it is: the object stands for that local file, so the file is not pushed
    // back over it. (Two devices seal the same documents into different bytes; without
    // this they would send them to each other at every run.) A local file that holds
    // more than the object is still pushed: the object is then marked with `markSeen`.
    virtual void markSeenAsLocal(const jessamor::CloudObject& object, const LocalFileMap&) { markSeen(object); }
    [[nodiscard]] virtual bool differs(const QString& path, const QString& sha256, const RemoteMap& remote) = 0;
    [[nodiscard]] virtual QFuture<void> put(jessamor::CloudStore& store, const QString& path, const QString& file,
                                            const QString& sha256) = 0;
    virtual void prune(const RemoteMap& remote, const LocalFileMap& local) = 0;
};

// Each archive file in the clear under its relative path ("legacy").
class PlainCopyLayout final : public CloudCopyLayout
{
public:
    // Without flags the index starts empty and is never stored (the restore).
    explicit PlainCopyLayout(AppFlags* flags, QObject* parent = nullptr);

    [[nodiscard]] QString label() const override;
    [[nodiscard]] CloudCopyKind kind() const override { return CloudCopyKind::legacy; }
    void load() override;
    void save() override;
    void detach() override;
    // Empties the index.
    void forget();
    [[nodiscard]] QList<jessamor::CloudObject> unseen(const RemoteMap& remote,
                                                      const LocalFileMap& local) const override;
    [[nodiscard]] QFuture<void> fetch(jessamor::CloudStore& store, const jessamor::CloudObject& object,
                                      const QString& targetFolder) override;
    void markSeen(const jessamor::CloudObject& object) override;
    [[nodiscard]] QString fetchedPath(const jessamor::CloudObject& object) const override;
    [[nodiscard]] bool differs(const QString& path, const QString& sha256, const RemoteMap& remote) override;
    [[nodiscard]] QFuture<void> put(jessamor::CloudStore& store, const QString& path, const QString& file,
                                    const QString& sha256) override;
    void prune(const RemoteMap& remote, const LocalFileMap& local) override;

    [[nodiscard]] const OrderedMap<QString>& index() const noexcept { return _index; }

private:
    AppFlags* _flags;
    OrderedMap<QString> _index;
};

// Each archive file sealed with the backup key under a keyed hash of its path ("sealed").
class SealedCopyLayout final : public CloudCopyLayout
{
public:
    // `scratchFolder` holds the containers while they travel. Without flags the
    // index starts empty and is never stored (the restore).
    SealedCopyLayout(std::shared_ptr<const BackupKeys> keys, QString scratchFolder, AppFlags* flags,
                     QObject* parent = nullptr);

    [[nodiscard]] QString label() const override;
    [[nodiscard]] CloudCopyKind kind() const override { return CloudCopyKind::sealed; }
    void load() override;
    void save() override;
    void detach() override;
    [[nodiscard]] QList<jessamor::CloudObject> unseen(const RemoteMap& remote,
                                                      const LocalFileMap& local) const override;
    [[nodiscard]] QFuture<void> fetch(jessamor::CloudStore& store, const jessamor::CloudObject& object,
                                      const QString& targetFolder) override;
    void markSeen(const jessamor::CloudObject& object) override;
    [[nodiscard]] QString fetchedPath(const jessamor::CloudObject& object) const override;
    void markSeenAsLocal(const jessamor::CloudObject& object, const LocalFileMap& local) override;
    [[nodiscard]] bool differs(const QString& path, const QString& sha256, const RemoteMap& remote) override;
    [[nodiscard]] QFuture<void> put(jessamor::CloudStore& store, const QString& path, const QString& file,
                                    const QString& sha256) override;
    void prune(const RemoteMap& remote, const LocalFileMap& local) override;

    // True when every file of `local` is on the server as uploaded and opens to the
    // same content; false ("not yet") when something is missing or changed during
    // the run. A copy that opens to other content fails with "verify-failed".
    [[nodiscard]] QFuture<bool> verify(jessamor::CloudStore& store, const RemoteMap& remote,
                                       const LocalFileMap& local, const QString& folder,
                                       std::function<void(qsizetype done, qsizetype total)> progress);

    // The object name of a relative path, cached.
    [[nodiscard]] QString objectName(const QString& path);
    [[nodiscard]] const OrderedMap<SealedIndexEntry>& index() const noexcept { return _index; }

private:
    struct Opened
    {
        QString plainFile;
        QString innerName;
        QString sha256;
    };
    [[nodiscard]] QString scratch(const QString& prefix);
    [[nodiscard]] QFuture<Opened> open(jessamor::CloudStore& store, const jessamor::CloudObject& object);

    std::shared_ptr<const BackupKeys> _keys;
    QString _scratchFolder;
    AppFlags* _flags;
    OrderedMap<SealedIndexEntry> _index;
    OrderedMap<SealedIndexEntry> _pending;
    QHash<QString, QString> _pendingPaths; // object name -> relative path
    OrderedMap<QString> _opened;
    QHash<QString, QString> _names;
    int _scratchCounter = 0;
};

} // namespace app
