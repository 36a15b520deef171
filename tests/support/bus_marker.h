#pragma once

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "tests/support/wait_until.h"

#include <QString>

namespace qvtest {

// Messages on one engine's bus arrive in the order they were posted: once a call
// made now from `side` is answered (by nobody), whatever was posted on the bus
// before it has arrived. Shows that something did not happen, without a count of
// event-loop turns.
[[nodiscard]] inline bool roundTrip(engine::Messenger& side)
{
    bool answered = false;
    engine::MethodChannel(side, QStringLiteral("test/marker"))
        .invokeMethod(QStringLiteral("m"), {}, [&answered](const engine::MethodResponse&) { answered = true; });
    return waitUntil([&answered]() { return answered; });
}

} // namespace qvtest
