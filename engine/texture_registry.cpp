/*
 * Keeps frame sources under numeric ids and announces new frames and removals by signals. The
 * table is guarded by a lock, while the signals are emitted from queued calls on the registry's
 * thread.
 */
#include "engine/texture_registry.h"

#include <QPointer>

namespace engine {

TextureRegistry::TextureRegistry(QObject* parent) : QObject(parent) {}

TextureRegistry::~TextureRegistry() = default;

std::int64_t TextureRegistry::registerTexture(FrameSource source)
{
    std::lock_guard guard(_lock);
    // Ids count up and are not handed out again, so a stale id does not match a later texture.
    const std::int64_t id = _nextId++;
    _sources.emplace(id, std::move(source));
    return id;
}

bool TextureRegistry::unregisterTexture(std::int64_t id)
{
    {
        std::lock_guard guard(_lock);
        if (_sources.erase(id) == 0) {
            return false;
        }
    }
    QPointer<TextureRegistry> self = this;
    QMetaObject::invokeMethod(
        this, [self, id]() { emit self->textureUnregistered(id); }, Qt::QueuedConnection);
    return true;
}

void TextureRegistry::markFrameAvailable(std::int64_t id)
{
    QMetaObject::invokeMethod(
        this,
        [this, id]() {
            // The texture may have been unregistered since this call was queued.
            if (contains(id)) {
                emit frameAvailable(id);
            }
        },
        Qt::QueuedConnection);
}

bool TextureRegistry::contains(std::int64_t id) const
{
    std::lock_guard guard(_lock);
    return _sources.count(id) != 0;
}

QImage TextureRegistry::frame(std::int64_t id) const
{
    FrameSource source;
    {
        std::lock_guard guard(_lock);
        const auto found = _sources.find(id);
        if (found == _sources.end()) {
            return {};
        }
        // Copying the source lets it run without the lock, so a slow frame does not hold up other
        // threads.
        source = found->second;
    }
    return source ? source() : QImage();
}

} // namespace engine
