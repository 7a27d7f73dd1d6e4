// qmxctl publish: every reading of the units sent to an MQTT broker, one message a channel, with
// each unit's retained status topic kept by the broker's last will. The units are read here, through
// the device library; a publisher thread a unit sends what it is handed and drops (and counts) what
// a slow or absent broker cannot take.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "qmx/UnitLink.h"
#include "qmx/publish/Publisher.h"

namespace qmxctl {

namespace {

struct PublishOptions {
    std::vector<int> ports;
    int interval = 500;
    int duration = 0; // seconds; 0: until a signal
    bool reconnect = false;
    std::string url;
    std::string prefix = "qmx";
    std::string site;
    int qos = 0;
    std::string user;
    std::string passwordFile;
    int queue = 4096;
};

int refuse(const std::string& why)
{
    std::fprintf(stderr, "qmxctl: %s\n", why.c_str());
    return kUsage;
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0 || !name[0])
        return "localhost";
    return name;
}

// The options given, checked as a whole; kOk or kUsage (said).
int checkOptions(PublishOptions& o, qmx::publish::PublisherOptions& p)
{
    std::string error;
    if (o.url.empty())
        return refuse("publish needs --mqtt mqtt://HOST[:PORT]");
    if (!qmx::publish::parseBrokerUrl(o.url, p.broker, error))
        return refuse(error);
    if (!qmx::publish::checkTopicPrefix(o.prefix, error))
        return refuse(error);
    if (o.site.empty())
        o.site = hostName();
    if (!qmx::publish::checkTopicLevel(o.site, error))
        return refuse(error);
    if (!o.passwordFile.empty() && o.user.empty())
        return refuse("--password-file goes with --user");
    if (!o.passwordFile.empty() && !qmx::publish::readPasswordFile(o.passwordFile, p.password, error))
        return refuse(error);
    p.user = o.user;
    p.qos = o.qos;
    p.queueCapacity = static_cast<std::size_t>(o.queue);
    return kOk;
}

struct Unit {
    std::string port;
    std::unique_ptr<qmx::datalog::UnitLink> link;
    std::unique_ptr<qmx::publish::Publisher> publisher;
    const char* model = nullptr;
    LinkEvents events;
    unsigned long long droppedSaid = 0; // the drop count last said
};

int publish(const PublishOptions& o, const qmx::publish::PublisherOptions& base)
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
        qmx::publish::PublisherOptions p = base;
        p.note = [port = u.port](const std::string& text) {
            std::fprintf(stderr, "qmxctl: %s: mqtt: %s\n", port.c_str(), text.c_str());
        };
        u.publisher = std::make_unique<qmx::publish::Publisher>(
            std::move(p), *model, qmx::publish::UnitTopic{o.prefix, o.site, model->name, u.port});
        std::fprintf(stderr, "qmxctl: publishing %s on %s to %s\n", model->name, u.port.c_str(),
                     u.publisher->topic().base().c_str());
        units.push_back(std::move(u));
    }
    for (Unit& u : units)
        u.publisher->start();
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
            // A batch came over the last moments, a reading an interval: each is given its own time.
            const auto n = static_cast<long long>(fresh.size());
            for (long long i = 0; i < n; ++i)
                u.publisher->offer(wall - (n - 1 - i) * o.interval, fresh[static_cast<std::size_t>(i)]);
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
    for (Unit& u : units) {
        u.publisher->stop();
        std::fprintf(stderr, "qmxctl: %s: mqtt: %llu messages published, %llu readings dropped\n", u.port.c_str(),
                     u.publisher->published(), u.publisher->dropped());
    }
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
        if (ok && opt == "--mqtt")
            o.url = value;
        else if (ok && opt == "--topic-prefix")
            o.prefix = value;
        else if (ok && opt == "--site")
            o.site = value;
        else if (ok && opt == "--qos")
            ok = parseInt(value, o.qos, 0, 1);
        else if (ok && opt == "--user")
            o.user = value;
        else if (ok && opt == "--password-file")
            o.passwordFile = value;
        else if (ok && opt == "--interval")
            ok = parseInt(value, o.interval, 10, 60000);
        else if (ok && opt == "--duration")
            ok = parseInt(value, o.duration, 1, 100000000);
        else if (ok && opt == "--queue")
            ok = parseInt(value, o.queue, 1, 10000000);
        else
            ok = false;
        if (!ok)
            return badOption(opt, value);
        ++i;
    }
    qmx::publish::PublisherOptions p;
    if (const int checked = checkOptions(o, p); checked != kOk)
        return checked;
    return publish(o, p);
}

} // namespace

const Command kPublish{"publish",
                       "qmxctl publish COMn [COMn ...] --mqtt mqtt://HOST[:PORT] [--topic-prefix P]\n"
                       "           [--site NAME] [--qos 0|1] [--user U --password-file F]\n"
                       "           [--interval MS] [--duration S] [--reconnect] [--queue N]\n",
                       runPublish};

} // namespace qmxctl
