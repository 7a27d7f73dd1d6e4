#include "Unit.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "internal.h"
#include "qmx/Grid.h"
#include "qmx/catalog.h"
#include "qmx/ports.h"
#include "qmx/serial.h"

namespace qmxlib {

namespace proto = qmx::proto;

namespace {

constexpr int kOpenWaitMs = 2000;
constexpr int kIdentEveryMs = 250;
constexpr int kPingAfterMs = 1000;
constexpr int kSilentAfterMs = 3000;
// The longest the I/O thread sleeps when nothing is due: it wakes for input, for what callers
// queue and for the unit's silence, so this only bounds a clock that jumps.
constexpr int kLongestSleepMs = 1000;
// A unit whose readings nobody has asked for (QmxGetDataRange, QmxGetDataBuffer, QmxWaitData)
// in this long is read in batches: its readings gather in the port and are read every kBatchMs,
// so that a logging-only caller is not woken for every reading. A unit whose samples are taken
// (QmxGetDataBuffer) and whose newest reading is asked for no more often than every
// kSlowNewestMs (a display's poll) is read every kAskedBatchMs: what it shows is never older than
// that. A caller asking for the newest reading more often, or waiting for news (QmxWaitData),
// gets each reading as it comes. A caller that takes the samples and the newest reading no more
// often than every kSlowCallerMs (a logger's ticks, handled in batches of its own) is served every
// kBatchMs, as a logging-only caller is; one that takes them no more often than every
// kSlowLoggerMs (a logger that only writes a file) every kLongBatchMs. Units that send four or
// more readings in kBatchMs (and in a batch period) only.
// Batches are read at whole multiples of their period on the monotonic clock, so that the I/O
// threads of several units, and their callers' polls on the same grid, wake together.
constexpr int kAskHoldMs = 2000;
constexpr int kBatchMs = 200;
constexpr int kAskedBatchMs = 100;
constexpr int kSlowNewestMs = 50;
constexpr int kSlowCallerMs = 150;
constexpr int kLongBatchMs = 500;
constexpr int kSlowLoggerMs = 400;
// How long past its due time the reading that gives a batch its times is awaited.
constexpr int kAnchorSlackMs = 50;
// How long the times of a seen reading time later batches by the unit's pace.
constexpr int kPhaseHoldMs = 1000;

long long epochMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long long tickMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// After a read or write that moved nothing: true to try again (a signal came), false to stop;
// @p why is set when the port failed.
bool tryAgain(ssize_t n, std::string& why)
{
    if (n < 0 && errno == EINTR)
        return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        why = std::strerror(errno);
    return false;
}

// Writes what the port takes now of @p bytes and drops it from them.
void writeSome(int fd, std::vector<uint8_t>& bytes, std::string& why)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.erase(bytes.begin(), bytes.begin() + n);
        else if (!tryAgain(n, why))
            break;
    }
}

// Hands everything the port holds now to @p sink. Returns the bytes read.
template <class Sink>
std::size_t readAvailable(int fd, Sink&& sink, std::string& why)
{
    std::size_t total = 0;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            sink(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buffer)
                break;
        } else if (!tryAgain(n, why)) {
            break;
        }
    }
    return total;
}

// Where each data file of this process began, on the steady clock, by path: a log resumed in its
// file after its unit was away goes on with the file's elapsed seconds.
struct LogOrigins {
    std::mutex mutex; // guards starts
    std::map<std::string, long long> starts;
};

LogOrigins& logOrigins()
{
    static LogOrigins o;
    return o;
}

void noteLogOrigin(const std::string& path, long long startTick)
{
    constexpr std::size_t kKept = 4096; // files a long run may go back to
    LogOrigins& o = logOrigins();
    std::lock_guard lock(o.mutex);
    if (o.starts.size() >= kKept)
        o.starts.clear();
    o.starts[path] = startTick;
}

