#pragma once

#include "app/generated/app_localizations.h"
#include "mosswick/src/file_saved_sheet.h"
#include "mosswick/src/markdown/markdown_l10n.h"

#include <QWidget>

// The kit's text bundles filled from the catalogue, and the composer's help page.
namespace app {

[[nodiscard]] mosswick::FileSavedSheetTexts fileSavedSheetTexts(const AppLocalizations& l10n);

// The 27 texts of the composer's toolbar, link prompt, table editor and help.
[[nodiscard]] mosswick::MarkdownComposerL10n markdownComposerL10n(const AppLocalizations& l10n);
[[nodiscard]] mosswick::MarkdownComposerL10n markdownComposerL10n(const QWidget* context);

// Pushes the formatting help as a full-screen page on the root navigator (not
// awaited). The page is the composer's (ScreenServices::markdownHelpScreen); until
// it is set, nothing opens.
void showMarkdownHelp(QWidget* context);

} // namespace app
