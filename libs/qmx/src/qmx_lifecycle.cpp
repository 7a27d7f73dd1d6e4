// Life-cycle, version and debug-message calls of the device library.
#include <atomic>
#include <cstring>

#include "qmx.h"

namespace {

constexpr const char* kVersion = "1.0.0";

std::atomic<void*> g_debugWindow{nullptr};
std::atomic<unsigned int> g_debugMessage{0};
std::atomic<int> g_initialised{0};

// Copies a UTF-8 text into a C buffer, cutting at a character boundary.
int copyText(const char* src, char* dst, int size)
{
    if (!dst || size <= 0)
        return -1;
    size_t n = std::strlen(src);
    if (n > static_cast<size_t>(size - 1)) {
        n = static_cast<size_t>(size - 1);
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

extern "C" {

void QmxInitialize(void) { g_initialised.store(1); }

void QmxTerminate(void)
{
    g_debugWindow.store(nullptr);
    g_debugMessage.store(0);
    g_initialised.store(0);
}

int QmxGetDllVersion(char* text, int size)
{
    if (copyText("", text, size) < 0 || size <= static_cast<int>(std::strlen(kVersion)))
        return -1;
    copyText(kVersion, text, size);
    return 0;
}

int QmxDebMesSet(void* window, unsigned int message)
{
    g_debugMessage.store(message);
    g_debugWindow.store(window);
    return 0;
}

int QmxDebMesDataGet(char* text, int size, intptr_t /*wparam*/, intptr_t /*lparam*/)
{
    // No message is held before the unit protocol produces any.
    return copyText("", text, size);
}

} // extern "C"
