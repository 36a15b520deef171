#pragma once

#include "mosswick/src/text_field_controller.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace mosswick {
class AppIconButton;
}

namespace app {

// What a key in the composer's field does.
enum class ComposerKeyOutcome
{
    toOnKey,  // the caller's handler decides
    send,     // Enter: the caller's send
    newline,  // Enter with Shift, Control or Meta: one line feed
    consumed, // nothing, but the field does not see it either
};

enum class KeyPhase
{
    down,
    repeat,
    up,
};

// Enter and numpad Enter send, with Shift, Control or Meta held they break the line;
// their repeats and releases do nothing; Alt is no modifier here. `held` is what the
// keyboard holds at the time, not what the event says.
[[nodiscard]] ComposerKeyOutcome composerKeyOutcome(int key, KeyPhase phase, Qt::KeyboardModifiers held, bool busy);

// The value after the composer's newline: one line feed in place of the selection
// (at the end without one), the caret after it.
[[nodiscard]] mosswick::TextEditValue withNewline(const mosswick::TextEditValue& value);

// A misspelled range of the composer's text (UTF-16 units).
struct MisspelledRange
{
    qsizetype start = 0;
    qsizetype end = 0;
};

class ChatComposer;

// The composer's field: keys go through the composer, a range selection has no
// context menu, misspelled words are underlined in a red wave.
class ComposerTextEdit final : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ComposerTextEdit(ChatComposer& composer, QWidget* parent = nullptr);
    void setMisspelledRanges(const QList<MisspelledRange>& ranges);
    [[nodiscard]] const QList<MisspelledRange>& misspelledRanges() const { return _ranges; }
    // The height of the text at this width, with the field's padding.
    [[nodiscard]] int contentHeight(int textWidth) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool handle(QKeyEvent* event, bool release);

    ChatComposer& _composer;
    QList<MisspelledRange> _ranges;
};

// The message input at the bottom of a conversation: emoji button, a growing text
// field, attach button and an action slot (the send circle or the caller's button),
// with an optional banner above and a recording overlay over the row. It keeps no
// message state: the text lives in `controller()`, every action is a callback.
class ChatComposer final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString hint;
        bool canSend = false;
        std::function<void()> onSend;
        bool busy = false;
        std::function<void()> onEmoji;
        QString emojiTooltip;
        std::function<void()> onAttach;
        QString attachTooltip;
        QString sendTooltip;
        // Every key of the field but Enter; true when it handled the key.
        std::function<bool(QKeyEvent* event)> onKey;
        // The keyboard's modifiers now (QGuiApplication::queryKeyboardModifiers unless replaced).
        std::function<Qt::KeyboardModifiers()> heldModifiers;
    };

    static constexpr int kMinInputHeight = 48;
    static constexpr int kMaxInputHeight = 200;

    explicit ChatComposer(Options options, QWidget* parent = nullptr);
    ~ChatComposer() override;

    // The caller's rebuild: new texts, flags and callbacks.
    void setOptions(Options options);
    [[nodiscard]] const Options& options() const { return _o; }
    // Shown in the action slot instead of the send circle (null: the send circle). The composer owns it.
    void setActionButton(QWidget* button);
    // Laid over the input row while a voice message is recorded (null: none). The composer owns it.
    void setRecordingOverlay(QWidget* overlay);
    // Shown above the input row behind a thin divider (null: none). The composer owns it.
    void setBanner(QWidget* banner);
    void setMisspelledRanges(const QList<MisspelledRange>& ranges);

    [[nodiscard]] mosswick::TextFieldController& controller() { return *_controller; }
    [[nodiscard]] ComposerTextEdit* field() const { return _field; }
    [[nodiscard]] QWidget* sendCircle() const;
    [[nodiscard]] QWidget* recordingOverlay() const { return _overlay; }
    [[nodiscard]] QWidget* banner() const { return _banner; }
    [[nodiscard]] QWidget* actionButton() const { return _action; }
    // The height of the input area now (between kMinInputHeight and kMaxInputHeight).
    [[nodiscard]] int inputAreaHeight() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ComposerTextEdit;
    // Fonts and colours of the window's theme (a composer made outside a window has none yet).
    void applyTheme();
    bool handleKey(QKeyEvent* event, bool release);
    void applyOptions();
    void fitHeight();
    void place();
    [[nodiscard]] int bannerHeight() const;
    [[nodiscard]] int fieldWidth() const;

    Options _o;
    ComposerTextEdit* _field;
    mosswick::TextFieldController* _controller;
    mosswick::AppIconButton* _emoji;
    mosswick::AppIconButton* _attach;
    QWidget* _send;
    QPointer<QWidget> _action;
    QPointer<QWidget> _overlay;
    QPointer<QWidget> _banner;
    QWidget* _divider;
    int _inputHeight = kMinInputHeight;
};

} // namespace app
