/*
 * Defines the interfaces' virtual destructors, so deletion through a base pointer reaches the
 * implementation.
 */
#include "runner/native_services.h"

namespace runner {

PasskeyChannel::~PasskeyChannel() = default;
PasskeyProvider::~PasskeyProvider() = default;
QrCamera::~QrCamera() = default;

} // namespace runner
