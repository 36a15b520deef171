/*
 * Connects the composer to a spelling engine and draws the chips that offer its corrections.
 * ComposerSpellBinding copies text and selection both ways between the field and the engine and
 * hands the engine's findings to the composer as marked ranges. For one misspelled span,
 * spellToolbarEntries lists the chips with their actions and focus nodes, and
 * SpellSuggestionToolbar turns the entries into buttons. A FocusBinding keeps a button's Qt focus
 * and its engine node in step, while key presses on the chips go to the engine first. The actions
 * hold guarded pointers, so a click after the engine is gone does nothing.
 */
#include "app/ui/composer/spell_suggestion_chips.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/wrap_layout.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace Qt::StringLiterals;

constexpr QRgb kDarkBorder = 0xFF373737;
constexpr QRgb kLightBorder = 0xFFE6E6E6;
// Longer suggestion lists are cut before focus nodes are assigned, so the last chip's node belongs
// to the last chip shown.
constexpr qsizetype kMaxSuggestionChips = 5;

bool isDark(const QWidget* context)
{
    return mosswick::AppTheme::of(context).isDark();
}

QColor chipBackground(const QWidget* context)
{
    return isDark(context) ? QColor::fromRgba(mosswick::AppTheme::of(context).colorScheme.surface) : QColor(Qt::white);
}

// Stacks three faint layers, the widest first, so the shadow darkens towards the chip. The widest
// reaches 1.5 pixels to each side, 0.9 up and 3 down, and for that the callers leave 3 pixels free
// below the chip.
void paintShadow(QPainter& p, const QRectF& r, double radius)
{
    p.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(r.adjusted(-i * 0.5, -i * 0.3, i * 0.5, i), radius + i * 0.5, radius + i * 0.5);
    }
}

// Tells a first press from an auto-repeat and has no case for a release, so it is meant for key
// presses alone.
dorrivel::ComposerKeyEvent keyOf(const QKeyEvent& event)
{
    return {event.isAutoRepeat() ? dorrivel::ComposerKeyEvent::Kind::Repeat : dorrivel::ComposerKeyEvent::Kind::Down,
            event.key(), event.modifiers()};
}

} // namespace

// The revert function captures the shared pointer, so the localizations live as long as any copy
// of the returned texts needs them.
dorrivel::DorrivelL10n spellChipTexts(std::shared_ptr<const AppLocalizations> l10n)
{
    return {l10n->spellAddToDictionary(), l10n->spellCloseTooltip(),
            [l10n](const QString& word) -> QString { return l10n->spellRevertAutocorrect(word); }};
}

// The field wins at the start: its value is copied to the engine once, whatever the engine held
// before.
ComposerSpellBinding::ComposerSpellBinding(ChatComposer& composer, dorrivel::ComposerTextController& engineText,
                                           QObject* parent)
    : QObject(parent), _composer(&composer), _engineText(&engineText)
{
    connect(&composer.controller(), &mosswick::TextFieldController::valueChanged, this,
            &ComposerSpellBinding::fieldChanged);
    connect(&engineText, &dorrivel::ComposerTextController::valueChanged, this, &ComposerSpellBinding::engineChanged);
    fieldChanged();
}

void ComposerSpellBinding::fieldChanged()
{
    if (_mirroring || !_composer || !_engineText) {
        return;
    }
    const mosswick::TextEditValue v = _composer->controller().value();
    // Setting the engine's value can make it report a change, which would come back through
    // engineChanged and write to the field again. The flag breaks that circle, and it must span
    // the whole call because the signal arrives during it.
    _mirroring = true;
    _engineText->setValue({v.text, v.base, v.extent});
    _mirroring = false;
}

void ComposerSpellBinding::engineChanged()
{
    if (_mirroring || !_composer || !_engineText) {
        return;
    }
    const dorrivel::ComposerValue& v = _engineText->value();
    // The same guard for the other direction: the field's own change signal must not send the
    // value back to the engine.
    _mirroring = true;
    _composer->controller().setValue({v.text, v.selectionBase, v.selectionExtent});
    _mirroring = false;
}

// The range refers to the value passed in, not to what the field holds now. The mirroring flag
// stays off, so the field's change signal carries the result on to the engine.
void ComposerSpellBinding::replaceText(const dorrivel::ComposerValue& value, const QString& replacement,
                                       dorrivel::TextRange range)
{
    if (!_composer) {
        return;
    }
    const dorrivel::ComposerValue next = dorrivel::replacedValue(value, range, replacement);
    _composer->controller().setValue({next.text, next.selectionBase, next.selectionExtent});
}

void ComposerSpellBinding::showSpellCheckResults(const QString& text, const QList<dorrivel::MisspelledSpan>& spans)
{
    // Ranges are offsets into the text that was checked, so results for an older text are dropped.
    // A range 0 to 3 found in "teh cat" would mark "a t" once the field reads "a teh cat".
    if (!_composer || _composer->controller().text() != text) {
        return;
    }
    QList<MisspelledRange> ranges;
    for (const dorrivel::MisspelledSpan& span : spans) {
        ranges.append({span.range.start, span.range.end});
    }
    _composer->setMisspelledRanges(ranges);
}

