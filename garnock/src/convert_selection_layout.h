#pragma once

#include "garnock/src/keyboard_layout_converter.h"

#include <QString>

#include <optional>

namespace garnock {

// The composer's last repair, so that a second press on its unchanged result turns it
// back. Held in memory by whoever owns the composer's services; never cleared.
struct LastConversion
{
    std::optional<QString> input;
    std::optional<QString> result;
    std::optional<KeyboardLayout> source;
    std::optional<KeyboardLayout> target;
};

struct SelectionConversion
{
    KeyboardLayoutConversion conversion;
    // The field's new text and selection (the converted part selected, or the caret at its end).
    QString text;
    qsizetype base = 0;
    qsizetype extent = 0;
};

// Repairs the selected text (or the whole text without a selection) typed in the wrong
// layout of en, ru-mac and ru; the unchanged result of the last repair is turned back.
// None when nothing converts; `last` is then left as it was.
[[nodiscard]] std::optional<SelectionConversion> convertSelectionLayout(const QString& text, qsizetype base,
                                                                        qsizetype extent, LastConversion& last);

} // namespace garnock
