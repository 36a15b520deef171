#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace base {
class Clock;
} // namespace base

// Texts that become vault records from outside: otpauth links (scanned, pasted
// or opened) and passkey transfer texts.
namespace app {

class VaultStore;

struct VaultIntakeServices
{
    VaultStore& store;
    const base::Clock& clock;
    // Opens the card of a record found or added.
    std::function<void(QWidget* context, const QString& recordId)> openCard = {};
    // The passkey transfer intake; unset, such a text is not taken.
    std::function<QFuture<bool>(QWidget* context, const QString& text)> addPasskeyFromTransfer = {};
};

// An otpauth link into the vault: the stored record of the same account, or a new
// one, then its card; a faulty link shows its error. True when the text was an
// otpauth link (whether or not it could be added).
QFuture<bool> addTotpFromOtpauth(QWidget* context, const VaultIntakeServices& services, const QString& text);
// The section's add: a sheet of two tiles, scanning a code or entering one by hand.
void addTotpEntry(QWidget* context, const VaultIntakeServices& services);
QFuture<void> addTotpByScan(QWidget* context, const VaultIntakeServices& services);
QFuture<void> addTotpManually(QWidget* context);

// Offers the text to the one-time-code intake, then to the passkey intake.
QFuture<bool> addVaultFromTransfer(QWidget* context, const VaultIntakeServices& services, const QString& text);

} // namespace app
