#pragma once
// The program's MQTT publishing and Prometheus metrics: one publisher per connected unit, fed by
// the unit's acquisition thread with the samples it has taken from the device library anyway (a
// second reader would take them from the graph and the log), and one metrics registry, fed from
// the same hand-off and served over HTTP when the user has chosen so. The hand-off never waits on the broker or on the
// user interface: it finds the unit's publisher under a short lock and queues the readings; the publishers connect,
// send, drop and count on threads of their own. The user interface thread starts a unit's publisher when the unit is
// connected, and stops it, on a thread of its own, when the unit goes away or the settings change.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publish/PublishSettings.h"
#include "qmx/catalog.h"
#include "qmx/protocol.h"
#include "qmx/publish/Metrics.h"
#include "qmx/publish/MetricsServer.h"
#include "qmx/publish/Publisher.h"

namespace qmx {

// What the acquisition thread of the unit with @p handle hands over: the range of its newest
// reading, and the samples it has just taken (@p entries values with their status codes, the
// @p channels of a sample side by side). Both return at once when nothing is published.
void publishRange(int handle, int range);
void publishSamples(int handle, const double* values, const int* status, int entries, int channels);

// The wall times of @p count readings that came, evenly, between the hand-off at @p previousMs
// (0: none before) and the one at @p nowMs: the newest at @p nowMs.
void spreadTimes(long long previousMs, long long nowMs, int count, std::vector<long long>& out);
// The readings of @p entries sample entries of @p channels channels, all with @p range.
void readingsOfSamples(const double* values, const int* status, int entries, int channels, int range,
                       std::vector<proto::Reading>& out);

class ProgramPublisher {
public:
    // The one the acquisition threads hand over to; lives as long as the process.
    static ProgramPublisher& instance();

    ProgramPublisher() = default;
    ~ProgramPublisher(); // stopAll(0)
    ProgramPublisher(const ProgramPublisher&) = delete;
    ProgramPublisher& operator=(const ProgramPublisher&) = delete;

    // User interface thread:
    // Publishes with @p settings (the password read) from now on: the units' publishers start
    // again with them, or stop when publishing is off; the metrics server listens where they say,
    // or stops. Returns why the metrics server cannot listen; empty when it listens or is off.
    std::string configure(const PublishSettings& settings, const std::string& password);
    // A unit was started under @p handle (its COM port number): publishing starts for it.
    void unitStarted(int handle, const ModelInfo& model);
    // Only the units of @p running go on; the others' publishers stop. The units of @p lost stay
    // in the metrics as down; the others (closed) leave them.
    void keepOnly(const std::set<int>& running, const std::set<int>& lost = {});
    // Stops every publisher, waiting up to @p waitMs for them to send what waits and say "offline",
    // and the metrics server.
    void stopAll(int waitMs);
    // Brings the metrics that are not readings up to date: damaged frames, readings dropped.
    void refreshMetrics();
    // The port the metrics server listens on; 0 when it does not.
    int metricsPort() const;
    // What the debug window shows since the last call: the publishers' news (connected, broker
    // lost, ...) and each unit's drop count when it has grown, at most every @p everyMs.
    std::vector<std::string> takeStatusLines(long long nowMs, int everyMs = 5000);

    // Readings a unit's publisher keeps waiting at most, from the next start on (4096 unless set).
    void setQueueCapacity(std::size_t capacity);

    bool publishing(int handle) const;
    bool connected(int handle) const;
    unsigned long long dropped(int handle) const;
    unsigned long long published(int handle) const;

    // Acquisition threads (publishRange(), publishSamples()).
    void noteRange(int handle, int range);
    void handOver(int handle, const double* values, const int* status, int entries, int channels, long long nowMs);

private:
    struct Feed;
    struct Unit {
        const ModelInfo* model = nullptr;
        std::shared_ptr<Feed> feed; // null while nothing is published nor served
        unsigned long long droppedSaid = 0;
        long long droppedSaidMs = 0;
    };
    std::shared_ptr<Feed> makeFeed(int handle, const ModelInfo& model, int range);
    std::string serve(const PublishSettings& settings);
    std::shared_ptr<Feed> feedOf(int handle) const;
    void retire(std::shared_ptr<Feed> feed, int drainMs);
    void reapRetired(bool all, int waitMs);

    // Guards units_, settings_, password_, enabled_, serving_, droppedTotal_ and queueCapacity_:
    // the map, never a publisher's work.
    mutable std::mutex mutex_;
    std::map<int, Unit> units_;
    PublishSettings settings_;
    std::string password_;
    bool enabled_ = false;
    bool serving_ = false;                // the metrics server listens
    unsigned long long droppedTotal_ = 0; // the drops last shown, never fewer after
    publish::MetricsRegistry metrics_;
    std::unique_ptr<publish::MetricsServer> server_; // user interface thread only
    std::size_t queueCapacity_ = publish::PublisherOptions{}.queueCapacity;
    std::atomic<bool> active_{false}; // a publisher runs: the hand-off's quick way out

    struct Retired {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex retiredMutex_; // guards retired_
    std::vector<Retired> retired_;

    // The publishers' news until the user interface takes it; shared with the publisher threads,
    // which may outlive a stop that gave up waiting for them.
    struct Notes {
        std::mutex mutex; // guards lines
        std::vector<std::string> lines;
        std::atomic<unsigned long long> droppedStopped{0}; // by the publishers stopped so far
        void add(const std::string& line);
    };
    std::shared_ptr<Notes> notes_ = std::make_shared<Notes>();
};

} // namespace qmx
