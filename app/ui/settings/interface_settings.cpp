/*
 * Builds the rows of the interface section and the sheets they open. The rows take their labels
 * and current selections from one copy of the display settings read while they are built, and a
 * tap writes back through the settings scope, reached by a guarded pointer because a sheet can
 * outlast it. The text size sheet works differently: it listens to the scope and builds its body
 * again on each change, so it shows live values. The clipboard switch at the end goes to the
 * section state instead of the scope.
 */
#include "app/ui/settings/interface_settings.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/settings/settings_state.h"
#include "app/ui/settings/settings_switch_row.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_scale.h"

#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {

// The sheet's body, built again from the scope whenever the scope changes.
class TextScaleSheet final : public QWidget
{
public:
    // The widget has no parent yet at this point, so the constructor only prepares an empty
    // layout; the search for the scope and the first body wait for showEvent.
    TextScaleSheet(bool chatScope, bool showChatToggle) : _chatScope(chatScope), _showChatToggle(showChatToggle)
    {
        setObjectName(QStringLiteral("TextScaleSheet"));
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // A widget can be shown more than once. The test keeps a single connection, as a second
        // one would build the body twice for one change. If no scope was found, the next show
        // looks again.
        if (!_scope) {
            _scope = QuillvaneSettingsScope::maybeOf(this);
            if (_scope) {
                connect(_scope, &QuillvaneSettingsScope::changed, this, [this]() { rebuild(); });
            }
            rebuild();
        }
    }

private:
    void rebuild()
    {
        // The change that leads here may come from the body's own callback, for instance a moved
        // scale that the scope then reports. The old body can then still be on the call stack, so
        // deleting it directly here would pull it away under its caller.
        retireWidget(_body);
        _body = nullptr;
        if (!_scope) {
            return;
        }
        const auto texts = l10n(this);
        // The callbacks below hold this guarded copy rather than the sheet, and test it at the
        // time of the call.
        QPointer<QuillvaneSettingsScope> scope = _scope;
        // Decided anew at each rebuild, since switching the toggle can change the answer: with the
        // toggle shown and on, the sheet edits the chat scale; once it is off, the next body edits
        // the general one.
        const bool chat = textScaleSheetUsesChatScale(_chatScope, _showChatToggle, scope->chatTextScaleOn());
        mosswick::TextScaleSheetBody::Options o;
        o.title = chat ? texts->chatTextSize() : texts->textSize();
        o.scale = chat ? scope->chatTextScale() : scope->textScale();
        // `chat` is captured by value, so a body writes to the same scale whose title and value it
        // was given, even if the scope's toggle has changed since.
        o.onChanged = [scope, chat](double value) {
            if (scope) {
                chat ? scope->setChatTextScale(value) : scope->setTextScale(value);
            }
        };
        if (_showChatToggle) {
            o.toggleLabel = texts->chatCustomTextSizeToggleShort();
            o.toggleValue = scope->chatTextScaleOn();
            o.onToggleChanged = [scope](bool on) {
                if (scope) {
                    scope->setChatTextScaleOn(on);
                }
            };
        }
        _body = new mosswick::TextScaleSheetBody(std::move(o), this);
        _layout->addWidget(_body);
    }

    bool _chatScope;
    bool _showChatToggle;
    // Not owned here. It turns null when the scope is destroyed, and a rebuild after that leaves
    // the sheet empty.
    QPointer<QuillvaneSettingsScope> _scope;
    QVBoxLayout* _layout;
    // Null before the first rebuild and whenever there is no scope to read from.
    QWidget* _body = nullptr;
};

QString themeModeLabel(const AppLocalizations& texts, ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return texts.themeLight();
    case ThemeMode::dark:
        return texts.themeDark();
    // Leaves the switch for the return below, so a value outside the three modes also gets the
    // system label.
    case ThemeMode::system:
        break;
    }
    return texts.themeSystem();
}

mosswick::SettingsListRow* chevronRow(const QString& title, const QString& value, const mosswick::Icon& icon,
                                      std::function<void()> onTap)
{
    mosswick::SettingsListRow::Options o;
    o.title = title;
    o.value = value;
    o.icon = icon;
    o.chevron = true;
    o.onTap = std::move(onTap);
    return new mosswick::SettingsListRow(std::move(o));
}

// Closing the sheet without a choice gives an empty optional and `apply` is not called. It is not
// called either when the page was destroyed while the sheet was open; `guard` serves only as that
// test.
template <class T>
void pick(QWidget* page, const QString& title, const QList<mosswick::ChoiceOption<T>>& options, const T& selected,
          std::function<void(const T&)> apply)
{
    QPointer<QWidget> guard(page);
    mosswick::showSingleChoiceSheet<T>(page, options, title, selected)
        .then(base::continuationContext(), [guard, apply](const std::optional<T>& chosen) {
            if (guard && chosen) {
                apply(*chosen);
            }
        });
}

} // namespace

const QStringList& interfaceLanguageCodes()
{
    // Built once, on the first call, so the returned reference stays valid. A code added here also
    // needs its branch in languageLabel, or the picker would list it under the system language's
    // label.
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("tr"),
                                   QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("fr"),
                                   QStringLiteral("fa"), QStringLiteral("ar"), QStringLiteral("bn")};
    return codes;
}

