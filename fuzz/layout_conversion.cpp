// Any text through the layout repair: detection over the application's layouts and a
// Hangul one, key-by-key conversion both ways, and Hangul assembly, which must be
// stable once applied (assembling what a decomposition gives changes nothing more).
#include "garnock/src/hangul.h"
#include "garnock/src/keyboard_layout_converter.h"
#include "tests/garnock/two_set_korean.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using garnock::Hangul;
    using garnock::KeyboardLayout;
    using garnock::KeyboardLayoutConverter;

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    static const KeyboardLayoutConverter converter(
        {KeyboardLayout::en(), KeyboardLayout::ruMac(), KeyboardLayout::ru(), qvtest::twoSetKorean()});
    if (const auto conversion = converter.autoConvert(text)) {
        if (conversion->text == text || conversion->source == conversion->target) {
            std::abort();
        }
    }
    (void)KeyboardLayoutConverter::convert(text, KeyboardLayout::en(), qvtest::twoSetKorean());
    (void)KeyboardLayoutConverter::convert(text, qvtest::twoSetKorean(), KeyboardLayout::ru());

    const QString once = Hangul::compose(Hangul::decompose(text));
    if (Hangul::compose(Hangul::decompose(once)) != once) {
        std::abort();
    }
    return 0;
}
