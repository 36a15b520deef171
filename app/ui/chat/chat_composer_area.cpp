/*
 * Runs what surrounds a chat's text field: the accessory in its slot, the record button and
 * recording overlay, and the actions that add files, tables, voice and emoji. refresh() reads the
 * chat state and the composer's text, picks one accessory and rebuilds it only when its key
 * changes. The recording controller is made when first needed and reports back through callbacks
 * and its changed signal. The actions open a sheet or screen and finish in a continuation, which
 * checks what is still there; recordings and captures that can no longer be sent are deleted, the
 * others go through sealTemporaryFile().
 */
#include "app/ui/chat/chat_composer_area.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/audio_recorder_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/block_list.h"
#include "app/ui/chat/chat_screen_state.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/composer_format_toolbar.h"
#include "app/ui/composer/composer_icons.h"
#include "app/ui/composer/emoji_picker_screen.h"
#include "app/ui/composer/layout_repair.h"
#include "app/ui/composer/spell_suggestion_chips.h"
#include "app/ui/composer/voice_recording_overlay.h"
#include "app/ui/screen_texts.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_files.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/markdown/table_editor_screen.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kChipHeight = 48;
// Centres the icon: (48 - 22) / 2 = 13.
constexpr int kChipIconInset = 13;
constexpr int kChipIcon = 22;
constexpr int kChipLabelGap = 8;
constexpr int kChipEndInset = 16;
constexpr double kChipRadius = 14;

// The attach menu's tiles, in their order.
enum class AttachChoice
{
    // Each value travels through the sheet as an int and is cast back in attach().
    photo,
    video,
    audio,
    file,
    table,
};

// An icon and a label on the kit's chip surface; it never takes the focus, so the
// composer keeps it.
class EditTableChip final : public mosswick::TapTarget
{
public:
    EditTableChip(const QString& label, std::function<void()> onTap) : _label(label)
    {
        setObjectName(QStringLiteral("EditTableChip"));
        setAccessibleName(label);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // Uses the font that paintEvent() draws with, so the label fits. A label 80 wide gives 13
        // + 22 + 8 + 80 + 16 = 139.
        const int text = QFontMetrics(labelFont()).horizontalAdvance(_label);
        return {kChipIconInset + kChipIcon + kChipLabelGap + text + kChipEndInset, kChipHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const mosswick::ColorScheme& s = mosswick::AppTheme::of(this).colorScheme;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kChipRadius, kChipRadius);
        // A colour of 0 in the scheme counts as not set, and the plain surface colour is used
        // instead; the content colour below falls back the same way.
        p.fillPath(shape, QColor::fromRgba(s.surfaceContainerHighest ? s.surfaceContainerHighest : s.surface));
        if (const double overlay = stateLayerOpacity(); overlay > 0) {
            p.fillPath(shape, mosswick::withAlpha(QColor::fromRgba(s.onSurface), overlay));
        }
        const QColor content = QColor::fromRgba(s.onSurfaceVariant ? s.onSurfaceVariant : s.onSurface);
        // In a right-to-left layout the chip is mirrored: at a width of 139 the icon starts at 139
        // - 13 - 22 = 104, and the text keeps clear of the 43 at that end.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF icon(rtl ? width() - kChipIconInset - kChipIcon : kChipIconInset, (height() - kChipIcon) / 2.0,
                          kChipIcon, kChipIcon);
        icons::tableChart().paint(p, icon, content, layoutDirection());
        p.setFont(labelFont());
        p.setPen(content);
        const int start = kChipIconInset + kChipIcon + kChipLabelGap;
        const QRect text = rtl ? QRect(0, 0, width() - start, height()) : QRect(start, 0, width() - start, height());
        p.drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), _label);
    }

private:
    [[nodiscard]] QFont labelFont() const
    {
        return mosswick::AppTheme::of(this).textTheme.labelLarge.font(mosswick::textScaleOf(this));
    }

    QString _label;
};

void deleteRecording(const QString& file)
{
    // Used for captured photos and videos as well. An empty path or a missing file is nothing to
    // do; a file that cannot be removed is logged with its path.
    if (!file.isEmpty() && QFile::exists(file) && !QFile::remove(file)) {
        qDebug().noquote() << kVoiceDeleteFailedLine.toString() + file;
    }
}

