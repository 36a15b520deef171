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
inline constexpr QLatin1StringView kQrCamera{"quillvane/qr_camera"};
inline constexpr QLatin1StringView kQrCameraDetections{"quillvane/qr_camera/detections"};
inline constexpr QLatin1StringView kSystemInfo{"quillvane/system_info"};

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

namespace channels::system_info {
inline constexpr QLatin1StringView kIsTypomendInstalled{"isTypomendInstalled"};
} // namespace channels::system_info

namespace channels::window_theme {
inline constexpr QLatin1StringView kSetDark{"setDark"};
} // namespace channels::window_theme

namespace channels::qr_camera {
inline constexpr QLatin1StringView kStart{"start"};
inline constexpr QLatin1StringView kStop{"stop"};
inline constexpr QLatin1StringView kListDevices{"listDevices"};
inline constexpr QLatin1StringView kGetLog{"getLog"};
inline constexpr QLatin1StringView kSetQrRoi{"setQrRoi"};
inline constexpr QLatin1StringView kStartFailedCode{"camera_start_failed"};
// Members of the start arguments and reply, the device maps and the events.
inline constexpr QLatin1StringView kDeviceId{"deviceId"};
inline constexpr QLatin1StringView kTextureId{"textureId"};
inline constexpr QLatin1StringView kWidth{"width"};
inline constexpr QLatin1StringView kHeight{"height"};
inline constexpr QLatin1StringView kId{"id"};
inline constexpr QLatin1StringView kName{"name"};
inline constexpr QLatin1StringView kRoiWidth{"w"};
inline constexpr QLatin1StringView kRoiHeight{"h"};
inline constexpr QLatin1StringView kQr{"qr"};
inline constexpr QLatin1StringView kNoStream{"noStream"};
} // namespace channels::qr_camera
