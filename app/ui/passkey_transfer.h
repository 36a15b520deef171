#pragma once

#include "app/models/vault_record.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class PasskeyService;

// Takes in a passkey link: the id of the record that holds it (stored now, or
// found already stored), or none. A malformed link, or one that this profile's
// seed does not derive, shows its error sheet and stores nothing; a text that is
// no passkey link gives none silently.
QFuture<std::optional<QString>> importPasskeyTransfer(QWidget* context, PasskeyService& passkeys,
                                                      const QString& text);

// False when the text is no passkey link; otherwise true once it was taken in,
// after opening the card of the record that holds it (when there is one and the
// screen is still there).
using OpenRecordCard = std::function<void(QWidget* context, const QString& recordId)>;
QFuture<bool> addPasskeyFromTransfer(QWidget* context, PasskeyService& passkeys, const QString& text,
                                     OpenRecordCard openCard);

// The record's passkey link as a QR code, with the warning to show it only to
// one's own device.
QFuture<void> showVaultPasskeyQrSheet(QWidget* context, const VaultRecord& record);

} // namespace app
