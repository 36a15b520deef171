#pragma once

#include "garnock/src/convert_selection_layout.h"
#include "garnock/src/keyboard_input_source.h"
#include "mosswick/src/text_field_controller.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace base {
class Clock;
}

namespace engine {
class Messenger;
}

namespace app {

class AppFlags;

// Repairs the composer's selection (or its whole text) typed in the wrong keyboard
// layout in one change of the field, then asks for the input language of the result.
std::optional<garnock::KeyboardLayoutConversion> convertSelectionLayout(mosswick::TextFieldController& controller,
                                                                        garnock::LastConversion& last,
                                                                        garnock::KeyboardInputSource& inputSource);

// After a repair, at most once in 30 days and never while the system-wide layout
// fixer runs, a sheet that points to it.
class TypomendPromo final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::int64_t kOfferIntervalMs = 2'592'000'000;

    // `fixerRunning` asks the program whether the fixer runs (a failure counts as no).
    TypomendPromo(AppFlags& flags, const base::Clock& clock, std::function<QFuture<bool>()> fixerRunning,
                  QObject* parent = nullptr);

    QFuture<void> maybeOfferAfterConversion(QWidget* context);
    // Asked once a process; the answer is kept, a failure as false.
    QFuture<bool> isInstalled();
    static QFuture<void> showPromoSheet(QWidget* context);

private:
    AppFlags& _flags;
    const base::Clock& _clock;
    std::function<QFuture<bool>()> _fixerRunning;
    std::optional<bool> _installed;
};

// The program's answer over "quillvane/system_info"; no answer counts as no, an error fails.
[[nodiscard]] std::function<QFuture<bool>()> typomendRunningOverChannel(engine::Messenger& messenger);

} // namespace app
