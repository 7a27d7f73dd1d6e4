#pragma once
#include <chrono>
#include <cstdint>

namespace qmx {
// Millisecond tick count; differences are taken as signed 32-bit values.
inline uint32_t tickCount()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
inline int32_t ticksSince(uint32_t then) { return static_cast<int32_t>(tickCount() - then); }
} // namespace qmx
