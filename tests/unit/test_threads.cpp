#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "monitor/CThreadLp.h"
#include "monitor/Pacing.h"
#include "monitor/WaitWindows.h"
#include "res/Strings.h"

using namespace qmx;

namespace {

// Counts its loops until asked to stop.
class CountingThread : public CThreadLp {
public:
    ~CountingThread() override { StopAndWait(); }
    std::atomic<int> loops{0};

protected:
    int Run() override
    {
        while (!stopRequested()) {
            ++loops;
            sleepMs(1);
        }
        return 0;
    }
};

// What a thread did, kept outside the thread object so that it can be read after the object is gone.
struct RunProbe {
    std::atomic<int> loops{0};
    std::atomic<bool> returned{false};
};

// Loops until asked to stop. Like every worker, it stops its thread in its own destructor: once
// the derived part is gone, the thread would be running Run() on half an object.
class ProbedThread : public CThreadLp {
public:
    explicit ProbedThread(RunProbe& probe) : probe_(probe) {}
    ~ProbedThread() override { StopAndWait(); }

protected:
    int Run() override
    {
        while (!stopRequested()) {
            ++probe_.loops;
            sleepMs(1);
        }
        probe_.returned = true;
        return 0;
    }

private:
    RunProbe& probe_;
};

} // namespace

TEST(CThreadLp, FlagsFollowTheLifecycle)
{
    CountingThread t;
    EXPECT_TRUE(t.ended()) << "no thread yet";
    EXPECT_EQ(t.parameter(), -1);
    ASSERT_TRUE(t.Start(7, nullptr, 0));
    EXPECT_EQ(t.parameter(), 7);
    EXPECT_FALSE(t.ended());
    EXPECT_FALSE(t.Start(8, nullptr, 0)) << "one thread at a time";
    while (t.loops.load() < 3)
        std::this_thread::yield();
    t.StopAndWait();
    EXPECT_TRUE(t.ended());
    EXPECT_TRUE(t.stopRequested());

    // Started again after it ended.
    const int before = t.loops.load();
    ASSERT_TRUE(t.Start(9, nullptr, 0));
    EXPECT_FALSE(t.stopRequested());
    while (t.loops.load() == before)
        std::this_thread::yield();
}

TEST(CThreadLp, DestroyingStopsARunningThread)
{
    RunProbe probe;
    auto t = std::make_unique<ProbedThread>(probe);
    ASSERT_TRUE(t->Start(0, nullptr, 0));
    while (probe.loops.load() == 0)
        std::this_thread::yield();
    t.reset(); // must return, having stopped the thread
    EXPECT_TRUE(probe.returned) << "the thread's work ended before its object was gone";
    const int loops = probe.loops.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(probe.loops.load(), loops) << "the thread still runs";
}

