// qmxctl publish: every reading of the units sent to an MQTT broker, one message a channel, with
// each unit's retained status topic kept by the broker's last will. The units are read here, through
// the device library; a publisher thread a unit sends what it is handed and drops (and counts) what
// a slow or absent broker cannot take. With --metrics, the units' state is served for Prometheus
// as well (or alone), from the metrics server's own thread.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "qmx/UnitLink.h"
#include "qmx/publish/MetricsServer.h"
#include "qmx/publish/Publisher.h"

namespace qmxctl {

namespace {

struct PublishOptions {
    std::vector<int> ports;
    int interval = 500;
    int duration = 0; // seconds; 0: until a signal
    bool reconnect = false;
    MqttOptions mqtt;
    bool metrics = false; // serve /metrics
    qmx::publish::MetricsOptions metricsAt;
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
};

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
        if (!o.mqtt.url.empty())
            u.publisher = startPublisher(o.mqtt, *model, u.port);
        units.push_back(std::move(u));
    }
    int result = kOk;
    std::vector<qmx::proto::Reading> fresh;
    const long long start = steadyMs();
    long long dropsSaid = start;
    while (!g_stop && result == kOk && (o.duration <= 0 || steadyMs() - start < o.duration * 1000LL)) {
        const long long now = steadyMs();
        const long long wall = epochMs();
        for (Unit& u : units) {
            fresh.clear();
            qmx::datalog::UnitLink::Event event;
            std::string text;
            u.link->poll(now, o.reconnect, fresh, event, text);
            if (u.publisher)
                offerBatch(*u.publisher, fresh, wall, o.interval);
            if (server)
                updateMetrics(metrics, units, u, fresh, wall, o.interval);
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

int runPublish(int argc, char** argv)
{
    PublishOptions o;
    int i = portArguments(argc, argv, o.ports);
    if (i < 0)
        return kUsage;
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--reconnect") {
            o.reconnect = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && !mqttOption(opt, value, o.mqtt, ok)) {
            if (opt == "--interval")
                ok = parseInt(value, o.interval, 10, 60000);
            else if (opt == "--duration")
                ok = parseInt(value, o.duration, 1, 100000000);
            else if (opt == "--metrics") {
                std::string error;
                if (!qmx::publish::parseMetricsAddress(value, o.metricsAt, error)) {
                    std::fprintf(stderr, "qmxctl: %s\n", error.c_str());
                    return kUsage;
                }
                o.metrics = true;
            } else
                ok = false;
        }
        if (!ok)
            return badOption(opt, value);
        ++i;
    }
    if (o.mqtt.url.empty() && !o.metrics) {
        std::fprintf(stderr, "qmxctl: publish needs --mqtt mqtt://HOST[:PORT] or --metrics [ADDR:]PORT\n");
        return kUsage;
    }
    if (const int checked = o.mqtt.url.empty() ? kOk : checkMqtt(o.mqtt); checked != kOk)
        return checked;
    return publish(o);
}

} // namespace

const Command kPublish{"publish",
                       "qmxctl publish COMn [COMn ...] [--mqtt mqtt://HOST[:PORT]] [--topic-prefix P]\n"
                       "           [--site NAME] [--qos 0|1] [--user U --password-file F]\n"
                       "           [--interval MS] [--duration S] [--reconnect] [--queue N]\n"
                       "           [--metrics [ADDR:]PORT]\n",
                       runPublish};

} // namespace qmxctl
