/*
 * Drives one unit handle through three states. In Up, each poll takes the library's buffered
 * samples and checks the error block the library writes into. In Gone, entered after a message or
 * a failed call, a restart is tried every kRetryMs. In Starting, QmxGetType is asked once per poll
 * until the expected model answers, another model answers, or kAnswerMs passes. Only Up hands out
 * readings, and drop() stops the handle whenever the unit leaves Up or the object ends.
 */
#include "qmx/UnitLink.h"

namespace qmx::datalog {

namespace {
constexpr long long kRetryMs = 1000;
constexpr long long kAnswerMs = 5000;
constexpr long long kRangeEveryMs = 50;
// Room for the samples of a tick: a second of a unit at its fastest.
constexpr std::size_t kSampleRoom = 100 * kMaxChannels;
} // namespace

UnitLink::UnitLink(int port, int handle, const ModelInfo& model, int intervalMs)
    : port_(port), model_(model), interval_(intervalMs), handle_(handle), values_(kSampleRoom), status_(kSampleRoom)
{
    QmxErrMesClear(&block_);
    QmxErrMesSet(handle_, &block_);
}

UnitLink::~UnitLink() { drop(); }

void UnitLink::drop()
{
    if (handle_ < 0)
        return;
    // The error block is detached before the handle stops, and it is attached again only once a
    // restarted unit shows the right model.
    QmxErrMesSet(handle_, nullptr);
    QmxStop(handle_);
    handle_ = -1;
}

void UnitLink::skipWaiting()
{
    if (state_ != State::Up)
        return;
    // Repeats until a call returns no entries or fails, so a backlog larger than the buffer is
    // emptied too.
    while (QmxGetDataBuffer(handle_, values_.data(), nullptr, static_cast<int>(values_.size())) > 0) {
    }
}

bool UnitLink::take(long long nowMs, std::vector<proto::Reading>& fresh)
{
    const int got = QmxGetDataBuffer(handle_, values_.data(), status_.data(), static_cast<int>(values_.size()));
    if (got < 0)
        return false;
    // The range is asked only when samples came, and at most once every kRangeEveryMs. A result r
    // other than 0 keeps the previous range_.
    if (got > 0 && nowMs - rangeAskedMs_ >= kRangeEveryMs) {
        // The range of the newest reading, asked after the samples: at least as new as they are.
        double values[kMaxChannels];
        int status[kMaxChannels];
        int channels = kMaxChannels;
        int range = 0;
        const int r = QmxGetDataRange(handle_, values, status, &channels, &range);
        if (r < 0)
            return false;
        if (r == 0)
            range_ = range;
        rangeAskedMs_ = nowMs;
    }
    const int channels = model_.channelCount();
    // Entries lie channels side by side per sample: with 2 channels and got 6, three readings
    // form. A trailing partial sample is left out.
    for (int at = 0; at + channels <= got; at += channels) {
        proto::Reading r;
        r.channels = channels;
        r.range = static_cast<uint16_t>(range_);
        for (int c = 0; c < channels; ++c) {
            r.values[static_cast<std::size_t>(c)] = values_[static_cast<std::size_t>(at + c)];
            r.status[static_cast<std::size_t>(c)] = status_[static_cast<std::size_t>(at + c)];
        }
        fresh.push_back(r);
    }
    return true;
}

void UnitLink::poll(long long nowMs, bool reconnect, std::vector<proto::Reading>& fresh, Event& event,
                    std::string& text)
{
    event = Event::None;
    if (state_ == State::Up) {
        QmxErrMesBlock copy;
        QmxErrMesRead(&block_, &copy, 1);
        // A message in the block and a failed take both mean the unit is lost.
        if (!copy.message[0] && take(nowMs, fresh))
            return;
        // The library's message says why (it stopped answering, ...); a failed call: the port is gone.
        text = copy.message[0] ? std::string(copy.message) : "COM" + std::to_string(port_) + " is gone";
        event = Event::Lost;
        drop();
        state_ = State::Gone;
        nextTryMs_ = nowMs + kRetryMs;
        return;
    }
    if (!reconnect)
        return;
    if (state_ == State::Gone) {
        if (nowMs < nextTryMs_)
            return;
        const int h = QmxStart(port_, kUnitBaud, interval_);
        if (h < 0) {
            nextTryMs_ = nowMs + kRetryMs;
            return;
        }
        handle_ = h;
        state_ = State::Starting;
        deadlineMs_ = nowMs + kAnswerMs;
        // Resetting the range clock lets the first take after the return ask for the range at
        // once.
        rangeAskedMs_ = -1000000;
        return;
    }
    // Starting: the model is asked once a tick, never waited for, so the other units go on.
    const int code = QmxGetType(handle_);
    if (code == model_.code) {
        QmxSetInterval(handle_, interval_, 0);
        QmxErrMesClear(&block_);
        QmxErrMesSet(handle_, &block_);
        state_ = State::Up;
        event = Event::Back;
        return;
    }
    // A pending answer is waited for only until the deadline. After it, or on any other code, the
    // handle is stopped and retried a second later.
    if (code == QMX_TYPE_PENDING && nowMs < deadlineMs_)
        return;
    if (code > 0) {
        const ModelInfo* other = modelByCode(code);
        text = other ? other->name : "model " + std::to_string(code);
        event = Event::OtherModel;
    }
    drop();
    state_ = State::Gone;
    nextTryMs_ = nowMs + kRetryMs;
}

} // namespace qmx::datalog
