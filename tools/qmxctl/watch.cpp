// qmxctl watch: alarm rules on a unit's channels, one line per raise, acknowledge and clear,
// a command run on raise and on clear, and desktop notifications whose action acknowledges.
#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "qmx/UnitLink.h"
#include "qmx/alarm.h"
#include "qmx/alarm_command.h"
#include "qmx/alarm_log.h"
#include "qmx/notify/DesktopNotifier.h"

namespace qmxctl {

namespace {

using namespace qmx::alarm;

// SIGUSR1: the user acknowledges every raised alarm.
volatile std::sig_atomic_t g_acknowledge = 0;
void onAcknowledge(int) { g_acknowledge = 1; }

struct WatchOptions {
    int port = 0;
    std::vector<RuleText> rules;
    std::vector<std::string> exec; // empty: none
    std::string log;
    int interval = 500;
    bool notify = false;
};

// The action of a raise's notification.
const QString kAcknowledgeAction = QStringLiteral("acknowledge");

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t epochMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int badRule(const std::string& text, const std::string& why)
{
    std::fprintf(stderr, "qmxctl: bad rule '%s': %s\n", text.c_str(), why.c_str());
    return kUsage;
}

// Reads the options; kOk, or kUsage (said).
int parseOptions(int argc, char** argv, WatchOptions& o)
{
    if (argc < 1 || (o.port = portArgument(argv[0])) == 0)
        return kUsage;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--notify") {
            o.notify = true;
            --i; // a flag without a value
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::string error;
        if (!value)
            return badOption(opt, value);
        if (opt == "--rule") {
            auto rule = parseRule(value, error);
            if (!rule)
                return badRule(value, error);
            o.rules.push_back(std::move(*rule));
        } else if (opt == "--exec") {
            auto words = splitWords(value, error);
            if (!words) {
                std::fprintf(stderr, "qmxctl: bad command '%s': %s\n", value, error.c_str());
                return kUsage;
            }
            o.exec = std::move(*words);
        } else if (opt == "--log") {
            o.log = value;
        } else if (!(opt == "--interval" && parseInt(value, o.interval, 10, 60000))) {
            return badOption(opt, value);
        }
    }
    if (o.rules.empty()) {
        std::fprintf(stderr, "qmxctl: watch needs at least one --rule\n");
        return kUsage;
    }
    return kOk;
}

class Watch {
public:
    Watch(const WatchOptions& o, std::vector<Rule> rules, AlarmLog& log)
        : options_(o), log_(log), runner_([](const CommandReport& r) { report(r); })
    {
        for (Rule& r : rules)
            alarms_.emplace_back(std::move(r));
        if (!o.notify)
            return;
        notifier_ = std::make_unique<qmx::notify::DesktopNotifier>();
        QObject::connect(notifier_.get(), &qmx::notify::DesktopNotifier::actionInvoked,
                         [this](uint id, const QString& key) { onAction(id, key); });
        if (!notifier_->available())
            notificationsOff();
    }

    void feed(const qmx::proto::Reading& r)
    {
        const int64_t now = steadyMs();
        for (Alarm& a : alarms_) {
            const auto c = static_cast<std::size_t>(a.rule().channel - 1);
            if (static_cast<int>(c) < r.channels)
                tell(a, a.feed(now, r.values[c], r.status[c]));
        }
    }
    void tick()
    {
        const int64_t now = steadyMs();
        const bool acknowledge = g_acknowledge != 0;
        g_acknowledge = 0;
        for (Alarm& a : alarms_) {
            tell(a, a.tick(now));
            if (acknowledge)
                tell(a, a.acknowledge(now));
        }
    }

private:
    // The user chose the action of a raise's notification: that alarm is acknowledged.
    void onAction(uint id, const QString& key)
    {
        const auto it = shown_.find(id);
        if (key != kAcknowledgeAction || it == shown_.end())
            return;
        Alarm& a = alarms_[it->second];
        tell(a, a.acknowledge(steadyMs()));
    }

    void notificationsOff()
    {
        if (!notifyOn_)
            return;
        notifyOn_ = false;
        std::fprintf(stderr, "qmxctl: notifications are off: %s\n", notifier_->whyUnavailable().toStdString().c_str());
    }

    // A notification per raise, with the action that acknowledges it, and per clear; the raise's
    // notification goes away once the alarm is acknowledged or clear.
    void notify(const Alarm& a, const Event& e, const std::string& unit, const std::string& value)
    {
        const auto index = static_cast<std::size_t>(&a - alarms_.data());
        for (auto it = shown_.begin(); it != shown_.end();) {
            if (it->second == index && e.kind != EventKind::Raise) {
                notifier_->close(it->first);
                it = shown_.erase(it);
            } else {
                ++it;
            }
        }
        if (e.kind == EventKind::Acknowledge)
            return;
        const bool raise = e.kind == EventKind::Raise;
        const QString summary =
            QString::fromUtf8(raise ? "アラーム: " : "アラーム解除: ") + QString::fromStdString(unit);
        const QString body = QString::fromStdString(a.rule().text + "\n" + value);
        const uint id = notifier_->notify(summary, body, raise ? kAcknowledgeAction : QString());
        if (id == 0) {
            notificationsOff();
            return;
        }
        if (!notifyOn_) {
            notifyOn_ = true;
            std::fprintf(stderr, "qmxctl: notifications are on again\n");
        }
        if (raise)
            shown_[id] = index;
    }

