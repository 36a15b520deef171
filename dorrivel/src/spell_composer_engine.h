#pragma once

#include "base/clock.h"
#include "dorrivel/src/app_spell_check_service.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace dorrivel {

// The composer's text and selection; positions are UTF-16 units.
struct ComposerValue
{
    QString text;
    qsizetype selectionBase = -1;
    qsizetype selectionExtent = -1;

    [[nodiscard]] qsizetype selectionStart() const noexcept { return std::min(selectionBase, selectionExtent); }
    [[nodiscard]] qsizetype selectionEnd() const noexcept { return std::max(selectionBase, selectionExtent); }
    // A caret: both ends set and equal.
    [[nodiscard]] bool isCollapsed() const noexcept { return selectionBase >= 0 && selectionBase == selectionExtent; }
    friend bool operator==(const ComposerValue&, const ComposerValue&) = default;
};

// The composer's text model; the host mirrors its text field into it.
class ComposerTextController final : public QObject
{
    Q_OBJECT

public:
    explicit ComposerTextController(QString text = {}, QObject* parent = nullptr);

    [[nodiscard]] const ComposerValue& value() const noexcept { return _value; }
    [[nodiscard]] const QString& text() const noexcept { return _value.text; }
    // Tells the listeners only when something differs.
    void setValue(ComposerValue value);
    void setText(const QString& text, qsizetype caret);
    void setCaret(qsizetype caret);

signals:
    void valueChanged();

private:
    ComposerValue _value;
};

class FocusNode;

// Which node holds the primary focus of a window.
class FocusManager final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] FocusNode* primaryFocus() const noexcept { return _primary.data(); }
    void setPrimaryFocus(FocusNode* node);

signals:
    void primaryFocusChanged();

private:
    QPointer<FocusNode> _primary;
};

// A place that can hold the focus. A group node holds it while one of its
// children does; its children are its traversal order.
class FocusNode final : public QObject
{
    Q_OBJECT

public:
    FocusNode(FocusManager& manager, QString debugLabel, QObject* parent = nullptr);

    [[nodiscard]] const QString& debugLabel() const noexcept { return _debugLabel; }
    [[nodiscard]] FocusManager& manager() const noexcept { return *_manager; }
    [[nodiscard]] bool hasPrimaryFocus() const;
    // True while this node or one of its children holds the primary focus.
    [[nodiscard]] bool hasFocus() const;
    [[nodiscard]] bool canRequestFocus() const noexcept { return _canRequestFocus && _attached; }
    void setCanRequestFocus(bool value) { _canRequestFocus = value; }
    // A node is attached while a control uses it.
    [[nodiscard]] bool isAttached() const noexcept { return _attached; }
    void setAttached(bool value);
    void requestFocus();
    void unfocus();

    void setChildren(QList<FocusNode*> children);
    [[nodiscard]] QList<FocusNode*> children() const;
    // Moves the primary focus among the children, wrapping at the ends.
    bool nextFocus();
    bool previousFocus();

signals:
    void focusChanged();

private:
    bool moveFocus(int step);

    QPointer<FocusManager> _manager;
    QString _debugLabel;
    QList<QPointer<FocusNode>> _children;
    QPointer<FocusNode> _parent;
    bool _canRequestFocus = true;
    bool _attached = true;
    bool _hadFocus = false;
};

// A key as the composer or the toolbar receives it.
struct ComposerKeyEvent
{
    enum class Kind { Down, Repeat, Up };
    Kind kind = Kind::Down;
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
};

enum class KeyEventResult { Handled, Ignored };

// The text field of the composer, when the screen shows one.
class ComposerEditable
{
public:
    virtual ~ComposerEditable();
    // Applies the replacement by the field's own rules (its undo, its caret).
    virtual void replaceText(const ComposerValue& value, const QString& replacement, TextRange range) = 0;
    // Shows these spans as the field's underlines of `text`.
    virtual void showSpellCheckResults(const QString& text, const QList<MisspelledSpan>& spans) = 0;
};

// The spelling logic of the message composer: checks the text after a pause
// in typing, finds the misspelled word under the caret and its replacements,
// replaces a word by itself when a delimiter follows it and exactly one
// replacement exists, and moves the focus between the composer and the chips.
// UI thread only; `changed` tells the host to rebuild the row over the composer.
class SpellComposerEngine final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString autocorrectOriginal READ autocorrectOriginalText NOTIFY changed)

