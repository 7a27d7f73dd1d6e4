// The program's allocator keeps a few arenas however many threads come and go. Its own
// executable: every arena the test counts is one its threads made.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Allocator.h"

namespace {

// The arenas the allocator reports ("<heap nr=...>" in malloc_info); 0 when it reports none.
int arenaCount()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out)
        return 0;
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int count = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// Twelve threads alive at once, as the units' threads are, each allocating and freeing.
void runUnitThreads()
{
    constexpr int kThreads = 12;
    std::atomic<int> ready{0};
    std::atomic<long> allocated{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::vector<std::unique_ptr<char[]>> blocks;
            for (int n = 0; n < 64; ++n) {
                blocks.push_back(std::make_unique<char[]>(4096));
                blocks.back()[0] = 1;
                allocated += 4096;
            }
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(allocated.load(), 12L * 64 * 4096) << "every thread allocated";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false; // the sanitizer's own allocator serves malloc
#else
constexpr bool kGlibcAllocator = true;
#endif

} // namespace

TEST(Allocator, ThreadsThatComeAndGoShareAFewArenas)
{
    if (!kGlibcAllocator || std::getenv("MALLOC_ARENA_MAX"))
        GTEST_SKIP() << "the arenas are not the program's to limit here";
    ASSERT_TRUE(qmx::limitMallocArenas());
    for (int round = 0; round < 3; ++round) // units unplugged and plugged in again
        runUnitThreads();
    const int arenas = arenaCount();
    ASSERT_GE(arenas, 1) << "the allocator reported its arenas";
    EXPECT_LE(arenas, qmx::kMallocArenas);
}
