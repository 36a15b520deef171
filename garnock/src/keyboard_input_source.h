#pragma once

#include "garnock/src/keyboard_layout.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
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

// The layouts of the X server's keyboard groups, in group order, from its XKB rules
// names (rules, model, layouts, variants and options, each ended by a zero byte).
[[nodiscard]] QStringList xkbGroupLayouts(const QByteArray& rulesNames);

// The first group (of the server's four at most) whose layout stands for the language
// identifier ("us", "gb", ... for English); none when no group does.
[[nodiscard]] std::optional<int> xkbGroupFor(int languageId, const QStringList& groupLayouts);

// The input source of an X11 desktop: it locks the keyboard group of the layout's language.
class X11KeyboardInputSource final : public KeyboardInputSource
{
public:
    void select(const KeyboardLayout& layout) override;
};

// The input source of a Qt platform: the X11 one on "xcb", else the unavailable one.
[[nodiscard]] std::unique_ptr<KeyboardInputSource> keyboardInputSourceFor(const QString& platformName);

} // namespace garnock
