#pragma once

#include <QString>

#include <functional>

namespace dorrivel {

// The words of the spelling chips; the host fills them from its catalogue.
struct DorrivelL10n
{
    QString addToDictionary;
    QString closeTooltip;
    // "Revert “word”" for the typed word.
    std::function<QString(const QString& word)> revertLabel;
};

} // namespace dorrivel
