// The publisher thread: one libmosquitto client, driven by this thread alone (its socket polled
// here beside a wake-up eventfd), so that a reading handed over goes out at once.
#include "qmx/publish/Publisher.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace qmx::publish {

namespace {

// Channel messages handed to the library and not yet taken by the broker, at most: beyond it the
// readings wait in the queue, where a slow broker makes them drop rather than pile up.
constexpr int kWindow = 64;
constexpr int kStatusQos = 1;

long long steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string libraryError(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

} // namespace

Publisher::Publisher(PublisherOptions options, const ModelInfo& model, UnitTopic topic)
    : options_(std::move(options)), model_(model), topic_(std::move(topic)), queue_(options_.queueCapacity),
      alarms_(kAlarmCapacity)
{
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (int c = 1; c <= kMaxChannels; ++c)
        channelTopics_.push_back(topic_.channel(c));
    if (options_.haDiscovery)
        discovery_ = haDiscovery(model_, topic_);
}

Publisher::~Publisher()
{
    stop(0);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void Publisher::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void Publisher::offer(long long epochMs, const proto::Reading& reading)
{
    handedOver(queue_.push(Item{epochMs, reading}));
}

void Publisher::offer(long long newestEpochMs, int intervalMs, const std::vector<proto::Reading>& readings)
{
    const std::size_t n = readings.size();
    handedOver(queue_.pushEach(n, [&](std::size_t i) {
        return Item{newestEpochMs - static_cast<long long>(n - 1 - i) * intervalMs, readings[i]};
    }));
}

void Publisher::offer(const std::vector<long long>& epochMs, const std::vector<proto::Reading>& readings)
{
    const std::size_t n = std::min(epochMs.size(), readings.size());
    handedOver(queue_.pushEach(n, [&](std::size_t i) { return Item{epochMs[i], readings[i]}; }));
}

void Publisher::offerAlarm(int channel, int index, AlarmState state)
{
    // The readings' queue decides whether the thread may be asleep: woken only when it is idle.
    alarms_.push(AlarmItem{channel, index, std::move(state)});
    if (idle_.exchange(false))
        wake();
}

void Publisher::handedOver(bool queueWasEmpty)
{
    // A thread at work looks at the queue before it sleeps again: only an idle one is woken, once
    // for what comes while it wakes up.
    if (queueWasEmpty && idle_.exchange(false))
        wake();
}

void Publisher::stop(int drainMs)
{
    if (!thread_.joinable())
        return;
    drainMs_ = drainMs;
    stopping_ = true;
    wake();
    thread_.join();
}

void Publisher::wake()
{
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
}

void Publisher::say(const std::string& text)
{
    if (options_.note)
        options_.note(text);
}

void Publisher::onConnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<Publisher*>(self);
    p->answered_ = true;
    p->refused_ = rc;
    if (rc != 0)
        return;
    p->connected_ = true;
    const std::string status = p->topic_.status();
    mosquitto_publish(p->mosq_, &p->onlineMid_, status.c_str(), static_cast<int>(std::strlen(kOnline)), kOnline,
                      kStatusQos, true);
    // The broker keeps them for Home Assistant; numbered as the status is, they are not channel
    // messages.
    for (const Message& m : p->discovery_)
        p->sendRetained(m.topic, m.payload);
    // The alarms' states as they are now, for whoever subscribes from here on.
    for (const auto& [topic, payload] : p->alarmLatest_)
        p->sendRetained(topic, payload);
    p->say("connected to " + p->options_.broker.host + ":" + std::to_string(p->options_.broker.port));
}

void Publisher::onPublish(mosquitto*, void* self, int mid)
{
    auto* p = static_cast<Publisher*>(self);
    if (mid == p->statusMid_) {
        p->statusDone_ = true;
        return;
    }
    if (mid == p->onlineMid_ || p->retainedMids_.erase(mid) != 0)
        return;
    if (p->channelMids_.erase(mid) != 0)
        --p->inFlight_;
    else
        p->publishedEarly_.insert(mid);
    ++p->published_;
}

void Publisher::onLog(mosquitto*, void* self, int level, const char* text)
{
    if ((level & MOSQ_LOG_ERR) && text)
        static_cast<Publisher*>(self)->libraryWhy_ = text;
}

void Publisher::failed(int rc)
{
    why_ = libraryError(rc);
    if (rc == MOSQ_ERR_TLS && !libraryWhy_.empty())
        why_ = "TLS: " + tlsReason(libraryWhy_);
}

bool Publisher::openSession()
{
    static std::once_flag init;
    std::call_once(init, [] { mosquitto_lib_init(); });
    std::string id = options_.clientId;
    if (id.empty())
        id = "qmx-" + topic_.site + "-" + topic_.port + "-" + std::to_string(::getpid());
    mosq_ = mosquitto_new(id.c_str(), true, this);
    if (!mosq_) {
        why_ = "cannot make an MQTT client";
        return false;
    }
    // Each pass is corked and sent whole when it is done: nothing is gained by Nagle's wait for
    // the broker's acknowledgement, which a pass that follows the last within the delayed-ACK time
    // (a reading a time at 10 ms) would otherwise sit out.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &Publisher::onConnect);
    mosquitto_publish_callback_set(mosq_, &Publisher::onPublish);
    mosquitto_log_callback_set(mosq_, &Publisher::onLog);
    libraryWhy_.clear();
    if (options_.broker.tls) {
        // The CAs given, or the system's; the broker's name is checked against its certificate.
        const char* caFile = options_.tlsCaFile.empty() ? nullptr : options_.tlsCaFile.c_str();
        const int rc = mosquitto_tls_set(mosq_, caFile, caFile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            why_ = "TLS: " + libraryError(rc);
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            return false;
        }
    }
    const std::string status = topic_.status();
    mosquitto_will_set(mosq_, status.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, kStatusQos, true);
    if (!options_.user.empty())
        mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
    answered_ = false;
    refused_ = 0;
    const int rc =
        mosquitto_connect(mosq_, options_.broker.host.c_str(), options_.broker.port, options_.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        failed(rc);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    }
    return true;
}

void Publisher::closeSession()
{
    if (!mosq_)
        return;
    // What the library still held never reached the broker as far as is known: counted as dropped
    // readings (a reading is as many messages as it has channels).
    const int channels = std::max(1, model_.channelCount());
    lost_ += static_cast<unsigned long long>((inFlight_ + channels - 1) / channels);
    inFlight_ = 0;
    channelMids_.clear();
    publishedEarly_.clear();
    retainedMids_.clear();
    connected_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

bool Publisher::pump(int waitMs)
{
    const int sock = mosquitto_socket(mosq_);
    if (sock < 0) {
        why_ = "connection closed";
        return false;
    }
    pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    idle_ = true;
    if (canSend())
        waitMs = 0; // readings came after the last pass, without waking this thread
    ::poll(fds, 2, waitMs);
    idle_ = false;
    if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!::read(wakeFd_, &n, sizeof n);
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
        rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT))
        rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        failed(rc);
        return false;
    }
    return true;
}

