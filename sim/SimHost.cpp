/*
 * Serves each simulated unit on a pseudo-terminal and registers the terminal's path as that unit's
 * COM port in the ports folder. add() builds the device, opens and sets up the terminal, and
 * registers it last. step() is one pass of the loop: it polls every open master together with the
 * wake event, feeds what the host wrote to the device, sends the answers at once or after the
 * reply delay, then the unit's stream and any injected noise, and unplugs a unit whose disconnect
 * time has come. drop() marks a port unplugged by setting master to -1, and served(), step() and
 * close() skip such ports.
 */
#include "SimHost.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "qmx/ports.h"

namespace qmx::sim {

// Steady clock: the due times of the host and of its devices are all on this scale, and changes to
// the wall clock do not move them.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One served unit. The entry stays in ports_ after an unplug, with master -1, so device() still
// finds its device.
struct SimHost::Port {
    UnitOptions options;
    std::unique_ptr<SimDevice> device;
    int master = -1;
    int slave = -1; // held open so the terminal lives while no host has it open
    std::string path;
    int64_t started = 0;
    // Starts at zero, so the first noise burst is due in the first pass.
    int64_t nextGarbage = 0;
    // Answers held back by replyDelayMs, as pairs of due time and bytes in the order they were
    // made; one fixed delay keeps them sorted by due time.
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> delayed;
    std::vector<uint8_t> lastSent; // the newest stream bytes, for an unplug halfway through them
};

SimHost::SimHost(std::string portsFolder) : folder_(std::move(portsFolder)) {}

SimHost::~SimHost() { close(); }

void SimHost::wake() { wake_.signal(); }

bool SimHost::add(const UnitOptions& options, std::string& error)
{
    // A port number may be served once only, because both units would register under the same COM
    // number.
    for (const auto& p : ports_)
        if (p->options.port == options.port) {
            error = "COM" + std::to_string(options.port) + " is served twice";
            return false;
        }
    auto p = std::make_unique<Port>();
    p->options = options;
    p->device = makeDevice(options);
    // Non-blocking, so neither the read nor the writes in step() can stall the loop for all the
    // other units.
    p->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->master < 0 || ::grantpt(p->master) != 0 || ::unlockpt(p->master) != 0) {
        error = "cannot make a pseudo-terminal";
        // Closes only what was opened; the Port itself is discarded when add() returns.
        drop(*p);
        return false;
    }
    const char* name = ::ptsname(p->master);
    p->path = name ? name : "";
    // An empty path means ptsname failed; slave then stays -1 and is reported just below.
    p->slave = p->path.empty() ? -1 : ::open(p->path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->slave < 0) {
        error = "cannot open " + p->path;
        drop(*p);
        return false;
    }
    // Raw from the start: nothing is echoed or translated before a host sets the line up.
    termios tio{};
    ::tcgetattr(p->slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B57600);
    ::cfsetospeed(&tio, B57600);
    ::tcsetattr(p->slave, TCSANOW, &tio);
    PortEntry entry;
    entry.port = options.port;
    entry.device = p->path;
    entry.vendor = kUsbVendor;
    entry.product = p->device->usbProduct();
    entry.owner = ::getpid();
    // Registered last, so a port appears in the folder only once its terminal is open and set up.
    if (!registerPort(folder_, entry)) {
        error = "cannot register COM" + std::to_string(options.port) + " in " + folder_;
        drop(*p);
        return false;
    }
    // The time that disconnectAfterMs counts from.
    p->started = nowMs();
    ports_.push_back(std::move(p));
    return true;
}

void SimHost::drop(Port& p)
{
    if (p.master >= 0)
        ::close(p.master);
    if (p.slave >= 0)
        ::close(p.slave);
    p.master = p.slave = -1;
}

std::vector<SimHost::Served> SimHost::served() const
{
    std::vector<Served> out;
    for (const auto& p : ports_)
        if (p->master >= 0)
            out.push_back({p->options, p->path});
    return out;
}

SimDevice* SimHost::device(int port) const
{
    for (const auto& p : ports_)
        if (p->options.port == port)
            return p->device.get();
    return nullptr;
}

