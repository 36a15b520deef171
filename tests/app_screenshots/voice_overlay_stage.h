#pragma once

// The voice overlay over a composer as a recording shows it, with levels behind it
// and its animations held still, for the states of the composer and the conversation.
#include "app/generated/localizations_scope.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/voice_recording_overlay.h"
#include "tests/app_screenshots/screen_states.h"

#include <cmath>
#include <memory>

namespace qvshots {

inline app::VoiceRecordingOverlay* voiceOverlayOn(Stage& stage, app::ChatComposer* composer,
                                                  app::VoiceRecordingOverlay::State state)
{
    const auto texts = app::l10n(stage.window());
    auto levels = std::make_shared<app::VoiceLevelSource>();
    stage.keep(levels);
    for (int i = 0; i < 120; ++i) {
        levels->push(0.5 + 0.45 * std::sin(i * 0.7) * std::cos(i * 0.13));
    }
    auto* overlay = new app::VoiceRecordingOverlay(
        {texts->cancel(), texts->voiceSlideHint(), texts->voiceCancelLabel()}, state, levels.get(), [] {}, [] {});
    overlay->freezeAnimations(0.3, 0.5, 1, 1);
    composer->setRecordingOverlay(overlay);
    return overlay;
}

} // namespace qvshots
