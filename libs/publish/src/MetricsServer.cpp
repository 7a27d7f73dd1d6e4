// The metrics over HTTP, with libmicrohttpd: it parses the requests, keeps the connection limit and
// the time-outs and runs the server's thread; here only the answers are chosen.
#include "qmx/publish/MetricsServer.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmx::publish {

namespace {

// A request's whole header must fit in this; a longer one is refused by the library.
constexpr std::size_t kRequestMemory = 16 * 1024;
constexpr int kListenBacklog = 64;
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

MHD_Result reply(MHD_Connection* c, unsigned status, const char* text, const char* allow = nullptr)
{
    MHD_Response* r =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    if (allow)
        MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result queued = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return queued;
}

// Whether the request announces a body (any length but 0, or chunks).
bool hasBody(MHD_Connection* c, std::size_t uploadSize)
{
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return uploadSize > 0 || (length && std::strcmp(length, "0") != 0) ||
           MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
}

void freeText(void* text) { delete static_cast<std::string*>(text); }

// A listening socket on the first of @p address's addresses that binds; -1 with the reason.
int listenOn(const MetricsOptions& o, bool& ipv6, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = o.address + ":" + std::to_string(o.port);
    if (const int rc = ::getaddrinfo(o.address.c_str(), std::to_string(o.port).c_str(), &hints, &found); rc != 0) {
        error = "cannot serve metrics on " + where + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = "cannot serve metrics on " + where + ": " + std::strerror(errno);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
            const int why = errno;
            error = "cannot serve metrics on " + where + ": " + std::strerror(why) +
                    (why == EADDRINUSE ? " (another program listens on that port)" : "");
            ::close(fd);
            fd = -1;
            continue;
        }
        ipv6 = a->ai_family == AF_INET6;
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

struct MetricsServer::Handler {
    // A connection beyond the limit is closed as soon as it is taken. (The library's own limit
    // would leave it waiting in the system's queue until a place is free, and idle clients could
    // then hold every scrape back by their whole time-out each.)
    static MHD_Result admit(void* cls, const sockaddr*, socklen_t)
    {
        auto* self = static_cast<MetricsServer*>(cls);
        return self->open_ < self->options_.maxConnections ? MHD_YES : MHD_NO;
    }
    static void count(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<MetricsServer*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            ++self->open_;
        else if (code == MHD_CONNECTION_NOTIFY_CLOSED && self->open_ > 0)
            --self->open_;
    }
    static MHD_Result answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char*, std::size_t* uploadSize, void**)
    {
        auto* self = static_cast<MetricsServer*>(cls);
        // Answered on the request's first call, when only its header has been read: a body
        // announced is never read, and the library closes the connection after the answer.
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
            return reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is served here\n", "GET, HEAD");
        if (hasBody(c, *uploadSize))
            return reply(c, MHD_HTTP_CONTENT_TOO_LARGE, "a request to this server carries no body\n");
        if (std::strcmp(url, "/metrics") != 0)
            return reply(c, MHD_HTTP_NOT_FOUND, "not found; the metrics are at /metrics\n");
        auto* text = new std::string;
        self->registry_.renderTo(*text);
        MHD_Response* r =
            MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), freeText, text);
        if (!r) {
            delete text;
            return MHD_NO;
        }
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, kContentType);
        const MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        self->scrapes_.fetch_add(1, std::memory_order_relaxed);
        return queued;
    }
};

MetricsServer::MetricsServer(const MetricsRegistry& registry, MetricsOptions options)
    : registry_(registry), options_(std::move(options))
{}

MetricsServer::~MetricsServer() { stop(); }

bool MetricsServer::start(std::string& error)
{
    if (daemon_)
        return true;
    bool ipv6 = false;
    const int fd = listenOn(options_, ipv6, error);
    if (fd < 0)
        return false;
    unsigned flags = MHD_USE_POLL_INTERNAL_THREAD;
    if (ipv6)
        flags |= MHD_USE_IPv6;
    open_ = 0;
    daemon_ = MHD_start_daemon(flags, 0, &Handler::admit, this, &Handler::answer, this, MHD_OPTION_LISTEN_SOCKET, fd,
                               MHD_OPTION_NOTIFY_CONNECTION, &Handler::count, this,
                               // a margin above the limit kept by admit(): the library never stops taking
                               MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options_.maxConnections + 8),
                               MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options_.timeoutSeconds),
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory, MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        error = "cannot serve metrics on " + options_.address + ":" + std::to_string(options_.port) +
                ": the HTTP server did not start";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : static_cast<uint16_t>(options_.port);
    return true;
}

void MetricsServer::stop()
{
    if (!daemon_)
        return;
    MHD_stop_daemon(daemon_); // closes the listening socket and every connection
    daemon_ = nullptr;
}

} // namespace qmx::publish
