/*
 * Connects a composer's text controller with the spell-check service and a toolbar of focusable
 * chips. A text change restarts a delayed check, and a typed delimiter may also get the word
 * before it replaced; the spans found go to the field for drawing and are looked up at the caret
 * for the toolbar. Spans are offsets into `_spansText` and count only while the controller still
 * holds that text, so late answers are matched against the text or a generation number. A small
 * focus model with one primary node per manager carries the keyboard between field and chips.
 */
#include "dorrivel/src/spell_composer_engine.h"

#include <QFuture>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace dorrivel {

namespace {

// The apostrophe counts as a delimiter, so typing "don'" ends the word "don"; the hyphen does not.
// The array size must match the list: with fewer entries the rest would be U+0000, which would
// then be a delimiter too.
constexpr std::array<char16_t, 20> kDelimiters{u' ', u'\n', u'\t', u'.', u',', u'!', u'?', u';', u':', u'\u2026',
                                               u'(', u')', u'[', u']', u'{', u'}', u'\u00AB', u'\u00BB', u'"', u'\''};

const QString kFirstChipLabel = u"spell-first-chip"_s;
const QString kLastChipLabel = u"spell-last-chip"_s;
const QString kCloseLabel = u"spell-close"_s;
const QString kGroupLabel = u"spell-group"_s;

// A range that does not fit the text gives an empty string instead of a shortened word, and
// callers use that as "no word".
[[nodiscard]] QString wordAt(const QString& text, TextRange range)
{
    if (range.start < 0 || range.end < range.start || range.end > text.size()) {
        return {};
    }
    return text.mid(range.start, range.end - range.start);
}

[[nodiscard]] bool hasModifier(const ComposerKeyEvent& event, Qt::KeyboardModifier modifier)
{
    return event.modifiers.testFlag(modifier);
}

} // namespace

bool isWordDelimiter(QChar unit) noexcept
{
    return std::find(kDelimiters.begin(), kDelimiters.end(), unit.unicode()) != kDelimiters.end();
}

// Replaces `range`, which must lie within the text, and moves both selection ends along. Replacing
// 0 to 4 of "helo you" by "hello" gives a delta of 1: an offset of 5 becomes 6, and one of 2,
// inside the old word, goes to 5, the end of the new one.
ComposerValue replacedValue(const ComposerValue& value, TextRange range, const QString& replacement)
{
    ComposerValue out = value;
    out.text = value.text.left(range.start) + replacement + value.text.mid(range.end);
    const qsizetype delta = replacement.size() - (range.end - range.start);
    const auto moved = [&](qsizetype offset) -> qsizetype {
        // Offsets up to the start stay, and so does a negative one, which marks no position in the
        // text.
        if (offset < 0 || offset <= range.start) {
            return offset;
        }
        if (offset >= range.end) {
            return offset + delta;
        }
        return range.start + replacement.size();
    };
    out.selectionBase = moved(value.selectionBase);
    out.selectionExtent = moved(value.selectionExtent);
    return out;
}

// --- ComposerTextController ---

ComposerTextController::ComposerTextController(QString text, QObject* parent) : QObject(parent)
{
    _value.text = std::move(text);
    _value.selectionBase = _value.selectionExtent = _value.text.size();
}

void ComposerTextController::setValue(ComposerValue value)
{
    // An equal value raises no signal, so writing back what is already there cannot start another
    // round of handling.
    if (value == _value) {
        return;
    }
    _value = std::move(value);
    emit valueChanged();
}

void ComposerTextController::setText(const QString& text, qsizetype caret)
{
    setValue({text, caret, caret});
}

void ComposerTextController::setCaret(qsizetype caret)
{
    setValue({_value.text, caret, caret});
}

// --- Focus ---

void FocusManager::setPrimaryFocus(FocusNode* node)
{
    if (_primary == node) {
        return;
    }
    _primary = node;
    emit primaryFocusChanged();
}

