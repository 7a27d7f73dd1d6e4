#pragma once
// Polling for a condition in tests that run without an event loop.

#include <chrono>
#include <functional>
#include <thread>

// Polls until @p done or the time is up; the last answer of @p done.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}