void logFailure(const QString& what)
{
    // Must be called from inside an exception handler, as the error is taken from
    // std::current_exception().
    const std::exception_ptr error = std::current_exception();
    try {
        std::rethrow_exception(error);
    } catch (const base::CancelledError&) {
        return; // the screen went away meanwhile
    } catch (...) {
    }
    qDebug().noquote() << QStringLiteral("[Chat] ") + what + QStringLiteral(" failed: ") + errorTextWithTrace(error);
}

} // namespace

// -- Values

ComposerAccessory composerAccessory(const ComposerAccessoryFacts& facts)
{
    // The order is the priority. An undoable autocorrection shows even without focus; after that,
    // losing the focus clears the slot, a selection beats a table, and a table beats a misspelled
    // word.
    if (facts.revertibleAutocorrect) {
        return ComposerAccessory::revertAutocorrect;
    }
    if (!facts.focused) {
        return ComposerAccessory::none;
    }
    if (facts.selection) {
        return ComposerAccessory::formatToolbar;
    }
    if (facts.caretInTable) {
        return ComposerAccessory::editTable;
    }
    return facts.misspelledAtCaret ? ComposerAccessory::spellSuggestions : ComposerAccessory::none;
}

bool composerHasSelection(const mosswick::TextEditValue& value)
{
    return value.hasRange();
}

std::optional<mosswick::TextRange> composerTableRangeAtCursor(const mosswick::TextEditValue& value)
{
    // With a selection there is no single caret to look around, so a selected table does not count
    // as one being edited.
    if (!value.isCollapsed()) {
        return std::nullopt;
    }
    return mosswick::MarkdownTableCodec::tableRangeAt(value.text, value.base);
}

mosswick::TextEditValue withEmojiInserted(const mosswick::TextEditValue& value, const QString& emoji)
{
    // A selection that is unset or reaches past the text makes the emoji go to the end. Otherwise
    // it replaces the selected range: in "abcd" with 1 to 3 selected, an emoji of two UTF-16 units
    // gives "a", the emoji and "d", with the caret at 1 + 2 = 3.
    const bool valid = value.isValid() && value.end() <= value.text.size();
    const qsizetype start = valid ? value.start() : value.text.size();
    const qsizetype end = valid ? value.end() : value.text.size();
    mosswick::TextEditValue next;
    next.text = value.text.left(start) + emoji + value.text.mid(end);
    next.base = next.extent = start + emoji.size();
    return next;
}

std::optional<mosswick::TextEditValue> withTableReplaced(const QString& text, mosswick::TextRange range,
                                                         const QString& oldTable, const QString& newTable)
{
    // The range was taken before the table editor opened, so the text may have moved since. Unless
    // the very same table still stands at the same place, nothing is replaced. For a range of 5 to
    // 15 and a new table of 12 characters the caret lands at 5 + 12 = 17.
    if (text.size() < range.end || QStringView(text).mid(range.start, range.end - range.start) != oldTable) {
        return std::nullopt;
    }
    mosswick::TextEditValue next;
    next.text = text.left(range.start) + newTable + text.mid(range.end);
    next.base = next.extent = range.start + newTable.size();
    return next;
}

QString voiceMessageFileName(const QDateTime& at)
{
    // A recording named at 14:07:09 local time ends in _140709.m4a.
    return QStringLiteral("voice_") + at.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           QStringLiteral(".m4a");
}

// -- ChatComposerArea

ChatComposerArea::ChatComposerArea(QWidget& screen, ChatScreenState& state, ChatComposer& composer,
                                   QWidget& accessorySlot, const IdentityKeys& keys, ChatComposerServices services,
                                   const ChatFileServices& files, AppFlags& flags, const base::Clock& clock,
                                   base::TimerService& timers, QObject* parent)
    : QObject(parent), _screen(screen), _state(state), _composer(&composer), _slot(accessorySlot), _keys(keys),
      _s(std::move(services)), _files(files), _flags(flags), _clock(clock), _timers(timers)
{
    _typomend = new TypomendPromo(_flags, _clock, _s.typomendRunning, this);
    // refresh() adds the accessory to this layout, so the slot needs one; an existing layout is
    // kept.
    if (!_slot.layout()) {
        auto* column = new QVBoxLayout(&_slot);
        column->setContentsMargins(0, 0, 0, 0);
    }
}