FocusNode::FocusNode(FocusManager& manager, QString debugLabel, QObject* parent)
    : QObject(parent), _manager(&manager), _debugLabel(std::move(debugLabel))
{
    // Each node hears every move of the primary focus and reports only a change of its own state,
    // so moving between two children of a group is silent for the group.
    connect(&manager, &FocusManager::primaryFocusChanged, this, [this] {
        const bool now = hasFocus();
        if (now != _hadFocus) {
            _hadFocus = now;
            emit focusChanged();
        }
    });
}

bool FocusNode::hasPrimaryFocus() const
{
    return _manager && _manager->primaryFocus() == this;
}

bool FocusNode::hasFocus() const
{
    if (!_manager) {
        return false;
    }
    // Climbs from the primary node through its parents, so a node also has focus while one of its
    // descendants does. The parent links must not form a ring, or the loop would not end.
    for (const FocusNode* node = _manager->primaryFocus(); node; node = node->_parent.data()) {
        if (node == this) {
            return true;
        }
    }
    return false;
}

void FocusNode::setAttached(bool value)
{
    _attached = value;
    // Only the node's own primary focus is given up here; a focused descendant keeps it.
    if (!value && hasPrimaryFocus()) {
        unfocus();
    }
}

void FocusNode::requestFocus()
{
    if (_manager && canRequestFocus()) {
        _manager->setPrimaryFocus(this);
    }
}

void FocusNode::unfocus()
{
    // Tests hasFocus() and not hasPrimaryFocus(), so this also takes the focus from a descendant.
    if (_manager && hasFocus()) {
        _manager->setPrimaryFocus(nullptr);
    }
}

void FocusNode::setChildren(QList<FocusNode*> children)
{
    _children.clear();
    for (FocusNode* child : children) {
        child->_parent = this;
        _children.append(child);
    }
}

QList<FocusNode*> FocusNode::children() const
{
    QList<FocusNode*> out;
    for (const QPointer<FocusNode>& child : _children) {
        // The list does not own the nodes; those deleted meanwhile read as null and are left out.
        if (child) {
            out.append(child.data());
        }
    }
    return out;
}

bool FocusNode::nextFocus()
{
    return moveFocus(1);
}

bool FocusNode::previousFocus()
{
    return moveFocus(-1);
}

bool FocusNode::moveFocus(int step)
{
    QList<FocusNode*> order;
    for (FocusNode* child : children()) {
        if (child->canRequestFocus()) {
            order.append(child);
        }
    }
    if (order.isEmpty() || !_manager) {
        return false;
    }
    const qsizetype at = order.indexOf(_manager->primaryFocus());
    const qsizetype size = order.size();
    // With no current child a forward step takes the first and a backward step the last. Adding
    // `size` before the second modulo keeps the index positive: among 3 nodes, a step of -1 from 0
    // gives (-1 + 3) % 3 = 2, and +1 from 2 gives 0.
    const qsizetype next = at < 0 ? (step > 0 ? 0 : size - 1) : ((at + step) % size + size) % size;
    order[next]->requestFocus();
    return true;
}

ComposerEditable::~ComposerEditable() = default;

// --- SpellComposerEngine ---

SpellComposerEngine::SpellComposerEngine(AutocorrectSwitch autocorrectSwitch, ComposerTextController& controller,
                                         FocusNode& composerFocus, AppSpellCheckService::CustomWordTest isCustomWord,
                                         LocaleSource localeSource, Services services, QObject* parent)
    : QObject(parent),
      _autocorrectSwitch(std::move(autocorrectSwitch)),
      _controller(&controller),
      _composerFocus(&composerFocus),
      _isCustomWord(std::move(isCustomWord)),
      _localeSource(std::move(localeSource)),
      _services(std::move(services)),
      _service(*_services.messenger, _isCustomWord),
      _firstChipFocus(std::make_unique<FocusNode>(composerFocus.manager(), kFirstChipLabel)),
      _lastChipFocus(std::make_unique<FocusNode>(composerFocus.manager(), kLastChipLabel)),
      _closeFocus(std::make_unique<FocusNode>(composerFocus.manager(), kCloseLabel)),
      _groupFocus(std::make_unique<FocusNode>(composerFocus.manager(), kGroupLabel)),
      _lastText(controller.text())
{
    // `_lastText` already holds the controller's text, so text present from the start is not
    // checked until it changes or primeSpellCheck() is called.
    listenToController(true);
    _groupConnection =
        connect(_groupFocus.get(), &FocusNode::focusChanged, this, &SpellComposerEngine::_onGroupFocusChanged);
}

