#pragma once

#include "engine/method_channel.h"
#include "runner/engine_project.h"
#include "runner/engine_window.h"
#include "runner/native_services.h"
#include "runner/title_bar_theme.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <optional>

namespace qvtest {

// A program folder whose "data/app.so" is the fixture application.
class FixtureProgramFolder final
{
public:
    FixtureProgramFolder()
    {
        // The folder comes first, since a link cannot be created in a missing one.
        QDir().mkpath(_dir.filePath(QStringLiteral("data")));
        QFile::link(QStringLiteral(QV_FIXTURE_APP), baseFolder() + QStringLiteral("/app.so"));
    }
    [[nodiscard]] QString baseFolder() const { return _dir.filePath(QStringLiteral("data")); }
    [[nodiscard]] runner::EngineProject project(const QByteArray& entry = {}) const
    {
        runner::EngineProject p = runner::EngineProject::fromBaseFolder(baseFolder());
        // Replaces whatever entry point fromBaseFolder set, even when `entry` is left empty.
        p.entryPoint = entry;
        return p;
    }
    [[nodiscard]] const TempDir& dir() const { return _dir; }

private:
    // Paths from baseFolder() and project() point in here, so keep this object alive while an
    // engine uses them.
    TempDir _dir;
};

// Records what the program asks of the passkey provider.
class FakePasskeyProvider final : public runner::PasskeyProvider
{
public:
    void setMainThreadAndMode(runner::ThreadMessagePoster p, bool passkeyMode) override
    {
        // Kept so that a test can post through it later, as the provider would.
        poster = std::move(p);
        calls << (passkeyMode ? QStringLiteral("mode:passkey") : QStringLiteral("mode:normal"));
    }
    void startComThread() override { calls << QStringLiteral("start"); }
    void stopComThread() override { calls << QStringLiteral("stop"); }
    [[nodiscard]] bool hasPendingOperation() const override { return pending; }
    [[nodiscard]] std::optional<QUuid> pendingTransactionId() const override
    {
        // `transaction` keeps its old id after a cancel, so `pending` decides whether it counts.
        return pending ? std::optional<QUuid>(transaction) : std::nullopt;
    }
    void cancelPendingOperation() override
    {
        // Counts even when nothing is pending, unlike the overload that takes an id.
        ++cancels;
        pending = false;
    }
    void cancelPendingOperation(const QUuid& transactionId) override
    {
        // Noted before the match is checked. With A parked, cancelling B leaves A pending and
        // `cancels` at 0; cancelling A then clears it and makes `cancels` 1, with B, A in this
        // list.
        cancelled << transactionId;
        if (pending && transaction == transactionId) {
            ++cancels;
            pending = false;
        }
    }
    // A new pending request, in place of any other.
    QUuid park()
    {
        pending = true;
        // A fresh id each time, so a late cancel for an earlier request cannot end the new one.
        transaction = QUuid::createUuid();
        return transaction;
    }
    [[nodiscard]] std::unique_ptr<runner::PasskeyChannel> createChannel(engine::Messenger&) override
    {
        ++channels;
        // Callers get no channel; only the number of requests is recorded.
        return nullptr;
    }

    QStringList calls;
    runner::ThreadMessagePoster poster;
    bool pending = false;
    QUuid transaction;
    // The transactions the windows asked to cancel, in order.
    QList<QUuid> cancelled;
    int cancels = 0;
    int channels = 0;
};

class FakeSystemTheme final : public runner::SystemThemeSource
{
public:
    [[nodiscard]] std::optional<std::uint32_t> colorScheme() const override { return scheme; }
    void set(std::optional<std::uint32_t> value)
    {
        // Stored before the signal, so a slot that calls colorScheme() sees the new value. The
        // signal goes out even if the value is unchanged.
        scheme = value;
        emit changed();
    }
    // Writing here directly changes the scheme without a signal, which suits a value set before
    // anyone listens.
    std::optional<std::uint32_t> scheme;
};

// Calls `method` on `channel` from the application's side of `window`'s engine.
inline std::optional<engine::MethodResponse> callFromApp(runner::EngineWindow& window, const QString& channel,
                                                         const QString& method, engine::EncodableValue arguments = {})
{
    std::optional<engine::MethodResponse> response;
    // The channel is a temporary that ends with this statement; the answer arrives through the
    // callback during the wait below.
    engine::MethodChannel(window.engine()->appContext().messenger(), channel)
        .invokeMethod(method, std::move(arguments), [&response](engine::MethodResponse r) { response = r; });
    // A wait that gives up is not reported here: the caller gets an empty optional and has to
    // check it.
    [[maybe_unused]] const bool answered = waitUntil([&response]() { return response.has_value(); });
    return response;
}

// Calls `method` on the fixture application's own channel "fixture/echo", from
// the program's side of `window`'s engine.
inline engine::EncodableValue askFixture(runner::EngineWindow& window, const QString& method)
{
    std::optional<engine::MethodResponse> response;
    engine::MethodChannel(window.engine()->messenger(), QStringLiteral("fixture/echo"))
        .invokeMethod(method, {}, [&response](engine::MethodResponse r) { response = r; });
    [[maybe_unused]] const bool answered = waitUntil([&response]() { return response.has_value(); });
    // Silence becomes a readable value, so a comparison in the test fails with this text instead
    // of reading an empty optional.
    return response ? response->value() : engine::EncodableValue(QStringLiteral("no answer"));
}

} // namespace qvtest
