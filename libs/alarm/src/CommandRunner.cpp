// Commands of alarms: started, watched and, when they hang, killed on a thread of their own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "qmx/alarm_command.h"

// The environment of this process, used by mergedEnvironment as the base for every command.
extern char** environ;

namespace qmx::alarm {

namespace {

// How often the runner looks at its running commands.
constexpr auto kPoll = std::chrono::milliseconds(20);

// The present environment with @p extra put over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    // An inherited entry is dropped when extra sets the same name, and extra is appended at the
    // end: with extra "HOME=/x" the inherited HOME line is left out.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            replaced =
                replaced || (x.size() > name.size() && x.compare(0, name.size(), name) == 0 && x[name.size()] == '=');
        if (!replaced)
            env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    // The pointers point into strings, which must stay alive and unresized while they are used;
    // the trailing null ends the list as posix_spawn expects.
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string CommandReport::text(std::chrono::milliseconds timeout) const
{
    const std::string name = "'" + program + "'";
    switch (end) {
    case End::Exited:
        return name + " ended with code " + std::to_string(code);
    case End::Signalled:
        return name + " ended by signal " + std::to_string(code);
    case End::Killed: {
        char secs[32];
        // The timeout shown in seconds: 1500 ms gives "1.5 s".
        std::snprintf(secs, sizeof secs, "%g", static_cast<double>(timeout.count()) / 1000.0);
        return name + " hung and was killed after " + secs + " s";
    }
    case End::NotStarted:
        break;
    }
    // For NotStarted, code holds the error number posix_spawnp returned, or EINVAL for an empty
    // command.
    return name + " could not be started: " + std::strerror(code);
}

// The worker thread starts here and runs loop until the destructor stops it.
CommandRunner::CommandRunner(Reporter report, std::chrono::milliseconds timeout)
    : report_(std::move(report)), timeout_(timeout), thread_([this] { loop(); })
{}

CommandRunner::~CommandRunner()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the waiting loop sees it; loop returns only once nothing is
        // queued or running, so destruction waits for running commands to end or to be killed at
        // their deadline.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CommandRunner::run(std::vector<std::string> argv, std::vector<std::string> extraEnv)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{std::move(argv), std::move(extraEnv)});
    }
    wake_.notify_all();
}

void CommandRunner::loop()
{
    for (;;) {
        std::deque<Job> jobs;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // With nothing running the thread sleeps until a job or the stop arrives; with
            // children running it wakes at least every 20 ms to reap them and check deadlines.
            if (running_.empty())
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            else
                wake_.wait_for(lock, kPoll, [this] { return !queue_.empty(); });
            // Jobs are taken out under the lock and started without it, so run never waits for a
            // spawn; running_ and report_ are used by this thread only.
            jobs.swap(queue_);
            stopping = stopping_;
        }
        for (Job& job : jobs)
            start(std::move(job));
        reap();
        if (stopping && running_.empty()) {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
        }
    }
}

void CommandRunner::start(Job job)
{
    CommandReport report;
    report.program = job.argv.empty() ? std::string() : job.argv.front();
    std::vector<std::string> env = mergedEnvironment(job.env);
    std::vector<char*> argv = pointers(job.argv);
    std::vector<char*> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The command's standard input reads from /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that a hanging command is killed with whatever it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child the leader of a new group whose id is its own pid, which
    // kill(-pid) in reap relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int err = job.argv.empty() ? EINVAL : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        report.end = CommandReport::End::NotStarted;
        report.code = err;
        report_(report);
        return;
    }
    // The deadline is fixed at start: the time of the spawn plus the runner's timeout.
    running_[pid] = Running{report.program, std::chrono::steady_clock::now() + timeout_};
}

void CommandRunner::reap()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = running_.begin(); it != running_.end();) {
        int status = 0;
        // With WNOHANG, 0 means the child is still running.
        const pid_t done = ::waitpid(it->first, &status, WNOHANG);
        if (done == 0) {
            // The group is killed once; the entry stays until waitpid collects the child on a
            // later pass.
            if (!it->second.killed && now >= it->second.deadline) {
                ::kill(-it->first, SIGKILL);
                it->second.killed = true;
            }
            ++it;
            continue;
        }
        CommandReport report;
        report.program = it->second.program;
        // A command that was killed is reported as Killed, whatever status it ended with.
        if (it->second.killed) {
            report.end = CommandReport::End::Killed;
            report.code = SIGKILL;
        } else if (done > 0 && WIFSIGNALED(status)) {
            report.end = CommandReport::End::Signalled;
            report.code = WTERMSIG(status);
        } else {
            // The code is -1 when waitpid failed or the status is neither an exit nor a signal.
            report.code = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // erase returns the next entry, keeping the loop's iterator valid; the report is made
        // after the entry is gone.
        it = running_.erase(it);
        report_(report);
    }
}

} // namespace qmx::alarm
