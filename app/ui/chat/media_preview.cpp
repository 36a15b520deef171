/*
 * Turns the sealed attachment of a message into something a viewer can show: a decrypted file for
 * audio and video, bytes in memory for images. Both lookups ask the cache first and decrypt only
 * when it has nothing, writing to a path the cache prepared. A file result comes with a hold that
 * has to be released by message id; the image path leaves its caller nothing to release.
 * openMediaMessage joins the steps: a progress sheet while decrypting, the viewer, the release of
 * a held file, and one report of failures at the end of the chain.
 */
#include "app/ui/chat/media_preview.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/chat_message.h"
#include "app/models/file_names.h"
#include "app/models/file_task.h"
#include "app/services/media_preview_cache.h"
#include "app/ui/chat/qvf_import.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace app {

namespace {

using MaybeFile = std::optional<QString>;
using MaybeBytes = std::optional<QByteArray>;

QString previewName(const ChatMessage& message)
{
    const QString name = message.fileName().value_or(QString());
    return name.isEmpty() ? QStringLiteral("file") : name;
}

void report(const PreviewProgress& progress, double fraction)
{
    if (progress.onProgress) {
        progress.onProgress(fraction);
    }
}

// The stored sealed file decrypted into `dest`: the destination, or none without a stored file.
QFuture<MaybeFile> decryptToDest(QWidget* context, const MediaPreviewServices& services, const IdentityKeys& keys,
                                 const ChatMessage& message, const PreviewProgress& progress, const QString& dest,
                                 const QString& peer)
{
    const std::optional<QString> qvf = storedQvfFile(context, services.archive, peer, message, false);
    if (!qvf || context == nullptr) {
        return QtFuture::makeReadyFuture(MaybeFile());
    }
    // The continuation takes the whole future so that a failure reaches it; result() throws it
    // again. A failed authentication and a cancel pass on without a log line, and
    // reportOpenFailure later tells them apart by type. Other errors are logged here and then
    // passed on.
    return decryptQvfInWorker(*qvf, dest, keys, progress.onProgress, progress.cancelled)
        .then(base::continuationContext(), [dest](QFuture<QvfInfo> done) {
            try {
                (void)done.result();
            } catch (const base::AuthenticationError&) {
                throw;
            } catch (const FileTaskCancelled&) {
                throw;
            } catch (...) {
                qDebug().noquote() << kMediaDecryptFailedLine.toString() + errorTextWithTrace(std::current_exception());
                throw;
            }
            return MaybeFile(dest);
        });
}

// One progress row in "Decrypting file…" while `task` runs; its result becomes the result.
template <typename T>
QFuture<T> decryptPreviewWithSheet(QWidget* context, const ChatMessage& message,
                                   std::function<QFuture<T>(PreviewProgress)> task)
{
    auto row = std::make_shared<FileTaskRow>();
    row->name = message.fileName().value_or(QString());
    row->size = message.fileSize();
    row->state = FileTaskState::working;
    // The sheet's task hands back no value, so the result travels through this shared slot. T is
    // itself an optional here: the outer one is filled once the task has finished, while the inner
    // one may still be empty for no preview.
    auto result = std::make_shared<std::optional<T>>();
    FileTask sheetTask = [row, result, task = std::move(task)](FileTaskControls controls) {
        PreviewProgress progress;
        progress.onProgress = [row, controls, cancelled = progress.cancelled](double fraction) {
            // A cancel is noticed at the next progress report. It sets the flag whose pointer the
            // callback copied, the same one that the decryption gets in its PreviewProgress.
            if (controls.cancelled()) {
                cancelled->store(true);
                return;
            }
            row->progress = fraction;
            controls.changed();
        };
        return task(progress).then(base::continuationContext(), [row, result, controls](const T& value) {
            row->progress = 1;
            row->state = FileTaskState::done;
            controls.changed();
            *result = value;
        });
    };
    // The slot is read only when the sheet's future ended without an exception; an exception skips
    // the read and goes on to the caller.
    return runFileTaskSheet(context, {row}, std::move(sheetTask), l10n(context)->decryptingFile())
        .then(QtFuture::Launch::Sync, [result]() { return **result; });
}

// The step-3 report of openMediaMessage's failures.
QFuture<void> reportOpenFailure(QWidget* context, QStringView line, const std::exception_ptr& error)
{
    // Thrown again only to sort it by type. A cancel stays silent, a failed authentication has its
    // own text, and other errors are logged before the general message. The log line is written
    // even when the screen is gone; just the sheet needs it.
    try {
        std::rethrow_exception(error);
    } catch (const FileTaskCancelled&) {
        return QtFuture::makeReadyFuture();
    } catch (const base::AuthenticationError&) {
        return context ? showErrorSheet(context, l10n(context)->decryptFailedDetails()) : QtFuture::makeReadyFuture();
    } catch (...) {
        qDebug().noquote() << line.toString() + errorTextWithTrace(error);
    }
    return context ? showErrorSheet(context, l10n(context)->fileOpenFailed()) : QtFuture::makeReadyFuture();
}

QFuture<void> reported(QWidget* context, QStringView line, QFuture<void>& done)
{
    try {
        // The future has already finished when a continuation hands it over, so this does not
        // block; it rethrows a stored exception.
        done.waitForFinished();
    } catch (...) {
        return reportOpenFailure(context, line, std::current_exception());
    }
    return QtFuture::makeReadyFuture();
}

} // namespace