SpellComposerEngine::~SpellComposerEngine()
{
    dispose();
}

// May run more than once; the destructor calls it again. Afterwards the four focus nodes are null,
// so code that uses them must test `_disposed` or the pointer first.
void SpellComposerEngine::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before anything is torn down, so that notify() stays silent if unfocusing the nodes
    // below leads back here.
    _disposed = true;
    listenToController(false);
    disconnect(_groupConnection);
    if (_checkTimer) {
        _checkTimer->cancel();
        _checkTimer.reset();
    }
    for (std::unique_ptr<FocusNode>* node : {&_firstChipFocus, &_lastChipFocus, &_closeFocus, &_groupFocus}) {
        (*node)->unfocus();
        node->reset();
    }
}

void SpellComposerEngine::listenToController(bool on)
{
    // Dropping the old connection first means a repeated call with true cannot leave two
    // connections, which would handle each change twice.
    disconnect(_controllerConnection);
    if (on && _controller) {
        _controllerConnection = connect(_controller.data(), &ComposerTextController::valueChanged, this,
                                        &SpellComposerEngine::_onInputChanged);
    }
}

void SpellComposerEngine::notify()
{
    if (!_disposed) {
        emit changed();
    }
}

void SpellComposerEngine::requestComposerFocus()
{
    if (_composerFocus && !_composerFocus->hasFocus()) {
        _composerFocus->requestFocus();
    }
}

QString SpellComposerEngine::languageTag() const
{
    return (_localeSource ? _localeSource() : QLocale()).bcp47Name();
}

// The service's last answer may predate a word just added to the dictionary.
QList<MisspelledSpan> SpellComposerEngine::withoutCustomWords(QList<MisspelledSpan> spans, const QString& text) const
{
    if (_isCustomWord) {
        // `text` must be the one the spans were measured on, or the dictionary is asked about the
        // wrong words.
        spans.removeIf([&](const MisspelledSpan& span) { return _isCustomWord(wordAt(text, span.range)); });
    }
    return spans;
}

void SpellComposerEngine::_onInputChanged()
{
    if (_disposed || !_controller) {
        return;
    }
    const ComposerValue& value = _controller->value();
    // Copied, since a listener of notify() may change the controller's value while this method is
    // still running.
    const QString text = value.text;
    const qsizetype caret = value.selectionBase;
    const bool caretMoved = caret != _lastCaret;
    const bool textChanged = text != _lastText;
    // A dismissal holds only while both text and caret stay put; returning to the word offers its
    // suggestions again.
    if (_dismissedRange && (text != _dismissedText || caretMoved)) {
        _dismissedRange.reset();
        _dismissedText.clear();
    }
    // The span at the caret may be another one now, so listeners have to ask again.
    if (caretMoved && !_spans.isEmpty()) {
        notify();
    }
    _lastCaret = caret;
    // Any text other than the one the replacement produced ends the chance to revert it.
    if (_autocorrectedText && text != *_autocorrectedText) {
        _replacedWord.reset();
        _autocorrectRange.reset();
        _autocorrectedText.reset();
        notify();
    }
    if (textChanged) {
        // `_lastText` is updated before a replacement can start, so a change raised from there is
        // compared with this text and not with the one before.
        const QString previous = std::exchange(_lastText, text);
        _maybeAutocorrectOnDelimiter(previous, text);
        _scheduleSpellCheck();
    } else if (caretMoved) {
        _ensureSuggestionsAtCursor();
    }
}

void SpellComposerEngine::_scheduleSpellCheck()
{
    // Each change restarts the delay, so a run of quick keystrokes ends in one check.
    if (_checkTimer) {
        _checkTimer->cancel();
    }
    _checkTimer = _services.timers->startOneShot(kCheckDelay, [this] { _runSpellCheck(); });
}

