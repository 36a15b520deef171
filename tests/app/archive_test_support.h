#pragma once

// Shared by the zip and archive tests: the failure of a future as "<type>: <message>",
// the settling of a store's queue and sealed messages.

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/models/chat_message.h"
#include "app/models/stored_time.h"
#include "app/services/chat_store.h"
#include "base/errors.h"
#include "base/serial_queue.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QFuture>
#include <QString>

#include <exception>

namespace qvtest {

// Runs the event loop until the queue has no job left (timers that fired start jobs),
// then the continuations its jobs left on this thread.
inline void settle(const base::SerialQueue& queue)
{
    [[maybe_unused]] const bool idle = qvtest::waitUntil([&queue]() { return queue.isIdle(); });
    qvtest::runUntilIdle();
}

// "(no failure)" or the failure's type and message.
template <typename T> QString typedFailureOf(QFuture<T> future)
{
    try {
        settled(future).waitForFinished();
        return QStringLiteral("(no failure)");
    } catch (const base::FileSystemError& e) {
        return QStringLiteral("FileSystemError: ") + e.message();
    } catch (const base::FormatError& e) {
        return QStringLiteral("FormatError: ") + e.message();
    } catch (const base::Error& e) {
        return QStringLiteral("Error: ") + e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("exception: ") + QString::fromUtf8(e.what());
    }
}

// A text message at `atMs`, sealed by `from` to `to`.
inline app::ChatMessage textMessage(const app::IdentityKeys& from, const app::IdentityKeys& to, const QString& text,
                                    std::int64_t atMs, bool outgoing)
{
    app::ChatMessage::Init init;
    init.id = QStringLiteral("id-") + QString::number(atMs);
    init.text = text;
    init.outgoing = outgoing;
    init.at = app::localTimeFromMs(atMs, "at");
    init.armored = app::encryptEnvelope(text, to.address(), from);
    init.armorSha = app::ChatStore::armorSha(init.armored);
    return app::ChatMessage(init);
}

// A file message whose sealed file is `qvfName` (nothing is written here).
inline app::ChatMessage fileMessage(const QString& qvfName, const QString& sha, std::int64_t atMs, bool outgoing)
{
    app::ChatMessage::Init init;
    init.id = QStringLiteral("file-") + QString::number(atMs);
    init.outgoing = outgoing;
    init.at = app::localTimeFromMs(atMs, "at");
    init.armorSha = sha;
    init.qvfName = qvfName;
    init.fileName = QStringLiteral("f.bin");
    return app::ChatMessage(init);
}

} // namespace qvtest
