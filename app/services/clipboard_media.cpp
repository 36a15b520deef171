/*
 * Turns the clipboard into a probe, text, file paths or an image file. One accessor raises
 * ClipboardError when there is no clipboard or no data, and each reader treats that in its own
 * way: the probe logs it and answers empty, the text and path readers let it through, and the
 * image reader puts it into its future. The clipboard is read on the calling thread; only the
 * copied image bytes go to a worker, which writes them to disk.
 */
#include "app/services/clipboard_media.h"

#include "app/models/text_rules.h"
#include "base/isolate_task.h"
#include "base/private_files.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace app {

namespace {

constexpr QStringView kProbeFailed = u"[clipboard_media] probe failed: ";
constexpr QStringView kClipboardUnavailable = u"clipboard unavailable";
constexpr QLatin1String kTextPlain{"text/plain"};
constexpr QLatin1String kTextPlainUtf8{"text/plain;charset=utf-8"};

// The clipboard keeps ownership of the data, and the reference may die once control returns to the
// event loop, so callers copy what they keep.
const QMimeData& clipboardData(const QClipboard* clipboard)
{
    const QMimeData* data = clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (data == nullptr) {
        throw ClipboardError(kClipboardUnavailable.toString());
    }
    return *data;
}

bool hasPlainText(const QMimeData& data)
{
    // Not QMimeData::hasText(), which also answers true for a bare list of URLs.
    return data.hasFormat(kTextPlain) || data.hasFormat(kTextPlainUtf8);
}

QList<QUrl> fileUrls(const QMimeData& data)
{
    QList<QUrl> out;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            out.append(url);
        }
    }
    return out;
}

// A link: a URL entry that is not a file, or plain text that is one URI as a whole.
bool hasNamedUri(const QMimeData& data)
{
    for (const QUrl& url : data.urls()) {
        if (url.isValid() && !url.isLocalFile() && !url.scheme().isEmpty()) {
            return true;
        }
    }
    if (!hasPlainText(data)) {
        return false;
    }
    const QString text = trimText(data.text());
    // White space inside the text means prose or several entries: "note: buy milk" has a scheme
    // but is refused here, while "note:milk" passes.
    if (text.isEmpty() || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isEcmaSpace(c); })) {
        return false;
    }
    // Any scheme counts. A bare word such as "hello" parses as a valid relative URL, so the scheme
    // test is what refuses it.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

} // namespace

ClipboardProbe probeClipboard(const QClipboard* clipboard)
{
    try {
        const QMimeData& data = clipboardData(clipboard);
        ClipboardProbe probe;
        for (const ClipboardImageKind& kind : kClipboardImageKinds) {
            // Only the format is checked, so hasImage can be true while readClipboardImage finds
            // no bytes and answers nothing.
            if (data.hasFormat(kind.mime)) {
                probe.hasImage = true;
                break;
            }
        }
        // Counts entries without looking at the disk, so it can exceed the list from
        // readClipboardFilePaths, which drops folders and files that do not exist.
        probe.fileCount = static_cast<int>(fileUrls(data).size());
        probe.hasText = hasPlainText(data);
        probe.hasNamedUri = hasNamedUri(data);
        return probe;
    } catch (const base::Error& e) {
        const QString line = kProbeFailed + e.toString();
        qDebug().noquote() << line;
        return {};
    }
}

std::optional<QString> readClipboardText(const QClipboard* clipboard)
{
    const QMimeData& data = clipboardData(clipboard);
    if (!hasPlainText(data)) {
        return std::nullopt;
    }
    QString text = data.text();
    if (trimText(text).isEmpty()) {
        return std::nullopt;
    }
    return text;
}

QStringList readClipboardFilePaths(const QClipboard* clipboard)
{
    QStringList paths;
    for (const QUrl& url : fileUrls(clipboardData(clipboard))) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            paths.append(path);
        }
    }
    return paths;
}

QFuture<std::optional<ClipboardImage>> readClipboardImage(const ClipboardImageTarget& target,
                                                          const QClipboard* clipboard)
{
    const ClipboardImageKind* found = nullptr;
    QByteArray bytes;
    try {
        const QMimeData& data = clipboardData(clipboard);
        for (const ClipboardImageKind& kind : kClipboardImageKinds) {
            if (!data.hasFormat(kind.mime)) {
                continue;
            }
            bytes = data.data(kind.mime);
            // A format may be offered without bytes. An empty image/png beside a filled image/jpeg
            // therefore moves on and gives a .jpg file.
            if (!bytes.isEmpty()) {
                found = &kind;
                break;
            }
        }
    } catch (const ClipboardError& e) {
        return QtFuture::makeExceptionalFuture<std::optional<ClipboardImage>>(e);
    }
    if (found == nullptr) {
        return QtFuture::makeReadyFuture(std::optional<ClipboardImage>());
    }

    const QString name = kPastedImagePrefix + QString::number(target.clock->nowMicros()) + found->extension;
    const QString mime = found->mime;
    // The task holds its own copies of the bytes and the MIME type, so a clipboard change during
    // the write does not affect it.
    return base::runInWorker([folder = target.tempFolder, name, mime, bytes]() -> std::optional<ClipboardImage> {
        const QString path = QDir(folder()).filePath(name);
        QSaveFile file(path);
        // A short write counts as a failure too. Throwing before the commit makes QSaveFile
        // discard its temporary file, so nothing appears under the final path.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            throw base::FileSystemError(QStringLiteral("Could not write the pasted image: ") + file.errorString());
        }
        try {
            base::commitDurably(file);
        } catch (const base::FileSystemError& e) {
            throw base::FileSystemError(QStringLiteral("Could not write the pasted image: ") + e.message());
        }
        return ClipboardImage{path, mime};
    });
}

} // namespace app