ChatComposerArea::~ChatComposerArea()
{
    // The controller's listeners are this area's views: it goes first.
    if (_composer) {
        // The composer lets go of both views before the controller is destroyed, as the overlay's
        // callbacks hold a raw pointer to it. The composer itself may already be gone.
        _composer->setRecordingOverlay(nullptr);
        _composer->setActionButton(nullptr);
    }
    _media.reset();
}

bool ChatComposerArea::isShown() const
{
    return _state.isShown();
}

ComposerActionController& ChatComposerArea::media()
{
    // Made on the first call and kept until the destructor, so the button and the overlay work
    // with the same controller.
    if (!_media) {
        ComposerActionController::Callbacks callbacks;
        callbacks.onCapturePhoto = [this]() { (void)capturePhoto(); };
        callbacks.onCaptureVideo = [this]() { (void)captureVideo(); };
        callbacks.onModeChanged = [this](ComposerActionMode mode) { showActionModeHint(mode); };
        // The controller sends a finished recording even after it went (with this area).
        callbacks.onSendVoice = [self = QPointer<ChatComposerArea>(this)](const RecordingResult& recording) {
            // With the area gone there is no chat to send to, so the recording is deleted and the
            // controller still gets a finished future.
            if (!self) {
                deleteRecording(recording.file);
                return base::readyFuture();
            }
            return self->sendVoice(recording);
        };
        callbacks.onTooShort = [this]() {
            if (isShown()) {
                mosswick::showAppToast(&_screen, l10n(&_screen)->voiceTooShort());
            }
        };
        callbacks.onError = [this](const VoiceRecorderError& error) { showVoiceError(error); };
        _media = std::make_unique<ComposerActionController>(_s.recorder, _flags, _timers, std::move(callbacks));
        // Changes in the recording redraw through these two; the accessory does not depend on the
        // recording and is left alone.
        connect(_media.get(), &ComposerActionController::changed, this, [this]() {
            refreshActionButton();
            refreshOverlay();
        });
    }
    return *_media;
}

// -- The accessory

ComposerAccessoryFacts ChatComposerArea::facts()
{
    ComposerAccessoryFacts f;
    dorrivel::SpellComposerEngine* spell = _state.spell();
    f.revertibleAutocorrect = spell && spell->autocorrectOriginal().has_value();
    const dorrivel::FocusNode* group = spell ? spell->groupFocus() : nullptr;
    // The spell engine's focus group counts as the composer's focus, so that moving the focus from
    // the field into that group does not clear the accessory.
    f.focused = _state.composerFocus().hasFocus() || (group && group->hasFocus());
    const mosswick::TextEditValue value = _composer->controller().value();
    f.selection = composerHasSelection(value);
    f.caretInTable = composerTableRangeAtCursor(value).has_value();
    // Asked last: the engine fetches the suggestions of the word it finds.
    f.misspelledAtCaret = f.focused && !f.selection && !f.caretInTable && spell && spell->suggestionAtCursor();
    return f;
}

void ChatComposerArea::refresh()
{
    if (!_composer) {
        return;
    }
    // Search and selection show no composer, and so no accessory either.
    const bool normal = !_state.searching() && !_state.selecting();
    const ComposerAccessory kind = normal ? composerAccessory(facts()) : ComposerAccessory::none;
    // The key names what the accessory shows. Equal keys keep the widget, so typing that changes
    // nothing in it does not rebuild it and it keeps its state.
    QString key = QString::number(static_cast<int>(kind));
    if (kind == ComposerAccessory::revertAutocorrect) {
        key += _state.spell()->autocorrectOriginal().value_or(QString());
    } else if (kind == ComposerAccessory::spellSuggestions) {
        const std::optional<dorrivel::MisspelledSpan> span = _state.spell()->suggestionAtCursor();
        // The word's range and its suggestions belong to the key: moving to another word or
        // getting new suggestions builds a new toolbar. A word at 10 to 14 adds |10|14| and the
        // suggestions joined by a bar.
        key += QStringLiteral("|%1|%2|").arg(span->range.start).arg(span->range.end) + span->suggestions.join(u'|');
    }
    // The second half rebuilds an accessory whose widget was deleted from elsewhere while its key
    // stayed the same. It also retries a build that returned null.
    if (key != _accessoryKey || (kind != ComposerAccessory::none && !_accessory)) {
        _accessoryKey = key;
        _accessoryShown = kind;
        delete _accessory.data();
        _accessory = buildAccessory(kind);
        if (_accessory) {
            _slot.layout()->addWidget(_accessory);
        }
        // Hidden when empty, so the slot takes no room.
        _slot.setVisible(_accessory != nullptr);
    }
    // Run even when the accessory stays, because the text may have become empty or not and the
    // busy state may have changed.
    refreshActionButton();
    refreshOverlay();
}