void SpellComposerEngine::_runSpellCheck()
{
    if (_disposed || !_controller) {
        return;
    }
    // Counted up before the test for empty text, so clearing the field also makes an answer still
    // on its way outdated.
    const quint64 generation = ++_checkGeneration;
    const QString text = _controller->text();
    if (text.isEmpty()) {
        if (!_spans.isEmpty()) {
            _spans.clear();
            _spansText.clear();
            notify();
        }
        return;
    }
    _service.fetchSpellCheckSuggestions(languageTag(), text)
        .then(this, [this, generation, text](const SpellCheckResult& result) {
            if (_disposed || generation != _checkGeneration) {
                return;
            }
            // A failed check counts as no spans here and clears the old marks, whereas
            // primeSpellCheck() leaves them.
            _spans = withoutCustomWords(result.value_or(QList<MisspelledSpan>{}), text);
            _spansText = text;
            // The field draws these spans; it does not check again.
            if (_services.editable) {
                _services.editable->showSpellCheckResults(text, _spans);
            }
            _ensureSuggestionsAtCursor();
            notify();
        });
}

// Acts only on a single typed delimiter behind a word, recognised by comparing the text before and
// after. From "teh" to "teh " the caret is at 4, so `p` is 3: the index of the space and also the
// exclusive end of the word.
void SpellComposerEngine::_maybeAutocorrectOnDelimiter(const QString& previous, const QString& text)
{
    if (!_autocorrectSwitch || !_autocorrectSwitch() || !_controller) {
        return;
    }
    if (text.size() != previous.size() + 1) {
        return;
    }
    const ComposerValue& value = _controller->value();
    if (!value.isCollapsed()) {
        return;
    }
    const qsizetype p = value.selectionBase - 1;
    if (p < 1 || p >= text.size() || !isWordDelimiter(text.at(p))) {
        return;
    }
    // The one new unit is the delimiter itself.
    QString withoutDelimiter = text;
    withoutDelimiter.remove(p, 1);
    // Growing by one unit is not proof enough. When "helo " is replaced by "hello " the text also
    // grows by one and the caret may stand behind a space, but removing that space gives "hello"
    // and not "helo ", so the method stops.
    if (withoutDelimiter != previous) {
        return;
    }
    // A second delimiter in a row has no word before it: the space after "teh." does nothing, as
    // the full stop already had its turn.
    if (isWordDelimiter(text.at(p - 1))) {
        return;
    }
    _maybeAutocorrectWord(text, p);
}

// Works in two steps, a check of the whole text and then suggestions for the word ending at
// `wordEnd`. Each answer is dropped if the text has changed meanwhile, since the offsets would no
// longer fit.
void SpellComposerEngine::_maybeAutocorrectWord(const QString& text, qsizetype wordEnd)
{
    const QString tag = languageTag();
    _service.fetchSpellCheckSuggestions(tag, text).then(this, [this, text, wordEnd, tag](const SpellCheckResult& result) {
        if (_disposed || !_controller || !result || result->isEmpty() || _controller->text() != text) {
            return;
        }
        const auto found = std::find_if(result->begin(), result->end(),
                                        [wordEnd](const MisspelledSpan& span) { return span.range.end == wordEnd; });
        if (found == result->end()) {
            return;
        }
        const MisspelledSpan span = *found;
        const QString word = wordAt(text, span.range);
        // Reverted words are kept in lower case, so undoing the replacement of "Teh" also protects
        // "teh".
        if (word.isEmpty() || _revertedWords.contains(word.toLower()) || (_isCustomWord && _isCustomWord(word))) {
            return;
        }
        _service.suggestionsFor(tag, text, span.range).then(this, [this, text, span, word](const QStringList& list) {
            // Replaces only when there is exactly one suggestion; with several the choice is left
            // to the user.
            if (_disposed || !_controller || _controller->text() != text || list.size() != 1 ||
                list.front() == word) {
                return;
            }
            const QString suggestion = list.front();
            _replaceRange(span.range, suggestion, _controller->value().selectionBase);
            // The replacement raises signals, and a listener may have disposed of this object or
            // removed the controller.
            if (_disposed || !_controller) {
                return;
            }
            // Recorded after the replacement, whose change signal runs _onInputChanged() and would
            // drop a record that does not match the new text.
            _replacedWord = word;
            // The range now covers the new word: "helo" at 0 to 4 replaced by "hello" gives 0 to
            // 5.
            _autocorrectRange = TextRange{span.range.start, span.range.start + suggestion.size()};
            _autocorrectedText = _controller->text();
            _spans.clear();
            _spansText = _controller->text();
            notify();
        });
    });
}