    static void report(const CommandReport& r)
    {
        if (r.end != CommandReport::End::Exited || r.code != 0)
            std::fprintf(stderr, "qmxctl: command %s\n", r.text(std::chrono::seconds(10)).c_str());
    }

    void tell(const Alarm& a, const std::vector<Event>& events)
    {
        for (const Event& e : events) {
            const int64_t wall = epochMs();
            const Rule& r = a.rule();
            std::string value = "-";
            if (e.status == kStatusValid && e.value == e.value) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.9g%s%s", e.value, r.unit.empty() ? "" : " ", r.unit.c_str());
                value = buf;
            }
            const qmx::ModelInfo* model = qmx::modelByCode(r.modelCode);
            const std::string unit =
                std::string(model->name) + " COM" + std::to_string(r.port) + " CH" + std::to_string(r.channel);
            std::printf("%s %s %s %s: %s\n", isoTime(wall).c_str(), eventName(e.kind), unit.c_str(), value.c_str(),
                        r.text.c_str());
            std::fflush(stdout);
            if (notifier_)
                notify(a, e, unit, value);
            if (log_.isOpen() && !log_.write(wall, r, e))
                std::fprintf(stderr, "qmxctl: the alarm log %s cannot be written\n", options_.log.c_str());
            if (!options_.exec.empty() && e.kind != EventKind::Acknowledge)
                runner_.run(options_.exec, alarmEnvironment(r, e));
        }
    }

    const WatchOptions& options_;
    AlarmLog& log_;
    std::vector<Alarm> alarms_;
    CommandRunner runner_;
    std::unique_ptr<qmx::notify::DesktopNotifier> notifier_; // with --notify
    bool notifyOn_ = true;                                   // false once said to be off
    std::map<uint, std::size_t> shown_;                      // a raise's notification -> its alarm
};

constexpr int kTickMs = 20;

// Fetches the unit's newest reading, so that the next wait sleeps until a reading newer than it: the
// readings themselves are taken from the library's sample buffer right after. (The rules look at the
// values and their status only, never at the range that this fetch leaves the link without.)
void clearNewest(int handle)
{
    double values[6];
    int status[6];
    int channels = 6;
    int range = 0;
    QmxGetDataRange(handle, values, status, &channels, &range);
}

int watchUnit(const WatchOptions& o)
{
    AlarmLog log;
    std::string error;
    if (!o.log.empty() && !log.open(o.log, error)) {
        std::fprintf(stderr, "qmxctl: the alarm log cannot be opened: %s\n", error.c_str());
        return kUnitError;
    }
    const qmx::ModelInfo* model = nullptr;
    const int handle = connect(o.port, o.interval, model);
    if (handle < 0)
        return -handle;
    std::vector<Rule> rules;
    for (const RuleText& t : o.rules) {
        auto rule = bindRule(t, *model, o.port, error);
        if (!rule) {
            QmxStop(handle);
            std::fprintf(stderr, "qmxctl: bad rule '%s': %s\n", t.text.c_str(), error.c_str());
            return kUsage;
        }
        rules.push_back(std::move(*rule));
    }
    std::printf("# watching %s on COM%d: %zu rule%s\n", model->name, o.port, rules.size(),
                rules.size() == 1 ? "" : "s");
    std::fflush(stdout);
    // A unit that goes away (unplugged, silent) is waited for on its port: the no-data rules are
    // the ones that say so, and watching goes on when it answers again.
    qmx::datalog::UnitLink link(o.port, handle, *model, qmx::clampInterval(*model, o.interval));
    Watch watch(o, std::move(rules), log);
    std::vector<qmx::proto::Reading> fresh;
    std::string said;
    while (!g_stop) {
        fresh.clear();
        qmx::datalog::UnitLink::Event event;
        std::string text;
        link.poll(steadyMs(), true, fresh, event, text);
        for (const qmx::proto::Reading& r : fresh)
            watch.feed(r);
        std::string say;
        if (event == qmx::datalog::UnitLink::Event::Lost)
            say = text + " (waiting for it on COM" + std::to_string(o.port) + ")";
        else if (event == qmx::datalog::UnitLink::Event::Back)
            say = "COM" + std::to_string(o.port) + ": the unit is back";
        else if (event == qmx::datalog::UnitLink::Event::OtherModel)
            say =
                "COM" + std::to_string(o.port) + ": " + text + " answers there, not " + model->name + "; still waiting";
        if (!say.empty() && say != said)
            std::fprintf(stderr, "qmxctl: %s\n", say.c_str());
        if (!say.empty())
            said = say;
        watch.tick();
        // The answer of a notification's action.
        QCoreApplication::processEvents();
        // Each reading is judged as it comes: the library wakes this loop for it (the unit's handle is
        // its port number). Without news the rules look at the time 50 times a second (no data, hold).
        if (!link.up() || QmxWaitData(o.port, kTickMs) < 0)
            napMs(kTickMs);
        else
            clearNewest(o.port);
    }
    return kOk;
}

int runWatch(int argc, char** argv)
{
    WatchOptions o;
    if (const int bad = parseOptions(argc, argv, o); bad != kOk)
        return bad;
    struct sigaction ack {};
    ack.sa_handler = onAcknowledge;
    sigemptyset(&ack.sa_mask);
    sigaction(SIGUSR1, &ack, nullptr);
    return watchUnit(o);
}

} // namespace

const Command kWatch{"watch",
                     "qmxctl watch COMn --rule RULE [--rule RULE ...] [--exec \"CMD ARG...\"] [--log FILE]\n"
                     "           [--interval MS] [--notify]\n",
                     runWatch};

} // namespace qmxctl
