/*
 * Routes the samples of each unit's acquisition thread to that unit's MQTT publisher and to a
 * shared metrics registry. units_ maps each port handle to a Unit whose shared Feed holds the
 * publisher. The acquisition threads reach it through instance(), and feedOf() copies the pointer
 * under mutex_ so a hand-off can finish with a feed that the user interface thread has meanwhile
 * replaced. configure(), unitStarted() and keepOnly() swap feeds under the lock and pass the old
 * ones to retire(), which stops each on a thread of its own. reapRetired() later joins those
 * threads, and Notes, shared with them, collects their news for takeStatusLines().
 */
#include "publish/ProgramPublisher.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "qmx.h"
#include "qmx/publish/Publisher.h"

namespace qmx {

namespace {

constexpr int kChangeDrainMs = 1000; // a publisher stopped while the program runs sends what waits this long
// Lines added past this count are dropped until takeStatusLines() empties the list.
constexpr std::size_t kNotesKept = 200;
constexpr int kReapStepMs = 10;

long long wallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // An empty host name also falls back, so the topic's site is never empty.
    if (::gethostname(name, sizeof name) != 0 || !name[0])
        return "localhost";
    return name;
}

// Handle 3 gives "COM3"; the same text names the unit in topics, metrics and notes.
std::string portName(int handle) { return "COM" + std::to_string(handle); }

} // namespace

// Held by shared_ptr: a hand-off in flight and a stopper thread each keep the feed alive after
// units_ has dropped it.
struct ProgramPublisher::Feed {
    std::unique_ptr<publish::Publisher> publisher; // null while MQTT is off
    const ModelInfo* model = nullptr;
    bool metrics = false; // the readings go to the metrics too
    std::string port;
    std::atomic<int> range{0};
    std::atomic<long long> lastMs{0}; // the previous hand-off
};

void publishRange(int handle, int range) { ProgramPublisher::instance().noteRange(handle, range); }

void publishSamples(int handle, const double* values, const int* status, int entries, int channels)
{
    ProgramPublisher::instance().handOver(handle, values, status, entries, channels, wallMs());
}

void spreadTimes(long long previousMs, long long nowMs, int count, std::vector<long long>& out)
{
    out.clear();
    // With previous 1000, now 1400 and 4 readings, step is 100 and the times are 1100, 1200, 1300,
    // 1400. Without an earlier hand-off, or with the clock gone back, step is 0 and every reading
    // gets nowMs.
    const long long step = previousMs > 0 && nowMs > previousMs && count > 0 ? (nowMs - previousMs) / count : 0;
    for (int i = 0; i < count; ++i)
        out.push_back(nowMs - static_cast<long long>(count - 1 - i) * step);
}

void readingsOfSamples(const double* values, const int* status, int entries, int channels, int range,
                       std::vector<proto::Reading>& out)
{
    out.clear();
    // A channel count outside 1..kMaxChannels yields no readings at all rather than overrunning
    // the fixed arrays.
    if (channels < 1 || channels > proto::kMaxChannels)
        return;
    // A partial sample at the end (entries not a multiple of channels) is left out.
    for (int at = 0; at + channels <= entries; at += channels) {
        proto::Reading r;
        r.channels = channels;
        r.range = static_cast<uint16_t>(range);
        for (int c = 0; c < channels; ++c) {
            r.values[static_cast<std::size_t>(c)] = values[at + c];
            // Without a status array, every value gets status 1.
            r.status[static_cast<std::size_t>(c)] = status ? status[at + c] : 1;
        }
        out.push_back(r);
    }
}

ProgramPublisher& ProgramPublisher::instance()
{
    // A function-local static: built on first use, once, even when several threads ask first.
    static ProgramPublisher one;
    return one;
}

ProgramPublisher::~ProgramPublisher() { stopAll(0); }

void ProgramPublisher::Notes::add(const std::string& line)
{
    std::lock_guard lock(mutex);
    if (lines.size() < kNotesKept)
        lines.push_back(line);
}

std::shared_ptr<ProgramPublisher::Feed> ProgramPublisher::makeFeed(int handle, const ModelInfo& model, int range)
{
    // Null when neither MQTT nor metrics is on. Callers hold mutex_, which guards the settings
    // read here.
    if (!enabled_ && !serving_)
        return nullptr;
    const std::string port = portName(handle);
    auto feed = std::make_shared<Feed>();
    feed->port = port;
    feed->range = range;
    feed->model = &model;
    feed->metrics = serving_;
    if (serving_)
        metrics_.unitUp(model.name, port, true);
    // A metrics-only feed keeps a null publisher; handOver() then only feeds the registry.
    if (!enabled_)
        return feed;
    publish::PublisherOptions o;
    std::string error;
    publish::parseBrokerUrl(settings_.url, o.broker, error); // checked before it was configured
    o.user = settings_.user;
    o.password = password_;
    o.qos = settings_.qos;
    o.queueCapacity = queueCapacity_;
    // The callback holds its own shared_ptr to the notes, so a publisher outliving this call can
    // still add to them.
    o.note = [notes = notes_, port](const std::string& text) { notes->add(port + ": " + text); };
    const std::string site = settings_.site.empty() ? hostName() : settings_.site;
    feed->publisher = std::make_unique<publish::Publisher>(
        std::move(o), model, publish::UnitTopic{settings_.prefix, site, model.name, port});
    notes_->add(port + ": publishing to " + feed->publisher->topic().base());
    feed->publisher->start();
    return feed;
}

