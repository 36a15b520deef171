#pragma once

#include "runner/title_bar_theme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QString>

#include <optional>

namespace runner::platform {

// The desktop portal's "color-scheme" setting ("org.freedesktop.appearance"),
// read once without blocking and followed through the portal's SettingChanged
// signal. Without a portal (no session bus, no such setting) nothing is read.
class PortalSystemTheme final : public SystemThemeSource
{
    Q_OBJECT

public:
    explicit PortalSystemTheme(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalSystemTheme() override;

    [[nodiscard]] std::optional<std::uint32_t> colorScheme() const override { return _scheme; }

private slots:
    void onSettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    void read();
    void update(std::optional<std::uint32_t> scheme);

    QDBusConnection _connection;
    std::optional<std::uint32_t> _scheme;
};

// The setting's number inside a portal reply, which may wrap it in variants.
[[nodiscard]] std::optional<std::uint32_t> colorSchemeFromReply(const QVariant& reply);

} // namespace runner::platform
