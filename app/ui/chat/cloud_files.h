#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

// Files of cloud-synced folders whose data is not on the disk yet: reading them
// blocks until the provider has fetched them, so they are recognised and fetched
// explicitly, under a progress row, with a retry while the provider is slow.
namespace app {

// The file attributes that mark a placeholder: offline, recall on open, recall on data access.
inline constexpr quint32 kCloudPlaceholderMask = 0x441000;
inline constexpr quint32 kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr int kCloudFetchAttempts = 3;
// The operating system's code of a read that timed out while the provider fetched.
inline constexpr int kCloudReadTimeoutCode = 60;

inline constexpr QStringView kCloudReadRetryLine = u"[chat_files] cloud read timeout, retry ";
inline constexpr QStringView kCloudDownloadFailedLine = u"[chat_files] cloud download failed: ";

// A read of a file failed with the operating system's error code.
class FileReadError : public base::FileSystemError
{
public:
    FileReadError(QString message, int osCode) : base::FileSystemError(std::move(message)), _osCode(osCode) {}
    [[nodiscard]] int osCode() const noexcept { return _osCode; }
    void raise() const override { throw *this; }
    [[nodiscard]] FileReadError* clone() const override { return new FileReadError(*this); }

private:
    int _osCode;
};

// Whether a file's attributes mark a cloud placeholder; none (the attributes could
// not be read, for instance of a missing file) and the invalid value are not.
[[nodiscard]] bool isCloudPlaceholderAttributes(std::optional<quint32> attributes);

// How the desktop tells placeholders. This desktop's file systems keep no such
// files: its answer is always false.
class CloudPlaceholders
{
public:
    virtual ~CloudPlaceholders() = default;
    [[nodiscard]] virtual bool isDataless(const QString& path) const = 0;
};

[[nodiscard]] const CloudPlaceholders& systemCloudPlaceholders();

// True when the file is a cloud placeholder (the desktop's answer).
[[nodiscard]] bool isDatalessCloudFile(const QString& path);

// Opens the file, reads one byte and closes it (also when the read fails); throws
// FileReadError with the system's code.
void readFirstByte(const QString& path);
using CloudFileOpener = std::function<void(const QString& path)>;

// Makes the file's data local by reading its first byte, in a worker: a read that
// timed out (code 60) is tried again at once, 3 attempts in all; any other failure,
// and the third, fails the future.
[[nodiscard]] QFuture<void> materializeCloudFile(const QString& file, CloudFileOpener open = readFirstByte);

// The fetch under a progress sheet of one row: true when it completed and the
// sheet was not cancelled. `open` as for materializeCloudFile.
[[nodiscard]] QFuture<bool> downloadCloudFileWithSheet(QWidget* context, const QString& file,
                                                       CloudFileOpener open = readFirstByte);

} // namespace app
