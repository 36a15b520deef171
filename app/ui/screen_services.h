#pragma once

#include "base/errors.h"
#include "mosswick/src/markdown/markdown_l10n.h"

#include <QFuture>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace app {

class AppFlags;
class ClipboardScan;
class ShareService;

// ScreenServices::of found none on the context's window.
QV_DECLARE_ERROR(MissingScreenServicesError, base::Error)

// What the shared screen helpers reach of the application from a view: the
// engine's services they use, and the hooks that later parts of the application
// fill. The root installs one on its window (it lives as the window's child);
// tests install one over fakes.
class ScreenServices final : public QObject
{
    Q_OBJECT

public:
    ScreenServices(QWidget* window, ClipboardScan& clipboardScan, AppFlags& flags, ShareService& share);

    // The services of the context's window; throws MissingScreenServicesError when none were installed.
    [[nodiscard]] static ScreenServices& of(const QWidget* context);
    [[nodiscard]] static ScreenServices* find(const QWidget* context);

    [[nodiscard]] ClipboardScan& clipboardScan() const noexcept { return _clipboardScan; }
    [[nodiscard]] AppFlags& flags() const noexcept { return _flags; }
    [[nodiscard]] ShareService& share() const noexcept { return _share; }

    // Hands a link to the desktop's default handler; true when it accepted. The
    // desktop's own opener unless replaced (tests record the links instead).
    std::function<bool(const QUrl& url)> launchUrl;
    // The backup import with its choice of source, which the restore offer runs.
    // Until the backup screens set it, the offer's restore action does nothing.
    std::function<QFuture<void>(QWidget* context)> importBackupWithSourceChoice;
    // The sheet that invites to link the companion messenger; completes when it closes.
    std::function<QFuture<void>(QWidget* context)> linkParluneSheet;
    // Replaces the page of the composer's formatting help (unset: the help screen itself).
    std::function<QWidget*(const mosswick::MarkdownComposerL10n& texts)> markdownHelpScreen;

private:
    ClipboardScan& _clipboardScan;
    AppFlags& _flags;
    ShareService& _share;
};

} // namespace app
