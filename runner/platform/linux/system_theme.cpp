/*
 * Holds the desktop's colour scheme as an optional number and keeps it current over D-Bus. The
 * constructor subscribes to changes and then sends one asynchronous read; both paths go through
 * colorSchemeFromReply() and end in update(). The value is empty until the event loop delivers an
 * answer. A failed read leaves it as it was, while an answer of an unexpected type clears it.
 */
#include "runner/platform/linux/system_theme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace runner::platform {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
constexpr int kReadTimeoutMs = 2000;

} // namespace

// Unwraps up to four variants, then accepts an unsigned number or a non-negative int by exact
// type, without converting text. A read answer of variant(variant(uint 1)) takes two rounds and
// gives 1; an int of -1 gives nothing.
std::optional<std::uint32_t> colorSchemeFromReply(const QVariant& reply)
{
    QVariant value = reply;
    // Read wraps the value in one variant more than the setting itself has.
    for (int depth = 0;
         depth < 4 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    if (value.metaType() == QMetaType::fromType<uint>()) {
        return value.toUInt();
    }
    if (value.metaType() == QMetaType::fromType<int>() && value.toInt() >= 0) {
        return static_cast<std::uint32_t>(value.toInt());
    }
    return std::nullopt;
}

PortalSystemTheme::PortalSystemTheme(QDBusConnection connection, QObject* parent)
    : SystemThemeSource(parent), _connection(std::move(connection))
{
    if (!_connection.isConnected()) {
        return;
    }
    // Subscribing comes before reading, so a change made between the two is not missed. The slot
    // is found by its text signature, which must match the declaration.
    _connection.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read();
}

PortalSystemTheme::~PortalSystemTheme() = default;

void PortalSystemTheme::read()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    call << kAppearanceNamespace << kColorSchemeKey;
    // The watcher is a child of this object, so no answer is handled after the theme is gone. A
    // timeout arrives as an error reply and takes the same path as a missing portal.
    auto* watcher = new QDBusPendingCallWatcher(_connection.asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qDebug().noquote() << "[SystemTheme] no colour scheme from the desktop portal";
            return;
        }
        update(colorSchemeFromReply(reply.arguments().constFirst()));
    });
}

void PortalSystemTheme::onSettingChanged(const QString& settingsNamespace, const QString& key,
                                         const QDBusVariant& value)
{
    // The portal sends this signal for other settings too, so both names must match.
    if (settingsNamespace == kAppearanceNamespace && key == kColorSchemeKey) {
        update(colorSchemeFromReply(QVariant::fromValue(value)));
    }
}

void PortalSystemTheme::update(std::optional<std::uint32_t> scheme)
{
    // Stored before the signal, so listeners read the new value. The signal is also sent when the
    // value is unchanged.
    _scheme = scheme;
    emit changed();
}

} // namespace runner::platform
