#pragma once
// The allocator of the program's process. glibc gives every thread that allocates an arena of
// its own while there are fewer than eight per core. Each unit runs threads that end when it is
// unplugged and start again when it comes back; every new thread lands in one of those arenas,
// and the pages it leaves behind there stay resident. Over a day of units coming and going this
// fills all of them (sixteen on two cores) a little more each time. The program's threads make
// small allocations, most of them served by each thread's own cache without taking an arena's
// lock: with a few shared arenas the resident size stays flat from the first minutes on.

namespace qmx {

// Arenas the program's process keeps, the main one included.
inline constexpr int kMallocArenas = 2;

// Limits the arenas to kMallocArenas. Called first thing in main, before any thread starts. An
// arena count the user has set (MALLOC_ARENA_MAX) is left as it is. False when the allocator
// does not take the setting.
bool limitMallocArenas();

} // namespace qmx
