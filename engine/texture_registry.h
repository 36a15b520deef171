#pragma once

#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace engine {

// The textures of one engine: a producer on the program's side (the camera
// preview) registers a source of frames and announces each new frame; the
// application draws the latest frame of a texture by its id.
class TextureRegistry final : public QObject
{
    Q_OBJECT

public:
    // Called on the engine's thread whenever the application wants the latest frame.
    using FrameSource = std::function<QImage()>;

    explicit TextureRegistry(QObject* parent = nullptr);
    ~TextureRegistry() override;

    // Ids start at 1 and are never reused within one engine.
    [[nodiscard]] std::int64_t registerTexture(FrameSource source);
    bool unregisterTexture(std::int64_t id);
    // Thread-safe: announces a new frame on the engine's thread.
    void markFrameAvailable(std::int64_t id);

    [[nodiscard]] bool contains(std::int64_t id) const;
    // The texture's latest frame; a null image for an unknown id.
    [[nodiscard]] QImage frame(std::int64_t id) const;

signals:
    void frameAvailable(std::int64_t id);
    void textureUnregistered(std::int64_t id);

private:
    mutable std::mutex _lock;
    std::map<std::int64_t, FrameSource> _sources;
    std::int64_t _nextId = 1;
};

} // namespace engine
