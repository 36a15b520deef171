#pragma once

#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/clipboard_scan.h"
#include "app/services/profile_scope.h"
#include "app/services/share_service.h"
#include "app/ui/screen_services.h"
#include "base/preference_store.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/text_view.h"

#include <QUrl>

#include <memory>

namespace qvtest {

// A share sheet whose answer the test sets.
struct ScriptedShare final : app::ShareService
{
    app::ShareResult answer{app::ShareStatus::success, QStringLiteral("scripted")};
    QList<app::ShareRequest> requests;
    QFuture<app::ShareResult> share(const app::ShareRequest& request) override
    {
        requests << request;
        return QtFuture::makeReadyFuture(answer);
    }
};

// A shown window with the catalogue, the kit on fake time, and the screen services
// over preferences of its own; the links it would open are recorded.
struct ScreenWindow : KitWindow
{
    explicit ScreenWindow(int width = 400, const char16_t* language = u"en") : KitWindow(width, 800)
    {
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(QString::fromUtf16(language)), widget.get());
        services = new app::ScreenServices(widget.get(), scan, flags, share);
        services->launchUrl = [this](const QUrl& url) {
            launched << url.toString();
            return launchAnswer;
        };
    }
    ~ScreenWindow()
    {
        // The views go before the services they were given.
        widget.reset();
    }
    [[nodiscard]] std::shared_ptr<const app::AppLocalizations> texts() const { return app::l10n(widget.get()); }

    TempDir dir;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, clock};
    app::ClipboardScan scan;
    ScriptedShare share;
    app::ScreenServices* services = nullptr;
    QStringList launched;
    bool launchAnswer = true;
};

// The shown kit button with the label (sheets that are rebuilt leave hidden copies behind).
inline mosswick::KitButton* visibleButton(const QWidget* root, const QString& label)
{
    for (auto* b : root->findChildren<mosswick::KitButton*>()) {
        if (b->label() == label && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

// Waits for the shown kit button with the label and clicks it; false when none shows.
inline bool pressButton(const QWidget* root, const QString& label)
{
    mosswick::KitButton* button = nullptr;
    if (!waitUntil([&]() { return (button = visibleButton(root, label)) != nullptr; })) {
        return false;
    }
    button->body()->click();
    return true;
}

inline bool showsText(const QWidget* root, const QString& text)
{
    for (const auto* view : root->findChildren<mosswick::TextView*>()) {
        if (view->text() == text && view->isVisible()) {
            return true;
        }
    }
    return false;
}

} // namespace qvtest
