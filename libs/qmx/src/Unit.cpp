#include "Unit.h"

#include <sys/file.h>

#include <QSerialPort>

#include <chrono>
#include <cstdio>

#include "internal.h"
#include "qmx/catalog.h"

namespace qmxlib {

namespace proto = qmx::proto;

namespace {

constexpr int kOpenWaitMs = 2000;
constexpr int kIdentEveryMs = 250;
constexpr int kPingAfterMs = 1000;
constexpr int kSilentAfterMs = 3000;
constexpr int kWaitMs = 20; // longest wait for input; what callers queue leaves within it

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

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

} // namespace

Unit::Unit(int port, std::string device, int baud, int interval)
    : port_(port), device_(std::move(device)), baud_(baud), interval_(interval)
{
    shadow_.newest = -1;
}

Unit::~Unit() { stop(); }

int Unit::start()
{
    thread_ = QThread::create([this] {
        run();
        finished_.store(true, std::memory_order_release);
    });
    thread_->setObjectName(QString::fromStdString("qmx " + name()));
    thread_->start();
    std::unique_lock lock(mutex_);
    if (!openCv_.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs), [this] { return openResult_ != 1; }))
        openResult_ = QMX_ERR_OPEN;
    return openResult_;
}

void Unit::stop()
{
    if (thread_) {
        stop_.store(true);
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
    std::lock_guard lock(mutex_);
    outbox_.push_back(std::move(frame));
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
    }
    debugMessage(name() + ": event: " + text);
}

void Unit::message(const std::string& text)
{
    std::lock_guard lock(mutex_);
    blockSetMessage(&shadow_, text);
    blockSetMessage(block_, text);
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
    }
    debugMessage(name() + ": port lost: " + why);
}

void Unit::run()
{
    QSerialPort serial;
    serial.setPortName(QString::fromStdString(device_));
    serial.setBaudRate(baud_);
    serial.setDataBits(QSerialPort::Data8);
    serial.setParity(QSerialPort::NoParity);
    serial.setStopBits(QSerialPort::OneStop);
    serial.setFlowControl(QSerialPort::NoFlowControl);
    bool opened = serial.open(QIODevice::ReadWrite);
    int result = opened ? 0 : (serial.error() == QSerialPort::PermissionError ? QMX_ERR_BUSY : QMX_ERR_OPEN);
    // The advisory lock that every opener of ours takes (the relay unit's port access too):
    // unlike TIOCEXCL it holds against root as well.
    if (opened && ::flock(static_cast<int>(serial.handle()), LOCK_EX | LOCK_NB) != 0) {
        serial.close();
        opened = false;
        result = QMX_ERR_BUSY;
    }
    {
        std::lock_guard lock(mutex_);
        openResult_ = result;
    }
    openCv_.notify_all();
    if (!opened) {
        debugMessage(
            name() + ": cannot open " + device_ + ": " +
            (result == QMX_ERR_BUSY ? std::string("held by another program") : serial.errorString().toStdString()));
        return;
    }
    serial.setDataTerminalReady(false);
    serial.setRequestToSend(false);
    serial.clear(QSerialPort::Input);
    debugMessage(name() + ": opened " + device_);

    proto::Decoder decoder;
    long long lastIdent = -kIdentEveryMs, lastRx = tickMs(), lastPing = tickMs();
    bool silentReported = false;
    uint64_t reportedBad = 0;
    int readErrors = 0;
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
        std::deque<std::vector<uint8_t>> out;
        {
            std::lock_guard lock(mutex_);
            out.swap(outbox_);
        }
        for (const auto& frame : out)
            serial.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
        if (serial.bytesToWrite() > 0)
            serial.waitForBytesWritten(kWaitMs);

        if (serial.waitForReadyRead(kWaitMs)) {
            const QByteArray data = serial.readAll();
            lastRx = tickMs();
            if (silentReported) {
                silentReported = false;
                event(false, "計測機との通信が回復しました");
            }
            decoder.feed(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<std::size_t>(data.size()),
                         [this](const proto::Frame& f) { onFrame(f); });
            if (decoder.badFrames() != reportedBad) {
                reportedBad = decoder.badFrames();
                debugMessage(name() + ": damaged frames so far: " + std::to_string(reportedBad));
            }
            readErrors = 0;
        } else {
            // A vanished device shows as a resource error, a pseudo-terminal whose other end
            // closed as read errors that come back at once on every wait.
            const auto error = serial.error();
            readErrors = error == QSerialPort::ReadError ? readErrors + 1 : 0;
            if (error == QSerialPort::ResourceError || readErrors >= 3 || !serial.isOpen()) {
                lose(serial.errorString().toStdString());
                break;
            }
            if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
                serial.clearError();
        }
    }
    serial.close();
}

void Unit::onFrame(const proto::Frame& f)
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
    case proto::Type::Data: {
        const auto r = proto::decodeReading(f);
        if (!r)
            break;
        const long long stamp = epochMs();
        std::string row;
        std::lock_guard lock(mutex_);
        latest_ = *r;
        haveReading_ = true;
        fresh_ = true;
        if (bufferChannels_ != r->channels) {
            values_.clear();
            statuses_.clear();
            bufferChannels_ = r->channels;
        }
        for (int c = 0; c < r->channels; ++c) {
            values_.push_back(r->values[static_cast<std::size_t>(c)]);
            statuses_.push_back(r->status[static_cast<std::size_t>(c)]);
        }
        while (values_.size() > kMaxBufferedEntries) {
            for (int c = 0; c < bufferChannels_; ++c) {
                values_.pop_front();
                statuses_.pop_front();
            }
        }
        if (logger_) {
            row = isoTime(stamp);
            for (int c = 0; c < r->channels; ++c)
                row += "," + number(r->values[static_cast<std::size_t>(c)]) + "," +
                       std::to_string(r->status[static_cast<std::size_t>(c)]);
            row += "," + std::to_string(r->range);
            logger_->push(std::move(row));
        }
        break;
    }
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

int Unit::getDataRange(double* values, int* status, int* channels, int* range)
{
    if (!values || !status || !channels || !range)
        return QMX_ERR_ARGUMENT;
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
    h += "\r\ntime";
    for (int c = 1; c <= channels; ++c)
        h += ",ch" + std::to_string(c) + ",status" + std::to_string(c);
    h += ",range\r\n";
    return h;
}

int Unit::logOut(bool start, const std::string& path)
{
    std::unique_ptr<CsvLogger> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(logger_);
    }
    if (old) {
        old->stop();
        debugMessage(name() + ": logging stopped: " + old->path());
    }
    if (!start)
        return 0;
    auto logger = std::make_unique<CsvLogger>([this](const std::string& file, const std::string& reason) {
        event(true, "データ保存エラー");
        message("データファイルに書き込めません。保存を停止しました。\r\n" + file + "\r\n" + reason);
    });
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
    debugMessage(name() + ": logging to " + path);
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
    return 0;
}

int Unit::logState()
{
    std::lock_guard lock(mutex_);
    return logger_ && logger_->running() && !lost_ ? 1 : 0;
}

} // namespace qmxlib
