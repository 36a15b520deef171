#pragma once

#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "app/ui/chat/envelope_import.h"

#include <QFuture>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Sealed files that reach the application from outside: the header read with the
// own keys, the sender vetted, the file filed and shown in the import sheet. And
// the ways to a decrypted copy: into a file the user picks, or a temporary one.
namespace base {
class Clock;
}

namespace app {

class ArchiveStore;
class ChatMessage;

inline constexpr QStringView kQvfReadFailedLine = u"[chat_files] qvf read failed: ";
inline constexpr QStringView kQvfDecryptFailedLine = u"[chat_files] decrypt failed: ";
inline constexpr QStringView kQvfHeaderFailedLine = u"[chat_files] read qvf header failed: ";
inline constexpr QStringView kDecryptedTempSuffix = u".out";

// The header, read in a worker. Fails as readQvfInfo does.
[[nodiscard]] QFuture<QvfInfo> readQvfInfoInWorker(const QString& path, const IdentityKeys& keys);

// decryptQvf in a worker. `onProgress` runs on the calling thread; the worker
// fails with FileTaskCancelled at its next chunk once `cancelled` is set.
[[nodiscard]] QFuture<QvfInfo> decryptQvfInWorker(const QString& input, const QString& output, const IdentityKeys& keys,
                                                  std::function<void(double)> onProgress,
                                                  std::shared_ptr<std::atomic<bool>> cancelled);

// The task of a progress sheet that decrypts one file: fraction in `row`, done at the end.
[[nodiscard]] QFuture<void> decryptWithSheet(QWidget* context, const IdentityKeys& keys, const QString& displayName,
                                             const QString& output, std::optional<std::int64_t> size,
                                             const QString& qvfPath);
// decryptWithSheet, its failures told to the user: true on success. Nothing is
// deleted at `output` on a failure: what stood there before stays.
[[nodiscard]] QFuture<bool> decryptWithSheetGuarded(QWidget* context, const IdentityKeys& keys,
                                                    const QString& displayName, const QString& output,
                                                    std::optional<std::int64_t> size, const QString& qvfPath);

// The stored sealed file of a file message, when it is on the device; without it,
// "The file is not on this device" (unless `toastIfMissing` is false).
[[nodiscard]] std::optional<QString> storedQvfFile(QWidget* context, ArchiveStore& archive, const QString& peer,
                                                   const ChatMessage& message, bool toastIfMissing = true);

// Asks where to save, decrypts there under a progress sheet and offers to open the
// copy. `info` saves reading the header again.
[[nodiscard]] QFuture<void> deliverDecryptedQvf(QWidget* context, std::optional<QvfInfo> info, const IdentityKeys& keys,
                                                const QString& qvfPath);

struct DecryptedTemp
{
    QString file;
    QString name; // the sender's name of the file
};

// A decrypted copy in the private temporary folder, which the caller deletes.
[[nodiscard]] QFuture<std::optional<DecryptedTemp>> decryptQvfToTemp(QWidget* context, const IdentityKeys& keys,
                                                                     const QString& qvfPath, const base::Clock& clock);

// Reads, vets and files the sealed file, then shows the import sheet. The peer
// whose conversation the caller opens, or none.
[[nodiscard]] QFuture<std::optional<QString>> importQvf(QWidget* context, const ChatImportServices& services,
                                                        const IdentityKeys& keys, const QString& qvfPath);

} // namespace app
