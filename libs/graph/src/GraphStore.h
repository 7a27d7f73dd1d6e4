#pragma once
// The samples of every graph source, handed over by the acquisition threads
// and read by the window. A producer takes one short lock of its own source;
// it never waits for drawing. Each source keeps a bounded ring of samples:
// what arrives faster than that is dropped oldest first.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace graphlib {

inline constexpr int kMaxChannels = 6;
inline constexpr std::size_t kRingSamples = 1 << 16;

// A mark that a program set on the graph at a moment (an alarm raised, say).
struct Marker {
    int source = 0;
    double t = 0; // steady seconds
    std::string text;
};
inline constexpr std::size_t kMaxMarkers = 256;

struct SourceInfo {
    int source = 0;
    int handle = -1;
    std::vector<std::string> names; // one per channel
    int interval = 0;               // ms
    int channels = 0;
};

// Seconds on the steady clock.
double nowSeconds();
// Seconds since the epoch on the system clock.
double wallNowSeconds();

// Maps times on the steady clock to the system clock as it read when they were taken. The graph
// keeps a steady axis; a change of the system clock (or its setting by the user) shows only from
// the samples after it.
class ClockMap {
public:
    // Notes the system clock's reading @p wall at steady time @p t.
    void note(double t, double wall);
    // Seconds since the epoch at steady time @p t.
    double wallAt(double t) const;

private:
    mutable std::mutex mutex_;                     // guards steps_
    std::vector<std::pair<double, double>> steps_; // (steady time, wall minus steady) from then on
    std::atomic<double> last_{std::nan("")};       // the newest step's offset, read without the lock
};

// Room for a fixed count of doubles, taken from the system whole when it is made (its pages
// written, so that they are resident from then on) and given back whole when it goes: a source's
// memory is known from its start and does not grow, and a source that goes (its unit unplugged)
// leaves nothing of its ring behind in the allocator.
class RingMemory {
public:
    RingMemory() = default;
    explicit RingMemory(std::size_t count);
    ~RingMemory();
    RingMemory(RingMemory&& other) noexcept;
    RingMemory& operator=(RingMemory&& other) noexcept;
    RingMemory(const RingMemory&) = delete;
    RingMemory& operator=(const RingMemory&) = delete;
    double& operator[](std::size_t i) { return data_[i]; }
    const double& operator[](std::size_t i) const { return data_[i]; }
    double* data() { return data_; }
    std::size_t size() const { return count_; }

private:
    double* data_ = nullptr;
    std::size_t count_ = 0;
};

class Source {
public:
    explicit Source(const SourceInfo& info);
    // Appends @p count entries (channels interleaved); the last sample gets time @p t, the
    // earlier ones are spaced by the interval before it.
    void put(const double* samples, int count, int channels, double t);
    void setInfo(const SourceInfo& info);
    SourceInfo info() const;
    // Copies the samples of channel @p channel with time in [t0, t1] (one before and after
    // the span included, so lines run to the edges).
    void copy(int channel, double t0, double t1, std::vector<double>& times, std::vector<double>& values) const;
    // Time of the newest sample, or a negative value when there is none.
    double newest() const;
    uint64_t total() const;

private:
    mutable std::mutex mutex_;
    SourceInfo info_;
    int channels_ = 1;
    // Rings of kRingSamples samples, taken whole when the source is made: a source holds
    // kRingSamples * 8 * (1 + channels) bytes from its start (1 MiB for one channel, 3.5 MiB for six).
    RingMemory times_;
    RingMemory values_;    // channels_ values per sample
    std::size_t head_ = 0; // next write index
    std::size_t size_ = 0;
    uint64_t total_ = 0;
};

class Store {
public:
    // Creates or updates a source.
    void setParameter(const SourceInfo& info);
    // Appends samples; false when the source is unknown or the arguments are unusable.
    bool put(int source, const double* samples, int count, int channels);
    std::shared_ptr<Source> source(int number) const;
    std::vector<std::shared_ptr<Source>> sources() const;
    void remove(int number);
    void clear();
    // Rises with every change; the window redraws only when it moved.
    uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }
    // Rises when a source comes, goes, or changes its unit, names or channels: the window
    // binds its display channels again (a source replaced by another unit on the same
    // port leaves the number of sources as it was).
    uint64_t layoutGeneration() const { return layoutGeneration_.load(std::memory_order_relaxed); }
    // The system clock's reading at a sample's steady time.
    double wallAt(double t) const { return clock_.wallAt(t); }
    // Sets a marker at steady time @p t; the oldest go beyond kMaxMarkers.
    void addMarker(int source, double t, std::string text);
    std::vector<Marker> markers() const;
    // Markers of @p source now kept.
    int markerCount(int source) const;

private:
    mutable std::shared_mutex mutex_;
    std::map<int, std::shared_ptr<Source>> sources_;
    mutable std::mutex markerMutex_; // guards markers_
    std::vector<Marker> markers_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<uint64_t> layoutGeneration_{0};
    ClockMap clock_;
};

// Min and max per pixel column of the samples in [t0, t1] mapped onto @p width columns.
struct Column {
    double min = 0, max = 0;
    bool any = false;
};
std::vector<Column> decimate(const std::vector<double>& times, const std::vector<double>& values, double t0, double t1,
                             int width);

// Tick values for an axis over [lo, hi]: round steps (1, 2 or 5 times a power of ten),
// at most @p maxTicks of them, all within [lo, hi]. Empty for an empty or unusable range.
std::vector<double> niceTicks(double lo, double hi, int maxTicks);

// Unit of measure of a channel, from its name ("QMX-101" -> "V", "QMX-107L" -> "H"); empty when unknown.
std::string unitOfChannel(const std::string& name);

// Splits a channel name text "A,B" into one name per channel; missing names are the first name plus the channel number.
std::vector<std::string> channelNames(const std::string& text, int channels);

} // namespace graphlib