TEST(CThreadLp, NeverStartedObjectIsDestroyedAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    {
        CountingThread t;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// When the acquisition thread wakes, and which of its passes take the display reading.
TEST(AcquisitionPacing, PassesWakeOnTheSharedGrid)
{
    struct Case {
        int64_t now, period, next;
    } const cases[] = {
        {0, 10, 10}, // on a multiple: the next one, never the same instant again
        {1, 10, 10}, //
        {9'999'999, 10'000'000, 10'000'000},
        {10'000'000, 10'000'000, 20'000'000},
        {1'765'000'123'456'789, 10'000'000, 1'765'000'130'000'000}, // a monotonic clock days after boot
    };
    for (const Case& c : cases)
        EXPECT_EQ(pacing::nextMultiple(c.now, c.period), c.next) << "now " << c.now;
}

TEST(AcquisitionPacing, ReadingsAreTakenInTheFirstSlotOfEachTenth)
{
    struct Case {
        uint32_t now, lastPoll;
        bool due;
        const char* why;
    } const cases[] = {
        {1234, pacing::firstLastPoll(1234), true, "the first pass reads at once"},
        {1300, 1234, false, "never sooner than 100 ms after the last"},
        {1334, 1234, false, "100 ms on, but not the tenth's first slot"},
        {1400, 1234, true, "the first slot of a tenth"},
        {1409, 1234, true, "a pass woken late within the slot"},
        {1410, 1300, false, "past the slot, not yet overdue"},
        {1490, 1300, true, "the slot missed on a busy machine: the pass after it"},
        {1500, 1400, true, "aligned: every tenth"},
        {5, 4294967200u, true, "across the wrap of the tick count"},
        {50, 4294967250u, false, "across the wrap, too soon"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pacing::readingDue(c.now, c.lastPoll), c.due) << c.why;
}

// The sleep ends on the grid, never before it: threads of one period wake at the same instant.
TEST(AcquisitionPacing, SleepEndsOnTheNextMultiple)
{
    struct Sleeper : CThreadLp {
        using CThreadLp::sleepToNextMultipleMs;
        int Run() override { return 0; }
    };
    const auto monotonicNs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    for (int i = 0; i < 3; ++i) {
        const int64_t before = monotonicNs();
        Sleeper::sleepToNextMultipleMs(20);
        EXPECT_GE(monotonicNs(), pacing::nextMultiple(before, 20'000'000));
    }
}

TEST(WaitNotice, StepTextsCycleThroughFour)
{
    auto text = [](int n) { return std::string(waitNoticeText(n).value()); };
    EXPECT_EQ(text(0), str::kConnecting0);
    EXPECT_EQ(text(1), str::kConnecting1);
    EXPECT_EQ(text(2), str::kConnecting2);
    EXPECT_EQ(text(3), str::kConnecting3);
    EXPECT_EQ(text(4), text(0));
    EXPECT_EQ(text(7), text(3));
    EXPECT_FALSE(waitNoticeText(-1).has_value());
}

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "app/SingleInstance.h"

TEST(SingleInstanceLock, OneHolderPerName)
{
    TempDir dir;
    auto first = std::make_unique<SingleInstanceLock>("QmxControl", dir.path());
    EXPECT_TRUE(first->acquired());
    EXPECT_FALSE(first->otherInstance());
    SingleInstanceLock second("QmxControl", dir.path());
    EXPECT_FALSE(second.acquired());
    EXPECT_TRUE(second.otherInstance());
    SingleInstanceLock renamed("QmxControl2", dir.path());
    EXPECT_TRUE(renamed.acquired());
    first.reset();
    SingleInstanceLock third("QmxControl", dir.path());
    EXPECT_TRUE(third.acquired());
}

TEST(SingleInstanceLock, ASquattedFolderDoesNotStopTheProgram)
{
    // Another user made the lock folder first and holds the lock in it: the program starts all
    // the same, with its lock in a folder of its own.
    TempDir home, squat;
    setenv("HOME", home.path().c_str(), 1);
    ::chmod(squat.path().c_str(), 0777);
    const int theirs = ::open(squat.file("QmxControl.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_EQ(::flock(theirs, LOCK_EX), 0);
    SingleInstanceLock mine("QmxControl", squat.path());
    EXPECT_TRUE(mine.acquired());
    EXPECT_FALSE(mine.otherInstance());
    EXPECT_TRUE(home.exists(".cache/qmxcontrol/QmxControl.lock"));
    SingleInstanceLock second("QmxControl", squat.path());
    EXPECT_TRUE(second.otherInstance()) << "one instance per user still";
    ::close(theirs);
    unsetenv("HOME");
}

TEST(SingleInstanceLock, UnusableFolderDoesNotStopTheProgram)
{
    TempDir dir;
    dir.write("file", "");
    SingleInstanceLock lock("QmxControl", dir.file("file") + "/sub");
    EXPECT_FALSE(lock.acquired());
    EXPECT_FALSE(lock.otherInstance());
}
