// qmxctl publish: every reading of the units sent to an MQTT broker, one message a channel, with
// each unit's retained status topic kept by the broker's last will. The units are read here, through
// the device library; a publisher thread a unit sends what it is handed and drops (and counts) what
// a slow or absent broker cannot take.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "qmx/UnitLink.h"
#include "qmx/publish/Publisher.h"

namespace qmxctl {

namespace {

struct PublishOptions : RunOptions {};

struct Unit {
    std::string port;
    std::unique_ptr<qmx::datalog::UnitLink> link;
    std::unique_ptr<qmx::publish::Publisher> publisher;
    const char* model = nullptr;
    LinkEvents events;
    unsigned long long droppedSaid = 0; // the drop count last said
};

int publish(const PublishOptions& o)
{
    std::vector<Unit> units;
    for (int port : o.ports) {
        const qmx::ModelInfo* model = nullptr;
        const int handle = connect(port, o.interval, model);
        if (handle < 0)
            return -handle; // the units started so far stop with them
        Unit u;
        u.port = "COM" + std::to_string(port);
        u.model = model->name;
        u.link = std::make_unique<qmx::datalog::UnitLink>(port, handle, *model, qmx::clampInterval(*model, o.interval));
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
            offerBatch(*u.publisher, fresh, wall, o.interval);
            if (!u.events.say(event, text, u.port, u.model, o.reconnect))
                result = kUnitError;
        }
        if (now - dropsSaid >= 5000) {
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
        stopPublisher(*u.publisher, u.port);
    return result;
}

int runPublish(int argc, char** argv)
{
    PublishOptions o;
    if (parseRunOptions(argc, argv, o, nullptr) != kOk)
        return kUsage;
    if (o.mqtt.url.empty()) {
        std::fprintf(stderr, "qmxctl: publish needs --mqtt mqtt://HOST[:PORT]\n");
        return kUsage;
    }
    if (const int checked = checkMqtt(o.mqtt); checked != kOk)
        return checked;
    return publish(o);
}

} // namespace

const Command kPublish{"publish",
                       "qmxctl publish COMn [COMn ...] --mqtt mqtt[s]://HOST[:PORT] [--topic-prefix P]\n"
                       "           [--site NAME] [--qos 0|1] [--user U --password-file F]\n"
                       "           [--interval MS] [--duration S] [--reconnect] [--queue N]\n"
                       "           [--tls-ca FILE] [--ha-discovery]\n",
                       runPublish};

} // namespace qmxctl
