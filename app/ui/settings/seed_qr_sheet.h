#pragma once

#include "base/secret_bytes.h"

#include <QFuture>
#include <QWidget>

namespace app {

// The seed phrase (the words joined by single spaces) as a QR code and as text,
// with print and copy. The words live only in the sheet, which is deleted when it
// closes; copying closes it.
QFuture<void> showSeedQrSheet(QWidget* context, base::SecretBytes words);

} // namespace app
