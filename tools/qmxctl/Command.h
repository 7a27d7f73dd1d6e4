#pragma once
// What the commands of qmxctl share: the table entry of a command, exit codes, the stop flag and
// the steps every unit command takes.

#include <csignal>
#include <string>

#include "qmx.h"
#include "qmx/catalog.h"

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
// Says that an option is wrong; returns kUsage.
int badOption(const std::string& option, const char* value);
// "COM5" -> 5; 0 (said) when it is not a port name.
int portArgument(const char* text);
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
// Starts the unit on COMn and waits up to 5 s for its model; an interval below the model's
// shortest is said and raised. Returns the handle, or an exit code < 0 (said).
int connect(int port, int interval, const qmx::ModelInfo*& model);

} // namespace qmxctl
