#pragma once
// Sends one unit's readings to an MQTT broker from a thread of its own. Whoever reads the unit
// hands each reading to offer(), which never waits: the reading goes into a bounded queue, and
// when the broker is slow or gone the oldest readings waiting are dropped and counted. The thread
// connects, reconnects with a growing pause, and keeps the unit's retained status topic "online"
// while it is connected; the broker's last will makes it "offline" when the process dies.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "qmx/catalog.h"
#include "qmx/protocol.h"
#include "qmx/publish/BoundedQueue.h"
#include "qmx/publish/Mqtt.h"

struct mosquitto;

namespace qmx::publish {

struct PublisherOptions {
    BrokerAddress broker;
    std::string user;                 // empty: no login
    std::string password;             // with user
    int qos = 0;                      // 0 or 1
    std::string tlsCaFile;            // with broker.tls: the CAs trusted (PEM); empty: the system's
    bool haDiscovery = false;         // Home Assistant's discovery messages, retained, on each connection
    std::string clientId;             // empty: made from the topic and the process id
    std::size_t queueCapacity = 4096; // readings waiting at most
    int keepAliveSeconds = 10;
    int retryFirstMs = 500; // the pause after the first failed attempt, doubled after each to
    int retryMaxMs = 8000;  // at most this
    // What happens to the connection ("connected to ...", "broker lost: ...; trying again in 2 s"),
    // called on the publisher's thread.
    std::function<void(const std::string&)> note;
};

class Publisher {
public:
    Publisher(PublisherOptions options, const ModelInfo& model, UnitTopic topic);
    ~Publisher(); // stop()
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Starts the thread; the first connection is tried at once.
    void start();
    // Hands over a reading taken at wall time @p epochMs. Never waits for the broker.
    void offer(long long epochMs, const proto::Reading& reading);
    // Hands over the readings of one pass, taken @p intervalMs apart, the last at @p newestEpochMs,
    // at one go: the thread is woken once for them and sends them together.
    void offer(long long newestEpochMs, int intervalMs, const std::vector<proto::Reading>& readings);
    // Hands over readings each taken at its own wall time (@p epochMs, as many as @p readings), at
    // one go as above.
    void offer(const std::vector<long long>& epochMs, const std::vector<proto::Reading>& readings);
    // Hands over the state of alarm rule @p index (from 1 among the rules on the channel) on channel
    // @p channel, after one of its events or as it starts. Never waits: it goes out, retained, on the
    // publisher's thread, as the readings do; when too many are waiting the oldest are dropped and
    // counted with the readings. Each rule's latest state is sent again on every (re)connection.
    void offerAlarm(int channel, int index, AlarmState state);
    // Alarm states waiting at most: they come on events, a few a second at worst.
    static constexpr std::size_t kAlarmCapacity = 256;
    // Sends what is waiting while the broker takes it (up to @p drainMs), marks the unit "offline",
    // disconnects and ends the thread.
    void stop(int drainMs = 1000);

    // Readings dropped: pushed out of a full queue, or sent to a connection that was lost before
    // the broker had them.
    // Alarm states pushed out of their full queue count here as well.
    unsigned long long dropped() const { return queue_.dropped() + alarms_.dropped() + lost_.load(); }
    // Channel messages the broker has taken (QoS 1) or that went out on the socket (QoS 0).
    unsigned long long published() const { return published_.load(); }
    bool connected() const { return connected_.load(); }
    const UnitTopic& topic() const { return topic_; }

private:
    struct Item {
        long long epochMs = 0;
        proto::Reading reading;
    };
    struct AlarmItem {
        int channel = 1;
        int index = 1;
        AlarmState state;
    };
    void run();
    bool openSession();    // a new client, connected; false (why_ says why) when the broker cannot be reached
    void closeSession();   // the client gone, what it still held counted as lost
    bool pump(int waitMs); // one round of socket work; false (why_ says why) when the connection is lost
    void sendWaiting();    // queue to broker while the window allows
    void sendBatch();      // batch_ to the broker
    void sendAlarms();     // alarm states waiting to the broker, each kept as its rule's latest
    void sendRetained(const std::string& topic, const std::string& payload);
    bool canSend() const; // connected, with room in the window and readings waiting
    void handedOver(bool queueWasEmpty);
    void wake();
    void rest(int ms); // sleeps, woken early by stop()
    void say(const std::string& text);
    static void onConnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    void failed(int rc); // why_ from a library error

    const PublisherOptions options_;
    const ModelInfo& model_;
    const UnitTopic topic_;
    BoundedQueue<Item> queue_;
    BoundedQueue<AlarmItem> alarms_;
    PayloadWriter payload_;                  // publisher thread only
    std::vector<std::string> channelTopics_; // ".../CH1" ...
    std::vector<Message> discovery_;         // sent on each connection
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false}; // the broker accepted the session
    std::atomic<bool> idle_{false};      // the thread waits in poll() and needs a wake-up for new readings
    std::atomic<unsigned long long> published_{0};
    std::atomic<unsigned long long> lost_{0};
    int wakeFd_ = -1;
    // Publisher thread only:
    mosquitto* mosq_ = nullptr;
    int inFlight_ = 0;      // channel messages handed to the library and not yet taken
    int refused_ = 0;       // the broker's answer to the last CONNECT (0: accepted)
    bool answered_ = false; // a CONNACK came
    int onlineMid_ = -1;    // the "online" message of the session
    int statusMid_ = -1;    // the "offline" message at the end
    bool statusDone_ = false;
    std::unordered_set<int> channelMids_;            // channel messages in flight
    std::unordered_set<int> publishedEarly_;         // taken before mosquitto_publish() returned their number
    std::unordered_set<int> retainedMids_;           // discovery and alarm messages in flight
    std::map<std::string, std::string> alarmLatest_; // each alarm topic's latest payload, sent on each connection
    std::vector<AlarmItem> alarmBatch_;
    std::string why_;         // why the last attempt or session failed
    std::string libraryWhy_;  // the library's last error line (a TLS failure's reason)
    std::vector<Item> batch_; // the readings of one pass
    std::string payloadText_; // the payload being made
    std::atomic<int> drainMs_{0};
};

} // namespace qmx::publish
