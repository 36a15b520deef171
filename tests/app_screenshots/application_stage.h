#pragma once

// The application's services for a stage: an identity made from a fixed phrase
// and its archive open, kept alive by the stage; and the data page over them.
#include "app/entry/application_services.h"
#include "app/services/archive_startup.h"
#include "app/services/identity_service.h"
#include "app/services/secure_store.h"
#include "app/ui/data_screen.h"
#include "app/ui/settings/settings_screen.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace qvshots {

// `storageEndpoint`: the build's storage server (none: the build's own).
inline app::ApplicationServices& applicationOf(Stage& stage, std::optional<QString> storageEndpoint = std::nullopt)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false, std::move(storageEndpoint));
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    (void)qvtest::await(a.identity().createIdentity(base::SecretBytes(QByteArrayView(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
    const app::IdentityKeys keys = qvtest::await(a.secureStore().loadKeyPair());
    qvtest::await(a.archiveStartup().init(keys));
    return a;
}

// The data page on the list background, as the settings hold it, in the stage.
inline app::DataScreen* showDataScreen(Stage& stage, app::ApplicationServices& a)
{
    auto* page = new app::ListBackground;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* screen = new app::DataScreen(a.dataScreenServices());
    column->addWidget(screen);
    stage.page()->addWidget(page);
    return screen;
}

} // namespace qvshots
