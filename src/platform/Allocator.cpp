/*
 * Caps glibc's malloc arenas at kMallocArenas unless MALLOC_ARENA_MAX already sets the count;
 * mallopt returns 1 when it takes the setting.
 */
#include "platform/Allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace qmx {

bool limitMallocArenas()
{
    if (std::getenv("MALLOC_ARENA_MAX"))
        return true;
    return mallopt(M_ARENA_MAX, kMallocArenas) == 1;
}

} // namespace qmx
