// Fuzz target for the port registry's entry reader: whatever an entry file
// holds, it is read within its cap and gives a well-formed entry or none.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qmx/ports.h"

// One program runs both targets in CTest: there each entry has a name of its own.
#ifndef QMX_FUZZ_ENTRY
#define QMX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int QMX_FUZZ_ENTRY(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qmx-fuzz-registry-" + std::to_string(::getpid());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const bool whole = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!whole)
        return 0;
    const auto entry = qmx::readPortEntry(path, 7);
    if (entry && (entry->device.empty() || entry->owner <= 0 || entry->port != 7 || size > 4096))
        std::abort();
    (void)qmx::portNumberOf(std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 16)));
    return 0;
}
