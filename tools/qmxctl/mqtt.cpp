// The MQTT options that qmxctl publish and qmxctl log share, and the publisher of a unit.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "Command.h"

namespace qmxctl {

namespace {

// Prints the reason with the qmxctl prefix and returns kUsage, so checkMqtt can return it straight
// away.
int refuse(const std::string& why)
{
    std::fprintf(stderr, "qmxctl: %s\n", why.c_str());
    return kUsage;
}

// Where rule @p i goes among the unit's rules: its channel, and its place from 1 among the rules
// on that channel.
int indexOnChannel(const std::vector<qmx::alarm::Alarm>& alarms, std::size_t i)
{
    // Counts from 1 the earlier rules on the same channel: for rules on channels 1, 2, 1, the
    // third (i = 2) gets index 2.
    int index = 1;
    for (std::size_t j = 0; j < i; ++j)
        index += alarms[j].rule().channel == alarms[i].rule().channel ? 1 : 0;
    return index;
}

void offerAlarm(qmx::publish::Publisher& publisher, const std::vector<qmx::alarm::Alarm>& alarms, std::size_t i,
                long long wall, const qmx::alarm::Event* event)
{
    const qmx::alarm::Alarm& a = alarms[i];
    qmx::publish::AlarmState s;
    s.epochMs = wall;
    s.rule = a.rule().text;
    // With an event its state is published; without one, as for the start states, the rule's
    // current state.
    s.state = qmx::alarm::stateName(event ? event->state : a.state());
    if (event) {
        s.event = qmx::alarm::eventName(event->kind);
        // A value is set only when the event's reading had a valid status; otherwise s.value keeps
        // its default.
        if (event->status == qmx::alarm::kStatusValid)
            s.value = event->value;
    }
    publisher.offerAlarm(a.rule().channel, indexOnChannel(alarms, i), std::move(s));
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // Falls back to "localhost" when the call fails or gives an empty name.
    if (::gethostname(name, sizeof name) != 0 || !name[0])
        return "localhost";
    return name;
}

} // namespace

bool mqttFlag(const std::string& opt, MqttOptions& m)
{
    if (opt != "--ha-discovery")
        return false;
    m.haDiscovery = true;
    return true;
}

bool mqttOption(const std::string& opt, const char* value, MqttOptions& m, bool& ok)
{
    // ok is written only by --qos and --queue; other options leave it as the caller set it.
    // Anything not an MQTT option returns false so the caller can try its own.
    if (opt == "--mqtt")
        m.url = value;
    else if (opt == "--topic-prefix")
        m.prefix = value;
    else if (opt == "--site")
        m.site = value;
    else if (opt == "--qos")
        ok = parseInt(value, m.qos, 0, 1);
    else if (opt == "--user")
        m.user = value;
    else if (opt == "--password-file")
        m.passwordFile = value;
    else if (opt == "--tls-ca")
        m.tlsCa = value;
    else if (opt == "--queue")
        ok = parseInt(value, m.queue, 1, 10000000);
    else
        return false;
    return true;
}

int checkMqtt(MqttOptions& m)
{
    std::string error;
    // The URL is parsed into m.publisher.broker first, so that --tls-ca below can turn on TLS in
    // that same broker.
    if (!qmx::publish::parseBrokerUrl(m.url, m.publisher.broker, error))
        return refuse(error);
    if (!qmx::publish::checkTopicPrefix(m.prefix, error))
        return refuse(error);
    // The host name becomes the site before it is checked, so both a given site and the default
    // must pass as one topic level.
    if (m.site.empty())
        m.site = hostName();
    if (!qmx::publish::checkTopicLevel(m.site, error))
        return refuse(error);
    // A password file without --user is refused before the file is read.
    if (!m.passwordFile.empty() && m.user.empty())
        return refuse("--password-file goes with --user");
    if (!m.passwordFile.empty() && !qmx::publish::readPasswordFile(m.passwordFile, m.publisher.password, error))
        return refuse(error);
    if (!m.tlsCa.empty()) {
        if (!qmx::publish::checkCaFile(m.tlsCa, error))
            return refuse(error);
        // --tls-ca turns TLS on whatever the URL's scheme.
        m.publisher.broker.tls = true;
        m.publisher.tlsCaFile = m.tlsCa;
    }
    // These copies into m.publisher are made only once every check has passed; a refusal leaves
    // them unset.
    m.publisher.haDiscovery = m.haDiscovery;
    m.publisher.user = m.user;
    m.publisher.qos = m.qos;
    m.publisher.queueCapacity = static_cast<std::size_t>(m.queue);
    return kOk;
}

std::unique_ptr<qmx::publish::Publisher> startPublisher(const MqttOptions& m, const qmx::ModelInfo& model,
                                                        const std::string& port)
{
    // Each publisher gets its own copy of the options, with a note that names its port, as in
    // "qmxctl: COM7: mqtt: ...".
    qmx::publish::PublisherOptions p = m.publisher;
    p.note = [port](const std::string& text) {
        std::fprintf(stderr, "qmxctl: %s: mqtt: %s\n", port.c_str(), text.c_str());
    };
    auto publisher = std::make_unique<qmx::publish::Publisher>(
        std::move(p), model, qmx::publish::UnitTopic{m.prefix, m.site, model.name, port});
    std::fprintf(stderr, "qmxctl: publishing %s on %s to %s\n", model.name, port.c_str(),
                 publisher->topic().base().c_str());
    publisher->start();
    return publisher;
}

void offerBatch(qmx::publish::Publisher& publisher, const std::vector<qmx::proto::Reading>& fresh, long long wall,
                int interval)
{
    // A batch came over the last moments, a reading an interval: each is given its own time.
    if (!fresh.empty())
        publisher.offer(wall, interval, fresh);
}

void runAlarms(std::vector<qmx::alarm::Alarm>& alarms, const std::vector<qmx::proto::Reading>& fresh, long long now,
               bool acknowledge, qmx::publish::Publisher* publisher)
{
    // One wall time per call; each event's wall time is shifted by its age in steady time: wall
    // 50000, now 10000, event at 9800 gives 49800.
    const long long wall = epochMs();
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        qmx::alarm::Alarm& a = alarms[i];
        std::vector<qmx::alarm::Event> events;
        const auto take = [&events](std::vector<qmx::alarm::Event> more) {
            events.insert(events.end(), more.begin(), more.end());
        };
        // Rule channels count from 1; a reading with fewer channels than the rule's channel is not
        // fed to it.
        const auto c = static_cast<std::size_t>(a.rule().channel - 1);
        for (const qmx::proto::Reading& r : fresh)
            if (static_cast<int>(c) < r.channels)
                take(a.feed(now, r.values[c], r.status[c]));
        // Events from the feeds, then the tick at now, then the acknowledgement are gathered and
        // published in that order.
        take(a.tick(now));
        if (acknowledge)
            take(a.acknowledge(now));
        // Without a publisher the rules still feed, tick and acknowledge; only the publishing is
        // left out.
        if (publisher)
            for (const qmx::alarm::Event& e : events)
                offerAlarm(*publisher, alarms, i, wall - (now - e.timeMs), &e);
    }
}

void offerAlarmStates(qmx::publish::Publisher& publisher, const std::vector<qmx::alarm::Alarm>& alarms)
{
    const long long wall = epochMs();
    // Every start state shares one wall time and carries no event, so no event name or value is
    // set.
    for (std::size_t i = 0; i < alarms.size(); ++i)
        offerAlarm(publisher, alarms, i, wall, nullptr);
}

void stopPublisher(qmx::publish::Publisher& publisher, const std::string& port)
{
    publisher.stop();
    // The counts are read after stop() returns.
    std::fprintf(stderr, "qmxctl: %s: mqtt: %llu messages published, %llu readings dropped\n", port.c_str(),
                 publisher.published(), publisher.dropped());
}

} // namespace qmxctl
