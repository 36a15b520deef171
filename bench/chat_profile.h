#pragma once

// What the benchmarks of the conversation screens stand on: one profile's chat
// store and secure store over a secure storage of their own with the services a
// conversation screen takes, and a shown offscreen window (400 × 800, English,
// animations off) whose navigator the screens are pushed on.
#include "bench/store_profile.h"

#include "app/crypto/identity_keys.h"
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chat_outgoing.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/lock_state.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"

#include <QWidget>

#include <memory>

namespace benchchat {

using benchstores::await;

template <typename Condition> void runUntil(Condition condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

struct ChatProfile
{
    QTemporaryDir dir;
    base::SystemClock clock;
    base::QtTimerService timers;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, clock};
    base::SecureStorage storage{dir.filePath(QStringLiteral("secure")), std::make_shared<benchstores::FixedKey>()};
    app::SecureStore secure{scope, flags, storage, clock, [](bool) {}, [](const QString&) {}};
    benchstores::NullArchive archive;
    std::unique_ptr<app::ChatStore> chats = newStore();
    app::ChatHighlight highlight;
    app::ListSelectionRegistry selections;
    app::LiveChatScreens live;
    app::LockState lock;
    // No companion: what is sent waits for a hand-off.
    app::LocalApiCompanion companion{nullptr};

    // Another store over the same storage, which has read nothing yet.
    [[nodiscard]] std::unique_ptr<app::ChatStore> newStore()
    {
        return std::make_unique<app::ChatStore>(scope, storage, flags, archive, clock, [](const QString&) {});
    }
    [[nodiscard]] app::ChatScreenServices chatScreenServices()
    {
        return {*chats, secure, flags, highlight, selections, live, lock, companion, clock, timers};
    }
};

struct Window
{
    Window()
    {
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"en"), &widget);
        mosswick::KitContext::of(&widget).setDisableAnimations(true);
        widget.resize(400, 800);
        widget.show();
        QCoreApplication::processEvents();
    }
    QWidget widget;
};

// The window of the run, made on first use.
inline Window& window()
{
    static Window w;
    return w;
}

inline mosswick::Navigator& navigator()
{
    return mosswick::Navigator::rootOf(&window().widget);
}

// Closes every pushed page and lets its widgets go.
inline void closeAll()
{
    navigator().popToFirst();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace benchchat
