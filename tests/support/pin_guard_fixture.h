#pragma once

#include "app/services/main_shell_ready.h"
#include "app/services/pin_guard.h"
#include "base/errors.h"
#include "base/secret_bytes.h"
#include "tests/support/await_future.h"
#include "tests/support/state_fixture.h"

#include <QByteArrayView>
#include <QFuture>
#include <QList>

namespace qvtest {

inline base::SecretBytes pinOf(const char* digits)
{
    return base::SecretBytes(QByteArrayView(digits));
}

// The PIN guard and verifier over real stores with the main PIN 1234 and the
// shell ready; the profile switch makes the slot active, the wipe clears both
// profiles' preferences and PINs (or fails, when told), and the switches, wipes
// and last-attempt warnings are counted.
struct PinGuardFixture : StateFixture
{
    app::PinVerifier verifier{*store};
    app::MainShellReady shellReady;
    QList<app::ProfileSlot> activated;
    int wipes = 0;
    bool wipeFails = false;
    int warnings = 0;
    app::PinGuard guard{scope,
                        flags,
                        verifier,
                        shellReady,
                        [this](app::ProfileSlot slot) {
                            activated << slot;
                            scope.setActive(slot);
                            return QtFuture::makeReadyFuture();
                        },
                        [this]() {
                            ++wipes;
                            if (wipeFails) {
                                return QtFuture::makeExceptionalFuture(
                                    std::make_exception_ptr(base::StorageError(QStringLiteral("disk gone"))));
                            }
                            flags.clear(true, app::ProfileSlot::main);
                            return QtFuture::makeReadyFuture();
                        },
                        [this](QObject*) {
                            ++warnings;
                            return QtFuture::makeReadyFuture();
                        }};

    PinGuardFixture()
    {
        await(verifier.savePin(pinOf("1234"), app::ProfileSlot::main));
        shellReady.set(true);
    }
};

} // namespace qvtest