// Focus travels both ways. Each direction first checks whether the other side already has it,
// which stops the two from calling each other endlessly.
FocusBinding::FocusBinding(dorrivel::FocusNode& node, QWidget& widget, QObject* parent)
    : QObject(parent), _node(&node), _widget(&widget)
{
    widget.installEventFilter(this);
    // The node counts as attached while this binding lives; the destructor takes that back.
    node.setAttached(true);
    connect(&node, &dorrivel::FocusNode::focusChanged, this, [this] {
        if (_node && _widget && _node->hasPrimaryFocus() && !_widget->hasFocus()) {
            _widget->setFocus(Qt::TabFocusReason);
        }
    });
}

FocusBinding::~FocusBinding()
{
    if (_node) {
        _node->setAttached(false);
    }
}

bool FocusBinding::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _widget && event->type() == QEvent::FocusIn && _node && !_node->hasPrimaryFocus()) {
        _node->requestFocus();
    }
    // The event is only observed, so the widget still handles its own focus change.
    return false;
}

// The order is suggestions, dictionary, close. With three suggestions the first and third get the
// engine's first and last nodes and the middle one gets none. A lone suggestion takes the first
// node, and with no suggestions the dictionary chip takes it. Entries left without a node get one
// from the toolbar.
QList<SpellChipEntry> spellToolbarEntries(dorrivel::SpellComposerEngine& engine, const dorrivel::MisspelledSpan& span,
                                          const dorrivel::DorrivelL10n& texts)
{
    QList<SpellChipEntry> entries;
    const QStringList suggestions = span.suggestions.mid(0, kMaxSuggestionChips);
    QPointer<dorrivel::SpellComposerEngine> guarded(&engine);
    for (qsizetype i = 0; i < suggestions.size(); ++i) {
        dorrivel::FocusNode* focus = nullptr;
        if (i == 0) {
            focus = engine.firstChipFocus();
        } else if (i == suggestions.size() - 1) {
            focus = engine.lastChipFocus();
        }
        const QString suggestion = suggestions[i];
        // The span and the suggestion are captured by value, since the entry is used after this
        // loop and its locals have ended.
        entries.append({SpellChipEntry::Kind::suggestion, suggestion, focus, [guarded, span, suggestion] {
                            if (guarded) {
                                guarded->applySuggestion(span, suggestion);
                            }
                        }});
    }
    entries.append({SpellChipEntry::Kind::dictionary, texts.addToDictionary,
                    suggestions.isEmpty() ? engine.firstChipFocus() : nullptr, [guarded, span] {
                        if (guarded) {
                            (void)guarded->addWordToDictionary(span);
                        }
                    }});
    entries.append({SpellChipEntry::Kind::close, texts.closeTooltip, engine.closeFocus(), [guarded] {
                        if (guarded) {
                            guarded->dismissToolbar();
                        }
                    }});
    return entries;
}

// Without a label function the bare word is used, so "teh" becomes "teh  Ctrl+Z".
QString spellRevertChipLabel(const dorrivel::DorrivelL10n& texts, const QString& word)
{
    return (texts.revertLabel ? texts.revertLabel(word) : word) + u"  Ctrl+Z"_s;
}

SpellSuggestionChip::SpellSuggestionChip(const QString& label, QColor accent, std::function<void()> action,
                                         QWidget* parent)
    : QAbstractButton(parent), _accent(accent)
{
    setObjectName(u"spell_chip"_s);
    setText(label);
    setAccessibleName(label);
    // The chip is reached by Tab or by code, while a mouse click leaves the focus where it was,
    // for instance in the text field.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The clicked signal covers mouse and keyboard alike. The action is copied into the connection
    // and may be empty.
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) {
            action();
        }
    });
}

// Decides both fill and text colour in paintEvent, so keyboard focus, hover and a held button look
// the same.
bool SpellSuggestionChip::isPicked() const
{
    return hasFocus() || _hovered || isDown();
}

// Text takes 10 pixels of room on each side, with a floor of 50: a label 80 wide gives 100, one 20
// wide gives 50.
QSize SpellSuggestionChip::sizeHint() const
{
    const int width = fontMetrics().horizontalAdvance(text());
    return {std::max(50, width + 20), 32};
}

void SpellSuggestionChip::enterEvent(QEnterEvent*)
{
    _hovered = true;
    update();
}

void SpellSuggestionChip::leaveEvent(QEvent*)
{
    _hovered = false;
    update();
}

void SpellSuggestionChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves 1 pixel at the top and sides and 3 at the bottom for border and shadow, so a widget
    // 32 high shows a chip 28 high.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
    const bool dark = isDark(this);
    paintShadow(p, r, 8);
    p.setPen(QPen(QColor::fromRgba(dark ? kDarkBorder : kLightBorder), 1));
    p.setBrush(isPicked() ? _accent : chipBackground(this));
    p.drawRoundedRect(r, 8, 8);
    // The border greys are used crosswise for the text: the light one on a dark theme and the dark
    // one on a light theme.
    p.setPen(isPicked() ? QColor(Qt::white) : QColor::fromRgba(dark ? kLightBorder : kDarkBorder));
    p.drawText(r, Qt::AlignCenter, text());
}