QWidget* ChatComposerArea::buildAccessory(ComposerAccessory kind)
{
    dorrivel::SpellComposerEngine* spell = _state.spell();
    const QColor accent = QColor::fromRgba(kComposerAccessoryAccent);
    switch (kind) {
    case ComposerAccessory::none:
        return nullptr;
    case ComposerAccessory::revertAutocorrect:
        return new SpellAutocorrectRevertChip(*spell, spellChipTexts(l10n(&_screen)), accent);
    case ComposerAccessory::formatToolbar:
        return buildFormatToolbar();
    case ComposerAccessory::editTable:
        return buildEditTableChip();
    case ComposerAccessory::spellSuggestions:
        // Asked again, since the toolbar needs the span itself. Without one the result is null and
        // refresh() hides the slot.
        if (const std::optional<dorrivel::MisspelledSpan> span = spell->suggestionAtCursor()) {
            return new SpellSuggestionToolbar(*spell, *span, spellChipTexts(l10n(&_screen)), accent);
        }
        return nullptr;
    }
    return nullptr;
}

QWidget* ChatComposerArea::buildFormatToolbar()
{
    const auto texts = l10n(&_screen);
    ComposerFormatToolbar::Options o;
    o.l10n = markdownComposerL10n(*texts);
    // Given by position: cut, copy, paste, select all.
    o.editLabels = {texts->vaultCut(), texts->copy(), texts->vaultPaste(), texts->selectAll()};
    o.onInsertTable = [this]() { (void)insertTableViaWizard(); };
    o.onHelp = [this]() { showMarkdownHelp(&_screen); };
    o.onConvertLayout = [this]() { convertLayout(); };
    auto* toolbar = new ComposerFormatToolbar(_composer->controller(), o);
    toolbar->setObjectName(QStringLiteral("ChatFormatToolbar"));
    return toolbar;
}

