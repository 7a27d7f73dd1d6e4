#pragma once
// Worker thread base. A worker talks to the user interface thread only by
// posting messages to its target and through its two flags.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <thread>

namespace qmx {

class CThreadLp {
public:
    CThreadLp() = default;
    // Asks a running thread to finish and waits for it. A subclass stops its thread in its own
    // destructor (StopAndWait()): by the time this one runs, Run() would see half an object.
    virtual ~CThreadLp();
    CThreadLp(const CThreadLp&) = delete;
    CThreadLp& operator=(const CThreadLp&) = delete;

    // Starts Run() on a new thread; @p priority 0 is normal (the only one used).
    // False when a thread of this object is still running.
    bool Start(int parameter, QObject* target, int priority = 0);

    void requestStop() { stopRequest_.store(1); }
    bool stopRequested() const { return stopRequest_.load() != 0; }
    bool ended() const { return ended_.load() != 0; }
    int parameter() const { return parameter_; }

    // Requests the stop and waits, polling every 1 ms, until the thread has ended.
    void StopAndWait();

protected:
    virtual int Run() = 0;
    QObject* target() const { return target_; }
    // Polls for the stop request (1 ms sleeps); true once it is set.
    static void sleepMs(int ms);
    // Sleeps to the next whole multiple of @p ms on the monotonic clock. Threads that keep the
    // same period wake together, so a machine with many of them wakes once per period, not once
    // per thread.
    static void sleepToNextMultipleMs(int ms);

private:
    void entry();

    int parameter_ = -1;
    QObject* target_ = nullptr;
    std::atomic<int> stopRequest_{0};
    std::atomic<int> ended_{1};
    std::thread thread_;
};

// Times the modal wait dialog: posts a step every step period, then "time is up".
class CThreadWait : public CThreadLp {
public:
    CThreadWait(int stepPeriodMs, int durationMs) : stepPeriod_(stepPeriodMs), duration_(durationMs) {}
    ~CThreadWait() override { StopAndWait(); }

protected:
    int Run() override;

private:
    const int stepPeriod_;
    const int duration_;
};

} // namespace qmx