bool Publisher::canSend() const
{
    return connected_ && ((inFlight_ < kWindow && queue_.size() > 0) || alarms_.size() > 0);
}

void Publisher::sendRetained(const std::string& topic, const std::string& payload)
{
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kStatusQos,
                          true) == MOSQ_ERR_SUCCESS)
        retainedMids_.insert(mid);
}

void Publisher::sendAlarms()
{
    alarmBatch_.clear();
    alarms_.popSome(alarmBatch_, kAlarmCapacity);
    for (const AlarmItem& a : alarmBatch_) {
        const std::string topic = topic_.alarm(a.channel, a.index);
        std::string& latest = alarmLatest_[topic];
        latest = payload_.alarm(a.state);
        sendRetained(topic, latest);
    }
}

void Publisher::sendWaiting()
{
    if (!connected_)
        return;
    sendAlarms();
    // A pass sends what waits at one go: with the socket corked, its messages leave in as few
    // segments as they fill rather than one each.
    const int sock = mosquitto_socket(mosq_);
    const int perReading = std::max(1, std::min(model_.channelCount(), kMaxChannels));
    bool corked = false;
    while (connected_ && inFlight_ < kWindow) {
        batch_.clear();
        const auto room = static_cast<std::size_t>((kWindow - inFlight_ + perReading - 1) / perReading);
        if (queue_.popSome(batch_, room) == 0)
            break;
        if (!corked && sock >= 0 && (batch_.size() > 1 || perReading > 1)) {
            const int on = 1;
            corked = ::setsockopt(sock, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
        }
        sendBatch();
    }
    if (corked) {
        const int off = 0;
        ::setsockopt(sock, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
}

void Publisher::sendBatch()
{
    for (const Item& item : batch_) {
        const int channels = std::min(item.reading.channels, kMaxChannels);
        for (int c = 0; c < channels; ++c) {
            const std::string& topic = channelTopics_[static_cast<std::size_t>(c)];
            payloadText_.clear();
            payload_.appendChannel(payloadText_, model_, item.reading, c, item.epochMs);
            int mid = 0;
            const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payloadText_.size()),
                                             payloadText_.data(), options_.qos, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                ++lost_;
                break;
            }
            // QoS 0 messages that go out at once are reported before mosquitto_publish returns.
            if (!publishedEarly_.erase(mid)) {
                channelMids_.insert(mid);
                ++inFlight_;
            }
        }
    }
}

void Publisher::rest(int ms)
{
    // Asleep until the pause is over or stop() comes; readings pile up in the queue meanwhile.
    for (const long long until = steadyMs() + ms; !stopping_ && steadyMs() < until;) {
        pollfd fd{wakeFd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(until - steadyMs())) > 0) {
            std::uint64_t n = 0;
            (void)!::read(wakeFd_, &n, sizeof n);
        }
    }
}