public:
    using AutocorrectSwitch = std::function<bool()>;
    using LocaleSource = std::function<QLocale()>;
    // Saves a word into the user's dictionary (ignoring empty and known words).
    using AddCustomWord = std::function<QFuture<void>(const QString& word)>;

    struct Services
    {
        engine::Messenger* messenger = nullptr;
        base::TimerService* timers = nullptr;
        AddCustomWord addCustomWord;
        ComposerEditable* editable = nullptr; // may be none
    };

    static constexpr std::chrono::milliseconds kCheckDelay{350};

    SpellComposerEngine(AutocorrectSwitch autocorrectSwitch, ComposerTextController& controller,
                        FocusNode& composerFocus, AppSpellCheckService::CustomWordTest isCustomWord,
                        LocaleSource localeSource, Services services, QObject* parent = nullptr);
    ~SpellComposerEngine() override;

    [[nodiscard]] bool handleComposerKey(const ComposerKeyEvent& event);
    [[nodiscard]] KeyEventResult handleGroupKey(FocusNode& node, const ComposerKeyEvent& event);
    void dismissToolbar();
    [[nodiscard]] std::optional<MisspelledSpan> suggestionAtCursor();
    [[nodiscard]] std::optional<QString> autocorrectOriginal() const;
    void revertAutocorrect();
    void applySuggestion(const MisspelledSpan& span, const QString& replacement);
    QFuture<void> addWordToDictionary(const MisspelledSpan& span);
    QFuture<void> primeSpellCheck();
    void dispose();

    // None once disposed.
    [[nodiscard]] FocusNode* firstChipFocus() const { return _firstChipFocus.get(); }
    [[nodiscard]] FocusNode* lastChipFocus() const { return _lastChipFocus.get(); }
    [[nodiscard]] FocusNode* closeFocus() const { return _closeFocus.get(); }
    [[nodiscard]] FocusNode* groupFocus() const { return _groupFocus.get(); }

    [[nodiscard]] const QList<MisspelledSpan>& spans() const noexcept { return _spans; }
    [[nodiscard]] const QString& spansText() const noexcept { return _spansText; }
    [[nodiscard]] bool isDisposed() const noexcept { return _disposed; }

signals:
    void changed();

private:
    [[nodiscard]] QString autocorrectOriginalText() const { return autocorrectOriginal().value_or(QString()); }
    [[nodiscard]] QString languageTag() const;
    [[nodiscard]] QList<MisspelledSpan> withoutCustomWords(QList<MisspelledSpan> spans, const QString& text) const;
    void listenToController(bool on);
    void requestComposerFocus();
    void notify();

    void _onInputChanged();
    void _scheduleSpellCheck();
    void _runSpellCheck();
    void _maybeAutocorrectOnDelimiter(const QString& previous, const QString& text);
    void _maybeAutocorrectWord(const QString& text, qsizetype wordEnd);
    void _replaceRange(TextRange range, const QString& replacement, qsizetype caret);
    void _ensureSuggestionsAtCursor();
    [[nodiscard]] QString _suggestKey(const MisspelledSpan& span) const;
    [[nodiscard]] std::optional<MisspelledSpan> _rawSpanAtCursor() const;
    void _onGroupFocusChanged();

    AutocorrectSwitch _autocorrectSwitch;
    QPointer<ComposerTextController> _controller;
    QPointer<FocusNode> _composerFocus;
    AppSpellCheckService::CustomWordTest _isCustomWord;
    LocaleSource _localeSource;
    Services _services;
    AppSpellCheckService _service;

    QList<MisspelledSpan> _spans;
    QString _spansText;
    std::unique_ptr<base::Timer> _checkTimer;
    quint64 _checkGeneration = 0;
    qsizetype _lastCaret = -1;
    QHash<QString, QStringList> _suggestionCache;
    QSet<QString> _suggestionsInFlight;
    std::unique_ptr<FocusNode> _firstChipFocus;
    std::unique_ptr<FocusNode> _lastChipFocus;
    std::unique_ptr<FocusNode> _closeFocus;
    std::unique_ptr<FocusNode> _groupFocus;
    std::optional<TextRange> _dismissedRange;
    QString _dismissedText;
    QString _lastText;
    std::optional<QString> _replacedWord;
    std::optional<TextRange> _autocorrectRange;
    std::optional<QString> _autocorrectedText;
    QSet<QString> _revertedWords;
    QMetaObject::Connection _controllerConnection;
    QMetaObject::Connection _groupConnection;
    bool _disposed = false;
};

// Whether `unit` ends a word for the automatic replacement.
[[nodiscard]] bool isWordDelimiter(QChar unit) noexcept;

// The value after replacing `range` by `replacement` the way a text field does:
// a caret behind the range moves by the length difference, one inside it lands
// after the replacement.
[[nodiscard]] ComposerValue replacedValue(const ComposerValue& value, TextRange range, const QString& replacement);

} // namespace dorrivel
