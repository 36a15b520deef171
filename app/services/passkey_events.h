#pragma once

#include "app/services/profile_scope.h"

#include "base/json_fwd.h"
#include "base/serial_queue.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace app {

// Where the events wait, inside the application-support folder.
inline constexpr QStringView kPasskeyEventsFile = u"passkeys/events.json";
// The file keeps the newest this many events.
inline constexpr qsizetype kMaxPasskeyEvents = 200;
// A file larger than this is no events file of ours; it is read as damaged.
inline constexpr qint64 kMaxPasskeyEventsFileBytes = 4 * 1024 * 1024;

inline constexpr QStringView kPasskeyEventRegister = u"register";
inline constexpr QStringView kPasskeyEventAssert = u"assert";
inline constexpr QStringView kPasskeyResultOk = u"ok";
inline constexpr QStringView kPasskeyResultExists = u"exists";
inline constexpr QStringView kPasskeyResultMissing = u"missing";
inline constexpr QStringView kPasskeyResultError = u"error";
inline constexpr QStringView kPasskeyAuthFresh = u"fresh";
inline constexpr QStringView kPasskeyAuthUnlock = u"unlock";

inline constexpr QStringView kPasskeyBadEventsFileLine = u"[Passkey] bad events file: ";
inline constexpr QStringView kPasskeyEventsAppendFailedLine = u"[Passkey] events append failed: ";
inline constexpr QStringView kPasskeyEventsTakeFailedLine = u"[Passkey] events take failed: ";

// One finished passkey operation of the passkey window.
struct PasskeyEvent
{
    std::int64_t timeMs = 0;     // when it finished, milliseconds since the epoch
    QString event;               // kPasskeyEventRegister or kPasskeyEventAssert
    QString result;              // kPasskeyResult...
    QString rpId;                // empty when unknown
    std::optional<QString> user; // the account name
    std::optional<QString> auth; // how the window was unlocked: kPasskeyAuth...

    // The finishing time in local time.
    [[nodiscard]] QDateTime time() const;
    // {"t", "event", "result", "rpId", "user", "auth"}; the last two only when set.
    [[nodiscard]] base::Json toJson() const;
    // Needs "t" (a number) and the texts "event" and "result"; throws base::FormatError.
    [[nodiscard]] static PasskeyEvent fromJson(const base::Json& json);
    // "provider <event> <result> rp=<rpId>[ user=<user>][ auth=<auth>]".
    [[nodiscard]] QString line() const;

    friend bool operator==(const PasskeyEvent&, const PasskeyEvent&) = default;
};

// The events the passkey window leaves for the main window, which writes them
// into the application log with their own times. The two windows run in separate
// engines, and the passkey mode may be a process of its own: each read-change-
// write of the file holds a lock file beside it, so an event appended while the
// main window takes is never lost, and within one engine every change is one job
// on this file's queue. The file work runs on the storage thread; its debug lines are
// written on the caller's thread, where the log captures them.
//
// A file that is not a JSON array of objects is kept aside as "<file>.damaged"
// rather than overwritten, and the events that come after it start a new file.
class PasskeyEventFile final : public QObject
{
    Q_OBJECT

public:
    // `scope` decides which operations are recorded: only the main profile's.
    PasskeyEventFile(const ProfileScope& scope, QString path, QObject* parent = nullptr);
    ~PasskeyEventFile() override;

    // kPasskeyEventsFile in the application-support folder.
    [[nodiscard]] static QString defaultPath();
    [[nodiscard]] const QString& path() const noexcept { return _path; }

    // Adds the event at the end, keeping the newest kMaxPasskeyEvents. Nothing is
    // recorded outside the main profile. Never fails: a failure is a debug line
    // and the event is lost.
    QFuture<void> append(const PasskeyEvent& event);
    // All stored events, oldest first, and the file removed. Never fails: a
    // failure is a debug line and an empty list, and the file stays (or is kept
    // aside when its content is bad). A missing file gives nothing and creates
    // nothing.
    QFuture<QList<PasskeyEvent>> take();
    // Takes the events and writes each into the application log under "passkey",
    // its line at its own time. A call while a run is going shares that run.
    QFuture<void> absorbPasskeyEvents();

private:
    const ProfileScope& _scope;
    QString _path;
    base::SerialQueue _queue;
    bool _absorbing = false;
    QFuture<void> _absorbRun;
};

} // namespace app
