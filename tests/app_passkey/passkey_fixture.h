/*
 * Sets up both ends of one conversation. A PasskeyService writes to its fixture's own vault and
 * sends calls over an in-memory bus, and FakeProgram logs each call before answering it. A test
 * runs the service, then reads the vault through records() and the sent calls through methods() or
 * last(). The fixture's members depend on one another, so their declaration order matters.
 */
#pragma once

// Shared by the passkey service tests: one engine's passkey service over stores of
// its own, talking through a real engine channel to a fake program side.

#include "app/services/passkey_channel.h"
#include "app/services/passkey_events.h"
#include "app/services/passkey_seed.h"
#include "app/services/passkey_service.h"
#include "app/services/vault_store.h"

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"

#include <QList>
#include <QStringList>

namespace qvtest {

inline const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Differs from kPhrase so that two profiles can hold different seeds.
inline const QByteArray kOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The program's side of "quillvane/passkey": records every call and answers from
// what the test set.
struct FakeProgram
{
    engine::MethodChannel channel;
    QList<engine::MethodCall> calls;
    bool vaultChanged = false;
    engine::EncodableValue setIndexAnswer{std::int64_t{0}};

    // The handler keeps a pointer to this object, so a FakeProgram must stay where it was built.
    explicit FakeProgram(engine::Messenger& host) : channel(host, app::kPasskeyChannelName.toString())
    {
        channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            calls.append(call);
            if (call.method == QLatin1String("takeVaultChanged")) {
                // Reading the mark also clears it: after one true answer the next is false until a
                // test sets it again.
                result.success(std::exchange(vaultChanged, false));
            } else if (call.method == QLatin1String("setIndex")) {
                result.success(setIndexAnswer);
            } else {
                result.success();
            }
        });
    }

    [[nodiscard]] QStringList methods() const
    {
        QStringList names;
        for (const engine::MethodCall& c : calls) {
            names << c.method;
        }
        return names;
    }
    // Searches from the newest call back and gives nullptr if the method was never called. The
    // pointer leads into calls, so a later call may invalidate it.
    [[nodiscard]] const engine::MethodCall* last(const QString& method) const
    {
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->method == method) {
                return &*it;
            }
        }
        return nullptr;
    }
};

struct ServiceFixture : qvtest::StateFixture
{
    qvtest::RecordingVaultArchive archive;
    app::VaultStore vault{scope, *storage, flags, archive, clock, [](const QString&) {}, [](const QString&) {}};
    engine::MessageBus bus;
    FakeProgram program{bus.host()};
    QStringList debugLines;
    app::PasskeyChannel channel{bus.app(), [this](const QString& line) { debugLines << line; }};
    app::PasskeyEventFile events{scope, dir.filePath(QStringLiteral("passkeys/events.json"))};
    app::PasskeySeed seed{*store, scope};
    // Declared last because it is built from the members above; it is also destroyed first, while
    // they still exist.
    app::PasskeyService service;

    explicit ServiceFixture(const QByteArray& phrase = kPhrase, bool mainEngine = true)
        : service(seed, app::PasskeyService::Dependencies{vault, flags, scope, clock, channel, events, mainEngine,
                                                          [this](const QString& line) { debugLines << line; }})
    {
        // An empty phrase leaves the main slot without a mnemonic.
        if (!phrase.isEmpty()) {
            writeSecure(app::ProfileSlot::main, QStringLiteral("mnemonic"), phrase);
        }
    }

    [[nodiscard]] QList<app::VaultRecord> records() { return qvtest::await(vault.records()); }
};

} // namespace qvtest
