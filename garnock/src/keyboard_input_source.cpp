#include "garnock/src/keyboard_input_source.h"

#include <QDebug>
#include <QHash>

namespace garnock {

namespace {

using namespace Qt::StringLiterals;

const QHash<QString, int>& byLanguage()
{
    static const QHash<QString, int> table{{u"en"_s, 9},  {u"ru"_s, 25}, {u"uk"_s, 34}, {u"be"_s, 35}, {u"kk"_s, 63},
                                           {u"he"_s, 13}, {u"el"_s, 8},  {u"th"_s, 30}, {u"hy"_s, 43}, {u"ka"_s, 55},
                                           {u"ar"_s, 1},  {u"fa"_s, 41}, {u"ko"_s, 18}};
    return table;
}

const QHash<QString, int>& byScript()
{
    static const QHash<QString, int> table{{kScriptLatin, 9},     {kScriptCyrillic, 25}, {kScriptHebrew, 13},
                                           {kScriptGreek, 8},     {kScriptThai, 30},     {kScriptArmenian, 43},
                                           {kScriptGeorgian, 55}, {kScriptArabic, 1},    {kScriptHangul, 18}};
    return table;
}

} // namespace

std::optional<int> primaryLanguageId(const KeyboardLayout& layout)
{
    if (const auto it = byLanguage().constFind(layout.language()); it != byLanguage().cend()) {
        return *it;
    }
    if (const auto it = byScript().constFind(layout.script()); it != byScript().cend()) {
        return *it;
    }
    return std::nullopt;
}

KeyboardInputSource::~KeyboardInputSource() = default;

void UnavailableKeyboardInputSource::select(const KeyboardLayout& layout)
{
    const std::optional<int> lang = primaryLanguageId(layout);
    if (!lang) {
        qDebug().noquote() << u"[KeyboardInputSource] no lang mapping for script="_s + layout.script();
        return;
    }
    qDebug().noquote()
        << u"[KeyboardInputSource] no input-language switch on this desktop for lang=0x%1 - skip switch"_s.arg(*lang, 0,
                                                                                                               16);
}

} // namespace garnock