// The start of @p path: as noted, or, for a file begun by another run, from the elapsed seconds of
// its last row (the time it was away is not known then; the column still never steps back).
long long logOrigin(const std::string& path)
{
    {
        LogOrigins& o = logOrigins();
        std::lock_guard lock(o.mutex);
        if (const auto it = o.starts.find(path); it != o.starts.end())
            return it->second;
    }
    double lastElapsed = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char tail[4096];
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        const long from = std::max(0L, size - static_cast<long>(sizeof tail - 1));
        std::fseek(f, from, SEEK_SET);
        const std::size_t n = std::fread(tail, 1, sizeof tail - 1, f);
        std::fclose(f);
        std::string text(tail, n);
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        const std::size_t end = text.rfind("\r\n");
        const std::string last = text.substr(end == std::string::npos ? 0 : end + 2);
        const std::size_t comma = last.find(',');
        if (comma != std::string::npos)
            lastElapsed = std::strtod(last.c_str() + comma + 1, nullptr);
    }
    const long long start = tickMs() - static_cast<long long>(lastElapsed * 1000.0);
    noteLogOrigin(path, start);
    return start;
}

} // namespace

Unit::Unit(int port, std::string device, long server, int baud, int interval)
    : port_(port), device_(std::move(device)), server_(server), baud_(baud), interval_(interval)
{
    shadow_.newest = -1;
}

Unit::~Unit() { stop(); }

void Unit::wake() { wake_.signal(); }

std::string Unit::openWhy()
{
    std::lock_guard lock(mutex_);
    return openWhy_;
}

int Unit::start()
{
    thread_ = QThread::create([this] {
        run();
        finished_.store(true, std::memory_order_release);
    });
    thread_->setObjectName(QString::fromStdString("qmx " + name()));
    thread_->start();
    std::unique_lock lock(mutex_);
    if (!openCv_.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs), [this] { return openResult_ != 1; })) {
        openResult_ = QMX_ERR_OPEN;
        openWhy_ = device_ + " did not open within " + std::to_string(kOpenWaitMs / 1000) + " s";
    }
    return openResult_;
}

void Unit::stop()
{
    if (thread_) {
        stop_.store(true);
        wake();
        thread_->wait();
        while (!finished_.load(std::memory_order_acquire))
            QThread::yieldCurrentThread();
        delete thread_;
        thread_ = nullptr;
    }
    std::unique_ptr<CsvLogger> logger;
    {
        std::lock_guard lock(mutex_);
        logger = std::move(logger_);
    }
    if (logger)
        logger->stop();
}

void Unit::send(std::vector<uint8_t> frame)
{
    {
        std::lock_guard lock(mutex_);
        outbox_.push_back(std::move(frame));
    }
    wake();
}

void Unit::tellWaiter()
{
    // Called with the lock held.
    ++news_;
    newsCv_.notify_all();
}

void Unit::tellBlockReader()
{
    // Called with the lock held. The descriptor does not block: a full one already says it.
    if (notifyFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(notifyFd_, &one, sizeof one);
    }
}

void Unit::setNotify(int fd)
{
    std::lock_guard lock(mutex_);
    notifyFd_ = fd;
}

int Unit::waitData(int timeoutMs)
{
    noteAsk(Ask::Waiting);
    std::unique_lock lock(mutex_);
    newsCv_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                     [this] { return fresh_ || lost_ || news_ != newsSeen_; });
    if (lost_)
        return QMX_ERR_LOST;
    const bool any = fresh_ || news_ != newsSeen_;
    newsSeen_ = news_;
    return any ? 0 : 1;
}

void Unit::event(bool alarm, const std::string& text)
{
    const std::string time = eventTime();
    QmxErrMesBlock* block = nullptr;
    {
        std::lock_guard lock(mutex_);
        blockAddEvent(&shadow_, alarm, time, text);
        block = block_;
        blockAddEvent(block, alarm, time, text);
        tellWaiter();
        tellBlockReader();
    }
    debugMessage(name() + ": event: " + text);
}

void Unit::message(const std::string& text)
{
    std::lock_guard lock(mutex_);
    blockSetMessage(&shadow_, text);
    blockSetMessage(block_, text);
    tellWaiter();
    tellBlockReader();
}

void Unit::setBlock(QmxErrMesBlock* block)
{
    std::lock_guard lock(mutex_);
    block_ = block;
    blockCopy(block_, shadow_);
    blockSetMessage(&shadow_, ""); // a message reaches one block once
}