// `range` and `caret` are positions in the text before the replacement, and callers must have
// checked that the range fits. The value is read after the focus request, as that raises signals
// which may change it.
void SpellComposerEngine::_replaceRange(TextRange range, const QString& replacement, qsizetype caret)
{
    if (!_controller) {
        return;
    }
    requestComposerFocus();
    ComposerValue value = _controller->value();
    value.selectionBase = value.selectionExtent = caret;
    if (_services.editable) {
        _services.editable->replaceText(value, replacement, range);
        return;
    }
    // Without a field, the caret follows the field's rules too: one behind the
    // range keeps its place after the text it stood behind.
    _controller->setValue(replacedValue(value, range, replacement));
}

// Keyed by language and word, so the same word in two places shares one entry. The span must come
// from `_spans`, because the word is cut from `_spansText`.
QString SpellComposerEngine::_suggestKey(const MisspelledSpan& span) const
{
    return languageTag() + QChar(u'\0') + wordAt(_spansText, span.range);
}

std::optional<MisspelledSpan> SpellComposerEngine::_rawSpanAtCursor() const
{
    // After any edit the spans are unusable until a new check has stored its text.
    if (_spans.isEmpty() || !_controller || _controller->text() != _spansText) {
        return std::nullopt;
    }
    const ComposerValue& value = _controller->value();
    if (!value.isCollapsed()) {
        return std::nullopt;
    }
    const qsizetype caret = value.selectionBase;
    for (const MisspelledSpan& span : _spans) {
        // Both ends count as touching: for a word at 0 to 3 a caret at 3, right behind it, still
        // finds it. Where two spans meet, the first in the list wins.
        if (span.range.start <= caret && caret <= span.range.end) {
            return span;
        }
    }
    return std::nullopt;
}

void SpellComposerEngine::_ensureSuggestionsAtCursor()
{
    const std::optional<MisspelledSpan> span = _rawSpanAtCursor();
    if (!span) {
        return;
    }
    const QString key = _suggestKey(*span);
    // suggestionAtCursor() comes here each time it misses the cache, so a word already being asked
    // about must not be asked again.
    if (_suggestionCache.contains(key) || _suggestionsInFlight.contains(key)) {
        return;
    }
    _suggestionsInFlight.insert(key);
    const QString spansText = _spansText;
    _service.suggestionsFor(languageTag(), spansText, span->range)
        .then(this, [this, key, spansText](const QStringList& list) {
            _suggestionsInFlight.remove(key);
            if (_disposed) {
                return;
            }
            _suggestionCache.insert(key, list);
            // The list is cached in any case, but listeners are told only while the text it was
            // asked for is still shown.
            if (_controller && _controller->text() == spansText) {
                notify();
            }
        });
}

// Gives nothing while the suggestions are still being fetched, and starts that fetch if needed;
// the notify() on their arrival is the cue to ask again. A cached empty list still gives a span,
// only without replacements.
std::optional<MisspelledSpan> SpellComposerEngine::suggestionAtCursor()
{
    const std::optional<MisspelledSpan> span = _rawSpanAtCursor();
    if (!span) {
        return std::nullopt;
    }
    if (_dismissedRange && _dismissedText == _controller->text() && span->range == *_dismissedRange) {
        return std::nullopt;
    }
    const auto cached = _suggestionCache.constFind(_suggestKey(*span));
    if (cached != _suggestionCache.constEnd()) {
        return MisspelledSpan{span->range, *cached};
    }
    _ensureSuggestionsAtCursor();
    return std::nullopt;
}

