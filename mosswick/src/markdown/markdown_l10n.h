#pragma once

#include <QString>

namespace mosswick {

// Every word of the kit's markdown views (format toolbar, link prompt, table editor,
// help screen). The application fills it from its catalogue; the kit holds no texts.
struct MarkdownComposerL10n
{
    QString bold;
    QString italic;
    QString underline;
    QString strike;
    QString code;
    QString quote;
    QString heading;
    QString link;
    QString table;
    QString linkInsertTitle;
    QString linkLabelHint;
    QString linkUrlHint;
    QString linkUrlInvalid;
    QString tableTitle;
    QString tableAddColumn;
    QString tableRemoveColumn;
    QString tableHeaderHint;
    QString convertLayout;
    QString helpTitle;
    QString helpIntro;
    QString codeBlock;
    QString bulletedList;
    QString numberedList;
    QString taskList;
    QString taskListTodo;
    QString taskListDone;
    QString horizontalRule;
};

} // namespace mosswick
