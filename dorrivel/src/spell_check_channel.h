#pragma once

#include <QLatin1StringView>

// The names of "dorrivel/spell_check", shared by the program's plug-in that
// answers it and the application's service that calls it.
namespace dorrivel::spell_channel {

inline constexpr QLatin1StringView kName{"dorrivel/spell_check"};
inline constexpr QLatin1StringView kCheckMethod{"check"};
inline constexpr QLatin1StringView kSuggestMethod{"suggest"};
inline constexpr QLatin1StringView kTextKey{"text"};
inline constexpr QLatin1StringView kLanguageKey{"language"};
inline constexpr QLatin1StringView kStartKey{"start"};
inline constexpr QLatin1StringView kEndKey{"end"};

} // namespace dorrivel::spell_channel
