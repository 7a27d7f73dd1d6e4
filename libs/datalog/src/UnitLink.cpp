#include "qmx/UnitLink.h"

namespace qmx::datalog {

namespace {
constexpr long long kRetryMs = 1000;
constexpr long long kAnswerMs = 5000;
} // namespace

UnitLink::UnitLink(int port, int handle, const ModelInfo& model, int intervalMs)
    : port_(port), model_(model), interval_(intervalMs), handle_(handle)
{
    QmxErrMesClear(&block_);
    QmxErrMesSet(handle_, &block_);
}

UnitLink::~UnitLink() { drop(); }

void UnitLink::drop()
{
    if (handle_ < 0)
        return;
    QmxErrMesSet(handle_, nullptr);
    QmxStop(handle_);
    handle_ = -1;
}

bool UnitLink::poll(long long nowMs, bool reconnect, proto::Reading& r, Event& event, std::string& text)
{
    event = Event::None;
    if (state_ == State::Up) {
        QmxErrMesBlock copy;
        QmxErrMesRead(&block_, &copy, 1);
        double values[kMaxChannels];
        int status[kMaxChannels];
        int channels = kMaxChannels;
        int range = 0;
        const int got = copy.message[0] ? -1 : QmxGetDataRange(handle_, values, status, &channels, &range);
        if (got == 0) {
            r = proto::Reading{};
            r.channels = channels < kMaxChannels ? channels : kMaxChannels;
            r.range = static_cast<uint16_t>(range);
            for (int c = 0; c < r.channels; ++c) {
                r.values[static_cast<std::size_t>(c)] = values[c];
                r.status[static_cast<std::size_t>(c)] = status[c];
            }
            return true;
        }
        if (got > 0)
            return false;
        // The library's message says why (it stopped answering, ...); a failed call: the port is gone.
        text = copy.message[0] ? std::string(copy.message) : "COM" + std::to_string(port_) + " is gone";
        event = Event::Lost;
        drop();
        state_ = State::Gone;
        nextTryMs_ = nowMs + kRetryMs;
        return false;
    }
    if (!reconnect)
        return false;
    if (state_ == State::Gone) {
        if (nowMs < nextTryMs_)
            return false;
        const int h = QmxStart(port_, kUnitBaud, interval_);
        if (h < 0) {
            nextTryMs_ = nowMs + kRetryMs;
            return false;
        }
        handle_ = h;
        state_ = State::Starting;
        deadlineMs_ = nowMs + kAnswerMs;
        return false;
    }
    // Starting: the model is asked once a tick, never waited for, so the other units go on.
    const int code = QmxGetType(handle_);
    if (code == model_.code) {
        QmxSetInterval(handle_, interval_, 0);
        QmxErrMesClear(&block_);
        QmxErrMesSet(handle_, &block_);
        state_ = State::Up;
        event = Event::Back;
        return false;
    }
    if (code == QMX_TYPE_PENDING && nowMs < deadlineMs_)
        return false;
    if (code > 0) {
        const ModelInfo* other = modelByCode(code);
        text = other ? other->name : "model " + std::to_string(code);
        event = Event::OtherModel;
    }
    drop();
    state_ = State::Gone;
    nextTryMs_ = nowMs + kRetryMs;
    return false;
}

} // namespace qmx::datalog
