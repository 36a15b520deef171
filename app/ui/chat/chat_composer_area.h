#pragma once

#include "app/ui/chat/camera_capture.h"
#include "app/ui/chat/chat_files.h"
#include "app/ui/chat/composer_action_button.h"

#include "mosswick/src/markdown/markdown_table_codec.h"
#include "mosswick/src/markdown/message_format_actions.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
class TimerService;
} // namespace base

namespace garnock {
class KeyboardInputSource;
struct LastConversion;
} // namespace garnock

// The composer's surroundings in a conversation: the one accessory over it (the
// revert chip of an automatic correction, the format toolbar of a selection, the
// chip that edits the table under the caret, or the spelling suggestions), the
// attach menu, the table wizard and table editing in place, voice messages, photos
// and videos from the camera, and emoji.
namespace app {

class AppFlags;
class AudioRecorderService;
class ChatComposer;
class ChatScreenState;
class RecentEmojisService;
class SkinToneService;
class TypomendPromo;
class VoiceRecordingOverlay;
struct RecordingResult;

inline constexpr QRgb kComposerAccessoryAccent = 0xFF326AFB;
inline constexpr QRgb kAttachTileTeal = 0xFF009688;
inline constexpr QRgb kAttachTileGreen = 0xFF4CAF50;
inline constexpr QRgb kAttachTileBlue = 0xFF2196F3;
inline constexpr int kEditTableChipSpace = 4;
inline constexpr int kVoiceOverlayRadius = 24;
inline constexpr QStringView kPhotoPrefix = u"photo";
inline constexpr QStringView kVideoPrefix = u"video";
inline constexpr QStringView kVoiceDeleteFailedLine = u"[Chat] could not delete a recording: ";

// -- The composer's logic as values

enum class ComposerAccessory
{
    none,
    revertAutocorrect,
    formatToolbar,
    editTable,
    spellSuggestions,
};

struct ComposerAccessoryFacts
{
    bool revertibleAutocorrect = false;
    // The composer or the spelling chips hold the focus.
    bool focused = false;
    bool selection = false;
    bool caretInTable = false;
    bool misspelledAtCaret = false;
};

// The first that applies: the revert chip (with or without focus), then, only with
// focus, the format toolbar, the table chip and the suggestions.
[[nodiscard]] ComposerAccessory composerAccessory(const ComposerAccessoryFacts& facts);

// Start and end valid and different.
[[nodiscard]] bool composerHasSelection(const mosswick::TextEditValue& value);
// The pipe table around a collapsed caret; none with a selection or none at all.
[[nodiscard]] std::optional<mosswick::TextRange> composerTableRangeAtCursor(const mosswick::TextEditValue& value);
// The emoji in place of the selection (at the end without a valid one), the caret after it.
[[nodiscard]] mosswick::TextEditValue withEmojiInserted(const mosswick::TextEditValue& value, const QString& emoji);
// The new table in place of `range`, the caret after it, while the text still holds
// `oldTable` exactly there; none once the text changed.
[[nodiscard]] std::optional<mosswick::TextEditValue>
withTableReplaced(const QString& text, mosswick::TextRange range, const QString& oldTable, const QString& newTable);
// "voice_<yyyyMMdd>_<HHmmss>.m4a" at the local time of `at`.
[[nodiscard]] QString voiceMessageFileName(const QDateTime& at);

// -- The area

// What the composer's surroundings stand on; the composition root makes it.
struct ChatComposerServices
{
    const AudioRecorderService& recorder;
    RecentEmojisService& recents;
    SkinToneService& tones;
    garnock::LastConversion& lastConversion;
    garnock::KeyboardInputSource& inputSource;
    // Whether the system-wide layout fixer runs.
    std::function<QFuture<bool>()> typomendRunning;
    CaptureDeviceFactory cameras;
};

// One conversation's composer area, over the screen that shows it.
class ChatComposerArea final : public QObject
{
    Q_OBJECT

public:
    // `accessorySlot` is the empty widget above the composer that holds the accessory.
    ChatComposerArea(QWidget& screen, ChatScreenState& state, ChatComposer& composer, QWidget& accessorySlot,
                     const IdentityKeys& keys, ChatComposerServices services, const ChatFileServices& files,
                     AppFlags& flags, const base::Clock& clock, base::TimerService& timers, QObject* parent = nullptr);
    ~ChatComposerArea() override;

    // The accessory, the action button and the recording overlay as things stand.
    void refresh();
    [[nodiscard]] ComposerAccessory accessory() const noexcept { return _accessoryShown; }
    // The action button's controller, made at first use.
    [[nodiscard]] ComposerActionController& media();

    // The composer's attach button: Photo, Video, Audio, File, Table.
    QFuture<void> attach();
    QFuture<void> pickAndAttachFile();
    QFuture<void> insertTableViaWizard();
    QFuture<void> editTableAtCursor();
    QFuture<void> recordAudioViaSheet();
    QFuture<void> capturePhoto();
    QFuture<void> captureVideo();
    // Seals a recording for the peer; a recording that comes when the screen is gone is deleted.
    QFuture<void> sendVoice(const RecordingResult& recording);
    QFuture<void> pickEmoji();
    // Files for another recipient open that recipient's conversation.
    void maybeOpenPeer(const QString& peer);
    void showVoiceError(const VoiceRecorderError& error);

private:
    [[nodiscard]] bool isShown() const;
    [[nodiscard]] ComposerAccessoryFacts facts();
    [[nodiscard]] QWidget* buildAccessory(ComposerAccessory kind);
    [[nodiscard]] QWidget* buildEditTableChip();
    [[nodiscard]] QWidget* buildFormatToolbar();
    void convertLayout();
    void refreshActionButton();
    void refreshOverlay();
    QFuture<void> capture(bool video);
    QFuture<void> sendCapturedFile(const QString& file, const QString& prefix);
    void showActionModeHint(ComposerActionMode mode);
    [[nodiscard]] OpenChatAndWait openOtherChat();
    QFuture<void> sealTemporaryFile(const QString& file, const QString& name);

    QWidget& _screen;
    ChatScreenState& _state;
    QPointer<ChatComposer> _composer;
    QWidget& _slot;
    const IdentityKeys& _keys;
    ChatComposerServices _s;
    const ChatFileServices& _files;
    AppFlags& _flags;
    const base::Clock& _clock;
    base::TimerService& _timers;
    std::unique_ptr<ComposerActionController> _media;
    TypomendPromo* _typomend = nullptr;
    ComposerAccessory _accessoryShown = ComposerAccessory::none;
    // What the shown accessory was made for, so that a change of it builds a new one.
    QString _accessoryKey;
    QPointer<QWidget> _accessory;
    QPointer<VoiceRecordingOverlay> _overlay;
};

} // namespace app
