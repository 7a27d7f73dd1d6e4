#pragma once
// The command an alarm runs on raise and on clear: split into words as a shell would (quotes,
// no expansion), run without a shell with the alarm in its environment, and killed when it
// hangs. The runner has a thread of its own, so starting a command never blocks the caller.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qmx/alarm.h"

namespace qmx::alarm {

// Splits @p text into words as a POSIX shell does: blanks separate words, '...' keeps
// everything, "..." keeps all but \" \\ \$ \` (backslash escapes), a backslash outside quotes
// keeps the next character. Nothing is expanded. nullopt with @p error on an open quote or no word.
std::optional<std::vector<std::string>> splitWords(std::string_view text, std::string& error);

// The QMX_* variables of an event: QMX_ALARM_STATE, QMX_MODEL, QMX_PORT, QMX_CHANNEL, QMX_VALUE,
// QMX_UNIT, QMX_RULE ("NAME=value" each).
std::vector<std::string> alarmEnvironment(const Rule& rule, const Event& event);

// How a command ended.
struct CommandReport {
    enum class End { Exited, Signalled, Killed, NotStarted };
    std::string program;
    End end = End::Exited;
    int code = 0; // exit code, signal number or errno
    // "'notify-me' ended with code 1", "'x' hung and was killed after 10 s" ...
    std::string text(std::chrono::milliseconds timeout) const;
};

class CommandRunner {
public:
    using Reporter = std::function<void(const CommandReport&)>;
    // @p report is called on the runner's thread once per command when it has ended.
    explicit CommandRunner(Reporter report, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the commands still running (each at most until its time is up).
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Queues @p argv to run with the present environment and @p extraEnv ("NAME=value", these win).
    void run(std::vector<std::string> argv, std::vector<std::string> extraEnv);
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    struct Job {
        std::vector<std::string> argv;
        std::vector<std::string> env;
    };
    struct Running {
        std::string program;
        std::chrono::steady_clock::time_point deadline;
        bool killed = false;
    };
    void loop();
    void start(Job job);
    void reap();

    Reporter report_;
    const std::chrono::milliseconds timeout_;
    std::mutex mutex_; // guards queue_ and stopping_
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::map<int, Running> running_; // by process id; the runner's thread only
    std::thread thread_;
};

} // namespace qmx::alarm
