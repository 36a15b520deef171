/*
 * Retypes the selected part of a field, or all of it, in the other layout and rebuilds the text
 * and selection around the result. A part equal to the remembered result is answered from memory
 * with source and target swapped; otherwise the converter detects the layouts. Each success is
 * remembered in its turn, so repeated presses go back and forth.
 */
#include "garnock/src/convert_selection_layout.h"

#include <algorithm>

namespace garnock {

std::optional<SelectionConversion> convertSelectionLayout(const QString& text, qsizetype base, qsizetype extent,
                                                          LastConversion& last)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const bool selected = base >= 0 && extent >= 0 && base != extent;
    qsizetype start = 0;
    qsizetype end = text.size();
    if (selected) {
        start = std::clamp<qsizetype>(std::min(base, extent), 0, text.size());
        end = std::clamp<qsizetype>(std::max(base, extent), 0, text.size());
    }
    const QString part = text.mid(start, end - start);
    if (part.isEmpty()) {
        return std::nullopt;
    }
    std::optional<KeyboardLayoutConversion> conversion;
    if (last.input && last.result && part == *last.result && last.source && last.target) {
        conversion = KeyboardLayoutConversion{*last.input, *last.target, *last.source};
    } else {
        conversion = KeyboardLayoutConverter(KeyboardLayout::applicationLayouts()).autoConvert(part);
    }
    if (!conversion) {
        return std::nullopt;
    }
    last.input = part;
    last.result = conversion->text;
    last.source = conversion->source;
    last.target = conversion->target;

    SelectionConversion out{*conversion, text.left(start) + conversion->text + QStringView(text).mid(end), 0, 0};
    const qsizetype resultEnd = start + conversion->text.size();
    // Units 2 to 4 replaced by three units give a selection from 2 to 5.
    out.base = selected ? start : resultEnd;
    out.extent = resultEnd;
    return out;
}

} // namespace garnock
