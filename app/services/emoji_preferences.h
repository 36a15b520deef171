#pragma once

#include "mosswick/src/emoji/skin_tone.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace base {
class PreferenceStore;
}

// The emoji picker's memory: recently picked emoji and the chosen skin tone, kept in
// the machine user's preferences under keys of their own, the same for both profiles.
namespace app {

// Text stored as UTF-8 bytes read as Windows-1252 characters, decoded again; none when
// the text is not such a misreading (plain ASCII, a unit outside the code page, bytes
// that are no UTF-8, or the same text).
[[nodiscard]] std::optional<QString> repairMojibake(const QString& text);

// The name of a tone as stored ("none", "light", "mediumLight", ...), and back (exact
// names only; anything else is none).
[[nodiscard]] QString skinToneName(mosswick::SkinTone tone);
[[nodiscard]] mosswick::SkinTone skinToneFromName(const QString& name);

// Recently picked emoji, newest first, each once, at most 28.
class RecentEmojisService final
{
public:
    static constexpr qsizetype kMaxRecents = 28;

    explicit RecentEmojisService(base::PreferenceStore& preferences);

    // The stored list with misread entries repaired and duplicates dropped (the first
    // kept); a changed list is written back.
    QStringList load();
    // The emoji first, the others after it without it; an empty text is ignored.
    void push(const QString& emoji);
    [[nodiscard]] const QStringList& recents() const { return _recents; }

private:
    base::PreferenceStore& _preferences;
    QStringList _recents;
};

// The chosen skin tone; read once, then kept.
class SkinToneService final : public QObject
{
    Q_OBJECT

public:
    explicit SkinToneService(base::PreferenceStore& preferences, QObject* parent = nullptr);

    mosswick::SkinTone load();
    // A new tone is stored, then announced; the same tone again does nothing.
    void set(mosswick::SkinTone tone);
    [[nodiscard]] mosswick::SkinTone tone() const { return _tone; }

signals:
    void toneChanged(mosswick::SkinTone tone);

private:
    base::PreferenceStore& _preferences;
    mosswick::SkinTone _tone = mosswick::SkinTone::none;
    bool _loaded = false;
};

} // namespace app
