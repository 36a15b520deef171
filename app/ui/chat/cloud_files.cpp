/*
 * Fetches files whose contents a cloud provider still holds, by reading their first byte. The read
 * runs in a worker with a limited number of attempts, and its failures travel as FileReadError,
 * whose code decides whether another attempt is made. downloadCloudFileWithSheet wraps that fetch
 * in a one-row progress sheet: the row and a success flag are shared between the continuations and
 * the sheet, and the caller gets a bool instead of an error.
 */
#include "app/ui/chat/cloud_files.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_task.h"
#include "app/ui/file_task_sheet.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace app {

using namespace Qt::Literals::StringLiterals;

bool isCloudPlaceholderAttributes(std::optional<quint32> attributes)
{
    // The invalid value has the mask's bits set too, so it must be ruled out before the mask
    // counts. 0x400020 & 0x441000 leaves 0x400000, a placeholder; 0x20 leaves 0, an ordinary file.
    return attributes && *attributes != kInvalidFileAttributes && (*attributes & kCloudPlaceholderMask) != 0;
}

namespace {

// Linux keeps no placeholder files: a synced folder's files are whole on the disk.
class NoCloudPlaceholders final : public CloudPlaceholders
{
public:
    [[nodiscard]] bool isDataless(const QString& /*path*/) const override { return false; }
};

} // namespace

const CloudPlaceholders& systemCloudPlaceholders()
{
    static const NoCloudPlaceholders placeholders;
    return placeholders;
}

bool isDatalessCloudFile(const QString& path)
{
    return systemCloudPlaceholders().isDataless(path);
}

void readFirstByte(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        throw FileReadError(u"Cannot open the file: "_s + QString::fromLocal8Bit(std::strerror(code)), code);
    }
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    // errno is saved before close(), which may overwrite it. A read of 0 bytes, from an empty
    // file, is a success.
    const int code = errno;
    ::close(fd);
    if (got < 0) {
        throw FileReadError(u"Cannot read the file: "_s + QString::fromLocal8Bit(std::strerror(code)), code);
    }
}

QFuture<void> materializeCloudFile(const QString& file, CloudFileOpener open)
{
    return base::runInWorker([file, open = std::move(open)]() {
        for (int attempt = 1;; ++attempt) {
            try {
                open(file);
                return;
            } catch (const FileReadError& error) {
                // With 3 attempts, the retry code on attempts 1 and 2 goes round the loop; on
                // attempt 3 it is rethrown and fails the future.
                if (error.osCode() != kCloudReadTimeoutCode || attempt >= kCloudFetchAttempts) {
                    throw;
                }
                qDebug().noquote() << kCloudReadRetryLine.toString() + QString::number(attempt);
            }
        }
    });
}

QFuture<bool> downloadCloudFileWithSheet(QWidget* context, const QString& file, CloudFileOpener open)
{
    auto row = std::make_shared<FileTaskRow>();
    row->name = QFileInfo(file).fileName();
    row->state = FileTaskState::downloading;
    const QFileInfo info(file);
    if (info.exists()) {
        row->size = info.size();
    }
    if (!context) {
        return QtFuture::makeReadyFuture(false);
    }
    const auto texts = l10n(context);
    auto success = std::make_shared<bool>(false);
    FileTask task = [row, file, open, texts, success](FileTaskControls controls) {
        // Cancelling does not interrupt the read: the flag is looked at once the read is over, and
        // then the row is not marked done and the result stays false.
        return materializeCloudFile(file, open)
            .then(base::continuationContext(),
                  [row, controls, success]() {
                      if (!controls.cancelled()) {
                          row->state = FileTaskState::done;
                          row->progress = 1;
                          controls.changed();
                          *success = true;
                      }
                  })
            .onFailed(base::continuationContext(), [row, controls, texts](const QException& error) {
                qDebug().noquote() << kCloudDownloadFailedLine.toString() + errorText(error);
                // The failure is consumed here, so the task's future ends normally and the sheet
                // learns of it from the row's state.
                row->state = FileTaskState::failed;
                row->error = texts->cloudDownloadFailedShort();
                controls.changed();
            });
    };
    return runFileTaskSheet(context, {row}, std::move(task), texts->cloudFileDownloading())
        .then(base::continuationContext(), [success]() { return *success; })
        .onFailed(base::continuationContext(), []() { return false; });
}

} // namespace app
