#pragma once

#include "garnock/src/keyboard_layout.h"

namespace qvtest {

// The two-set Korean keyboard on the same 47 keys as the application's layouts, for
// the Hangul paths of the converter; the Shift-only jamo are on q, w, e, r, t, o, p.
inline const garnock::KeyboardLayout& twoSetKorean()
{
    static const garnock::KeyboardLayout layout(
        QStringLiteral("ko"), QStringLiteral("ko"), QStringLiteral("Korean (two-set)"), garnock::kScriptHangul,
        QStringLiteral("`1234567890-=ㅂㅈㄷㄱㅅㅛㅕㅑㅐㅔ[]\\ㅁㄴㅇㄹㅎㅗㅓㅏㅣ;'ㅋㅌㅊㅍㅠㅜㅡ,./"),
        QStringLiteral("~!@#$%^&*()_+ㅃㅉㄸㄲㅆㅛㅕㅑㅒㅖ{}|ㅁㄴㅇㄹㅎㅗㅓㅏㅣ:\"ㅋㅌㅊㅍㅠㅜㅡ<>?"));
    return layout;
}

} // namespace qvtest
