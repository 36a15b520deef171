#pragma once

#include <QCoreApplication>

namespace qvtest {

// Runs the posted events (channel deliveries and replies, queued entries) until
// none are left; never waits on a clock.
inline void drainEvents()
{
    for (int round = 0; round < 16; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace qvtest