QWidget* ChatComposerArea::buildEditTableChip()
{
    auto* chip = new EditTableChip(l10n(&_screen)->editTable(), [this]() { (void)editTableAtCursor(); });
    auto* halo = new mosswick::ChipsHalo(chip);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("EditTableRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kEditTableChipSpace, kEditTableChipSpace, kEditTableChipSpace, kEditTableChipSpace);
    layout->addWidget(halo);
    // The stretch takes the spare width, so the chip keeps its own size at the start of the row.
    layout->addStretch(1);
    return row;
}

void ChatComposerArea::convertLayout()
{
    if (!_composer) {
        return;
    }
    // The offer follows only a conversion that reports success. It is an extra, so its failure is
    // logged and the conversion stays.
    if (convertSelectionLayout(_composer->controller(), _s.lastConversion, _s.inputSource)) {
        (void)_typomend->maybeOfferAfterConversion(&_screen).onFailed(
            base::continuationContext(), []() { logFailure(QStringLiteral("offering the layout fixer")); });
    }
}

// -- The action button and the recording overlay

void ChatComposerArea::refreshActionButton()
{
    // Text of spaces and line breaks alone counts as empty and leaves the action button in place.
    const bool empty = _state.composer().text().trimmed().isEmpty();
    ChatComposer* composer = _composer;
    if (!composer) {
        return;
    }
    // The send circle shows while there is text or a send runs.
    const bool wanted = empty && !composer->options().busy;
    // Changes the composer only when the wanted state differs from the present one, so frequent
    // refreshes do not replace a button while it is being held.
    if (wanted && !composer->actionButton()) {
        auto* button = new ComposerActionButton(media());
        button->setObjectName(QStringLiteral("ComposerActionButton"));
        composer->setActionButton(button);
    } else if (!wanted && composer->actionButton()) {
        composer->setActionButton(nullptr);
    }
}

void ChatComposerArea::refreshOverlay()
{
    ChatComposer* composer = _composer;
    if (!composer) {
        return;
    }
    // Reads _media directly, not media(), so that a refresh does not create the controller. No
    // controller and an idle one both mean no overlay.
    if (!_media || _media->phase() == ComposerVoicePhase::idle) {
        if (_overlay) {
            composer->setRecordingOverlay(nullptr);
        }
        return;
    }
    VoiceRecordingOverlay::State state;
    // Every phase that is neither idle nor locked is shown as pressing.
    state.phase =
        _media->phase() == ComposerVoicePhase::locked ? VoiceRecordingPhase::locked : VoiceRecordingPhase::pressing;
    state.elapsed = _media->elapsed();
    state.slideProgress = _media->slideProgress();
    state.lockProgress = _media->lockProgress();
    state.exiting = _media->exiting();
    // Time and progress change throughout a recording, so a present overlay is updated in place; a
    // new one is built only when there is none.
    if (_overlay) {
        _overlay->setState(state);
        return;
    }
    const auto texts = l10n(&_screen);
    ComposerActionController* media = _media.get();
    auto* overlay = new VoiceRecordingOverlay(
        {texts->cancel(), texts->voiceSlideHint(), texts->voiceCancelLabel()}, state, media->amplitude(),
        [media]() { (void)media->cancelRecording(); }, [media]() { (void)media->stopAndSend(); });
    overlay->setObjectName(QStringLiteral("VoiceRecordingOverlay"));
    _overlay = overlay;
    composer->setRecordingOverlay(overlay);
}

void ChatComposerArea::showActionModeHint(ComposerActionMode mode)
{
    if (!isShown()) {
        return;
    }
    const auto texts = l10n(&_screen);
    QString hint;
    switch (mode) {
    case ComposerActionMode::voice:
        hint = texts->composerActionVoiceHint();
        break;
    case ComposerActionMode::photo:
        hint = texts->composerActionPhotoHint();
        break;
    case ComposerActionMode::video:
        hint = texts->composerActionVideoHint();
        break;
    }
    mosswick::showAppToast(&_screen, hint);
}

void ChatComposerArea::showVoiceError(const VoiceRecorderError& error)
{
    if (!isShown()) {
        return;
    }
    const auto texts = l10n(&_screen);
    // Only a refused microphone can be cured in the system settings, so it gets a question that
    // leads there; every other kind gets the plain error sheet.
    if (error.kind() != VoiceRecorderErrorKind::permissionDenied) {
        (void)showErrorSheet(&_screen, texts->voiceSendFailed());
        return;
    }
    mosswick::ConfirmSheetOptions o;
    o.title = texts->microphoneAccessTitle();
    o.message = texts->microphoneAccessMessage();
    (void)mosswick::showAppConfirmBottomSheet(&_screen, texts->close(), texts->openSystemSettings(), std::move(o))
        .then(base::continuationContext(), [](const std::optional<bool>& confirmed) {
            if (confirmed.value_or(false)) {
                openSystemAppSettings();
            }
        });
}

// -- Attachments

QFuture<void> ChatComposerArea::attach()
{
    const auto texts = l10n(&_screen);
    struct Tile
    {
        AttachChoice choice;
        const mosswick::Icon& icon;
        QRgb color;
        QString label;
        const char* name;
    };
    // The array's order is the order in the menu, and the object name goes with the choice. A new
    // choice needs an entry here and a case in the switch below.
    const Tile tiles[] = {
        {AttachChoice::photo, icons::photoCameraOutlined(), kAttachTileTeal, texts->vaultAddPhoto(), "AttachPhoto"},
        {AttachChoice::video, icons::videocamOutlined(), kAttachTileTeal, texts->vaultAddVideo(), "AttachVideo"},
        {AttachChoice::audio, icons::mic(), kAttachTileTeal, texts->vaultAddAudio(), "AttachAudio"},
        {AttachChoice::file, icons::descriptionOutlined(), kAttachTileGreen, texts->selectFile(), "AttachFile"},
        {AttachChoice::table, icons::tableChart(), kAttachTileBlue, texts->attachTable(), "AttachTable"},
    };
    mosswick::AppBottomSheetTileMenu::Options o;
    o.title = texts->attachMenuTitle();
    o.alignment = mosswick::TileAlignment::start;
    for (const Tile& tile : tiles) {
        auto* item = new mosswick::AppBottomSheetTileItem(tile.icon, QColor::fromRgba(tile.color), tile.label, {},
                                                          QVariant(static_cast<int>(tile.choice)));
        item->setObjectName(QString::fromLatin1(tile.name));
        item->setAccessibleName(tile.label);
        o.tiles.push_back(item);
    }
    auto* menu = new mosswick::AppBottomSheetTileMenu(o);
    menu->setObjectName(QStringLiteral("ChatAttachMenu"));
    // The continuation returns the chosen action's own future, and unwrap() flattens the two, so
    // attach() finishes when the action does, not when the menu closes.
    return mosswick::showAppBottomSheet<int>(&_screen, [menu](QWidget*) { return menu; },
                                             {.anchor = mosswick::SheetAnchor::nearCaller()})
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const std::optional<int>& choice) -> QFuture<void> {
                                                                // No choice means the menu was dismissed. The screen
                                                                // may also have been hidden while the menu was up.
                                                                if (!choice || !isShown()) {
                                                                    return base::readyFuture();
                                                                }
                                                                switch (static_cast<AttachChoice>(*choice)) {
                                                                case AttachChoice::photo:
                                                                    return capturePhoto();
                                                                case AttachChoice::video:
                                                                    return captureVideo();
                                                                case AttachChoice::audio:
                                                                    return recordAudioViaSheet();
                                                                case AttachChoice::file:
                                                                    return pickAndAttachFile();
                                                                case AttachChoice::table:
                                                                    return insertTableViaWizard();
                                                                }
                                                                return base::readyFuture();
                                                            }))
        .unwrap();
}

