#pragma once
// A queue of at most a fixed number of items between one thread that must never wait (the one
// reading the units) and one that may (the publisher). When it is full, the oldest item is dropped
// and counted: the newest readings matter most to whoever watches them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace qmx::publish {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // Adds @p item; drops the oldest item when the queue is full. True when the queue was empty
    // before (the taker may be asleep).
    bool push(T item)
    {
        std::lock_guard lock(mutex_);
        const bool wasEmpty = items_.empty();
        if (items_.size() >= capacity_) {
            items_.pop_front();
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        items_.push_back(std::move(item));
        ready_.notify_one();
        return wasEmpty;
    }

    // Adds @p count items, made by @p make(i) for i from 0, in one hold of the lock; drops the oldest
    // ones as push() does. True when the queue was empty before.
    template <typename Make>
    bool pushEach(std::size_t count, Make&& make)
    {
        std::lock_guard lock(mutex_);
        const bool wasEmpty = items_.empty();
        for (std::size_t i = 0; i < count; ++i) {
            if (items_.size() >= capacity_) {
                items_.pop_front();
                dropped_.fetch_add(1, std::memory_order_relaxed);
            }
            items_.push_back(make(i));
        }
        if (count > 0)
            ready_.notify_one();
        return wasEmpty;
    }

    // Moves up to @p most of the oldest items to the end of @p out, in one hold of the lock; how many.
    std::size_t popSome(std::vector<T>& out, std::size_t most)
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(most, items_.size());
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        return n;
    }

    // Takes the oldest item; false when there is none.
    bool tryPop(T& out)
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // Waits up to @p timeout for an item.
    bool popFor(T& out, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
            return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    // Drops every item waiting, counted.
    void dropAll()
    {
        std::lock_guard lock(mutex_);
        dropped_.fetch_add(items_.size(), std::memory_order_relaxed);
        items_.clear();
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    std::size_t capacity() const { return capacity_; }
    // Items dropped so far.
    unsigned long long dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_; // guards items_
    std::condition_variable ready_;
    std::deque<T> items_;
    std::atomic<unsigned long long> dropped_{0};
};

} // namespace qmx::publish
