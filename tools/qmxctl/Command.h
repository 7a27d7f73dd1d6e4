#pragma once
// What the commands of qmxctl share: the table entry of a command, exit codes, the stop flag and
// the steps every unit command takes.

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qmx.h"
#include "qmx/UnitLink.h"
#include "qmx/alarm.h"
#include "qmx/catalog.h"
#include "qmx/publish/Publisher.h"

namespace qmxctl {

// One command: its name, its lines of the usage text and what runs it.
struct Command {
    const char* name;
    const char* usage; // its lines of the usage text, each ended by "\n", further lines indented by 7 blanks
    int (*run)(int argc, char** argv); // the arguments after the command's name
};

extern const Command kList;
extern const Command kRead;
extern const Command kLog;
extern const Command kWatch;
extern const Command kPublish;

// Exit codes.
constexpr int kOk = 0;
constexpr int kUnitError = 1; // no unit, no answer, unit lost, file error
constexpr int kUsage = 2;     // the caller prints the usage
constexpr int kBusy = 3;

// Set by SIGINT and SIGTERM: the command ends what it does and returns.
extern volatile std::sig_atomic_t g_stop;

bool parseInt(const char* text, long long& out, long long min, long long max);
bool parseInt(const char* text, int& out, int min, int max);
void sleepMs(int ms);
// Sleeps up to @p ms, less when a signal comes (SIGHUP, SIGTERM ...).
void napMs(int ms);
// The main thread's wake-up: an eventfd that the signal handlers and the device library
// (QmxErrMesNotify) write to. Made once, before the handlers are set; -1 when it could not be.
int openWake();
int wakeDescriptor();
// Wakes awaitWake(); safe in a signal handler.
void wakeMain();
// Sleeps up to @p ms or until wakeMain() or a signal; true when woken early.
bool awaitWake(int ms);
// Says that an option is wrong; returns kUsage.
int badOption(const std::string& option, const char* value);
// "COM5" -> 5; 0 (said) when it is not a port name.
int portArgument(const char* text);
// The port names at the start of the arguments (at least one, none twice), into @p ports; the index
// of the first argument after them, or -1 (said) when they are wrong.
int portArguments(int argc, char** argv, std::vector<int>& ports);
// Milliseconds of the steady clock and of the wall clock (since 1970).
long long steadyMs();
long long epochMs();
// The library's one-off message about the unit (it stopped answering, went away, logging
// failed), printed; false when there is none. Each is an error for qmxctl, never a silent wait.
bool unitSaidSomething(QmxErrMesBlock& block);
// One reading record of a unit, as QmxGetDataRange gives it.
struct Reading {
    double values[6];
    int status[6];
    int channels = 6;
    int range = 0;
};
// The unit's next reading: 1 when @p r holds one, 0 when none came within @p waitMs, or an exit
// code < 0 (said) when the unit has gone or the library reported a fault of it.
int nextReading(int handle, int port, QmxErrMesBlock& block, Reading& r, int waitMs);
// Why a data file cannot be created, in a few words.
std::string whyNotWritable(const std::string& file);
// Says what a unit's link reports (lost, back, another model on its port), once until it changes.
struct LinkEvents {
    std::string said; // the last thing said
    // False when the unit is lost for good (without @p reconnect): the run fails.
    bool say(qmx::datalog::UnitLink::Event event, const std::string& text, const std::string& port, const char* model,
             bool reconnect);
};
// Starts the unit on COMn and waits up to 5 s for its model; an interval below the model's
// shortest is said and raised. Returns the handle, or an exit code < 0 (said).
int connect(int port, int interval, const qmx::ModelInfo*& model);

// The MQTT options of publish and log.
struct MqttOptions {
    std::string url; // empty: no publishing
    std::string prefix = "qmx";
    std::string site; // the host name unless given
    int qos = 0;
    std::string user;
    std::string passwordFile;
    std::string tlsCa; // --tls-ca: TLS with these CAs (PEM), whatever the scheme
    int queue = 4096;
    bool haDiscovery = false;                 // --ha-discovery
    qmx::publish::PublisherOptions publisher; // made by checkMqtt()
};
// Takes @p opt, an MQTT option without a value (true).
bool mqttFlag(const std::string& opt, MqttOptions& m);
// Takes @p opt with its @p value when it is an MQTT option (true); @p ok false when the value is wrong.
bool mqttOption(const std::string& opt, const char* value, MqttOptions& m, bool& ok);
// Checks the MQTT options as a whole and reads the password file; kOk or kUsage (said).
int checkMqtt(MqttOptions& m);
// A started publisher for the unit on @p port ("COM7"), said.
std::unique_ptr<qmx::publish::Publisher> startPublisher(const MqttOptions& m, const qmx::ModelInfo& model,
                                                        const std::string& port);
// Hands over the readings of one poll, taken over the last moments at @p interval, the newest at @p wall.
void offerBatch(qmx::publish::Publisher& publisher, const std::vector<qmx::proto::Reading>& fresh, long long wall,
                int interval);
// What the commands that run units until told share: the ports, --interval, --duration,
// --reconnect and the MQTT options.
struct RunOptions {
    std::vector<int> ports;
    int interval = 500;
    int duration = 0; // seconds; 0: until a signal
    bool reconnect = false;
    MqttOptions mqtt;
};
// A command's own option with its value: false when it is not one, or its value is wrong.
using OwnOption = std::function<bool(const std::string& opt, const char* value)>;
// Reads the ports and then the options into @p o; those that are not shared go to @p own.
// kOk, or kUsage (said).
int parseRunOptions(int argc, char** argv, RunOptions& o, const OwnOption& own);
// Feeds a unit's alarm rules with its fresh readings and the time @p now (steady ms), acknowledges
// them all when @p acknowledge, and hands each event's state to @p publisher when there is one.
void runAlarms(std::vector<qmx::alarm::Alarm>& alarms, const std::vector<qmx::proto::Reading>& fresh, long long now,
               bool acknowledge, qmx::publish::Publisher* publisher);
// Hands the rules' states as they start ("normal", no event yet) to @p publisher.
void offerAlarmStates(qmx::publish::Publisher& publisher, const std::vector<qmx::alarm::Alarm>& alarms);
// Stops a publisher and says what it published and dropped.
void stopPublisher(qmx::publish::Publisher& publisher, const std::string& port);

} // namespace qmxctl