SpellCloseChip::SpellCloseChip(const QString& tooltip, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"spell_close"_s);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) {
            action();
        }
    });
}

void SpellCloseChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(this);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -3);
    paintShadow(p, r, r.height() / 2);
    // Focus shows as a thicker border here, since this chip has no accent fill.
    p.setPen(QPen(QColor::fromRgba(dark ? kDarkBorder : kLightBorder), hasFocus() ? 2 : 1));
    p.setBrush(chipBackground(this));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The 16 pixel icon is centred in the drawn shape and not in the widget, whose middle lies
    // lower because of the shadow's room.
    mosswick::icons::close().paint(p, QRectF(r.center().x() - 8, r.center().y() - 8, 16, 16),
                                   QColor::fromRgba(dark ? kLightBorder : kDarkBorder), layoutDirection());
}

// Builds the chips in display order and collects their nodes in that same order, which becomes the
// group's traversal order. Without a group focus no extra nodes are made, and the chips in between
// stay unbound.
SpellSuggestionToolbar::SpellSuggestionToolbar(dorrivel::SpellComposerEngine& engine,
                                               const dorrivel::MisspelledSpan& span,
                                               const dorrivel::DorrivelL10n& texts, QColor accent, QWidget* parent)
    : QWidget(parent), _engine(&engine)
{
    setObjectName(u"spell_toolbar"_s);
    auto* wrap = new WrapLayout(8, 6, false, this);
    wrap->setContentsMargins(10, 6, 10, 6);
    QList<dorrivel::FocusNode*> order;
    for (const SpellChipEntry& entry : spellToolbarEntries(engine, span, texts)) {
        // The two chip classes are different types, so one side is cast to give the conditional a
        // common type.
        QAbstractButton* chip = entry.kind == SpellChipEntry::Kind::close
                                    ? static_cast<QAbstractButton*>(new SpellCloseChip(entry.label, entry.action))
                                    : new SpellSuggestionChip(entry.label, accent, entry.action);
        dorrivel::FocusNode* node = entry.focus;
        if (!node && engine.groupFocus()) {
            // The chips between the first and the last still take part in the traversal.
            _ownNodes.push_back(std::make_unique<dorrivel::FocusNode>(engine.groupFocus()->manager(), entry.label));
            node = _ownNodes.back().get();
        }
        if (node) {
            // The chip is the binding's parent, so deleting the chip also deletes the binding and
            // detaches the node.
            new FocusBinding(*node, *chip, chip);
            order.append(node);
        }
        // The toolbar watches the chip as well, because key presses go to the focused chip and not
        // to the toolbar.
        chip->installEventFilter(this);
        wrap->addWidget(chip);
        _chips.append(chip);
    }
    // A node that no chip holds cannot take the focus (a lone suggestion has no last chip).
    for (dorrivel::FocusNode* node : {engine.firstChipFocus(), engine.lastChipFocus(), engine.closeFocus()}) {
        if (node && !order.contains(node)) {
            node->setAttached(false);
        }
    }
    if (engine.groupFocus()) {
        engine.groupFocus()->setChildren(order);
    }
}

// C++ destroys the members, _ownNodes among them, before the QWidget base deletes its children.
// Left to that order, the bindings would still be alive when their nodes go.
SpellSuggestionToolbar::~SpellSuggestionToolbar()
{
    // The chips and their bindings go first, so no binding outlives its node.
    qDeleteAll(_chips);
    _chips.clear();
}

// Only a key the engine reports as handled is swallowed; others reach the chip, so Space can still
// press it.
bool SpellSuggestionToolbar::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !_engine || !_engine->groupFocus()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    return _engine->handleGroupKey(*_engine->groupFocus(), keyOf(*key)) == dorrivel::KeyEventResult::Handled;
}

SpellAutocorrectRevertChip::SpellAutocorrectRevertChip(dorrivel::SpellComposerEngine& engine,
                                                       const dorrivel::DorrivelL10n& texts, QColor accent,
                                                       QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"spell_revert"_s);
    QPointer<dorrivel::SpellComposerEngine> guarded(&engine);
    // Without a stored original word the label is built from an empty string.
    _chip = new SpellSuggestionChip(spellRevertChipLabel(texts, engine.autocorrectOriginal().value_or(QString())),
                                    accent, [guarded] {
                                        if (guarded) {
                                            guarded->revertAutocorrect();
                                        }
                                    });
    // Overrides the Tab policy set by the chip's constructor, so this chip never joins the Tab
    // order or draws the focus away from the text.
    _chip->setFocusPolicy(Qt::NoFocus);
    auto* wrap = new WrapLayout(8, 6, false, this);
    wrap->setContentsMargins(10, 6, 10, 6);
    wrap->addWidget(_chip);
}

} // namespace app
