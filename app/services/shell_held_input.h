#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// A text held for later with where it came from.
struct HeldText
{
    QString text;
    // From a link or a share; false for the clipboard scan.
    bool fromLink = false;

    [[nodiscard]] bool operator==(const HeldText&) const = default;
};

// Outside input the main shell could not act on yet (a lock screen showed or the
// application was in the background): file paths and one text. One per engine,
// so what one shell held is routed by the next one after a profile switch.
class ShellHeldInput final
{
public:
    // False when the path is held already.
    bool holdFile(const QString& path);
    // Every held path in arrival order; none is held afterwards.
    [[nodiscard]] QStringList takeFiles();
    [[nodiscard]] bool hasFiles() const noexcept { return !_files.isEmpty(); }
    [[nodiscard]] const QStringList& files() const noexcept { return _files; }

    // A newer text replaces the older one; an empty text holds nothing.
    void holdText(const QString& text, bool fromLink);
    [[nodiscard]] std::optional<HeldText> takeText();
    [[nodiscard]] const std::optional<HeldText>& text() const noexcept { return _text; }

private:
    QStringList _files;
    std::optional<HeldText> _text;
};

} // namespace app
