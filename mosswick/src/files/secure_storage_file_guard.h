#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <type_traits>

namespace mosswick {

inline constexpr QStringView kGuardRestoredLog = u"secure storage restored from backup after: ";
inline constexpr QStringView kGuardRestoreFailedLog = u"secure storage restore FAILED: ";
inline constexpr QStringView kGuardBackupFailedLog = u"secure storage backup failed: ";

// Keeps a backup of a secure-storage data file, so that a file that vanishes
// (deleted by a cleaner, lost in a crash) comes back. The backup is a hard link,
// "<data file>.bak", made after every successful write and after a read that
// finds none; a data file that is missing while its backup exists is restored
// (through a temporary file and a rename) before any read, write or delete of it.
// A backup goes only when its key is deliberately deleted. The guard never looks
// inside the files.
//
// The operations run synchronously inside the storage's job, which keeps every
// other change of the folder out meanwhile.
class SecureStorageFileGuard final
{
public:
    using Log = std::function<void(const QString& text)>;

    explicit SecureStorageFileGuard(Log log);

    // Runs a read of the data file's entry. A failed backup afterwards is logged
    // and the read's result stands. A data file that cannot be restored fails
    // with base::SecureStorageError before the read runs.
    template<typename F>
    auto read(const QString& dataFile, F operation) const -> std::invoke_result_t<F&>;
    // Runs a write of the entry, then refreshes the backup (a failure there is
    // logged; the write stands). A failed write leaves the backup as it was.
    template<typename F>
    auto write(const QString& dataFile, F operation) const -> std::invoke_result_t<F&>;
    // Runs a deliberate delete of the entry, dropping its backup first.
    template<typename F>
    auto remove(const QString& dataFile, F operation) const -> std::invoke_result_t<F&>;

    // Restores every data file of `folder` that is missing while its backup is
    // there, so that a listing of the folder sees it. Throws
    // base::SecureStorageError.
    void restoreMissing(const QString& folder) const;
    // Drops the backup of a data file that is being removed as damaged, without
    // restoring anything first. Throws base::SecureStorageError.
    void discardBackup(const QString& dataFile) const;

    [[nodiscard]] static QString backupPathOf(const QString& dataFile);

private:
    void restoreIfMissing(const QString& dataFile) const;
    void backupIfMissing(const QString& dataFile) const noexcept;
    void refreshBackup(const QString& dataFile) const noexcept;
    void makeBackup(const QString& dataFile) const;
    void report(const QString& text) const noexcept;

    Log _log;
};

template<typename F>
auto SecureStorageFileGuard::read(const QString& dataFile, F operation) const -> std::invoke_result_t<F&>
{
    restoreIfMissing(dataFile);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        operation();
        backupIfMissing(dataFile);
    } else {
        auto result = operation();
        backupIfMissing(dataFile);
        return result;
    }
}

template<typename F>
auto SecureStorageFileGuard::write(const QString& dataFile, F operation) const -> std::invoke_result_t<F&>
{
    restoreIfMissing(dataFile);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        operation();
        refreshBackup(dataFile);
    } else {
        auto result = operation();
        refreshBackup(dataFile);
        return result;
    }
}

template<typename F>
auto SecureStorageFileGuard::remove(const QString& dataFile, F operation) const -> std::invoke_result_t<F&>
{
    restoreIfMissing(dataFile);
    discardBackup(dataFile);
    return operation();
}

} // namespace mosswick