void Unit::lose(const std::string& why)
{
    // Called once, by the I/O thread as it ends. The event and the message are in the block
    // before any call can answer QMX_ERR_LOST, so a caller that sees the loss finds it explained.
    event(true, "接続が切断されました");
    message("計測機との接続が切断されました。(" + name() + ")");
    {
        std::lock_guard lock(mutex_);
        lost_ = true;
        tellWaiter();
    }
    debugMessage(name() + ": port lost: " + why);
}

void Unit::run()
{
    // Our own exclusion only: another program's lock file counts while its process runs.
    const qmx::SerialOpening opening = qmx::openSerialPort(device_, static_cast<unsigned>(baud_), server_);
    {
        std::lock_guard lock(mutex_);
        openResult_ = opening.fd >= 0 ? 0 : opening.busy ? QMX_ERR_BUSY : QMX_ERR_OPEN;
        openWhy_ = opening.fd >= 0 ? std::string() : opening.why;
    }
    openCv_.notify_all();
    if (!opening.why.empty())
        debugMessage(name() + ": " + opening.why);
    if (opening.fd < 0)
        return;
    debugMessage(name() + ": opened " + device_);

    // The port's own descriptor, read and written directly: the thread sleeps in one poll()
    // until input comes, a caller queues a frame (wake_), or the next ping or silence is due.
    const int fd = opening.fd;
    {
        std::lock_guard lock(mutex_);
        ioRunning_ = true;
    }
    proto::Decoder decoder;
    long long lastIdent = -kIdentEveryMs, lastRx = tickMs(), lastPing = tickMs();
    bool silentReported = false;
    uint64_t reportedBad = 0;
    std::vector<uint8_t> unsent;
    std::string lostWhy;
    std::vector<proto::Reading> got;     // the readings of one read
    std::vector<proto::Reading> pending; // a batch read, waiting for the reading that times it
    long long pendingReadAt = 0;         // when the batch was read (epoch ms)
    long long anchorDeadline = 0;        // pending: until when the next reading is awaited
    long long nextBatch = 0;             // batching: the port is left alone until then

    // Everything the port holds: frames handled, readings into "got".
    auto readPort = [&] {
        const std::size_t n = readAvailable(
            fd,
            [&](const uint8_t* data, std::size_t size) {
                decoder.feed(data, size, [&](const proto::Frame& f) { onFrame(f, got); });
            },
            lostWhy);
        if (n == 0)
            return;
        lastRx = tickMs();
        if (silentReported) {
            silentReported = false;
            event(false, "計測機との通信が回復しました");
        }
        if (decoder.badFrames() != reportedBad) {
            reportedBad = decoder.badFrames();
            badFrames_.store(reportedBad, std::memory_order_relaxed);
            debugMessage(name() + ": damaged frames so far: " + std::to_string(reportedBad));
        }
    };
    // The batch's readings, timed back from a reading of known time by their sequence numbers
    // (the unit sends them one interval apart).
    // Whether the readings come one interval apart, as batching needs: seen from readings whose
    // arrival was timed.
    bool steady = false;
    int timedSequence = -1;
    long long timedStamp = 0;
    long long phaseUntil = 0; // until then a batch is timed from the last timed reading, without waiting
    enum class Timing { Seen, Phase, Guessed };
    auto flushPending = [&](uint8_t anchorSequence, long long anchorStamp, Timing timing) {
        const long long step = currentInterval();
        storeReadings(pending, anchorSequence, anchorStamp, step);
        pending.clear();
        if (timing == Timing::Phase)
            return;
        if (timing == Timing::Seen && timedSequence >= 0) {
            const int apart = (anchorSequence - timedSequence) & 0xFF;
            steady = apart > 0 && anchorStamp - timedStamp <= apart * (step * 3 / 2 + 2);
        } else {
            steady = false;
        }
        timedSequence = timing == Timing::Seen ? anchorSequence : -1;
        timedStamp = anchorStamp;
        // A seen reading times the batches of the next second by the unit's own pace; then one
        // is watched again, so the host's clock and the unit's never drift apart.
        phaseUntil = steady ? tickMs() + kPhaseHoldMs : 0;
    };
    auto flushPendingUntimed = [&] {
        if (!pending.empty())
            flushPending(pending.back().sequence, pendingReadAt, Timing::Guessed);
    };

    while (!stop_.load()) {
        const long long now = tickMs();
        bool identified;
        {
            std::lock_guard lock(mutex_);
            identified = modelCode_ > 0;
        }
        if (!identified && now - lastIdent >= kIdentEveryMs) {
            lastIdent = now;
            send(proto::encodeEmpty(proto::Type::IdentRequest));
        }
        if (identified && now - lastRx >= kPingAfterMs && now - lastPing >= kPingAfterMs) {
            lastPing = now;
            send(proto::encodeEmpty(proto::Type::Ping));
        }
        if (identified && !silentReported && now - lastRx >= kSilentAfterMs) {
            silentReported = true;
            // Readings stop: the caller is told, not left waiting for rows that never come.
            event(true, "計測機から応答がありません");
            message("計測機から応答がありません。(" + name() + ")");
        }
        {
            std::lock_guard lock(mutex_);
            for (const auto& frame : outbox_)
                unsent.insert(unsent.end(), frame.begin(), frame.end());
            outbox_.clear();
        }
        writeSome(fd, unsent, lostWhy);
        if (!lostWhy.empty())
            break;

        // A caller stopping the log or asking for everything now: what the port holds is read
        // and the batch goes out with the times it has.
        const uint64_t asked = flushAsked_.load();
        if (asked != flushDone_.load()) {
            readPort();
            for (const auto& r : got)
                pending.push_back(r);
            got.clear();
            pendingReadAt = epochMs();
            flushPendingUntimed();
            {
                std::lock_guard lock(mutex_);
                flushDone_.store(asked);
            }
            flushCv_.notify_all();
        }

        const int period = batchPeriodMs(now);
        const bool batching = identified && steady && period > 0 && currentInterval() * 4 <= std::min(period, kBatchMs);
        if (!pending.empty() && (!batching || now >= anchorDeadline)) {
            flushPendingUntimed(); // no reading came to time them (or a caller wants them now)
            nextBatch = qmx::grid::nextMultiple(now, period);
        }
        const bool watchPort = !batching || !pending.empty() || now >= nextBatch;

        // What is due next: the next identification request, or the ping and the silence report;
        // while batching, the next batch or the end of the wait for a batch's timing reading.
        long long due = now + kLongestSleepMs;
        if (!identified)
            due = std::min(due, lastIdent + kIdentEveryMs);
        else {
            due = std::min(due, std::max(lastRx, lastPing) + kPingAfterMs);
            if (!silentReported)
                due = std::min(due, lastRx + kSilentAfterMs);
        }
        if (!pending.empty())
            due = std::min(due, anchorDeadline);
        else if (!watchPort)
            due = std::min(due, nextBatch);
        const short portEvents = static_cast<short>((watchPort ? POLLIN : 0) | (unsent.empty() ? 0 : POLLOUT));
        pollfd fds[2] = {{portEvents ? fd : -1, portEvents, 0}, {wake_.fd(), POLLIN, 0}};
        // To the nanosecond: a batch's wake falls on the grid itself, together with its caller's.
        timespec clock{};
        ::clock_gettime(CLOCK_MONOTONIC, &clock);
        const int64_t waitNs = std::clamp<int64_t>(due * 1000000 - (clock.tv_sec * 1000000000LL + clock.tv_nsec), 0,
                                                   kLongestSleepMs * 1000000LL);
        const timespec wait{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        const int ready = ::ppoll(fds, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            lostWhy = std::strerror(errno);
            break;
        }
        if (ready <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            wake_.clear();
        if (fds[0].revents & POLLIN) {
            // Everything there is; a vanished device or a terminal whose other end closed
            // answers with an error or a hang-up.
            readPort();
            const long long stamp = epochMs();
            if (!got.empty()) {
                const bool timesBatch = !pending.empty();
                pending.insert(pending.end(), got.begin(), got.end());
                got.clear();
                const long long step = currentInterval();
                // Where the unit's pace puts the newest reading: it came within the last interval.
                const long long paced = timedStamp + ((pending.back().sequence - timedSequence) & 0xFF) * step;
                if (batching && !timesBatch && tickMs() < phaseUntil && paced <= stamp + 2 &&
                    paced >= stamp - step - 2) {
                    flushPending(pending.back().sequence, paced, Timing::Phase);
                    nextBatch = qmx::grid::nextMultiple(tickMs(), period);
                } else if (batching && !timesBatch) {
                    // A batch: it waits for the next reading, whose arrival is seen.
                    pendingReadAt = stamp;
                    anchorDeadline = tickMs() + step + kAnchorSlackMs;
                } else {
                    // The newest reading came now: it times those before it.
                    flushPending(pending.back().sequence, stamp, Timing::Seen);
                    if (timesBatch)
                        nextBatch = qmx::grid::nextMultiple(tickMs(), period);
                }
            }
        }
        if (lostWhy.empty() && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            lostWhy = (fds[0].revents & POLLHUP) ? "hung up" : "device error";
        if (!lostWhy.empty())
            break;
    }
    // Nothing that was read is lost: a batch goes out with the times it has.
    flushPendingUntimed();
    {
        std::lock_guard lock(mutex_);
        ioRunning_ = false;
        flushDone_.store(flushAsked_.load());
    }
    flushCv_.notify_all();
    if (!lostWhy.empty())
        lose(lostWhy);
    qmx::closeSerialPort(fd);
}

void Unit::storeReadings(const std::vector<proto::Reading>& batch, uint8_t anchorSequence, long long anchorStamp,
                         long long step)
{
    // The steady clock against the wall clock, read once for the batch: a reading's place on the
    // steady clock is its age by the wall clock, so a step of the wall clock moves the time
    // column, never elapsed_s.
    const long long steadyLessEpoch = tickMs() - epochMs();
    std::string row;
    std::lock_guard lock(mutex_);
    for (const proto::Reading& r : batch) {
        // A batch timed back from its newest reading can reach before the batch ahead of it when
        // the unit sent it late, in a burst: the rows keep their order.
        const long long stamp = std::max(anchorStamp - ((anchorSequence - r.sequence) & 0xFF) * step, lastStampMs_);
        lastStampMs_ = stamp;
        latest_ = r;
        if (bufferChannels_ != r.channels) {
            values_.clear();
            statuses_.clear();
            bufferChannels_ = r.channels;
        }
        for (int c = 0; c < r.channels; ++c) {
            values_.push_back(r.values[static_cast<std::size_t>(c)]);
            statuses_.push_back(r.status[static_cast<std::size_t>(c)]);
        }
        while (values_.size() > kMaxBufferedEntries) {
            for (int c = 0; c < bufferChannels_; ++c) {
                values_.pop_front();
                statuses_.pop_front();
            }
        }
        if (logger_) {
            row.clear();
            rowTime_.append(row, stamp);
            logElapsed_ = std::max(logElapsed_, stamp + steadyLessEpoch - logStartTick_);
            row += ',';
            appendElapsed(row, logElapsed_);
            appendRowFields(row, r, logModel_);
            logger_->push(row);
        }
    }
    if (!batch.empty()) {
        haveReading_ = true;
        fresh_ = true;
        tellWaiter();
    }
}

void Unit::onFrame(const proto::Frame& f, std::vector<proto::Reading>& readings)
{
    switch (f.type) {
    case proto::Type::Ident: {
        const auto id = proto::decodeIdent(f);
        if (!id)
            break;
        int interval;
        {
            std::lock_guard lock(mutex_);
            if (modelCode_ > 0)
                break;
            modelCode_ = id->modelCode;
            version_ = id->version;
            interval = interval_;
        }
        debugMessage(name() + ": unit QMX-" + std::to_string(id->modelCode) + " " + id->version);
        send(proto::encodeSetInterval(static_cast<uint32_t>(interval)));
        send(proto::encodeEmpty(proto::Type::Start));
        break;
    }
    case proto::Type::Data:
        if (const auto r = proto::decodeReading(f))
            readings.push_back(*r);
        break;
    case proto::Type::Event:
        if (const auto e = proto::decodeEvent(f))
            event(e->alarm, e->text);
        break;
    case proto::Type::Battery:
        if (const auto low = proto::decodeBattery(f)) {
            {
                std::lock_guard lock(mutex_);
                blockSetBattery(&shadow_, *low);
                blockSetBattery(block_, *low);
            }
            event(*low, *low ? "バッテリー電圧低下" : "バッテリー電圧正常");
        }
        break;
    case proto::Type::Ack:
        if (const auto a = proto::decodeAck(f); a && a->result != proto::AckResult::Ok)
            debugMessage(name() + ": request " + std::to_string(static_cast<int>(a->request)) + " refused (" +
                         std::to_string(static_cast<int>(a->result)) + ")");
        break;
    default:
        break;
    }
}

int Unit::type()
{
    std::lock_guard lock(mutex_);
    if (modelCode_ > 0)
        return modelCode_;
    return lost_ ? QMX_ERR_LOST : QMX_TYPE_PENDING;
}

std::string Unit::version()
{
    std::lock_guard lock(mutex_);
    return version_;
}

int Unit::setInterval(int ms)
{
    {
        std::lock_guard lock(mutex_);
        if (lost_)
            return QMX_ERR_LOST;
        const qmx::ModelInfo* model = qmx::modelByCode(modelCode_);
        const int min = model ? model->intervalMin : 10;
        if (ms < min || ms > qmx::kIntervalMax)
            return QMX_ERR_ARGUMENT;
        interval_ = ms;
        if (modelCode_ <= 0)
            return 0; // sent once the unit has answered
    }
    send(proto::encodeSetInterval(static_cast<uint32_t>(ms)));
    return 0;
}

int Unit::setRange(int range)
{
    if (range < 0 || range > 0xFFFF)
        return QMX_ERR_ARGUMENT;
    {
        std::lock_guard lock(mutex_);
        if (lost_)
            return QMX_ERR_LOST;
    }
    send(proto::encodeSetRange(static_cast<uint16_t>(range)));
    return 0;
}

int Unit::setCommand(const std::string& text)
{
    if (text.size() > proto::kMaxPayload)
        return QMX_ERR_ARGUMENT;
    {
        std::lock_guard lock(mutex_);
        if (lost_)
            return QMX_ERR_LOST;
    }
    send(proto::encodeCommand(text));
    return 0;
}

int Unit::currentInterval()
{
    std::lock_guard lock(mutex_);
    return interval_;
}

void Unit::noteAsk(Ask ask)
{
    const long long now = tickMs();
    lastAskMs_.store(now, std::memory_order_relaxed);
    if (ask == Ask::Samples)
        samplesGapMs_.store(now - lastSamplesMs_.exchange(now, std::memory_order_relaxed), std::memory_order_relaxed);
    else if (ask == Ask::Newest)
        newestGapMs_.store(now - lastNewestMs_.exchange(now, std::memory_order_relaxed), std::memory_order_relaxed);
    else if (ask == Ask::Waiting)
        lastWaitMs_.store(now, std::memory_order_relaxed);
}

int Unit::batchPeriodMs(long long now) const
{
    if (now - lastAskMs_.load(std::memory_order_relaxed) > kAskHoldMs)
        return kBatchMs;
    if (now - lastWaitMs_.load(std::memory_order_relaxed) <= kAskHoldMs)
        return 0;
    const bool newestAsked = now - lastNewestMs_.load(std::memory_order_relaxed) <= kAskHoldMs;
    const bool samplesAsked = now - lastSamplesMs_.load(std::memory_order_relaxed) <= kAskHoldMs;
    // Every way of asking that was used lately is at least this slow.
    const auto slowerThan = [&](int gapMs) {
        return (!samplesAsked || samplesGapMs_.load(std::memory_order_relaxed) >= gapMs) &&
               (!newestAsked || newestGapMs_.load(std::memory_order_relaxed) >= gapMs);
    };
    if (slowerThan(kSlowLoggerMs))
        return kLongBatchMs;
    if (slowerThan(kSlowCallerMs))
        return kBatchMs;
    return !newestAsked || newestGapMs_.load(std::memory_order_relaxed) >= kSlowNewestMs ? kAskedBatchMs : 0;
}

void Unit::flushInput()
{
    const uint64_t ticket = flushAsked_.fetch_add(1) + 1;
    wake();
    std::unique_lock lock(mutex_);
    flushCv_.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs),
                      [&] { return !ioRunning_ || flushDone_.load() >= ticket; });
}

int Unit::getDataRange(double* values, int* status, int* channels, int* range)
{
    if (!values || !status || !channels || !range)
        return QMX_ERR_ARGUMENT;
    noteAsk(Ask::Newest);
    std::lock_guard lock(mutex_);
    if (!fresh_)
        return lost_ ? QMX_ERR_LOST : 1;
    fresh_ = false;
    const int room = std::clamp(*channels, 0, proto::kMaxChannels);
    for (int c = 0; c < room; ++c) {
        values[c] = c < latest_.channels ? latest_.values[static_cast<std::size_t>(c)] : 0.0;
        status[c] = c < latest_.channels ? latest_.status[static_cast<std::size_t>(c)] : proto::kBlank;
    }
    *channels = latest_.channels;
    *range = latest_.range;
    return 0;
}

int Unit::getDataBuffer(double* values, int* second, int size)
{
    if (!values || size < 0)
        return QMX_ERR_ARGUMENT;
    noteAsk(Ask::Samples);
    std::lock_guard lock(mutex_);
    if (bufferChannels_ <= 0 || values_.empty())
        return 0;
    const std::size_t whole = static_cast<std::size_t>(size / bufferChannels_ * bufferChannels_);
    const std::size_t n = std::min(whole, values_.size());
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = values_[i];
        if (second)
            second[i] = statuses_[i];
    }
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(n));
    statuses_.erase(statuses_.begin(), statuses_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

std::string Unit::logHeader()
{
    // Called with the lock held.
    const qmx::ModelInfo* model = qmx::modelByCode(modelCode_);
    const int channels = haveReading_ ? latest_.channels : (model ? model->channelCount() : 1);
    std::string h = "model," + (model ? std::string(model->name) : "QMX-" + std::to_string(modelCode_)) + "\r\n";
    h += "port," + name() + "\r\n";
    h += "firmware," + version_ + "\r\n";
    h += "interval_ms," + std::to_string(interval_) + "\r\n";
    h += "\r\n" + columnLine(model, channels);
    return h;
}

std::unique_ptr<CsvLogger> Unit::replaceLogger()
{
    // Readings that have come belong in the file that is closed.
    flushInput();
    std::unique_ptr<CsvLogger> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(logger_);
    }
    if (old) {
        old->stop();
        debugMessage(name() + ": logging stopped: " + old->path());
    }
    return std::make_unique<CsvLogger>([this](const std::string& file, const std::string& reason) {
        event(true, "データ保存エラー");
        message("データファイルに書き込めません。保存を停止しました。\r\n" + file + "\r\n" + reason);
    });
}

