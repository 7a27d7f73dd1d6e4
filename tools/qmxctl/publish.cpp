// qmxctl publish: every reading of the units sent to an MQTT broker, one message a channel, with
// each unit's retained status topic kept by the broker's last will. The units are read here, through
// the device library; a publisher thread a unit sends what it is handed and drops (and counts) what
// a slow or absent broker cannot take. With --metrics, the units' state is served for Prometheus
// as well (or alone), from the metrics server's own thread. Alarm rules (--rule) run on every unit:
// their states are metrics, and retained messages on the broker (".../CH1/alarm").
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "qmx/UnitLink.h"
#include "qmx/alarm.h"
#include "qmx/publish/MetricsServer.h"
#include "qmx/publish/Publisher.h"

namespace qmxctl {

namespace {

// SIGUSR1: the user acknowledges every raised alarm.
volatile std::sig_atomic_t g_acknowledgeAlarms = 0;
void onAcknowledgeAlarms(int) { g_acknowledgeAlarms = 1; }

struct PublishOptions : RunOptions {
    bool metrics = false; // serve /metrics
    qmx::publish::MetricsOptions metricsAt;
    std::vector<qmx::alarm::RuleText> rules; // on every unit, their states among the metrics and on the broker
};

struct Unit {
    std::string port;
    int number = 0; // COMn; the device library's handle of the unit is the same number
    const qmx::ModelInfo* info = nullptr;
    std::unique_ptr<qmx::datalog::UnitLink> link;
    std::unique_ptr<qmx::publish::Publisher> publisher;
    const char* model = nullptr;
    LinkEvents events;
    unsigned long long droppedSaid = 0; // the drop count last said
    std::vector<qmx::alarm::Alarm> alarms;
};

// The states of the unit's alarm rules into the metrics.
void alarmMetrics(qmx::publish::MetricsRegistry& metrics, const Unit& u)
{
    for (const qmx::alarm::Alarm& a : u.alarms) {
        const qmx::alarm::State state = a.state();
        metrics.alarmState(u.model, u.port, a.rule().channel, a.rule().text,
                           state == qmx::alarm::State::Raised         ? qmx::publish::AlarmMetric::Raised
                           : state == qmx::alarm::State::Acknowledged ? qmx::publish::AlarmMetric::Acknowledged
                                                                      : qmx::publish::AlarmMetric::Normal);
    }
}

// The units' state after a poll, into the metrics: the readings (timed as offerBatch() times them),
// whether the unit answers, its damaged frames, and the MQTT drops of all units.
void updateMetrics(qmx::publish::MetricsRegistry& metrics, std::vector<Unit>& units, Unit& u,
                   const std::vector<qmx::proto::Reading>& fresh, long long wall, int interval)
{
    const auto n = static_cast<long long>(fresh.size());
    for (long long i = 0; i < n; ++i)
        metrics.reading(*u.info, u.port, wall - (n - 1 - i) * interval, fresh[static_cast<std::size_t>(i)]);
    metrics.unitUp(u.model, u.port, u.link->up());
    int64_t bad = 0;
    if (QmxGetBadFrames(u.number, &bad) == 0)
        metrics.framesBad(u.model, u.port, static_cast<unsigned long long>(bad));
    if (!u.publisher)
        return;
    unsigned long long dropped = 0;
    for (const Unit& other : units)
        dropped += other.publisher->dropped();
    metrics.mqttDropped(dropped);
}

// The metrics server, started; nullptr (said) when it cannot listen.
std::unique_ptr<qmx::publish::MetricsServer> startMetrics(const qmx::publish::MetricsRegistry& metrics,
                                                          const qmx::publish::MetricsOptions& at)
{
    auto server = std::make_unique<qmx::publish::MetricsServer>(metrics, at);
    std::string error;
    if (!server->start(error)) {
        std::fprintf(stderr, "qmxctl: %s\n", error.c_str());
        return nullptr;
    }
    std::fprintf(stderr, "qmxctl: serving metrics on http://%s:%u/metrics\n",
                 at.address.find(':') != std::string::npos ? ("[" + at.address + "]").c_str() : at.address.c_str(),
                 server->port());
    return server;
}

int publish(const PublishOptions& o)
{
    qmx::publish::MetricsRegistry metrics;
    std::unique_ptr<qmx::publish::MetricsServer> server;
    if (o.metrics && !(server = startMetrics(metrics, o.metricsAt)))
        return kUnitError;
    std::vector<Unit> units;
    for (int port : o.ports) {
        const qmx::ModelInfo* model = nullptr;
        const int handle = connect(port, o.interval, model);
        if (handle < 0)
            return -handle; // the units started so far stop with them
        Unit u;
        u.port = "COM" + std::to_string(port);
        u.number = port;
        u.info = model;
        u.model = model->name;
        u.link = std::make_unique<qmx::datalog::UnitLink>(port, handle, *model, qmx::clampInterval(*model, o.interval));
        for (const qmx::alarm::RuleText& t : o.rules) {
            std::string error;
            auto rule = qmx::alarm::bindRule(t, *model, port, error);
            if (!rule) {
                std::fprintf(stderr, "qmxctl: bad rule '%s' for %s on %s: %s\n", t.text.c_str(), model->name,
                             u.port.c_str(), error.c_str());
                return kUsage; // the units started so far stop with them
            }
            u.alarms.emplace_back(std::move(*rule));
        }
        if (!o.mqtt.url.empty()) {
            u.publisher = startPublisher(o.mqtt, *model, u.port);
            offerAlarmStates(*u.publisher, u.alarms);
        }
        units.push_back(std::move(u));
    }
    int result = kOk;
    std::vector<qmx::proto::Reading> fresh;
    const long long start = steadyMs();
    long long dropsSaid = start;
    while (!g_stop && result == kOk && (o.duration <= 0 || steadyMs() - start < o.duration * 1000LL)) {
        const long long now = steadyMs();
        const long long wall = epochMs();
        const bool acknowledge = g_acknowledgeAlarms != 0;
        g_acknowledgeAlarms = 0;
        for (Unit& u : units) {
            fresh.clear();
            qmx::datalog::UnitLink::Event event;
            std::string text;
            u.link->poll(now, o.reconnect, fresh, event, text);
            if (u.publisher)
                offerBatch(*u.publisher, fresh, wall, o.interval);
            runAlarms(u.alarms, fresh, now, acknowledge, u.publisher.get());
            if (server) {
                updateMetrics(metrics, units, u, fresh, wall, o.interval);
                alarmMetrics(metrics, u);
            }
            if (!u.events.say(event, text, u.port, u.model, o.reconnect))
                result = kUnitError;
        }
        if (now - dropsSaid >= 5000 && !o.mqtt.url.empty()) {
            dropsSaid = now;
            for (Unit& u : units) {
                const unsigned long long dropped = u.publisher->dropped();
                if (dropped != u.droppedSaid)
                    std::fprintf(stderr, "qmxctl: %s: mqtt: %llu readings dropped so far\n", u.port.c_str(), dropped);
                u.droppedSaid = dropped;
            }
        }
        napMs(50);
    }
    for (Unit& u : units)
        if (u.publisher)
            stopPublisher(*u.publisher, u.port);
    return result;
}

// The options of publish that log has not: --metrics and --rule. False when @p opt is none of them
// or its value is wrong (the reason said).
bool metricsOption(const std::string& opt, const char* value, PublishOptions& o)
{
    std::string error;
    if (opt == "--metrics") {
        if (!qmx::publish::parseMetricsAddress(value, o.metricsAt, error)) {
            std::fprintf(stderr, "qmxctl: %s\n", error.c_str());
            return false;
        }
        o.metrics = true;
        return true;
    }
    if (opt == "--rule") {
        auto rule = qmx::alarm::parseRule(value, error);
        if (!rule) {
            std::fprintf(stderr, "qmxctl: bad rule '%s': %s\n", value, error.c_str());
            return false;
        }
        o.rules.push_back(std::move(*rule));
        return true;
    }
    return false;
}

int runPublish(int argc, char** argv)
{
    PublishOptions o;
    if (parseRunOptions(argc, argv, o, [&o](const std::string& opt, const char* value) {
            return metricsOption(opt, value, o);
        }) != kOk)
        return kUsage;
    if (o.mqtt.url.empty() && !o.metrics) {
        std::fprintf(stderr, "qmxctl: publish needs --mqtt mqtt://HOST[:PORT] or --metrics [ADDR:]PORT\n");
        return kUsage;
    }
    if (const int checked = o.mqtt.url.empty() ? kOk : checkMqtt(o.mqtt); checked != kOk)
        return checked;
    struct sigaction ack {};
    ack.sa_handler = onAcknowledgeAlarms;
    sigemptyset(&ack.sa_mask);
    sigaction(SIGUSR1, &ack, nullptr);
    return publish(o);
}

} // namespace

const Command kPublish{"publish",
                       "qmxctl publish COMn [COMn ...] [--mqtt mqtt[s]://HOST[:PORT]] [--topic-prefix P]\n"
                       "           [--site NAME] [--qos 0|1] [--user U --password-file F]\n"
                       "           [--interval MS] [--duration S] [--reconnect] [--queue N]\n"
                       "           [--tls-ca FILE] [--ha-discovery]\n"
                       "           [--metrics [ADDR:]PORT] [--rule RULE ...]\n",
                       runPublish};

} // namespace qmxctl
