// Debug messages and error-message blocks.
#include <QObject>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "internal.h"
#include "qmx/PostEvent.h"

namespace qmxlib {

namespace {

constexpr std::size_t kDebugRing = 256;

struct DebugState {
    std::mutex mutex; // window, message, next, texts, sequences
    QObject* window = nullptr;
    unsigned int message = 0;
    uint64_t next = 1; // sequence number of the next message
    std::array<std::string, kDebugRing> texts;
    std::array<uint64_t, kDebugRing> sequences{};
    // callback and user; held while the callback runs, so that callbacks come one at a time and
    // none comes after QmxDebMesSetCallback() has switched it off.
    std::mutex callbackMutex;
    QmxDebugCallback callback = nullptr;
    void* user = nullptr;
};

// Set while this thread runs the callback: it holds callbackMutex then.
thread_local bool t_inCallback = false;

DebugState& debug()
{
    static DebugState s;
    return s;
}

std::mutex& blockMutex()
{
    static std::mutex m;
    return m;
}

void put(char* dst, std::size_t size, const std::string& text) { copyText(text, dst, static_cast<int>(size)); }

} // namespace

int copyText(const std::string& src, char* dst, int size)
{
    if (!dst || size <= 0)
        return -1;
    std::size_t n = src.size();
    if (n > static_cast<std::size_t>(size - 1)) {
        n = static_cast<std::size_t>(size - 1);
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return static_cast<int>(n);
}

std::string eventTime(std::time_t when)
{
    const std::time_t now = when != 0 ? when : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Month, day and time: the monitor window's time cell has room for no more.
    std::strftime(text, sizeof text, "%m/%d %H:%M:%S", &local);
    return text;
}

std::string isoTime(long long epochMs)
{
    std::string text;
    IsoTimeText().append(text, epochMs);
    return text;
}

void debugMessage(const std::string& text)
{
    DebugState& d = debug();
    const std::string kept = text.substr(0, 1000);
    {
        std::lock_guard lock(d.mutex);
        const uint64_t seq = d.next++;
        d.texts[seq % kDebugRing] = kept;
        d.sequences[seq % kDebugRing] = seq;
        // Posting under the lock: once QmxDebMesSet(nullptr) returns, nothing is posted to the old window.
        if (d.window)
            qmx::postMessage(d.window, static_cast<int>(d.message), static_cast<intptr_t>(seq), 0);
    }
    // A message that the callback's own library calls raise is not handed back to it.
    if (t_inCallback)
        return;
    std::lock_guard lock(d.callbackMutex);
    if (!d.callback)
        return;
    t_inCallback = true;
    d.callback(kept.c_str(), d.user);
    t_inCallback = false;
}

void setDebugCallback(QmxDebugCallback callback, void* user)
{
    DebugState& d = debug();
    // From inside the callback this thread holds the lock already.
    std::unique_lock lock(d.callbackMutex, std::defer_lock);
    if (!t_inCallback)
        lock.lock();
    d.callback = callback;
    d.user = user;
}

void resetDebug()
{
    DebugState& d = debug();
    {
        std::lock_guard lock(d.mutex);
        d.window = nullptr;
        d.message = 0;
    }
    setDebugCallback(nullptr, nullptr);
}

void blockAddEvent(QmxErrMesBlock* block, bool alarm, const std::string& time, const std::string& text)
{
    if (!block)
        return;
    std::lock_guard lock(blockMutex());
    const int next = (block->newest < 0 || block->newest >= QMX_EVENT_COUNT - 1) ? 0 : block->newest + 1;
    put(block->time[next], QMX_EVENT_TIME_SIZE, time);
    put(block->content[next], QMX_EVENT_TEXT_SIZE, text);
    block->alarm[next] = alarm ? 1 : 0;
    block->newest = next;
}

void blockSetBattery(QmxErrMesBlock* block, bool low)
{
    if (!block)
        return;
    std::lock_guard lock(blockMutex());
    block->batteryLow = low ? 1 : 0;
}

void blockSetMessage(QmxErrMesBlock* block, const std::string& text)
{
    if (!block)
        return;
    std::lock_guard lock(blockMutex());
    put(block->message, QMX_MESSAGE_SIZE, text);
}

void blockCopy(QmxErrMesBlock* to, const QmxErrMesBlock& from)
{
    if (!to)
        return;
    std::lock_guard lock(blockMutex());
    std::memcpy(to, &from, sizeof from);
}

} // namespace qmxlib

extern "C" {

int QmxDebMesSet(void* window, unsigned int message)
{
    auto& d = qmxlib::debug();
    std::lock_guard lock(d.mutex);
    d.window = static_cast<QObject*>(window);
    d.message = message;
    return 0;
}

int QmxDebMesSetCallback(QmxDebugCallback callback, void* user)
{
    qmxlib::setDebugCallback(callback, user);
    return 0;
}

int QmxDebMesDataGet(char* text, int size, intptr_t wparam, intptr_t /*lparam*/)
{
    auto& d = qmxlib::debug();
    std::lock_guard lock(d.mutex);
    const auto seq = static_cast<uint64_t>(wparam);
    if (seq == 0 || d.sequences[seq % qmxlib::kDebugRing] != seq)
        return qmxlib::copyText("", text, size);
    return qmxlib::copyText(d.texts[seq % qmxlib::kDebugRing], text, size);
}

int QmxErrMesRead(QmxErrMesBlock* block, QmxErrMesBlock* copy, int takeMessage)
{
    if (!block || !copy)
        return QMX_ERR_ARGUMENT;
    std::lock_guard lock(qmxlib::blockMutex());
    std::memcpy(copy, block, sizeof *block);
    if (takeMessage)
        block->message[0] = '\0';
    return 0;
}

int QmxErrMesAddEvent(QmxErrMesBlock* block, int alarm, int64_t epochSeconds, const char* text)
{
    if (!block || !text)
        return QMX_ERR_ARGUMENT;
    qmxlib::blockAddEvent(block, alarm != 0, qmxlib::eventTime(static_cast<std::time_t>(epochSeconds)), text);
    return 0;
}

void QmxErrMesClear(QmxErrMesBlock* block)
{
    if (!block)
        return;
    std::lock_guard lock(qmxlib::blockMutex());
    std::memset(block, 0, sizeof *block);
    block->newest = -1;
}

} // extern "C"
