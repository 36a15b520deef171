/*
 * Opens, plays and adds the media files of vault records. To view or play one, the record's
 * encrypted blob is decrypted in a worker into a temporary file, and that copy goes to the image
 * preview, the video preview or the audio player. To add one, a picked file or a camera capture is
 * passed to the saving sheet, whose result is returned. The steps run as continuations, so the
 * calling widget is held in a QPointer and checked before it is used again. Shared VaultTempFile
 * objects captured by the continuations decide how long a temporary file stays.
 */
#include "app/ui/vault/vault_media.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/services/archive_store.h"
#include "app/services/secure_store.h"
#include "app/ui/chat/audio_play_chip.h"
#include "app/ui/chat/qvf_import.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/files/file_helpers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <atomic>
#include <memory>

namespace app {

namespace {

void logMedia(const QString& text)
{
    qDebug().noquote() << kVaultFilesTag.toString() + text;
}

// The record's blob when it is on the device.
std::optional<QString> existingBlob(const ArchiveStore& archive, const VaultRecord& record)
{
    // An error while resolving the path is logged and treated like a missing file, so callers have
    // a single case to handle. A directory at that path does not count as a blob either.
    try {
        const QString blob = archive.vaultFile(record.id());
        if (QFileInfo(blob).isFile()) {
            return blob;
        }
    } catch (const base::Error& error) {
        logMedia(QStringLiteral("blob not resolved: ") + error.message());
    }
    return std::nullopt;
}

// The temporary file of the record in the private temporary folder; throws when it has no safe name.
QString tempFileOf(QStringView prefix, const VaultRecord& record)
{
    const std::optional<QString> name = vaultMediaTempName(prefix, record);
    if (!name) {
        // Thrown directly and not through a future, so a caller that wants one error path has to
        // catch it, as openVaultMediaRecord() does.
        throw base::FormatError(QStringLiteral("the record's id is not a plain id"));
    }
    return mosswick::appTempFile(*name);
}

// Decrypts the blob into `output` in a worker; a set `cancelled` stops it at its
// next chunk, and a failed or stopped decryption leaves nothing at `output`.
QFuture<void> decryptBlob(SecureStore& secure, const QString& blob, const QString& output,
                          std::shared_ptr<std::atomic<bool>> cancelled)
{
    // The paths and the flag are captured by value because the keys arrive later. If loading them
    // fails, the decryption is not started and the error passes on to the returned future. An
    // empty `cancelled` is what the audio chip hands in.
    return secure.loadKeyPair()
        .then(base::continuationContext(),
              [blob, output, cancelled](const IdentityKeys& keys) {
                  // The file's info is dropped here, which leaves callers a future that only says
                  // finished or failed.
                  return decryptQvfInWorker(blob, output, keys, {}, cancelled)
                      .then(QtFuture::Launch::Sync, [](const QvfInfo&) {});
              })
        .unwrap();
}

std::optional<QString> recordName(const VaultRecord& record)
{
    return record.fields().value(QStringLiteral("name"));
}

} // namespace

std::optional<QString> vaultMediaTempName(QStringView prefix, const VaultRecord& record)
{
    static const QRegularExpression kPlainId(QStringLiteral("^[A-Za-z0-9_-]{1,80}$"));
    static const QRegularExpression kPlainExtension(QStringLiteral("^[a-z0-9]{1,10}$"));
    // The id becomes part of a file name, so an empty id or one with a slash or dot, such as
    // "../x", yields no name at all.
    if (!kPlainId.match(record.id()).hasMatch()) {
        return std::nullopt;
    }
    QString name = prefix.toString() + record.id();
    const QString ext = fileExt(recordName(record));
    // An unusual extension is left off instead of refused, so the record can still be opened. With
    // the id "a1b2", the extension "jpg" gives the prefix followed by "a1b2.jpg", while "j-g"
    // gives the prefix followed by "a1b2".
    if (kPlainExtension.match(ext).hasMatch()) {
        name += u'.' + ext;
    }
    return name;
}

QFuture<void> openVaultMediaRecord(QWidget* context, const VaultMediaServices& services, const VaultRecord& record)
{
    // Becomes null when the widget is destroyed, which can happen while the decryption is running.
    QPointer<QWidget> guard(context);
    const std::optional<QString> blob = existingBlob(services.archive, record);
    if (!blob) {
        return showErrorSheet(context, l10n(context)->fileMissingOnDevice());
    }
    const QString name = recordName(record).value_or(QString());
    std::shared_ptr<VaultTempFile> temp;
    QFuture<void> decrypted;
    // The screen going stops the decryption at its next chunk.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The connection lasts as long as the widget and holds its own share of the flag, so setting
    // it after the decryption has ended does no harm.
    QObject::connect(context, &QObject::destroyed, [cancelled]() { cancelled->store(true); });
    try {
        temp = std::make_shared<VaultTempFile>(tempFileOf(kVaultViewPrefix, record));
        decrypted = decryptBlob(services.secure, *blob, temp->path(), cancelled);
    } catch (...) {
        // A refused file name or another error thrown at once becomes a failed future, so the
        // continuation below reports it in the same way as a failed decryption.
        decrypted = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // Copied because `services` is only a reference and may be gone by the time the continuation
    // runs.
    const MediaViewerServices viewers = services.viewers;
    return decrypted
        .then(base::continuationContext(),
              [guard, temp, name, viewers](QFuture<void> done) -> QFuture<void> {
                  try {
                      // The future has already finished, so this does not block; it rethrows a
                      // stored error. The continuation takes the future itself and not a value so
                      // that it also runs after a failure.
                      done.waitForFinished();
                  } catch (...) {
                      if (!guard) {
                          return base::readyFuture(); // stopped because the screen went
                      }
                      logMedia(QStringLiteral("media decrypt failed: ") + errorTextWithTrace(std::current_exception()));
                      return showErrorSheet(guard, l10n(guard)->fileOpenFailed());
                  }
                  if (!guard) {
                      return base::readyFuture(); // the copy goes with `temp`
                  }
                  if (mediaKindOfName(name) == MediaKind::image) {
                      // An image is read into memory whole, so its decrypted copy can leave the
                      // disk before the preview opens. If the file cannot be opened, the preview
                      // receives empty bytes.
                      QByteArray bytes;
                      QFile file(temp->path());
                      if (file.open(QIODevice::ReadOnly)) {
                          bytes = file.readAll();
                      }
                      // Closed before the removal, because Windows does not delete a file that is
                      // still open.
                      file.close();
                      QFile::remove(temp->path());
                      return openImagePreview(guard, bytes, name);
                  }
                  // The player reads the copy until it is closed.
                  return openVideoPreview(guard, viewers, temp->path(), name)
                      .then(base::continuationContext(), [temp](QFuture<void> closed) {
                          (void)temp; // held until the player is closed
                          // Rethrows an error of the preview, so the caller's future fails as
                          // well.
                          closed.waitForFinished();
                      });
              })
        .unwrap();
}

VaultAudioPlayChip::VaultAudioPlayChip(const VaultMediaServices& services, const VaultRecord& record, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vaultAudioChip"));
    // The source is used after this constructor has returned, so it captures the addresses of the
    // two stores and not the `services` reference. Both stores must outlive the chip.
    ArchiveStore* archive = &services.archive;
    SecureStore* secure = &services.secure;
    AudioSource source;
    source.resolve = [archive, secure, record](QWidget*) -> QFuture<std::optional<QString>> {
        const std::optional<QString> blob = existingBlob(*archive, record);
        if (!blob) {
            // No path tells the player that the record's file is not on the device; no error is
            // raised for it.
            return base::readyFuture(std::optional<QString>());
        }
        const QString output = tempFileOf(kVaultPlayPrefix, record);
        // No cancel flag is passed, so this decryption runs to its end even if the chip goes away
        // meanwhile. The path is handed out only after the whole file has been written.
        return decryptBlob(*secure, *blob, output, {}).then(QtFuture::Launch::Sync, [output]() {
            return std::optional<QString>(output);
        });
    };
    source.release = [](const QString& file) {
        QFile::remove(file); // a failure to delete is of no further use to anyone
        return base::readyFuture();
    };
    _chip = new AudioPlayChip(std::move(source), services.viewers.players, this);
    // The widget keeps to the size hint of the inner chip, and resizeEvent() stretches that chip
    // over the whole area, as there is no layout to do it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize VaultAudioPlayChip::sizeHint() const
{
    return _chip->sizeHint();
}

void VaultAudioPlayChip::resizeEvent(QResizeEvent*)
{
    _chip->setGeometry(rect());
}

QFuture<std::optional<VaultCapture>> captureVaultMedia(QWidget* context, bool video, const CaptureDeviceFactory& camera,
                                                       const base::Clock& clock)
{
    // The continuation keeps this address until the camera closes, so the clock must live at least
    // that long.
    const base::Clock* time = &clock;
    return pickFromCamera(context, video, camera)
        .then(base::continuationContext(), [video, time](const std::optional<QString>& file) {
            // No file means that nothing was captured, which is passed on as an empty result and
            // not as an error.
            if (!file) {
                return std::optional<VaultCapture>();
            }
            const QString prefix = video ? QStringLiteral("video") : QStringLiteral("photo");
            return std::optional<VaultCapture>(VaultCapture{*file, capturedFileName(*file, prefix, *time)});
        });
}

QFuture<std::optional<QString>> addVaultFileRecord(QWidget* context, const VaultFileServices& services,
                                                   const std::optional<QString>& folderId, VaultFilePick pick,
                                                   const CaptureDeviceFactory& camera)
{
    using Result = std::optional<QString>;
    QPointer<QWidget> guard(context);
    if (pick == VaultFilePick::any) {
        return openFile(context)
            .then(base::continuationContext(),
                  [guard, services, folderId](QFuture<std::optional<QString>> picked) {
                      std::optional<QString> path;
                      // A failed pick is reported here, if the widget still exists, and then ends
                      // as an empty result. The caller therefore cannot tell it from a dismissed
                      // dialog.
                      try {
                          path = picked.result();
                      } catch (...) {
                          if (guard) {
                              reportPickFailure(guard, std::current_exception());
                          }
                          return base::readyFuture(Result());
                      }
                      if (!path || !guard) {
                          return base::readyFuture(Result());
                      }
                      // The last part of the path becomes the record's file name:
                      // "/docs/report.pdf" is saved as "report.pdf". The picked file belongs to
                      // the user, so no VaultTempFile is made for it.
                      return saveVaultFilesWithSheet(guard, services, folderId,
                                                     {{QFileInfo(*path).fileName(), *path, {}}});
                  })
            .unwrap();
    }
    // Any pick other than a video takes a photo. Unlike in the branch above, a failure of the
    // camera is not caught here: the continuation is skipped and the error reaches the caller.
    return captureVaultMedia(context, pick == VaultFilePick::video, camera, services.clock)
        .then(base::continuationContext(),
              [guard, services, folderId](const std::optional<VaultCapture>& capture) -> QFuture<Result> {
                  if (!capture) {
                      return base::readyFuture(Result());
                  }
                  // Taken over before the widget is checked, so the captured file is also deleted
                  // when the screen has gone and nothing gets saved.
                  auto temp = std::make_shared<VaultTempFile>(capture->file);
                  if (!guard) {
                      return base::readyFuture(Result());
                  }
                  return saveVaultFilesWithSheet(guard, services, folderId, {{capture->name, capture->file, {}}})
                      .then(base::continuationContext(), [temp](QFuture<Result> saved) {
                          (void)temp; // deleted after this, saved or failed
                          // Rethrows when saving failed, so the caller sees the error.
                          return saved.result();
                      });
              })
        .unwrap();
}

} // namespace app