QString languageLabel(const AppLocalizations& texts, const std::optional<QString>& code)
{
    // A missing code becomes a string that matches no branch and ends at the system label. The
    // comparisons are exact, so a code with a region, such as "pt-BR", ends there too.
    const QString c = code.value_or(QString());
    if (c == u"en") {
        return texts.languageEnglish();
    }
    if (c == u"ru") {
        return texts.languageRussian();
    }
    if (c == u"tr") {
        return texts.languageTurkish();
    }
    if (c == u"es") {
        return texts.languageSpanish();
    }
    if (c == u"pt") {
        return texts.languagePortuguese();
    }
    if (c == u"fr") {
        return texts.languageFrench();
    }
    if (c == u"fa") {
        return texts.languagePersian();
    }
    if (c == u"ar") {
        return texts.languageArabic();
    }
    if (c == u"bn") {
        return texts.languageBengali();
    }
    return texts.languageSystem();
}

bool textScaleSheetUsesChatScale(bool chatScope, bool showChatToggle, bool chatScaleOn)
{
    // The toggle's state outranks the caller's wish: (true, true, false) gives false although the
    // chat scale was asked for, while (true, false, false) gives true.
    return showChatToggle ? chatScaleOn : chatScope;
}

void showTextScaleSheet(QWidget* context, bool chatScope, bool showChatToggle)
{
    (void)mosswick::showAppBottomSheet(
        context, [chatScope, showChatToggle](QWidget*) { return new TextScaleSheet(chatScope, showChatToggle); });
}

std::vector<QWidget*> interfaceRows(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    QPointer<QuillvaneSettingsScope> scope = QuillvaneSettingsScope::maybeOf(page);
    // Without a scope the rows show the defaults and the pickers do nothing.
    const DisplaySettings shown = scope ? scope->settings() : DisplaySettings{};
    std::vector<QWidget*> rows;

    // The callback keeps copies of the texts and settings, so the picker marks the language that
    // was set when the rows were built.
    rows.push_back(chevronRow(
        texts->language(), languageLabel(*texts, shown.localeCode), mosswick::icons::language(),
        [page, scope, texts, shown]() {
            if (!scope) {
                return;
            }
            // The system's language has no code, so it travels through the picker as an empty
            // string. This keeps it apart from a closed sheet, which brings no string at all.
            QList<mosswick::ChoiceOption<QString>> options{{texts->languageSystem(), QString()}};
            for (const QString& code : interfaceLanguageCodes()) {
                options.push_back({languageLabel(*texts, code), code});
            }
            pick<QString>(page, texts->language(), options, shown.localeCode.value_or(QString()),
                          [scope](const QString& code) {
                              if (scope) {
                                  // Turns the empty string back into "no code", the form in which
                                  // the settings hold the system's language.
                                  scope->setLocaleCode(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
                              }
                          });
        }));
    rows.push_back(chevronRow(texts->themeLabel(), themeModeLabel(*texts, shown.themeMode), mosswick::icons::palette(),
                              [page, scope, texts, shown]() {
                                  if (!scope) {
                                      return;
                                  }
                                  QList<mosswick::ChoiceOption<QString>> options;
                                  // The options carry keys instead of enum values. Each key made
                                  // here has to be understood by themeModeFromKey, which turns the
                                  // chosen one back into a mode.
                                  for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
                                      options.push_back({themeModeLabel(*texts, mode), themeModeKey(mode)});
                                  }
                                  pick<QString>(page, texts->themeLabel(), options, themeModeKey(shown.themeMode),
                                                [scope](const QString& key) {
                                                    if (scope) {
                                                        scope->setThemeMode(themeModeFromKey(key));
                                                    }
                                                });
                              }));
    rows.push_back(chevronRow(texts->textSize(), mosswick::textScaleLabel(shown.textScale), icons::textFields(),
                              [page]() { showTextScaleSheet(page); }));
    rows.push_back(settingsSwitchRow(texts->chatCustomTextSize(), icons::textFields(), shown.chatTextScaleOn, [scope](bool on) {
        if (scope) {
            scope->setChatTextScaleOn(on);
        }
    }));
    // Follows the copy read above, so after the switch is flipped this row appears or goes only
    // when the rows are built again.
    if (shown.chatTextScaleOn) {
        // Asks for the chat scale without showing the toggle, so textScaleSheetUsesChatScale
        // answers true whatever the switch says by then.
        rows.push_back(chevronRow(texts->chatTextSize(), mosswick::textScaleLabel(shown.chatTextScale),
                                  icons::textFields(), [page]() { showTextScaleSheet(page, true); }));
    }
    rows.push_back(chevronRow(
        texts->vaultCardDetail(), shown.vaultCardCompact ? texts->vaultCardDetailLess() : texts->vaultCardDetailMore(),
        icons::creditCard(), [page, scope, texts, shown]() {
            if (!scope) {
                return;
            }
            const QList<mosswick::ChoiceOption<QString>> options{
                {texts->vaultCardDetailMore(), QStringLiteral("more")},
                {texts->vaultCardDetailLess(), QStringLiteral("less")}};
            pick<QString>(page, texts->vaultCardDetail(), options,
                          shown.vaultCardCompact ? QStringLiteral("less") : QStringLiteral("more"),
                          [scope](const QString& answer) {
                              // The setting is a bool and the two keys exist only inside this
                              // picker: "less" stores true, the other answer false.
                              if (scope) {
                                  scope->setVaultCardCompact(answer == u"less");
                              }
                          });
        }));
    // This switch does not need the settings scope, so it works on a page without one. The state
    // is held by a guarded pointer because the row's callback may run after it is gone.
    QPointer<SettingsSectionState> s(&state);
    rows.push_back(settingsSwitchRow(texts->clipboardAutoDecryptTitle(), icons::contentPaste(),
                             state.values().clipboardAutoDecrypt, [s](bool on) {
                                 if (s) {
                                     s->setClipboardAutoDecrypt(on);
                                 }
                             }));
    return rows;
}

} // namespace app
