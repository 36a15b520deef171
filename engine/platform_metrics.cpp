/*
 * Stores the brightness and signals a change only when the value differs.
 */
#include "engine/platform_metrics.h"

namespace engine {

void PlatformMetrics::setBrightness(PlatformBrightness brightness)
{
    if (brightness == _brightness) {
        return;
    }
    _brightness = brightness;
    emit brightnessChanged();
}

} // namespace engine