OpenChatAndWait ChatComposerArea::openOtherChat()
{
    // The returned function may be kept longer than the area, so it holds a guarded pointer and
    // does nothing once the area is gone. It reports completion at once and does not wait for the
    // other chat.
    QPointer<ChatComposerArea> self(this);
    return [self](const QString& peer) {
        if (self) {
            self->maybeOpenPeer(peer);
        }
        return base::readyFuture();
    };
}

void ChatComposerArea::maybeOpenPeer(const QString& peer)
{
    // Skips an empty peer and the chat already open; the route is also optional.
    if (!peer.isEmpty() && peer != _state.peer() && isShown() && _state.settings().onOpenChat) {
        _state.settings().onOpenChat(peer, std::nullopt);
    }
}

QFuture<void> ChatComposerArea::pickAndAttachFile()
{
    return attachFile(&_screen, _files, _keys, openOtherChat(), _state.peer(), _state.title());
}

// -- Tables

QFuture<void> ChatComposerArea::insertTableViaWizard()
{
    return mosswick::showTableEditorScreen(&_screen, std::nullopt, markdownComposerL10n(&_screen))
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& table) {
                  if (!table || table->isEmpty() || !isShown() || !_composer) {
                      return;
                  }
                  mosswick::TextFieldController& field = _composer->controller();
                  // The field's value is read only now, after the editor closed, so the table goes
                  // into the text and caret as they are at this moment.
                  field.setValue(mosswick::MessageFormatActions::insertBlock(field.value(), *table));
                  _state.focusComposer();
              }));
}

QFuture<void> ChatComposerArea::editTableAtCursor()
{
    if (!_composer) {
        return base::readyFuture();
    }
    const mosswick::TextEditValue value = _composer->controller().value();
    // Looked up afresh, as the caret may have left the table since the chip was built.
    const std::optional<mosswick::TextRange> range = composerTableRangeAtCursor(value);
    if (!range) {
        return base::readyFuture();
    }
    // The text is read, not cut: it stays until the new table replaces it.
    const QString oldTable = value.text.mid(range->start, range->end - range->start);
    return mosswick::showTableEditorScreen(&_screen, mosswick::MarkdownTableCodec::parse(oldTable),
                                           markdownComposerL10n(&_screen))
        .then(base::continuationContext(),
              base::whileAlive(this, [this, range, oldTable](const std::optional<QString>& table) {
                  // No value means the editor was left without a result. Unlike in
                  // insertTableViaWizard(), an empty table is let through.
                  if (!table || !isShown() || !_composer) {
                      return;
                  }
                  mosswick::TextFieldController& field = _composer->controller();
                  // Dropped when the user changed the table meanwhile; an empty result removes it.
                  if (const auto next = withTableReplaced(field.value().text, *range, oldTable, *table)) {
                      field.setValue(*next);
                      _state.focusComposer();
                  }
              }));
}

// -- Voice, photos and videos