std::string ProgramPublisher::serve(const PublishSettings& settings)
{
    const bool same =
        server_ && settings.metricsAddress == settings_.metricsAddress && settings.metricsPort == settings_.metricsPort;
    // A server already listening at the same address and port is kept as it is.
    if (settings.metrics && same)
        return {};
    // The old server goes before any new one starts, so a new one on the same port does not meet
    // the old listener. When start() fails, server_ stays null.
    server_.reset();
    if (!settings.metrics)
        return {};
    publish::MetricsOptions at;
    at.address = settings.metricsAddress;
    at.port = settings.metricsPort;
    auto server = std::make_unique<publish::MetricsServer>(metrics_, at);
    std::string error;
    if (!server->start(error))
        return error;
    notes_->add("serving metrics on http://" + at.address + ":" + std::to_string(server->port()) + "/metrics");
    server_ = std::move(server);
    return {};
}

std::string ProgramPublisher::configure(const PublishSettings& settings, const std::string& password)
{
    // serve() runs outside mutex_; server_ is touched only on the user interface thread.
    const std::string error = serve(settings);
    std::vector<std::shared_ptr<Feed>> old;
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
        password_ = password;
        enabled_ = settings.enabled;
        serving_ = server_ != nullptr;
        for (auto& [handle, unit] : units_) {
            // The last range noted survives the restart; the new publisher counts drops from zero,
            // so droppedSaid starts over too.
            const int range = unit.feed ? unit.feed->range.load() : 0;
            if (unit.feed)
                old.push_back(std::move(unit.feed));
            unit.feed = makeFeed(handle, *unit.model, range);
            unit.droppedSaid = 0;
        }
        active_ = (enabled_ || serving_) && !units_.empty();
    }
    // Stoppers are started after the lock is released, so the acquisition threads' feedOf() is
    // never held up by them.
    for (auto& feed : old)
        retire(std::move(feed), kChangeDrainMs);
    return error;
}

void ProgramPublisher::unitStarted(int handle, const ModelInfo& model)
{
    std::shared_ptr<Feed> old;
    {
        std::lock_guard lock(mutex_);
        Unit& unit = units_[handle];
        old = std::move(unit.feed);
        // A unit started again under the same handle replaces the old entry, with range 0 until
        // noteRange() reports one.
        unit = Unit{&model, makeFeed(handle, model, 0), 0, 0};
        active_ = enabled_ || serving_;
    }
    if (old)
        retire(std::move(old), kChangeDrainMs);
}

void ProgramPublisher::keepOnly(const std::set<int>& running, const std::set<int>& lost)
{
    std::vector<std::shared_ptr<Feed>> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = units_.begin(); it != units_.end();) {
            if (running.count(it->first)) {
                ++it;
                continue;
            }
            const std::string port = portName(it->first);
            if (lost.count(it->first))
                metrics_.unitUp(it->second.model->name, port, false);
            else
                metrics_.removeUnit(it->second.model->name, port);
            // The unit's metrics are already dealt with above, whether or not it had a feed.
            if (it->second.feed)
                gone.push_back(std::move(it->second.feed));
            it = units_.erase(it);
        }
        active_ = (enabled_ || serving_) && !units_.empty();
    }
    for (auto& feed : gone)
        retire(std::move(feed), kChangeDrainMs);
    // Joins only the stoppers that have finished; the others stay for a later call.
    reapRetired(false, 0);
}

void ProgramPublisher::stopAll(int waitMs)
{
    // With nothing running and nothing lost, every unit leaves the metrics and every publisher is
    // retired.
    keepOnly({});
    reapRetired(true, waitMs);
    {
        std::lock_guard lock(mutex_);
        // Cleared before the server goes, so refreshMetrics() stops touching the registry.
        serving_ = false;
    }
    server_.reset();
}

void ProgramPublisher::refreshMetrics()
{
    std::lock_guard lock(mutex_);
    if (!serving_)
        return;
    // Drops of the publishers already stopped plus those of the live ones.
    unsigned long long dropped = notes_->droppedStopped.load();
    for (const auto& [handle, unit] : units_) {
        if (unit.feed && unit.feed->publisher)
            dropped += unit.feed->publisher->dropped();
        int64_t bad = 0;
        // The bad-frame count is published only when the device library returns 0 for it.
        if (QmxGetBadFrames(handle, &bad) == 0)
            metrics_.framesBad(unit.model->name, portName(handle), static_cast<unsigned long long>(bad));
    }
    // A counter: a publisher between its stop and its last count does not take the total back.
    droppedTotal_ = std::max(droppedTotal_, dropped);
    if (enabled_ || droppedTotal_ > 0)
        metrics_.mqttDropped(droppedTotal_);
}

