/*
 * Holds each graph source's recent samples in fixed rings that acquisition threads fill and the
 * window reads. Store maps source numbers to shared Source objects under a shared mutex. put
 * stamps each batch with its steady arrival time, writes it under that source's own lock and notes
 * the system clock in ClockMap. Readers copy a channel's span with Source::copy and reduce it per
 * pixel with decimate; every change bumps generation, and source set changes also bump
 * layoutGeneration.
 */
#include "GraphStore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>
#include <utility>

#include "qmx/catalog.h"

namespace graphlib {

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wallNowSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// With an offset of 1000.00 stored, an offset of 1000.03 is dropped and 1000.06 makes a new step.
// The first call passes the lock-free check because last_ starts as NaN, and no comparison with
// NaN is below 0.05.
void ClockMap::note(double t, double wall)
{
    const double offset = wall - t;
    // Only steps count: the two clocks drift apart by far less than a millisecond a second.
    if (std::fabs(last_.load(std::memory_order_relaxed) - offset) < 0.05)
        return;
    std::lock_guard lock(mutex_);
    if (!steps_.empty() && std::fabs(steps_.back().second - offset) < 0.05)
        return;
    last_.store(offset, std::memory_order_relaxed);
    if (steps_.size() >= 4096)
        steps_.erase(steps_.begin());
    steps_.emplace_back(t, offset);
}

double ClockMap::wallAt(double t) const
{
    std::lock_guard lock(mutex_);
    if (steps_.empty())
        return t + (wallNowSeconds() - nowSeconds());
    // Takes the last step at or before t: with steps at 10 s and 50 s, t = 30 uses the first
    // step's offset and t = 60 the second's. Times before the first step also use the first step's
    // offset.
    auto it = std::upper_bound(steps_.begin(), steps_.end(), t,
                               [](double v, const std::pair<double, double>& s) { return v < s.first; });
    if (it != steps_.begin())
        --it;
    return t + it->second;
}

std::string unitOfChannel(const std::string& name) { return qmx::unitOfGraphChannel(name); }

std::vector<double> niceTicks(double lo, double hi, int maxTicks)
{
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || hi <= lo || maxTicks < 2)
        return ticks;
    // Example: lo 0, hi 7 and maxTicks 5 give rough 1.75 and magnitude 1. The first of 1, 2, 5 and
    // 10 not below 1.75 is 2, so the ticks are 0, 2, 4 and 6.
    const double rough = (hi - lo) / (maxTicks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude * 10;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= rough * (1 - 1e-9)) {
            step = m * magnitude;
            break;
        }
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
        // Zero is zero, not a rounding remainder of the steps.
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
        if (static_cast<int>(ticks.size()) > maxTicks)
            break;
    }
    return ticks;
}

std::vector<std::string> channelNames(const std::string& text, int channels)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    std::string item;
    // Example: "A" with 3 channels gives "A", "A CH2", "A CH3", while "A,B,C" with 2 channels
    // drops "C". Empty text yields no items and so the name "?".
    while (std::getline(in, item, ','))
        names.push_back(item);
    if (names.empty())
        names.push_back("?");
    const std::string first = names.front();
    for (int c = static_cast<int>(names.size()); c < channels; ++c)
        names.push_back(first + " CH" + std::to_string(c + 1));
    names.resize(static_cast<std::size_t>(std::max(channels, 1)));
    return names;
}

RingMemory::RingMemory(std::size_t count)
{
    if (count == 0)
        return;
    // Uses a private anonymous mapping, and the fill then writes every page. With count 0 nothing
    // is mapped and data_ stays null.
    void* p = ::mmap(nullptr, count * sizeof(double), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<double*>(p);
    count_ = count;
    std::fill(data_, data_ + count_, 0.0);
}

RingMemory::~RingMemory()
{
    if (data_)
        ::munmap(data_, count_ * sizeof(double));
}

RingMemory::RingMemory(RingMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0))
{}

