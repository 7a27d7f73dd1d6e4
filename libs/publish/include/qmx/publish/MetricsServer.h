#pragma once
// Serves a MetricsRegistry over HTTP (libmicrohttpd) from a thread of its own: GET (or HEAD)
// /metrics answers the registry's text; another path is 404, another method 405. A request that
// announces a body is refused (413) without reading it; a request whose header does not fit in a
// small buffer is refused by the library (431) or its connection closed. At most maxConnections
// connections are served at a time (more are closed as they come) and a connection idle for
// timeoutSeconds is closed. The registry's lock is held only while the text is written into a
// buffer, never while a client is sent to, so no client can hold up whoever sets the values.

#include <atomic>
#include <cstdint>
#include <string>

#include "qmx/publish/Metrics.h"

struct MHD_Daemon;

namespace qmx::publish {

class MetricsServer {
public:
    MetricsServer(const MetricsRegistry& registry, MetricsOptions options);
    ~MetricsServer(); // stop()
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on the address and port and starts serving. False, with the reason in @p error, when
    // the address cannot be resolved or bound (in use, not this machine's, no permission).
    bool start(std::string& error);
    // Closes the listening socket and every connection and ends the server's thread.
    void stop();
    // The port listened on (the one the system chose for port 0); 0 before start().
    uint16_t port() const { return port_; }
    // Scrapes answered so far.
    unsigned long long scrapes() const { return scrapes_.load(); }

private:
    struct Handler;
    const MetricsRegistry& registry_;
    const MetricsOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<unsigned long long> scrapes_{0};
    unsigned open_ = 0; // connections served now; the server's thread only
};

} // namespace qmx::publish