QFuture<void> ChatComposerArea::sealTemporaryFile(const QString& file, const QString& name)
{
    // Voice messages, photos and videos all leave through here. The path says where the content
    // lies on disk, while the name is the readable one passed along in place of the temporary
    // file's own.
    return encryptFileFor(&_screen, _files, _keys, name, _state.peer(), _state.title(), file);
}

QFuture<void> ChatComposerArea::sendVoice(const RecordingResult& recording)
{
    if (!isShown()) {
        // Nobody owns the plaintext recording any more.
        deleteRecording(recording.file);
        return base::readyFuture();
    }
    // The time in the name is that of sending, not of the start of the recording.
    return sealTemporaryFile(recording.file, voiceMessageFileName(_clock.now()));
}

QFuture<void> ChatComposerArea::recordAudioViaSheet()
{
    return app::recordAudioViaSheet(&_screen, _s.recorder)
        .then(base::continuationContext(),
              [self =
                   QPointer<ChatComposerArea>(this)](const std::optional<RecordingResult>& recording) -> QFuture<void> {
                  if (!recording) {
                      return base::readyFuture();
                  }
                  // A guarded pointer is used here instead of base::whileAlive(), because the
                  // recording has to be deleted even when the area is gone.
                  if (!self) {
                      deleteRecording(recording->file);
                      return base::readyFuture();
                  }
                  return self->sendVoice(*recording);
              })
        .unwrap();
}

QFuture<void> ChatComposerArea::capturePhoto()
{
    return capture(false);
}

QFuture<void> ChatComposerArea::captureVideo()
{
    return capture(true);
}

QFuture<void> ChatComposerArea::capture(bool video)
{
    const QString prefix = (video ? kVideoPrefix : kPhotoPrefix).toString();
    return pickFromCamera(&_screen, video, _s.cameras)
        .then(base::continuationContext(),
              [self = QPointer<ChatComposerArea>(this), prefix](const std::optional<QString>& file) -> QFuture<void> {
                  // pickFromCamera() has already told the user about a failure, so an empty result
                  // needs no message here.
                  if (!file) {
                      return base::readyFuture();
                  }
                  // The captured file belongs to this code from here on; without a visible screen
                  // it is deleted, as nobody else would do so.
                  if (!self || !self->isShown()) {
                      deleteRecording(*file);
                      return base::readyFuture();
                  }
                  return self->sendCapturedFile(*file, prefix);
              })
        .unwrap();
}

QFuture<void> ChatComposerArea::sendCapturedFile(const QString& file, const QString& prefix)
{
    // The name takes its extension from the captured file, so it follows the format the device
    // really wrote.
    return sealTemporaryFile(file, capturedFileName(file, prefix, _clock));
}

// -- Emoji

QFuture<void> ChatComposerArea::pickEmoji()
{
    const auto texts = l10n(&_screen);
    EmojiPickerL10n o;
    o.searchHint = texts->emojiPickerSearchHint();
    o.searchResults = texts->emojiPickerSearchResults();
    o.nothingFound = texts->nothingFound();
    o.skinToneSheetTitle = texts->emojiSkinToneSheetTitle();
    o.closeTooltip = texts->cancel();
    o.categoryNames = {
        {mosswick::EmojiCategory::recent, texts->emojiCategoryRecent()},
        {mosswick::EmojiCategory::smileys, texts->emojiCategorySmileys()},
        {mosswick::EmojiCategory::animals, texts->emojiCategoryAnimals()},
        {mosswick::EmojiCategory::foods, texts->emojiCategoryFoods()},
        {mosswick::EmojiCategory::activities, texts->emojiCategoryActivities()},
        {mosswick::EmojiCategory::travel, texts->emojiCategoryTravel()},
        {mosswick::EmojiCategory::objects, texts->emojiCategoryObjects()},
        {mosswick::EmojiCategory::symbols, texts->emojiCategorySymbols()},
        {mosswick::EmojiCategory::flags, texts->emojiCategoryFlags()},
    };
    return showEmojiPickerScreen(&_screen, o, {_s.recents, _s.tones})
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& emoji) {
                  if (!emoji || emoji->isEmpty() || !isShown() || !_composer) {
                      return;
                  }
                  // Read after the picker closed, so a selection still present is replaced and the
                  // caret ends behind the emoji.
                  mosswick::TextFieldController& field = _composer->controller();
                  field.setValue(withEmojiInserted(field.value(), *emoji));
                  _state.focusComposer();
              }));
}

} // namespace app
