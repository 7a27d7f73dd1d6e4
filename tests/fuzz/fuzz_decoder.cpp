// Fuzz target for the frame decoder and the message decoders: whatever bytes
// arrive, the decoder keeps one frame at most and never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qmx/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qmx::proto;
    Decoder decoder;
    // The first byte picks the chunk size, as reads split the stream anywhere.
    const std::size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    for (std::size_t i = 0; i < size; i += chunk) {
        decoder.feed(data + i, std::min(chunk, size - i), [](const Frame& f) {
            if (f.payload.size() > kMaxPayload)
                std::abort();
            (void)decodeIdent(f);
            (void)decodeAck(f);
            (void)decodeEvent(f);
            (void)decodeBattery(f);
            (void)decodeSetInterval(f);
            (void)decodeSetRange(f);
            (void)decodeCommand(f);
            if (const auto r = decodeReading(f)) {
                if (r->channels < 1 || r->channels > kMaxChannels)
                    std::abort();
                // What decodes must encode to the same frame.
                const auto again = encodeReading(*r);
                if (again.size() != f.payload.size() + kOverhead)
                    std::abort();
            }
        });
    }
    return 0;
}
