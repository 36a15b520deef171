/*
 * Has the native side copy a picked document over a method channel, relays its progress calls and
 * turns the answer into a path or nothing. A copy sets the progress handler first and then
 * invokes, so that no early report is missed. The handler sits on the one shared channel, so
 * progress reporting relies on one copy at a time.
 */
#include "app/services/scoped_folder.h"

#include "base/guarded_continuation.h"

#include <cmath>

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

// Integers pass as they are and a finite double loses its fraction, so 12.9 gives 12. NaN,
// infinity and other types give nothing.
std::optional<std::int64_t> wholeNumber(const engine::EncodableValue& v)
{
    if (const auto i = v.integer()) {
        return i;
    }
    if (const double* d = v.getIf<double>(); d && std::isfinite(*d)) {
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

} // namespace

ScopedFolder::ScopedFolder(engine::Messenger& messenger)
    : _messenger(messenger), _channel(std::make_shared<engine::MethodChannel>(messenger, kScopedFolderChannel.toString()))
{
}

bool ScopedFolder::hasProgressHandler() const
{
    return _messenger.hasHandler(kScopedFolderChannel.toString());
}

QFuture<std::optional<PickedFolder>> ScopedFolder::copyReadDocument(const QString& reference, Progress progress)
{
    _channel->setMethodCallHandler([progress](const engine::MethodCall& call, engine::MethodResult result) {
        if (call.method == u"onReadDocProgress"_s && progress) {
            const auto copied = wholeNumber(call.arguments.member(u"copied"_s));
            std::optional<std::int64_t> total = wholeNumber(call.arguments.member(u"total"_s));
            // A negative total stands for an unknown size: -1 reaches the callback as no total.
            if (total && *total < 0) {
                total.reset();
            }
            progress(copied.value_or(0), total);
        }
        // Other methods are answered too, so the native side is not left waiting.
        result.success();
    });
    // The continuation owns the channel and not this object, so it can remove the handler even
    // after the ScopedFolder is gone.
    std::shared_ptr<engine::MethodChannel> channel = _channel;
    return _channel->invoke(u"copyReadDoc"_s, engine::EncodableValue(reference))
        .then(base::continuationContext(), [channel](QFuture<engine::MethodResponse> answered) {
            // The handler goes in every case; any other failure passes on.
            channel->setMethodCallHandler(nullptr);
            // result() rethrows a failure held by the future, so the handler has to be removed
            // before this line.
            const engine::MethodResponse response = answered.result();
            std::optional<PickedFolder> picked;
            if (response.isSuccess()) {
                const QString path = response.value().stringOr();
                if (!path.isEmpty()) {
                    picked = PickedFolder{path};
                }
            }
            // No native side, or its error: no file.
            return picked;
        });
}

QFuture<void> ScopedFolder::cancelReadDocumentCopy()
{
    return _channel->invoke(u"cancelReadDocCopy"_s).then(base::continuationContext(),
                                                         [](const engine::MethodResponse&) {});
}

} // namespace app
