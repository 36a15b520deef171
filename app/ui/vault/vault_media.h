#pragma once

#include "app/models/vault_record.h"
#include "app/ui/chat/camera_capture.h"
#include "app/ui/chat/media_viewers.h"
#include "app/ui/vault/vault_files.h"

#include <QFuture>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <optional>

namespace base {
class Clock;
} // namespace base

// The vault's stored media opened again (an image in the viewer, a video in the
// player, audio in place on the card) and new files from the camera or the open
// dialog. Every decrypted or captured copy lives in the private temporary folder
// only as long as the operation that made it.
namespace app {

class AudioPlayChip;
class SecureStore;

inline constexpr QStringView kVaultViewPrefix = u"qv_vault_view_";
inline constexpr QStringView kVaultPlayPrefix = u"qv_vault_play_";

struct VaultMediaServices
{
    ArchiveStore& archive;
    SecureStore& secure;
    MediaViewerServices viewers;
};

// `prefix` + the record's id, then "." and the extension of its "name" when that
// is 1 to 10 lower-case letters or digits; none for an id that is not a plain id.
// The name may come from another person: nothing of it but such an extension
// reaches the file name.
[[nodiscard]] std::optional<QString> vaultMediaTempName(QStringView prefix, const VaultRecord& record);

// Opens an image record in the viewer (read into memory, its decrypted copy
// deleted before the viewer opens) or a video record in the player, until it is
// closed. Completes when the viewer is closed or nothing could be shown.
QFuture<void> openVaultMediaRecord(QWidget* context, const VaultMediaServices& services, const VaultRecord& record);

// The audio chip of an audio file record: plays a decrypted copy, deleted when the chip goes.
class VaultAudioPlayChip final : public QWidget
{
    Q_OBJECT

public:
    VaultAudioPlayChip(const VaultMediaServices& services, const VaultRecord& record, QWidget* parent = nullptr);
    [[nodiscard]] AudioPlayChip* chip() const { return _chip; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AudioPlayChip* _chip;
};

// How a new file record's file is chosen.
enum class VaultFilePick
{
    any,   // the open dialog
    photo, // the camera
    video,
};

struct VaultCapture
{
    QString file; // a temporary copy: the caller deletes it
    QString name; // "photo_20250305_090703.jpg"
};

// A photo or a video from the camera with its record name; none when cancelled or
// when the camera failed (which has been told).
QFuture<std::optional<VaultCapture>> captureVaultMedia(QWidget* context, bool video, const CaptureDeviceFactory& camera,
                                                       const base::Clock& clock);

// Picks or captures one file and saves it into the folder as a file record; a
// capture is deleted afterwards, saved or not. The new record's id, or none.
QFuture<std::optional<QString>> addVaultFileRecord(QWidget* context, const VaultFileServices& services,
                                                   const std::optional<QString>& folderId, VaultFilePick pick,
                                                   const CaptureDeviceFactory& camera);

} // namespace app