void Unit::useLogger(std::unique_ptr<CsvLogger> logger, const std::string& path, long long startTick)
{
    debugMessage(name() + ": logging to " + path);
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
    logModel_ = qmx::modelByCode(modelCode_);
    logStartTick_ = startTick;
    logElapsed_ = std::max(0LL, tickMs() - startTick);
}

int Unit::logOut(bool start, const std::string& path)
{
    auto logger = replaceLogger();
    if (!start)
        return 0;
    std::string reason;
    std::string header;
    {
        std::lock_guard lock(mutex_);
        header = logHeader();
    }
    if (!logger->start(path, header, reason)) {
        debugMessage(name() + ": cannot log to " + path + ": " + reason);
        return QMX_ERR_FILE;
    }
    const long long began = tickMs();
    noteLogOrigin(path, began);
    useLogger(std::move(logger), path, began);
    return 0;
}

int Unit::logResume(const std::string& path)
{
    auto logger = replaceLogger();
    // The elapsed seconds go on from where the file began: never a step back.
    const long long began = logOrigin(path);
    std::string gap;
    {
        std::lock_guard lock(mutex_);
        const qmx::ModelInfo* model = qmx::modelByCode(modelCode_);
        const int channels = haveReading_ ? latest_.channels : (model ? model->channelCount() : 1);
        rowTime_.append(gap, epochMs());
        gap += ',';
        appendElapsed(gap, tickMs() - began);
        appendGapFields(gap, channels);
        if (hasQuantity(model))
            gap += ',';
        gap += "\r\n";
    }
    std::string reason;
    if (!logger->resume(path, gap, reason)) {
        debugMessage(name() + ": cannot log to " + path + ": " + reason);
        return QMX_ERR_FILE;
    }
    useLogger(std::move(logger), path, began);
    return 0;
}

int Unit::logState()
{
    std::lock_guard lock(mutex_);
    return logger_ && logger_->running() && !lost_ ? 1 : 0;
}

} // namespace qmxlib