QFuture<std::optional<QString>> ensureMediaPreviewFile(QWidget* context, const MediaPreviewServices& services,
                                                       const IdentityKeys& keys, const ChatMessage& message,
                                                       const QString& peer, PreviewProgress progress)
{
    MediaPreviewCache& cache = services.previews;
    const QString id = message.id();
    const QString name = previewName(message);
    // Three sources are tried in turn: the cache's entry, a file left on disk, then decryption. An
    // entry can outlast its file, hence the check on disk. The first two need no screen and work
    // with a null context. Each file returned has been retained once for the caller.
    if (const std::optional<QString> cached = cache.cachedFile(id); cached && QFileInfo(*cached).isFile()) {
        report(progress, 1.0);
        return QtFuture::makeReadyFuture(MaybeFile(cache.retain(*cached, id)));
    }
    if (const std::optional<QString> onDisk = cache.existingOnDisk(message.fileSize(), name, id)) {
        report(progress, 1.0);
        return QtFuture::makeReadyFuture(MaybeFile(cache.retain(*onDisk, id)));
    }
    if (context == nullptr) {
        return QtFuture::makeReadyFuture(MaybeFile());
    }
    QPointer<QWidget> guard(context);
    const QString dest = cache.prepareDest(name, id);
    // The continuation keeps just this pointer, so the cache has to live until the future has
    // finished.
    MediaPreviewCache* previews = &cache;
    return decryptToDest(context, services, keys, message, progress, dest, peer)
        .then(base::continuationContext(), [guard, previews, id](const MaybeFile& file) -> MaybeFile {
            if (!file) {
                return std::nullopt;
            }
            // Held even when the screen went meanwhile: the release of the caller, or the
            // cache's clearing, takes the plaintext away again.
            const QString held = previews->retain(*file, id);
            // The caller gets none and so has nothing to release; the hold taken above is given
            // back here.
            if (!guard) {
                previews->release(id);
                return std::nullopt;
            }
            return held;
        });
}

QFuture<std::optional<QByteArray>> ensureMediaPreviewImage(QWidget* context, const MediaPreviewServices& services,
                                                           const IdentityKeys& keys, const ChatMessage& message,
                                                           const QString& peer, PreviewProgress progress)
{
    MediaPreviewCache& cache = services.previews;
    const QString id = message.id();
    if (const MaybeBytes bytes = cache.imageBytes(id)) {
        report(progress, 1.0);
        return QtFuture::makeReadyFuture(bytes);
    }
    if (context == nullptr) {
        return QtFuture::makeReadyFuture(MaybeBytes());
    }
    const QString dest = cache.prepareDest(previewName(message), id);
    MediaPreviewCache* previews = &cache;
    return decryptToDest(context, services, keys, message, progress, dest, peer)
        .then(base::continuationContext(), [previews, id](const MaybeFile& file) -> MaybeBytes {
            if (!file) {
                return std::nullopt;
            }
            (void)previews->retain(*file, id, true);
            // The file is only a step on the way: once handed to the cache above, it is dropped,
            // and the answer is the bytes the cache keeps under the same id.
            previews->dropFileKeepImageBytes(id);
            return previews->imageBytes(id);
        });
}