// Puts the caret behind the word and remembers its range as dismissed. In "teh cat" the caret goes
// to 3, which still touches the word, so the remembered range is what hides it; a lone "teh"
// becomes "teh " with the caret at 4.
void SpellComposerEngine::dismissToolbar()
{
    const std::optional<MisspelledSpan> span = suggestionAtCursor();
    if (span && _controller) {
        const QString current = _controller->text();
        qsizetype caret = span->range.end;
        QString text = current;
        if (span->range.end >= current.size()) {
            text = current + u' ';
            caret = text.size();
        }
        if (text == current) {
            if (_controller->value().selectionBase != caret) {
                _controller->setCaret(caret);
            }
        } else {
            // The added space schedules no check and tries no replacement.
            listenToController(false);
            _controller->setText(text, caret);
            listenToController(true);
            // Kept up by hand because the listener was off; otherwise the next keystroke would be
            // compared with the text lacking the space.
            _lastText = text;
        }
        _lastCaret = caret;
        // Set after the caret has moved, since _onInputChanged() clears a dismissal whenever the
        // caret changes.
        _dismissedRange = span->range;
        _dismissedText = text;
        notify();
    }
    requestComposerFocus();
}

// True means the key was used up here; false leaves it to the caller.
bool SpellComposerEngine::handleComposerKey(const ComposerKeyEvent& event)
{
    if (event.kind != ComposerKeyEvent::Kind::Down) {
        return false;
    }
    const bool shift = hasModifier(event, Qt::ShiftModifier);
    const bool control = hasModifier(event, Qt::ControlModifier);
    const bool meta = hasModifier(event, Qt::MetaModifier);
    const bool alt = hasModifier(event, Qt::AltModifier);
    switch (event.key) {
    case Qt::Key_Z:
        // Takes the undo shortcut only while the replaced text stands untouched; after any edit it
        // is left to the field.
        if (_replacedWord && _autocorrectedText && _controller && _controller->text() == *_autocorrectedText &&
            (control || meta) && !shift && !alt) {
            revertAutocorrect();
            return true;
        }
        return false;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Tab stays an ordinary key until the suggestions for the word have arrived.
        if (meta || control || alt || !suggestionAtCursor()) {
            return false;
        }
        const bool backward = shift || event.key == Qt::Key_Backtab;
        // Going backward enters at the last chip, or at the first when no last chip is attached.
        FocusNode* target = backward && _lastChipFocus && _lastChipFocus->isAttached() ? _lastChipFocus.get()
                                                                                       : _firstChipFocus.get();
        if (target) {
            target->requestFocus();
        }
        return true;
    }
    case Qt::Key_Escape:
        if (!suggestionAtCursor()) {
            return false;
        }
        dismissToolbar();
        return true;
    default:
        return false;
    }
}

KeyEventResult SpellComposerEngine::handleGroupKey(FocusNode& node, const ComposerKeyEvent& event)
{
    if (event.kind != ComposerKeyEvent::Kind::Down) {
        return KeyEventResult::Ignored;
    }
    if (event.key == Qt::Key_Escape) {
        dismissToolbar();
        return KeyEventResult::Handled;
    }
    const bool shift = hasModifier(event, Qt::ShiftModifier);
    const bool forward =
        event.key == Qt::Key_Right || event.key == Qt::Key_Down || (event.key == Qt::Key_Tab && !shift);
    const bool backward = event.key == Qt::Key_Left || event.key == Qt::Key_Up || event.key == Qt::Key_Backtab ||
                          (event.key == Qt::Key_Tab && shift);
    // The test for `_disposed` must come before the code below, which uses focus nodes that
    // dispose() has deleted.
    if ((!forward && !backward) || !node.manager().primaryFocus() || _disposed) {
        return KeyEventResult::Ignored;
    }
    if (forward) {
        // The ends of the ring are joined explicitly: forward from the close button leads to the
        // first chip and backward from the first chip to the close button. If that target cannot
        // take focus, the key is still used up and nothing moves.
        if (!_closeFocus->hasFocus()) {
            node.nextFocus();
        } else if (_firstChipFocus->canRequestFocus()) {
            _firstChipFocus->requestFocus();
        }
    } else {
        if (!_firstChipFocus->hasFocus()) {
            node.previousFocus();
        } else if (_closeFocus->canRequestFocus()) {
            _closeFocus->requestFocus();
        }
    }
    return KeyEventResult::Handled;
}

