/*
 * Copies catalogue strings into the kit's text bundles by position, and opens the formatting help
 * with such a bundle. The help page comes from the window's markdownHelpScreen hook when that is
 * set, and is a MarkdownHelpScreen otherwise; a null page from the hook opens nothing.
 */
#include "app/ui/screen_texts.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/composer/markdown_help_screen.h"
#include "app/ui/screen_services.h"
#include "mosswick/src/navigator.h"

namespace app {

mosswick::FileSavedSheetTexts fileSavedSheetTexts(const AppLocalizations& l10n)
{
    return {l10n.fileSavedTitle(), l10n.mediaOpenAction(), l10n.showInFolder(), l10n.closeLabel(),
            l10n.fileOpenFailed()};
}

mosswick::MarkdownComposerL10n markdownComposerL10n(const AppLocalizations& l10n)
{
    // The fields are filled by position, so the order here must follow the struct's declaration; a
    // swapped pair still compiles and puts a text in the wrong place. formatTable appears twice,
    // for the ninth and fourteenth fields.
    return {
        l10n.formatBold(),
        l10n.formatItalic(),
        l10n.formatUnderline(),
        l10n.formatStrike(),
        l10n.formatCode(),
        l10n.formatQuote(),
        l10n.formatHeading(),
        l10n.formatLink(),
        l10n.formatTable(),
        l10n.formatLinkInsertTitle(),
        l10n.formatLinkLabelHint(),
        l10n.formatLinkUrlHint(),
        l10n.formatLinkUrlInvalid(),
        l10n.formatTable(), // the table editor's title
        l10n.tableAddColumn(),
        l10n.tableRemoveColumn(),
        l10n.tableHeaderHint(),
        l10n.formatConvertLayout(),
        l10n.markdownHelpTitle(),
        l10n.markdownHelpIntro(),
        l10n.formatCodeBlock(),
        l10n.formatBulletedList(),
        l10n.formatNumberedList(),
        l10n.formatTaskList(),
        l10n.formatTaskListTodo(),
        l10n.formatTaskListDone(),
        l10n.formatHorizontalRule(),
    };
}

mosswick::MarkdownComposerL10n markdownComposerL10n(const QWidget* context)
{
    return markdownComposerL10n(*l10n(context));
}

void showMarkdownHelp(QWidget* context)
{
    // find is used because of would throw on a window without services, where the fallback page
    // can still open.
    const ScreenServices* services = ScreenServices::find(context);
    const mosswick::MarkdownComposerL10n texts = markdownComposerL10n(context);
    QWidget* page = services && services->markdownHelpScreen ? services->markdownHelpScreen(texts)
                                                             : new MarkdownHelpScreen(texts);
    if (page) {
        mosswick::Navigator::rootOf(context).push(new mosswick::PageRoute(page));
    }
}

} // namespace app
