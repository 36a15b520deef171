/*
 * Replaces real playback with plain fields that both sides touch: the player calls append to
 * `calls` and update the state, while finishLoading(), fail(), moveTo() and reachEnd() change it
 * from the test's side without being logged. Nothing advances by itself, so play() leaves the
 * position alone until the test moves it. State changes are announced through changed(), after the
 * fields are set, so a slot reads the new values. FakeMediaPlayers supplies the factory and finds
 * the players it made.
 */
#pragma once

// A media player that plays nothing: the test says when it has loaded, failed,
// moved on or reached the end, and reads back what the screen asked of it.
// Header only, for the tests of libraries that link the application.

#include "app/ui/chat/media_player.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

namespace qvtest {

class FakeMediaPlayer final : public app::MediaPlayer
{
public:
    using MediaPlayer::MediaPlayer;

    void load(const QString& path) override
    {
        // Only the request is noted; loaded() stays as it was until finishLoading().
        calls << QStringLiteral("load ") + path;
        loadedPath = path;
        emit changed();
    }
    void play() override { setState(app::MediaPlaybackState::playing, QStringLiteral("play")); }
    void pause() override { setState(app::MediaPlaybackState::paused, QStringLiteral("pause")); }
    void stop() override { setState(app::MediaPlaybackState::stopped, QStringLiteral("stop")); }
    void seek(std::int64_t positionMs) override
    {
        calls << QStringLiteral("seek %1").arg(positionMs);
        position = positionMs;
        // Seeking away from the end leaves the player paused, not playing, so a replay needs its
        // own play().
        if (playback == app::MediaPlaybackState::completed) {
            playback = app::MediaPlaybackState::paused;
        }
        emit changed();
    }
    void setVolume(double value) override
    {
        // Volume and looping are recorded without emitting changed(); a value of 0.5 is logged as
        // "volume 0.5".
        calls << QStringLiteral("volume %1").arg(value);
        volume = value;
    }
    void setLooping(bool value) override
    {
        calls << QStringLiteral("looping %1").arg(value ? 1 : 0);
        looping = value;
    }

    [[nodiscard]] bool loaded() const override { return isLoaded; }
    [[nodiscard]] app::MediaPlaybackState state() const override { return playback; }
    [[nodiscard]] std::int64_t positionMs() const override { return position; }
    [[nodiscard]] std::int64_t durationMs() const override { return duration; }
    [[nodiscard]] std::optional<QString> error() const override { return failure; }
    [[nodiscard]] QSize videoSize() const override { return size; }
    [[nodiscard]] QWidget* videoView(QWidget* parent) override
    {
        // The parent counts only when the view is created. The parent owns the widget, and once it
        // is deleted the QPointer turns null and the next call makes a new one.
        if (!view) {
            view = new QWidget(parent);
            view->setObjectName(QStringLiteral("FakeVideoView"));
        }
        return view;
    }

    // What the platform would report.
    void finishLoading(std::int64_t durationMs, QSize picture = {})
    {
        isLoaded = true;
        duration = durationMs;
        size = picture;
        emit changed();
    }
    void fail(const QString& text)
    {
        failure = text;
        emit changed();
    }
    void moveTo(std::int64_t positionMs)
    {
        position = positionMs;
        emit changed();
    }
    void reachEnd()
    {
        // Looping is not acted on here: the state becomes completed even when `looping` is set.
        position = duration;
        playback = app::MediaPlaybackState::completed;
        emit changed();
    }

    QStringList calls;
    QString loadedPath;
    bool isLoaded = false;
    app::MediaPlaybackState playback = app::MediaPlaybackState::stopped;
    std::int64_t position = 0;
    std::int64_t duration = 0;
    std::optional<QString> failure;
    QSize size;
    double volume = 1;
    bool looping = false;
    QPointer<QWidget> view;

private:
    void setState(app::MediaPlaybackState next, const QString& call)
    {
        // Logged and announced even when the state is already `next`, so repeated calls can be
        // counted.
        calls << call;
        playback = next;
        emit changed();
    }
};

// Makes fake players and keeps an eye on each (null once the screen released it).
struct FakeMediaPlayers
{
    std::vector<QPointer<FakeMediaPlayer>> made;

    [[nodiscard]] app::MediaPlayerFactory factory()
    {
        // The lambda keeps a pointer to this struct, which must outlive the factory. The caller
        // owns the player; `made` only watches it, and its entry stays in place as null after
        // deletion.
        return [this]() -> std::unique_ptr<app::MediaPlayer> {
            auto player = std::make_unique<FakeMediaPlayer>();
            made.emplace_back(player.get());
            return player;
        };
    }
    [[nodiscard]] FakeMediaPlayer* last() const { return made.empty() ? nullptr : made.back().data(); }
};

} // namespace qvtest