void Publisher::run()
{
    int pause = options_.retryFirstMs;
    while (!stopping_) {
        std::string what;
        if (!openSession()) {
            // A TLS handshake that fails may do so at once or in the first rounds: said alike.
            what = (why_.rfind("TLS: ", 0) == 0 ? "no session with " : "cannot reach ") + options_.broker.host + ":" +
                   std::to_string(options_.broker.port);
        } else {
            const long long opened = steadyMs();
            bool up = true;
            while (!stopping_ && (up = pump(500))) {
                if (!answered_ && steadyMs() - opened > options_.keepAliveSeconds * 1000LL) {
                    why_ = "the broker does not answer";
                    up = false;
                    break;
                }
                sendWaiting();
            }
            if (up)
                break; // stopping
            const bool refused = answered_ && refused_ != 0;
            if (refused)
                why_ = mosquitto_connack_string(refused_);
            const bool wasUp = connected_;
            if (wasUp)
                pause = options_.retryFirstMs; // it was up: the next attempt comes soon
            closeSession();
            what = refused ? "the broker refused the connection"
                   : wasUp ? "broker lost"
                           : "no session with " + options_.broker.host + ":" + std::to_string(options_.broker.port);
        }
        say(what + ": " + why_ + "; trying again in " + std::to_string(pause) + " ms");
        rest(pause);
        pause = std::min(pause * 2, options_.retryMaxMs);
    }
    if (mosq_ && connected_) {
        // The end: what waits goes out while the broker takes it, then the unit is marked offline
        // (a clean disconnect does not fire the last will).
        const long long until = steadyMs() + drainMs_;
        while ((queue_.size() > 0 || alarms_.size() > 0 || inFlight_ > 0) && steadyMs() < until && pump(50))
            sendWaiting();
        statusDone_ = false;
        const std::string status = topic_.status();
        if (mosquitto_publish(mosq_, &statusMid_, status.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline,
                              kStatusQos, true) == MOSQ_ERR_SUCCESS) {
            for (const long long end = steadyMs() + 1000; !statusDone_ && steadyMs() < end && pump(50);) {
            }
        }
        mosquitto_disconnect(mosq_);
    }
    closeSession();
    queue_.dropAll();
    alarms_.dropAll();
}

} // namespace qmx::publish
