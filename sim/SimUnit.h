#pragma once
// Virtual QMX units: what a unit answers and when it sends, with no I/O.
// A SimDevice takes the bytes the host wrote and returns the bytes it sends;
// tick() advances its clock and produces its stream.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qmx/catalog.h"
#include "qmx/protocol.h"

namespace qmx::sim {

inline constexpr int kStatusCycle = -1; // status 1, 2, 3, 4 in turn, two seconds each

// Faults and settings of one virtual unit (command line: MODEL[/INNER]:COMn[,key=value...]).
struct UnitOptions {
    int model = 101;                  // model code, or 801 for a relay unit
    int inner = 0;                    // model behind a relay unit; 0: none
    int port = 0;                     // COMn
    std::string version;              // firmware version text; empty: the model's default
    int disconnectAfterMs = -1;       // the port disappears after this long
    bool cutFrame = false;            // ... halfway through a frame
    int garbagePerSecond = 0;         // random bytes thrown into the stream
    int replyDelayMs = 0;             // replies (not the stream) come this late
    bool silent = false;              // never answers nor sends
    bool batteryLow = false;          // reports a low battery
    bool overRange = false;           // every value is over range
    int eventEveryMs = 0;             // a test event this often; 0: none
    int status = 0;                   // every value carries this status (2-4), kStatusCycle, or 0: as measured
    int switchEveryMs = 0;            // the unit's own range switch turns 1 <-> 2 this often; 0: never
    std::string relayMode = "normal"; // normal, set, relayset, e00, e01, e02, mute
    bool relayShort = false;          // set mode: the settings reply is cut short
    int relayRetries = 0;             // every command fails this many times before it is done
    int relayFailStep = -1;           // "C 801 <step>" always fails; -1: none
    uint32_t seed = 1;
};

// Parses one --unit argument; nullopt with @p error set when it is wrong.
std::optional<UnitOptions> parseUnitSpec(const std::string& spec, std::string& error);

class SimDevice {
public:
    virtual ~SimDevice() = default;
    // Bytes from the host at time @p nowMs; returns what the device answers at once.
    virtual std::vector<uint8_t> receive(const uint8_t* data, std::size_t size, int64_t nowMs) = 0;
    // Advances the clock; returns what the device sends of its own.
    virtual std::vector<uint8_t> tick(int64_t nowMs) = 0;
    // When tick() next has something to do (INT64_MAX: not before the host writes again).
    virtual int64_t nextTickMs(int64_t nowMs) const = 0;
    virtual uint16_t usbProduct() const = 0;
    // Called with every reading the unit streams, as it goes on the line (for a trace).
    using ReadingHook = std::function<void(const proto::Reading&)>;
    virtual void onReading(ReadingHook hook) { onReading_ = std::move(hook); }

protected:
    ReadingHook onReading_;
};

// A measurement unit of one model.
class SimUnit : public SimDevice {
public:
    SimUnit(const ModelInfo& model, const UnitOptions& options);
    std::vector<uint8_t> receive(const uint8_t* data, std::size_t size, int64_t nowMs) override;
    std::vector<uint8_t> tick(int64_t nowMs) override;
    int64_t nextTickMs(int64_t nowMs) const override;
    uint16_t usbProduct() const override { return model_.usbProduct; }

    // State, for tests and the command line tool's self-checks.
    int interval() const { return interval_; }
    int rangeSelection() const { return rangeSelection_; }
    // The counter's input coupling and limits, as its commands set them.
    bool acCoupling() const { return acCoupling_; }
    bool limitsOn() const { return limitsOn_; }
    bool streaming() const { return streaming_; }
    // The command texts received so far (safe to call from another thread).
    std::vector<std::string> commands() const;
    // The reading the unit would send at @p nowMs.
    proto::Reading reading(int64_t nowMs);

private:
    void handle(const proto::Frame& f, std::vector<uint8_t>& out);
    double signal(int channel, double tSeconds);
    int autoRange(double magnitude) const;
    int forcedStatus(double tSeconds) const;
    void counterReading(proto::Reading& r, double tSeconds);

    const ModelInfo& model_;
    UnitOptions options_;
    proto::Decoder decoder_;
    // Read by tests from other threads.
    std::atomic<int> interval_;
    std::atomic<int> rangeSelection_;
    int lastReportedRange_ = -1;
    std::atomic<bool> streaming_{false};
    bool identified_ = false;
    int64_t nextSample_ = 0;
    int64_t nextEvent_ = 0;
    int64_t nextSwitch_ = 0;
    int64_t start_ = -1;
    uint8_t sequence_ = 0;
    double count_ = 0;
    std::atomic<bool> acCoupling_{false};
    std::atomic<bool> limitsOn_{false};
    int limitUnder_ = 0;
    int limitOver_ = 0;
    int limitZone_ = 0;
    std::string pendingEvent_;
    bool pendingAlarm_ = false;
    bool batteryReported_ = false;
    bool overRangeReported_ = false;
    mutable std::mutex commandsMutex_;
    std::vector<std::string> commands_;
    std::mt19937 rng_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

// The QMX-801 wireless relay unit: a text protocol of its own, and in normal
// mode the frames of the measurement unit behind it.
class SimRelay : public SimDevice {
public:
    // The measurement unit behind it.
    SimDevice* inner() const { return inner_.get(); }
    SimRelay(std::unique_ptr<SimDevice> inner, const UnitOptions& options);
    std::vector<uint8_t> receive(const uint8_t* data, std::size_t size, int64_t nowMs) override;
    std::vector<uint8_t> tick(int64_t nowMs) override;
    int64_t nextTickMs(int64_t nowMs) const override;
    uint16_t usbProduct() const override { return kRelayProduct; }
    void onReading(ReadingHook hook) override
    {
        if (inner_)
            inner_->onReading(std::move(hook));
    }

    // State, for tests (safe to call from another thread).
    bool setMode() const { return setMode_.load(); }
    int frequencyType() const { return frequencyType_.load(); }
    int channel() const { return channel_.load(); }
    // The text lines received so far, without their line ends.
    std::vector<std::string> lines() const;

    // The reply to "T\r\n" in the current mode.
    std::string statusReply() const;

private:
    std::string handleLine(const std::string& line);
    std::string command(const std::string& line);

    std::unique_ptr<SimDevice> inner_;
    bool shortPayload_ = false;
    int retries_ = 0;
    int failStep_ = -1;
    std::string lastCommand_;
    int failuresOfLast_ = 0;
    std::atomic<bool> setMode_{false};
    mutable std::mutex linesMutex_;
    std::vector<std::string> lines_;
    std::string mode_;
    std::string version_;
    std::string line_;
    bool inLine_ = false;
    std::atomic<int> frequencyType_{0};
    std::atomic<int> channel_{5};
    int receiveId_ = 0x1A2B;
    int bodyFrequencyType_ = 0;
    int bodyChannel_ = 5;
    int bodyReceiveId_ = 0x1A2B;
};

std::unique_ptr<SimDevice> makeDevice(const UnitOptions& options);

} // namespace qmx::sim
