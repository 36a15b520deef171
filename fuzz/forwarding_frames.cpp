// Bytes from a second start as the running instance reads them: frames cut in
// arbitrary places, then their payloads decoded.
#include "runner/forwarding_protocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the stream is cut into reads.
    const std::size_t step = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    runner::FrameReader reader;
    try {
        for (qsizetype at = 0; at < stream.size(); at += static_cast<qsizetype>(step)) {
            reader.feed(stream.mid(at, static_cast<qsizetype>(step)));
            while (auto frame = reader.next()) {
                if (frame->tag == runner::kOpenFileTag) {
                    (void)runner::decodeOpenFilePayload(frame->payload);
                } else if (frame->tag == runner::kCommandLineTag) {
                    (void)runner::decodeCommandLinePayload(frame->payload);
                }
            }
        }
    } catch (const runner::ForwardingProtocolError&) {
    }
    return 0;
}
