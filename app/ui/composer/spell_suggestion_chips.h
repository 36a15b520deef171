#pragma once

#include "dorrivel/src/dorrivel_l10n.h"
#include "dorrivel/src/spell_composer_engine.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace app {

class AppLocalizations;

// The chips' words from the catalogue.
[[nodiscard]] dorrivel::DorrivelL10n spellChipTexts(std::shared_ptr<const AppLocalizations> l10n);

// Keeps a spelling focus node and a widget's keyboard focus together, both ways.
class FocusBinding final : public QObject
{
    Q_OBJECT

public:
    FocusBinding(dorrivel::FocusNode& node, QWidget& widget, QObject* parent = nullptr);
    ~FocusBinding() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<dorrivel::FocusNode> _node;
    QPointer<QWidget> _widget;
};

class ChatComposer;

// The composer's field as the spelling engine sees it: its text and selection mirrored
// into the engine's controller both ways, replacements applied as one change of the
// field, and the engine's spans drawn as the field's underlines (the field does not
// check again).
class ComposerSpellBinding final : public QObject, public dorrivel::ComposerEditable
{
    Q_OBJECT

public:
    ComposerSpellBinding(ChatComposer& composer, dorrivel::ComposerTextController& engineText,
                         QObject* parent = nullptr);

    void replaceText(const dorrivel::ComposerValue& value, const QString& replacement,
                     dorrivel::TextRange range) override;
    void showSpellCheckResults(const QString& text, const QList<dorrivel::MisspelledSpan>& spans) override;

private:
    void fieldChanged();
    void engineChanged();

    QPointer<ChatComposer> _composer;
    QPointer<dorrivel::ComposerTextController> _engineText;
    bool _mirroring = false;
};

// One chip of the suggestion row, as data.
struct SpellChipEntry
{
    enum class Kind
    {
        suggestion,
        dictionary,
        close,
    };
    Kind kind = Kind::suggestion;
    QString label;
    dorrivel::FocusNode* focus = nullptr; // none for the chips between the first and the last
    std::function<void()> action;
};

// The row for a misspelled word: at most five suggestions, the dictionary chip and the
// close chip; the first chip (the dictionary chip without suggestions) takes the
// first-chip focus, the last suggestion (when it is not the first) the last-chip focus.
[[nodiscard]] QList<SpellChipEntry> spellToolbarEntries(dorrivel::SpellComposerEngine& engine,
                                                        const dorrivel::MisspelledSpan& span,
                                                        const dorrivel::DorrivelL10n& texts);
// "Revert “word”  Ctrl+Z".
[[nodiscard]] QString spellRevertChipLabel(const dorrivel::DorrivelL10n& texts, const QString& word);

// A 32-high outlined chip, in the accent colour while focused, hovered or pressed.
class SpellSuggestionChip final : public QAbstractButton
{
    Q_OBJECT

public:
    SpellSuggestionChip(const QString& label, QColor accent, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] bool isPicked() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor _accent;
    bool _hovered = false;
};

// The stadium-shaped close chip, 48 × 32.
class SpellCloseChip final : public QAbstractButton
{
    Q_OBJECT

public:
    SpellCloseChip(const QString& tooltip, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {48, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The row of chips over the composer for the misspelled word under the caret. Keys on
// the chips go to the engine's group handler; the chips never take the composer's
// focus by a click (they take it by Tab).
class SpellSuggestionToolbar final : public QWidget
{
    Q_OBJECT

public:
    SpellSuggestionToolbar(dorrivel::SpellComposerEngine& engine, const dorrivel::MisspelledSpan& span,
                           const dorrivel::DorrivelL10n& texts, QColor accent, QWidget* parent = nullptr);
    ~SpellSuggestionToolbar() override;
    [[nodiscard]] QList<QAbstractButton*> chips() const { return _chips; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<dorrivel::SpellComposerEngine> _engine;
    QList<QAbstractButton*> _chips;
    std::vector<std::unique_ptr<dorrivel::FocusNode>> _ownNodes;
};

// The one chip after an automatic replacement: it turns the word back.
class SpellAutocorrectRevertChip final : public QWidget
{
    Q_OBJECT

public:
    SpellAutocorrectRevertChip(dorrivel::SpellComposerEngine& engine, const dorrivel::DorrivelL10n& texts,
                               QColor accent, QWidget* parent = nullptr);
    [[nodiscard]] SpellSuggestionChip* chip() const { return _chip; }

private:
    SpellSuggestionChip* _chip;
};

} // namespace app
