#pragma once

#include <QObject>

namespace engine {

// Whether the desktop shows light or dark.
enum class PlatformBrightness
{
    light,
    dark,
};

// What the program tells the application of its platform, one per engine: the
// desktop's brightness (light until the program knows better).
class PlatformMetrics final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] PlatformBrightness brightness() const noexcept { return _brightness; }
    // The program's side: the system's colour scheme changed.
    void setBrightness(PlatformBrightness brightness);

signals:
    void brightnessChanged();

private:
    PlatformBrightness _brightness = PlatformBrightness::light;
};

} // namespace engine
