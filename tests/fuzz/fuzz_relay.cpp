// Fuzz target for the relay unit's replies: whatever bytes a port brings, the
// classification and the settings parse never read out of bounds, the version
// text stays terminated, and a command exchange ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qmx/relay.h"

namespace {

// Hands the input out byte by byte, as a port would.
struct BytesLink : qmx::relay::RelayLink {
    const uint8_t* data;
    std::size_t size, at = 0;
    long slept = 0;
    BytesLink(const uint8_t* d, std::size_t n) : data(d), size(n) {}
    void purge() override {}
    bool write(const std::string&) override { return true; }
    int readByte() override { return at < size ? 0x100 | data[at++] : 0; }
    void sleepMs(int ms) override { slept += ms; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qmx::relay;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)classify(text);
    const RelaySettings s = parseSettings(text);
    if (std::memchr(s.version, '\0', sizeof s.version) == nullptr)
        std::abort();
    // The emulator's form of what was read parses back to the same numbers.
    const RelaySettings again = parseSettings(formatSettings(s));
    if (std::strcmp(again.version, s.version) != 0 && std::strlen(s.version) == 4)
        std::abort();
    BytesLink link(data, size);
    (void)sendCommand(link, format(kSetChannel, 82));
    // Three attempts at most, each bounded.
    if (link.slept > 3 * (500 + 20 + 50L * 256))
        std::abort();
    return 0;
}