void SimHost::close()
{
    for (auto& p : ports_) {
        // Only ports still open are registered; step() has already unregistered any unit it
        // unplugged.
        if (p->master >= 0)
            unregisterPort(folder_, p->options.port);
        drop(*p);
    }
    ports_.clear();
}

void SimHost::step(int maxWaitMs)
{
    std::vector<pollfd> fds;
    std::vector<Port*> owners;
    // Idle units sleep: the wait ends when the first unit has something to send.
    const int64_t start = nowMs();
    // Example: with maxWaitMs 100 and one unit whose next reading is due 30 ms after start, the
    // poll waits 30 ms; a due time already past gives a wait of 0.
    int64_t due = start + maxWaitMs;
    for (auto& p : ports_)
        if (p->master >= 0) {
            fds.push_back({p->master, POLLIN, 0});
            owners.push_back(p.get());
            due = std::min(due, p->device->nextTickMs(start));
            if (!p->delayed.empty())
                due = std::min(due, p->delayed.front().first);
            if (p->options.garbagePerSecond > 0)
                due = std::min(due, p->nextGarbage);
            if (p->options.disconnectAfterMs >= 0)
                due = std::min(due, p->started + p->options.disconnectAfterMs);
        }
    // Added last, so after it is popped again fds and owners share their indices.
    fds.push_back({wake_.fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<int64_t>(due - start, 0, maxWaitMs)));
    // Cleared so that the next step sleeps again instead of returning at once.
    if (fds.back().revents & POLLIN)
        wake_.clear();
    fds.pop_back();
    const int64_t now = nowMs();
    // The write count is ignored: on the non-blocking master, bytes that find no room are lost.
    auto send = [](Port& p, const std::vector<uint8_t>& bytes) {
        // A host that does not read loses what does not fit, as on a real line.
        if (!bytes.empty()) [[maybe_unused]]
            const ssize_t written = ::write(p.master, bytes.data(), bytes.size());
    };
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Port& p = *owners[i];
        if (fds[i].revents & POLLIN) {
            uint8_t buf[4096];
            const ssize_t n = ::read(p.master, buf, sizeof buf);
            if (n > 0) {
                auto reply = p.device->receive(buf, static_cast<std::size_t>(n), now);
                if (p.options.replyDelayMs > 0 && !reply.empty())
                    p.delayed.emplace_back(now + p.options.replyDelayMs, std::move(reply));
                else
                    send(p, reply);
            }
        }
        // Every delayed answer whose time has come goes out oldest first, before the stream of
        // this pass.
        while (!p.delayed.empty() && p.delayed.front().first <= now) {
            send(p, p.delayed.front().second);
            p.delayed.pop_front();
        }
        // Called for every open port in every pass, whichever descriptor ended the poll; the
        // device decides whether anything is due.
        const auto stream = p.device->tick(now);
        if (onStream && !stream.empty())
            onStream(p.options.port, stream.size());
        send(p, stream);
        if (p.options.cutFrame && !stream.empty())
            p.lastSent = stream;
        if (p.options.garbagePerSecond > 0 && now >= p.nextGarbage) {
            // One to eight bytes from the generator with its fixed seed, so runs repeat.
            std::vector<uint8_t> junk(1 + rng_() % 8);
            for (auto& b : junk)
                b = static_cast<uint8_t>(rng_());
            send(p, junk);
            // Example: garbage=4 gives one burst every 250 ms; above 1000 per second the step is 0
            // and a burst goes out in every pass.
            p.nextGarbage = now + 1000 / p.options.garbagePerSecond;
        }
        if (p.options.disconnectAfterMs >= 0 && now - p.started >= p.options.disconnectAfterMs) {
            // The unit is unplugged: its terminal and its registration go, with "cut" halfway
            // through sending a frame.
            if (p.options.cutFrame && !p.lastSent.empty()) {
                // The first half of the newest stream is sent once more, at least one byte: a
                // 10-byte stream resends 5 bytes, a 1-byte stream resends 1.
                p.lastSent.resize(std::max<std::size_t>(1, p.lastSent.size() / 2));
                send(p, p.lastSent);
            }
            unregisterPort(folder_, p.options.port);
            // With master at -1 the port is left out of later passes and of served().
            drop(p);
        }
    }
}

} // namespace qmx::sim
