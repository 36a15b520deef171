#pragma once

#include "base/clock.h"
#include "base/errors.h"
#include "mosswick/src/files/file_helpers.h"

#include <QClipboard>
#include <QFuture>
#include <QGuiApplication>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>

// What the vault's add menu and its paste action read from the system clipboard:
// images (written to a temporary file so they can be sealed like any other
// file), files, links and text.
namespace app {

// The clipboard could not be read at all.
QV_DECLARE_ERROR(ClipboardError, base::Error)

struct ClipboardProbe
{
    bool hasImage = false;
    int fileCount = 0; // clipboard entries that name a local file
    bool hasText = false;
    bool hasNamedUri = false; // a link can be read

    [[nodiscard]] bool operator==(const ClipboardProbe&) const = default;
};

struct ClipboardImageKind
{
    QLatin1String mime;
    QLatin1String extension;
};

// Tried in this order: the first that yields bytes wins.
inline constexpr std::array<ClipboardImageKind, 5> kClipboardImageKinds{{
    {QLatin1String("image/png"), QLatin1String(".png")},
    {QLatin1String("image/jpeg"), QLatin1String(".jpg")},
    {QLatin1String("image/gif"), QLatin1String(".gif")},
    {QLatin1String("image/webp"), QLatin1String(".webp")},
    {QLatin1String("image/tiff"), QLatin1String(".tiff")},
}};

// "qv-paste-<microseconds since the epoch><extension>" in the temporary folder.
inline constexpr QStringView kPastedImagePrefix = u"qv-paste-";

// A pasted image file. The caller owns it: it deletes it on cancel or hands it on.
struct ClipboardImage
{
    QString file;
    QString mime;

    [[nodiscard]] bool operator==(const ClipboardImage&) const = default;
};

// Where pasted images go and the clock that names them. The folder is asked for
// in a worker (it may be created then); it throws base::FileSystemError when it
// cannot be had.
struct ClipboardImageTarget
{
    std::function<QString()> tempFolder = &mosswick::appTempDir;
    const base::Clock* clock = &base::SystemClock::instance();
};

// What the clipboard holds. Never fails: a clipboard that cannot be read gives
// the empty probe and the debug line "[clipboard_media] probe failed: <error>".
[[nodiscard]] ClipboardProbe probeClipboard(const QClipboard* clipboard = QGuiApplication::clipboard());

// The clipboard's plain text, unchanged, or nothing when there is none or it is
// blank. Throws ClipboardError when the clipboard cannot be read.
[[nodiscard]] std::optional<QString> readClipboardText(const QClipboard* clipboard = QGuiApplication::clipboard());

// The local paths of the existing files (not folders) that the clipboard's file
// URIs name, in clipboard order. Throws ClipboardError when the clipboard cannot be read.
[[nodiscard]] QStringList readClipboardFilePaths(const QClipboard* clipboard = QGuiApplication::clipboard());

// The first image kind with bytes on the clipboard, written in full to a new
// pasted-image file in a worker; nothing when no kind has bytes. The future fails
// with ClipboardError when the clipboard cannot be read and with
// base::FileSystemError when the file cannot be written (nothing is left behind).
[[nodiscard]] QFuture<std::optional<ClipboardImage>>
readClipboardImage(const ClipboardImageTarget& target = {}, const QClipboard* clipboard = QGuiApplication::clipboard());

} // namespace app
