#pragma once

#include <QLatin1StringView>

// The names of the channels between the program and the application, and the
// methods of "quillvane/passkey": both sides read them from here, so the two
// cannot drift apart.
namespace channels {

inline constexpr QLatin1StringView kPasskey{"quillvane/passkey"};
inline constexpr QLatin1StringView kOpenFile{"quillvane/openfile"};
inline constexpr QLatin1StringView kShare{"quillvane/share"};
inline constexpr QLatin1StringView kLinks{"quillvane/links"};
inline constexpr QLatin1StringView kLinkEvents{"quillvane/links/events"};
inline constexpr QLatin1StringView kWindowTheme{"quillvane/window_theme"};
inline constexpr QLatin1StringView kScopedFolder{"quillvane/scoped_folder"};

} // namespace channels

// The methods of "quillvane/passkey" that the application calls on the program.
namespace channels::passkey {

inline constexpr QLatin1StringView kGetRequest{"getRequest"};
inline constexpr QLatin1StringView kComplete{"complete"};
inline constexpr QLatin1StringView kFail{"fail"};
inline constexpr QLatin1StringView kSession{"session"};
inline constexpr QLatin1StringView kClearSession{"clearSession"};
inline constexpr QLatin1StringView kSetIndex{"setIndex"};
inline constexpr QLatin1StringView kClearIndex{"clearIndex"};
inline constexpr QLatin1StringView kVaultChanged{"vaultChanged"};
inline constexpr QLatin1StringView kTakeVaultChanged{"takeVaultChanged"};
inline constexpr QLatin1StringView kIsProviderSupported{"isProviderSupported"};
inline constexpr QLatin1StringView kIsDefaultProvider{"isDefaultProvider"};
inline constexpr QLatin1StringView kOpenProviderSettings{"openProviderSettings"};
inline constexpr QLatin1StringView kOpenProviderPane{"openProviderPane"};
inline constexpr QLatin1StringView kTakeInbox{"takeInbox"};
inline constexpr QLatin1StringView kTakeEvents{"takeEvents"};

} // namespace channels::passkey

// The methods of the other channels, by channel.
namespace channels::openfile {
inline constexpr QLatin1StringView kOnOpenFiles{"onOpenFiles"};
inline constexpr QLatin1StringView kTakePendingFiles{"takePendingFiles"};
} // namespace channels::openfile

namespace channels::share {
inline constexpr QLatin1StringView kOnSharedText{"onSharedText"};
inline constexpr QLatin1StringView kTakeSharedText{"takeSharedText"};
} // namespace channels::share

namespace channels::links {
inline constexpr QLatin1StringView kGetInitialLink{"getInitialLink"};
} // namespace channels::links

namespace channels::window_theme {
inline constexpr QLatin1StringView kSetDark{"setDark"};
} // namespace channels::window_theme
