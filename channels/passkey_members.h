#pragma once

#include <QLatin1StringView>

// The members of the maps that "quillvane/passkey" carries, which the program
// and the application both read and write: the request that getRequest answers,
// the index that setIndex sends (each record a map of its own under kRecords),
// the failure that fail sends and the flag of openProviderSettings.
namespace channels::passkey::member {

inline constexpr QLatin1StringView kMode{"mode"};
inline constexpr QLatin1StringView kRequestJson{"requestJson"};
inline constexpr QLatin1StringView kClientDataHash{"clientDataHash"};
inline constexpr QLatin1StringView kFresh{"fresh"};
inline constexpr QLatin1StringView kRecordId{"recordId"};
inline constexpr QLatin1StringView kOrigin{"origin"};
inline constexpr QLatin1StringView kCallingPackage{"callingPackage"};
inline constexpr QLatin1StringView kCallerCertSha256{"callerCertSha256"};
inline constexpr QLatin1StringView kSlot{"slot"};
inline constexpr QLatin1StringView kTtlMs{"ttlMs"};
inline constexpr QLatin1StringView kFreshMs{"freshMs"};
inline constexpr QLatin1StringView kBiometrics{"biometrics"};
inline constexpr QLatin1StringView kFreshWindowMs{"freshWindowMs"};
inline constexpr QLatin1StringView kRecords{"records"};
inline constexpr QLatin1StringView kRpId{"rpId"};
inline constexpr QLatin1StringView kRpName{"rpName"};
inline constexpr QLatin1StringView kUserName{"userName"};
inline constexpr QLatin1StringView kDisplayName{"displayName"};
inline constexpr QLatin1StringView kCredentialId{"credentialId"};
inline constexpr QLatin1StringView kUserHandle{"userHandle"};
inline constexpr QLatin1StringView kError{"error"};
inline constexpr QLatin1StringView kMessage{"message"};
inline constexpr QLatin1StringView kDeferPane{"deferPane"};

} // namespace channels::passkey::member

// The values of the request's mode.
namespace channels::passkey::mode {

inline constexpr QLatin1StringView kCreate{"create"};
inline constexpr QLatin1StringView kSign{"sign"};

} // namespace channels::passkey::mode

// The program's error code when no passkey operation waits.
namespace channels::passkey::code {

inline constexpr QLatin1StringView kNoRequest{"no_request"};

} // namespace channels::passkey::code
