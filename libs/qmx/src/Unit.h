#pragma once
// One started unit: its I/O thread owns the serial port, speaks the unit
// protocol and keeps the newest reading, the buffered samples and the events.

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CsvLogger.h"
#include "internal.h"
#include "qmx.h"
#include "qmx/WakeEvent.h"
#include "qmx/protocol.h"

namespace qmxlib {

class Unit {
public:
    static constexpr std::size_t kMaxBufferedEntries = 65536;

    // @p server: the process that serves a registered port (it holds the device open), or 0.
    Unit(int port, std::string device, long server, int baud, int interval);
    ~Unit();

    // Opens the port on the I/O thread; 0, or QMX_ERR_OPEN / QMX_ERR_BUSY.
    int start();
    // Why start() failed, for the user; empty when it did not fail.
    std::string openWhy();
    void stop();

    int type();
    std::string version();
    int setInterval(int ms);
    int setRange(int range);
    int setCommand(const std::string& text);
    int getDataRange(double* values, int* status, int* channels, int* range);
    int getDataBuffer(double* values, int* second, int size);
    int logOut(bool start, const std::string& path);
    // Goes on logging into an existing file after a gap row (the unit was away).
    int logResume(const std::string& path);
    // 1 while rows are logged; 0 once logging stopped, failed or the unit was lost.
    int logState();
    // Damaged frames the I/O thread has seen from the unit since it was started.
    uint64_t badFrames() const { return badFrames_.load(std::memory_order_relaxed); }
    void setBlock(QmxErrMesBlock* block);
    // Descriptor to write an eventfd's 1 to on every write to the block; -1: none.
    void setNotify(int fd);
    // An event of the program's, added as the unit's own are (QmxAddProgramEvent).
    void programEvent(bool alarm, const std::string& text) { event(alarm, text); }
    // Waits up to @p timeoutMs for news since the last call: a reading not fetched, an event or
    // message, the unit's loss. 0 news, 1 none, QMX_ERR_LOST.
    int waitData(int timeoutMs);

private:
    void run();
    void send(std::vector<uint8_t> frame);
    // Wakes the I/O thread from its poll.
    void wake();
    // Something new for a caller in waitData(); called with the lock held.
    void tellWaiter();
    void tellBlockReader(); // with the lock held: announces a write to the block
    // Handles a frame; a reading goes to @p readings, to be stored with its time.
    void onFrame(const qmx::proto::Frame& f, std::vector<qmx::proto::Reading>& readings);
    // Newest reading, sample buffer and data file take a batch of readings, timed back from the
    // reading numbered @p anchorSequence, received at @p anchorStampMs, one @p stepMs apart.
    void storeReadings(const std::vector<qmx::proto::Reading>& batch, uint8_t anchorSequence, long long anchorStampMs,
                       long long stepMs);
    int currentInterval();
    // A caller wants readings: every sample (the buffer), the newest reading, or waits for the next.
    enum class Ask { Samples, Newest, Waiting };
    void noteAsk(Ask ask);
    // How often the I/O thread reads the port in batches, by who asks; 0: each reading as it comes.
    int batchPeriodMs(long long now) const;
    // Has the I/O thread read what the port holds and store every reading it holds back.
    void flushInput();
    void event(bool alarm, const std::string& text);
    void message(const std::string& text);
    void lose(const std::string& why);
    std::string name() const { return "COM" + std::to_string(port_); }
    std::string logHeader();
    // Stops the running log, if any (what has come is stored first); then a new logger.
    std::unique_ptr<CsvLogger> replaceLogger();
    // Hands the started @p logger the rows from now on.
    void useLogger(std::unique_ptr<CsvLogger> logger, const std::string& path, long long startTick);

    const int port_;
    const std::string device_;
    const long server_;
    const int baud_;
    qmx::WakeEvent wake_; // queued frames and stop wake the I/O thread

    std::atomic<bool> stop_{false};
    // Set by the I/O thread as its last action; QThread's own wait is invisible to ThreadSanitizer.
    std::atomic<bool> finished_{false};
    QThread* thread_ = nullptr;

    std::mutex mutex_; // everything below
    std::condition_variable openCv_;
    int openResult_ = 1; // 1 while opening
    std::string openWhy_;
    std::deque<std::vector<uint8_t>> outbox_;
    int modelCode_ = 0;
    std::string version_;
    bool lost_ = false;
    int interval_;
    qmx::proto::Reading latest_{};
    bool haveReading_ = false;
    bool fresh_ = false;
    std::deque<double> values_;
    std::deque<int> statuses_;
    int bufferChannels_ = 0;
    QmxErrMesBlock shadow_{};
    QmxErrMesBlock* block_ = nullptr;
    std::unique_ptr<CsvLogger> logger_;
    IsoTimeText rowTime_;                            // the rows' times
    long long lastStampMs_ = 0;                      // the time of the newest reading stored
    const qmx::ModelInfo* logModel_ = nullptr;       // the model whose columns the data file has
    long long logStartTick_ = 0;                     // steady ms when the data file began (elapsed_s = 0)
    long long logElapsed_ = 0;                       // elapsed ms of the last row: rows never step back
    std::condition_variable newsCv_;                 // waitData(): readings, events, messages, loss
    std::atomic<long long> lastAskMs_{-1000000};     // tick of the last call that wants readings
    std::atomic<long long> lastNewestMs_{-1000000};  // tick of the last call for the newest reading
    std::atomic<long long> newestGapMs_{0};          // time between the last two such calls
    std::atomic<long long> lastSamplesMs_{-1000000}; // tick of the last call for the samples
    std::atomic<long long> samplesGapMs_{0};         // time between the last two such calls
    std::atomic<long long> lastWaitMs_{-1000000};    // tick of the last call waiting for news
    std::atomic<uint64_t> flushAsked_{0};
    std::atomic<uint64_t> flushDone_{0};
    std::atomic<uint64_t> badFrames_{0}; // set by the I/O thread as its decoder counts them
    std::condition_variable flushCv_;    // flushInput(): flushDone_ reached
    bool ioRunning_ = false;             // the I/O thread serves flushInput()
    uint64_t news_ = 0;
    int notifyFd_ = -1;
    uint64_t newsSeen_ = 0;
};

} // namespace qmxlib
