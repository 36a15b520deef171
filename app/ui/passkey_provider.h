#pragma once

#include <QFuture>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class AppFlags;
class LockState;
class PasskeyChannel;

// The start of the code a browser shows to sign in with a phone.
inline constexpr QStringView kFidoHybridQrPrefix = u"FIDO:/";
inline constexpr QStringView kPasskeyProviderRequestLine = u"[Passkey] provider request: ";

// What the passkey screens ask of the program, and the offer's flag.
struct PasskeyProviderServices
{
    PasskeyChannel& channel;
    AppFlags& flags;
    const LockState& lock;
};

// Whether the trimmed text, in upper case, starts with "FIDO:/".
[[nodiscard]] bool isFidoHybridQr(const QString& text);

// Offers, once ever per profile, to turn the provider on; never under a lock
// screen, nor when the provider is unsupported or already on.
QFuture<void> maybeOfferPasskeyProvider(QWidget* context, const PasskeyProviderServices& services);

// Takes the user to the system's passkey provider settings; `enabled` when the
// provider is on already, `explained` when the user has read why.
QFuture<void> openPasskeyProviderSettings(QWidget* context, PasskeyChannel& channel, bool enabled = false,
                                          bool explained = false);

// The explanation of the system's settings page.
[[nodiscard]] QString passkeyProviderSettingsPath(const QWidget* context);

// Answers a scanned FIDO sign-in code: this computer cannot hand it to the system.
QFuture<void> handOffPasskeyQr(QWidget* context);

} // namespace app