QFuture<void> openMediaMessage(QWidget* context, const MediaPreviewServices& services, const IdentityKeys& keys,
                               const ChatMessage& message, const QString& peer)
{
    QPointer<QWidget> guard(context);
    // Copied because the steps below can run after this call has returned, when the caller's
    // struct may be gone. The cache inside is a reference, so the copy works on the same entries
    // and holds.
    auto s = std::make_shared<MediaPreviewServices>(services);
    const QString id = message.id();
    const QString title = message.fileName().value_or(QString());
    const MediaKind kind = mediaKindOfName(message.fileName());

    if (kind == MediaKind::image) {
        QFuture<MaybeBytes> bytes;
        if (const MaybeBytes cached = s->previews.imageBytes(id)) {
            bytes = QtFuture::makeReadyFuture(cached);
        } else {
            bytes = decryptPreviewWithSheet<MaybeBytes>(
                context, message, [guard, s, keys, message, peer](PreviewProgress progress) {
                    return ensureMediaPreviewImage(guard, *s, keys, message, peer, progress);
                });
        }
        return bytes
            .then(base::continuationContext(),
                  [guard, title](const MaybeBytes& image) -> QFuture<void> {
                      if (!image) {
                          // No image counts as a failure: thrown, it reaches the last step of the
                          // chain like an error from decrypting or from the viewer, and is
                          // reported there.
                          throw base::Error(kPreviewImageNullMessage.toString());
                      }
                      return guard ? openImagePreview(guard, *image, title) : QtFuture::makeReadyFuture();
                  })
            .unwrap()
            .then(base::continuationContext(),
                  [guard](QFuture<void> done) { return reported(guard, kMediaOpenImageFailedLine, done); })
            .unwrap();
    }

    QFuture<MaybeFile> file;
    const std::optional<QString> cached = s->previews.cachedFile(id);
    // Both branches give the file one hold, which the single release after the viewer matches. A
    // cached file is retained here; otherwise ensureMediaPreviewFile does it behind the sheet,
    // also for a copy found only on disk.
    if (cached && QFileInfo(*cached).isFile()) {
        file = QtFuture::makeReadyFuture(MaybeFile(s->previews.retain(*cached, id)));
    } else {
        file = decryptPreviewWithSheet<MaybeFile>(
            context, message, [guard, s, keys, message, peer](PreviewProgress progress) {
                return ensureMediaPreviewFile(guard, *s, keys, message, peer, progress);
            });
    }
    return file
        .then(base::continuationContext(),
              [guard, s, id, title, kind](const MaybeFile& held) -> QFuture<void> {
                  if (!held) {
                      throw base::Error(kPreviewFileNullMessage.toString());
                  }
                  if (!guard) {
                      s->previews.release(id);
                      return QtFuture::makeReadyFuture();
                  }
                  // The decrypted file has to stay until the viewer's future ends. Images have
                  // returned further up, so what is not video goes to the audio sheet.
                  QFuture<void> shown = kind == MediaKind::video
                                            ? openVideoPreview(guard, s->viewers, *held, title)
                                            : showAudioPlayerSheet(guard, s->viewers, *held, title);
                  // Whatever the viewer did, the hold ends with it.
                  return shown.then(base::continuationContext(), [s, id](QFuture<void>) { s->previews.release(id); });
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard](QFuture<void> done) { return reported(guard, kMediaOpenFailedLine, done); })
        .unwrap();
}

} // namespace app
