#include "tests/app_screenshots/screen_states.h"

#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/clipboard_scan.h"
#include "app/services/profile_scope.h"
#include "app/services/share_service.h"
#include "app/ui/screen_services.h"
#include "base/clock.h"
#include "base/preference_store.h"
#include "mosswick/src/kit_context.h"
#include "tests/support/temp_dir.h"

namespace qvshots {

// The services a screen stands on, over stores in a folder of their own. The share
// sheet shows nothing on the desktop here.
struct StageServices
{
    qvtest::TempDir dir;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, base::SystemClock::instance()};
    app::ClipboardScan scan;
    app::DesktopShareService share{scan, [](const QString&) {}};
};

QString Variant::suffix() const
{
    return QStringLiteral("%1-%2x%3-%4")
        .arg(brightness == mosswick::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"))
        .arg(size.width())
        .arg(size.height())
        .arg(language);
}

Stage::Stage(const Variant& variant)
    : _variant(variant), _services(std::make_unique<StageServices>()), _window(std::make_unique<QWidget>())
{
    auto* scope = new app::LocalizationsScope(app::CatalogueLocale::fromTag(variant.language), _window.get());
    _window->setLayoutDirection(scope->layoutDirection());
    _window->resize(variant.size);
    _window->setAutoFillBackground(true);
    mosswick::KitContext& kit = mosswick::KitContext::of(_window.get());
    kit.setDisableAnimations(true);
    kit.theme().setBrightness(variant.brightness, false);
    new app::ScreenServices(_window.get(), _services->scan, _services->flags, _services->share);
    // The screens lie in a column under the root navigator's overlay.
    auto* body = new QWidget(_window.get());
    _page = new QVBoxLayout(body);
    _page->setContentsMargins(0, 0, 0, 0);
    _page->setSpacing(0);
    auto* outer = new QVBoxLayout(_window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body);
}

Stage::~Stage()
{
    // The views go before the services and the tasks they hold.
    _window.reset();
    // What was made last may lean on what was made before it.
    while (!_kept.empty()) {
        _kept.pop_back();
    }
}

app::AppFlags& Stage::flags() const
{
    return _services->flags;
}

app::ScreenServices& Stage::services() const
{
    return app::ScreenServices::of(_window.get());
}

namespace {

std::vector<ScreenState>& registry()
{
    static std::vector<ScreenState> states;
    return states;
}

} // namespace

bool registerScreenState(const char* name, StateBuilder build)
{
    registry().push_back({QString::fromUtf8(name), std::move(build)});
    return true;
}

const std::vector<ScreenState>& screenStates()
{
    return registry();
}

} // namespace qvshots
