#pragma once

#include "app/ui/onboarding/onboarding_flow.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {
class AppFormField;
} // namespace mosswick

namespace app {

namespace detail {

// The phrase field: every paste into it, by the shortcut or the context menu,
// empties the clipboard afterwards; Enter submits.
class PasteAndWipeEdit final : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit PasteAndWipeEdit(QWidget* parent = nullptr);

    void setOnSubmit(std::function<void()> onSubmit) { _onSubmit = std::move(onSubmit); }
    // The standard paste, then the clipboard set to the empty text; nothing when
    // the standard paste has nothing to paste.
    void pasteAndWipe();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::function<void()> _onSubmit;
};

} // namespace detail

// An existing phrase typed, pasted or scanned, checked, and turned into the
// profile's identity.
class SeedImportScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    explicit SeedImportScreen(OnboardingServices services, QWidget* parent = nullptr);

    [[nodiscard]] detail::PasteAndWipeEdit* phraseField() const { return _edit; }
    [[nodiscard]] std::optional<QString> errorText() const { return _error; }

    // The paste button, the scan button and next.
    void pasteFromClipboard();
    QFuture<void> scan();
    void submit();

protected:
    QWidget* build() override;

private:
    void setError(std::optional<QString> error);
    void continueWithIdentity();

    OnboardingServices _s;
    detail::PasteAndWipeEdit* _edit = nullptr;
    mosswick::AppFormField* _field = nullptr;
    std::optional<QString> _error;
    bool _busy = false;
};

} // namespace app
