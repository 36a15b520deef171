#pragma once

#include "mosswick/src/icons.h"

// The application's icons beside the kit's own (Material icons, Apache License 2.0).
namespace app::icons {

[[nodiscard]] const mosswick::Icon& qrCodeScanner();
[[nodiscard]] const mosswick::Icon& cloudSync();
[[nodiscard]] const mosswick::Icon& contentPaste();
[[nodiscard]] const mosswick::Icon& contentCut();
[[nodiscard]] const mosswick::Icon& edit();
[[nodiscard]] const mosswick::Icon& checklist();
[[nodiscard]] const mosswick::Icon& selectAll();
[[nodiscard]] const mosswick::Icon& deselect();
[[nodiscard]] const mosswick::Icon& image();
[[nodiscard]] const mosswick::Icon& movie();
[[nodiscard]] const mosswick::Icon& videocam();
[[nodiscard]] const mosswick::Icon& audiotrack();
[[nodiscard]] const mosswick::Icon& pictureAsPdf();
[[nodiscard]] const mosswick::Icon& folderZip();
[[nodiscard]] const mosswick::Icon& description();
[[nodiscard]] const mosswick::Icon& tableChart();
[[nodiscard]] const mosswick::Icon& slideshow();
[[nodiscard]] const mosswick::Icon& code();
[[nodiscard]] const mosswick::Icon& insertDriveFile();
[[nodiscard]] const mosswick::Icon& errorOutline();
[[nodiscard]] const mosswick::Icon& checkCircle();
[[nodiscard]] const mosswick::Icon& settingsBackupRestore();
// Points along the reading direction (mirrored right to left).
[[nodiscard]] const mosswick::Icon& arrowForward();
[[nodiscard]] const mosswick::Icon& refresh();
[[nodiscard]] const mosswick::Icon& expandMore();
[[nodiscard]] const mosswick::Icon& expandLess();
[[nodiscard]] const mosswick::Icon& errorFilled();
[[nodiscard]] const mosswick::Icon& shieldOutlined();
[[nodiscard]] const mosswick::Icon& lockClock();
[[nodiscard]] const mosswick::Icon& lockOpen();
[[nodiscard]] const mosswick::Icon& link();
[[nodiscard]] const mosswick::Icon& attachFile();
[[nodiscard]] const mosswick::Icon& vpnKeyOutlined();
[[nodiscard]] const mosswick::Icon& fingerprint();
[[nodiscard]] const mosswick::Icon& storage();
[[nodiscard]] const mosswick::Icon& spellcheck();
[[nodiscard]] const mosswick::Icon& textFields();
[[nodiscard]] const mosswick::Icon& creditCard();
[[nodiscard]] const mosswick::Icon& emergency();
[[nodiscard]] const mosswick::Icon& cloudDownload();
[[nodiscard]] const mosswick::Icon& unarchive();
[[nodiscard]] const mosswick::Icon& mergeType();
[[nodiscard]] const mosswick::Icon& linkOff();
[[nodiscard]] const mosswick::Icon& filterList();
[[nodiscard]] const mosswick::Icon& block();
[[nodiscard]] const mosswick::Icon& dialpad();
[[nodiscard]] const mosswick::Icon& checkBox();
[[nodiscard]] const mosswick::Icon& checkBoxOutlineBlank();
[[nodiscard]] const mosswick::Icon& visibility();
[[nodiscard]] const mosswick::Icon& visibilityOff();
// The media viewers' play and pause, a picture that does not open, and handing a file to another program.
[[nodiscard]] const mosswick::Icon& playArrow();
[[nodiscard]] const mosswick::Icon& pause();
[[nodiscard]] const mosswick::Icon& brokenImage();
[[nodiscard]] const mosswick::Icon& openInNew();
// Message bubbles: delivery states, file kinds, saving records; the composer's action modes; stopping playback.
[[nodiscard]] const mosswick::Icon& doneAll();
[[nodiscard]] const mosswick::Icon& scheduleOutlined();
[[nodiscard]] const mosswick::Icon& imageOutlined();
[[nodiscard]] const mosswick::Icon& micNone();
[[nodiscard]] const mosswick::Icon& videocamOutlined();
[[nodiscard]] const mosswick::Icon& descriptionOutlined();
[[nodiscard]] const mosswick::Icon& photoCameraOutlined();
[[nodiscard]] const mosswick::Icon& folderOpen();
[[nodiscard]] const mosswick::Icon& saveAlt();
[[nodiscard]] const mosswick::Icon& stop();
// The record actions: a password and a note to copy, the default star, a code as QR and typing one in.
[[nodiscard]] const mosswick::Icon& password();
[[nodiscard]] const mosswick::Icon& notes();
[[nodiscard]] const mosswick::Icon& star();
[[nodiscard]] const mosswick::Icon& starBorder();
[[nodiscard]] const mosswick::Icon& qrCode();
[[nodiscard]] const mosswick::Icon& keyboard();
[[nodiscard]] const mosswick::Icon& moreHoriz();
// The site login's results: an expired code, no connection, no records of the kind.
[[nodiscard]] const mosswick::Icon& timerOff();
[[nodiscard]] const mosswick::Icon& wifiOff();
[[nodiscard]] const mosswick::Icon& inbox();
// The passkey guide's devices, and the provider that is not turned on.
[[nodiscard]] const mosswick::Icon& smartphone();
[[nodiscard]] const mosswick::Icon& computer();
[[nodiscard]] const mosswick::Icon& keyOff();

} // namespace app::icons