void SpellComposerEngine::_onGroupFocusChanged()
{
    notify();
}

std::optional<QString> SpellComposerEngine::autocorrectOriginal() const
{
    if (_autocorrectedText && _controller && *_autocorrectedText == _controller->text()) {
        return _replacedWord;
    }
    return std::nullopt;
}

void SpellComposerEngine::revertAutocorrect()
{
    if (!_replacedWord || !_autocorrectRange || !_autocorrectedText || !_controller ||
        _controller->text() != *_autocorrectedText) {
        return;
    }
    // Copied because the replacement below runs _onInputChanged(), which may reset these members.
    const QString word = *_replacedWord;
    const TextRange range = *_autocorrectRange;
    // Noted before the old word returns, so that no check of the restored text replaces it again.
    _revertedWords.insert(word.toLower());
    // The caret is raised to the end of the word at least. Reverting "hello " to "helo " takes a
    // caret at 6 to 5, and one at 2 is first moved to 5 and ends at 4, behind the restored word.
    _replaceRange(range, word, std::max(_controller->value().selectionBase, range.end));
    _replacedWord.reset();
    _autocorrectRange.reset();
    _autocorrectedText.reset();
    notify();
}

void SpellComposerEngine::applySuggestion(const MisspelledSpan& span, const QString& replacement)
{
    if (!_controller || span.range.start < 0 || span.range.start > span.range.end ||
        span.range.end > _controller->text().size()) {
        return;
    }
    // A caret at the end of the old word ends up behind the replacement.
    _replaceRange(span.range, replacement, span.range.end);
    _spans.clear();
    _spansText = _controller ? _controller->text() : QString();
    notify();
}

QFuture<void> SpellComposerEngine::addWordToDictionary(const MisspelledSpan& span)
{
    if (_disposed || !_controller || span.range.start < 0 || span.range.end > _controller->text().size()) {
        return QtFuture::makeReadyFuture();
    }
    // Read before the focus request, whose listeners may change the text. A reversed range gives
    // an empty word and ends below.
    const QString word = wordAt(_controller->text(), span.range).trimmed();
    if (word.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    requestComposerFocus();
    QFuture<void> saved = _services.addCustomWord ? _services.addCustomWord(word) : QtFuture::makeReadyFuture();
    // The returned future finishes only after the word is saved and the new check is done: the
    // continuation gives a future of its own, and unwrap() joins the two.
    return saved
        .then(this,
              [this] {
                  if (_disposed) {
                      return QtFuture::makeReadyFuture();
                  }
                  _spans.clear();
                  _spansText = _controller ? _controller->text() : QString();
                  notify();
                  return primeSpellCheck();
              })
        .unwrap();
}

// Checks at once, without the typing delay, and needs a field to draw the result. It takes no
// generation number and compares the text instead.
QFuture<void> SpellComposerEngine::primeSpellCheck()
{
    if (_disposed || !_controller || _controller->text().isEmpty() || !_services.editable) {
        return QtFuture::makeReadyFuture();
    }
    const QString text = _controller->text();
    return _service.fetchSpellCheckSuggestions(languageTag(), text)
        .then(this, [this, text](const SpellCheckResult& result) {
            // A failed check leaves the current spans as they are.
            if (_disposed || !result || !_controller || _controller->text() != text || !_services.editable) {
                return;
            }
            QList<MisspelledSpan> spans = withoutCustomWords(*result, text);
            // The field gets the spans before they are moved into `_spans`, which leaves the local
            // list without its contents.
            _services.editable->showSpellCheckResults(text, spans);
            _spans = std::move(spans);
            _spansText = text;
            notify();
        });
}

} // namespace dorrivel
