#pragma once

#include "garnock/src/keyboard_layout.h"

#include <optional>

namespace garnock {

// The primary language identifier of a layout (by its language, else its script), as
// the system's keyboard layout handles carry it in their low 10 bits; none when unlisted.
[[nodiscard]] std::optional<int> primaryLanguageId(const KeyboardLayout& layout);

// Switches the system's input language after a repair. Never fails: what cannot be
// switched is logged and skipped.
class KeyboardInputSource
{
public:
    virtual ~KeyboardInputSource();
    virtual void select(const KeyboardLayout& layout) = 0;
};

// The input source of a desktop that offers no switch to a program: it says why it
// skipped in the log and leaves the input language as it is.
class UnavailableKeyboardInputSource final : public KeyboardInputSource
{
public:
    void select(const KeyboardLayout& layout) override;
};

} // namespace garnock