int ProgramPublisher::metricsPort() const { return server_ ? server_->port() : 0; }

void ProgramPublisher::retire(std::shared_ptr<Feed> feed, int drainMs)
{
    // A metrics-only feed has nothing to stop.
    if (!feed->publisher)
        return;
    // The stop may wait on the broker (what is queued, the "offline", a connection under way):
    // never on the caller's thread.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([notes = notes_, feed = std::move(feed), done, drainMs] {
        feed->publisher->stop(drainMs);
        notes->droppedStopped += feed->publisher->dropped();
        notes->add(feed->port + ": stopped; " + std::to_string(feed->publisher->published()) + " messages published, " +
                   std::to_string(feed->publisher->dropped()) + " readings dropped");
        *done = true;
    });
    std::lock_guard lock(retiredMutex_);
    retired_.push_back({std::move(stopper), std::move(done)});
}

void ProgramPublisher::reapRetired(bool all, int waitMs)
{
    std::vector<Retired> retired;
    {
        std::lock_guard lock(retiredMutex_);
        // Taken out of the list so the waits below do not hold retiredMutex_ while retire() adds
        // new ones.
        retired.swap(retired_);
    }
    // One deadline for all stoppers, not one each: with waitMs 0, only those already done are
    // joined and the rest are detached.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<Retired> kept;
    for (Retired& r : retired) {
        while (all && !*r.done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(kReapStepMs));
        if (*r.done)
            r.thread.join();
        else if (all)
            r.thread.detach(); // a broker that never answers keeps it: it ends with the process
        else
            kept.push_back(std::move(r));
    }
    std::lock_guard lock(retiredMutex_);
    for (Retired& r : kept)
        retired_.push_back(std::move(r));
}

std::vector<std::string> ProgramPublisher::takeStatusLines(long long nowMs, int everyMs)
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(notes_->mutex);
        // The notes are taken whole; the next call gets only what came after.
        lines.swap(notes_->lines);
    }
    std::lock_guard lock(mutex_);
    for (auto& [handle, unit] : units_) {
        // With everyMs 5000, a unit reported at 10000 is next looked at from 15000, however much
        // its drops grow.
        if (!unit.feed || !unit.feed->publisher || nowMs - unit.droppedSaidMs < everyMs)
            continue;
        const unsigned long long dropped = unit.feed->publisher->dropped();
        if (dropped == unit.droppedSaid)
            continue;
        unit.droppedSaid = dropped;
        unit.droppedSaidMs = nowMs;
        lines.push_back(unit.feed->port + ": " + std::to_string(dropped) + " readings dropped so far (" +
                        (unit.feed->publisher->connected() ? "connected" : "not connected") + ")");
    }
    return lines;
}

std::shared_ptr<ProgramPublisher::Feed> ProgramPublisher::feedOf(int handle) const
{
    std::lock_guard lock(mutex_);
    const auto it = units_.find(handle);
    // A copy of the shared pointer, so the caller can use the feed after the lock is released.
    return it == units_.end() ? nullptr : it->second.feed;
}

void ProgramPublisher::setQueueCapacity(std::size_t capacity)
{
    std::lock_guard lock(mutex_);
    queueCapacity_ = capacity;
}

bool ProgramPublisher::publishing(int handle) const
{
    const auto feed = feedOf(handle);
    return feed && feed->publisher;
}

bool ProgramPublisher::connected(int handle) const
{
    const auto feed = feedOf(handle);
    return feed && feed->publisher && feed->publisher->connected();
}

unsigned long long ProgramPublisher::dropped(int handle) const
{
    const auto feed = feedOf(handle);
    return feed && feed->publisher ? feed->publisher->dropped() : 0;
}

unsigned long long ProgramPublisher::published(int handle) const
{
    const auto feed = feedOf(handle);
    return feed && feed->publisher ? feed->publisher->published() : 0;
}

void ProgramPublisher::noteRange(int handle, int range)
{
    // Without a publisher or metrics running, the hand-off needs no lock.
    if (!active_)
        return;
    if (const auto feed = feedOf(handle))
        feed->range = range;
}

void ProgramPublisher::handOver(int handle, const double* values, const int* status, int entries, int channels,
                                long long nowMs)
{
    if (!active_ || entries <= 0)
        return;
    const auto feed = feedOf(handle);
    if (!feed)
        return;
    // thread_local: each acquisition thread reuses its vectors' capacity from pass to pass.
    thread_local std::vector<proto::Reading> readings;
    thread_local std::vector<long long> times;
    readingsOfSamples(values, status, entries, channels, feed->range, readings);
    // exchange() yields the previous hand-off's time and stores this one in a single step.
    spreadTimes(feed->lastMs.exchange(nowMs), nowMs, static_cast<int>(readings.size()), times);
    // The pass's readings at one go: the publisher is woken once for them.
    if (feed->publisher)
        feed->publisher->offer(times, readings);
    // The registry gets the same readings and times as the publisher.
    if (feed->metrics)
        for (std::size_t i = 0; i < readings.size(); ++i)
            metrics_.reading(*feed->model, feed->port, times[i], readings[i]);
}

} // namespace qmx