RingMemory& RingMemory::operator=(RingMemory&& other) noexcept
{
    if (this != &other) {
        // The old mapping moves into gone, whose destructor unmaps it when the block ends.
        RingMemory gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

Source::Source(const SourceInfo& info)
    : info_(info), channels_(std::clamp(info.channels, 1, kMaxChannels)), times_(kRingSamples),
      values_(kRingSamples * static_cast<std::size_t>(channels_))
{}

void Source::setInfo(const SourceInfo& info)
{
    std::lock_guard lock(mutex_);
    info_ = info;
}

SourceInfo Source::info() const
{
    std::lock_guard lock(mutex_);
    return info_;
}

void Source::put(const double* samples, int count, int channels, double t)
{
    channels = std::clamp(channels, 1, kMaxChannels);
    // n counts whole samples only: 7 entries over 3 channels give 2 samples, and the seventh entry
    // is ignored.
    const int n = count / channels;
    if (n <= 0)
        return;
    std::lock_guard lock(mutex_);
    if (channels != channels_) {
        // A new channel layout starts a new history.
        values_ = RingMemory(kRingSamples * static_cast<std::size_t>(channels));
        channels_ = channels;
        size_ = 0;
        head_ = 0;
    }
    const double step = info_.interval > 0 ? info_.interval / 1000.0 : 0.0;
    // Only the newest kRingSamples matter.
    const int skip = n > static_cast<int>(kRingSamples) ? n - static_cast<int>(kRingSamples) : 0;
    const auto stride = static_cast<std::size_t>(channels);
    for (int s = skip; s < n; ++s) {
        const double* in = samples + static_cast<std::ptrdiff_t>(s) * channels;
        // With an interval of 100 ms, n = 3 and t = 50, the times are 49.8, 49.9 and 50.0. An
        // interval of 0 gives every sample the time t.
        const double time = t - step * (n - 1 - s);
        times_[head_] = time;
        std::copy(in, in + channels, values_.data() + head_ * stride);
        head_ = (head_ + 1) % kRingSamples;
        if (size_ < kRingSamples)
            ++size_;
    }
    total_ += static_cast<uint64_t>(n);
}

double Source::newest() const
{
    std::lock_guard lock(mutex_);
    return size_ == 0 ? -1.0 : times_[(head_ + kRingSamples - 1) % kRingSamples];
}

uint64_t Source::total() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

void Source::copy(int channel, double t0, double t1, std::vector<double>& times, std::vector<double>& values) const
{
    times.clear();
    values.clear();
    std::lock_guard lock(mutex_);
    if (channel < 0 || channel >= channels_ || size_ == 0)
        return;
    const std::size_t first = (head_ + kRingSamples - size_) % kRingSamples;
    auto at = [&](std::size_t i) { return (first + i) % kRingSamples; };
    // Times rise along the ring: find the span by bisection.
    std::size_t lo = 0, hi = size_;
    // lo ends at the position of the first sample at or after t0, or at size_ when all samples are
    // earlier.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (times_[at(mid)] < t0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Starting one position earlier, and stopping only after the first sample past t1, keeps one
    // neighbour on each side of the span.
    std::size_t begin = lo > 0 ? lo - 1 : 0;
    for (std::size_t i = begin; i < size_; ++i) {
        const std::size_t k = at(i);
        times.push_back(times_[k]);
        values.push_back(values_[k * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(channel)]);
        if (times_[k] > t1)
            break;
    }
}

void Store::setParameter(const SourceInfo& info)
{
    // A new source's rings are taken before the store is locked: producers of the other sources
    // never wait for them.
    std::shared_ptr<Source> made = source(info.source) ? nullptr : std::make_shared<Source>(info);
    {
        std::unique_lock lock(mutex_);
        // A unit that comes back gets a new source number: its old source goes.
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (it->first != info.source && info.handle >= 0 && it->second->info().handle == info.handle)
                it = sources_.erase(it);
            else
                ++it;
        }
        auto& s = sources_[info.source];
        if (!s) {
            // If another thread added the source between the lookup and the lock, the else branch
            // runs and made is dropped. If made was not built, the source is built here under the
            // lock.
            s = made ? std::move(made) : std::make_shared<Source>(info);
        } else {
            s->setInfo(info);
        }
    }
    layoutGeneration_.fetch_add(1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_relaxed);
}

bool Store::put(int number, const double* samples, int count, int channels)
{
    if (!samples || count <= 0 || channels <= 0 || channels > kMaxChannels)
        return false;
    // The shared pointer keeps the source alive even if remove runs meanwhile.
    std::shared_ptr<Source> s = source(number);
    if (!s)
        return false;
    // Each batch gets one arrival time; Source::put spaces the earlier samples back from it.
    const double now = nowSeconds();
    s->put(samples, count, channels, now);
    clock_.note(now, wallNowSeconds());
    generation_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::shared_ptr<Source> Store::source(int number) const
{
    std::shared_lock lock(mutex_);
    const auto it = sources_.find(number);
    return it == sources_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Source>> Store::sources() const
{
    std::shared_lock lock(mutex_);
    std::vector<std::shared_ptr<Source>> out;
    for (const auto& [n, s] : sources_)
        out.push_back(s);
    return out;
}

void Store::remove(int number)
{
    std::unique_lock lock(mutex_);
    sources_.erase(number);
    layoutGeneration_.fetch_add(1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_relaxed);
}

void Store::addMarker(int source, double t, std::string text)
{
    {
        std::lock_guard lock(markerMutex_);
        if (markers_.size() >= kMaxMarkers)
            markers_.erase(markers_.begin());
        markers_.push_back({source, t, std::move(text)});
    }
    generation_.fetch_add(1, std::memory_order_relaxed);
}

std::vector<Marker> Store::markers() const
{
    std::lock_guard lock(markerMutex_);
    return markers_;
}

int Store::markerCount(int source) const
{
    std::lock_guard lock(markerMutex_);
    int n = 0;
    for (const Marker& m : markers_)
        n += m.source == source ? 1 : 0;
    return n;
}

void Store::clear()
{
    {
        std::lock_guard lock(markerMutex_);
        markers_.clear();
    }
    std::unique_lock lock(mutex_);
    sources_.clear();
    layoutGeneration_.fetch_add(1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_relaxed);
}

std::vector<Column> decimate(const std::vector<double>& times, const std::vector<double>& values, double t0, double t1,
                             int width)
{
    // Example: t0 0, t1 10 and width 100 give scale 10, so t = 3.27 lands in column 32, and t = t1
    // would land in column 100 and is clamped into 99. Samples outside [t0, t1] and non-finite
    // values are skipped, and columns without samples keep any false.
    std::vector<Column> columns(static_cast<std::size_t>(std::max(width, 0)));
    if (width <= 0 || t1 <= t0)
        return columns;
    const double scale = width / (t1 - t0);
    for (std::size_t i = 0; i < times.size() && i < values.size(); ++i) {
        if (times[i] < t0 || times[i] > t1 || !std::isfinite(values[i]))
            continue;
        int x = static_cast<int>((times[i] - t0) * scale);
        x = std::clamp(x, 0, width - 1);
        Column& c = columns[static_cast<std::size_t>(x)];
        if (!c.any) {
            c.min = c.max = values[i];
            c.any = true;
        } else {
            c.min = std::min(c.min, values[i]);
            c.max = std::max(c.max, values[i]);
        }
    }
    return columns;
}

} // namespace graphlib
