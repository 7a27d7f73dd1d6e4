// The MQTT options that qmxctl publish and qmxctl log share, and the publisher of a unit.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "Command.h"

namespace qmxctl {

namespace {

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
    if (!qmx::publish::parseBrokerUrl(m.url, m.publisher.broker, error))
        return refuse(error);
    if (!qmx::publish::checkTopicPrefix(m.prefix, error))
        return refuse(error);
    if (m.site.empty())
        m.site = hostName();
    if (!qmx::publish::checkTopicLevel(m.site, error))
        return refuse(error);
    if (!m.passwordFile.empty() && m.user.empty())
        return refuse("--password-file goes with --user");
    if (!m.passwordFile.empty() && !qmx::publish::readPasswordFile(m.passwordFile, m.publisher.password, error))
        return refuse(error);
    if (!m.tlsCa.empty()) {
        if (!qmx::publish::checkCaFile(m.tlsCa, error))
            return refuse(error);
        m.publisher.broker.tls = true;
        m.publisher.tlsCaFile = m.tlsCa;
    }
    m.publisher.haDiscovery = m.haDiscovery;
    m.publisher.user = m.user;
    m.publisher.qos = m.qos;
    m.publisher.queueCapacity = static_cast<std::size_t>(m.queue);
    return kOk;
}

std::unique_ptr<qmx::publish::Publisher> startPublisher(const MqttOptions& m, const qmx::ModelInfo& model,
                                                        const std::string& port)
{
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

void stopPublisher(qmx::publish::Publisher& publisher, const std::string& port)
{
    publisher.stop();
    std::fprintf(stderr, "qmxctl: %s: mqtt: %llu messages published, %llu readings dropped\n", port.c_str(),
                 publisher.published(), publisher.dropped());
}

} // namespace qmxctl
