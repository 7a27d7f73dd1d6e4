#pragma once
// Automatic reconnect of a unit that was unplugged: which monitor windows to connect by
// themselves when their unit is listed again, what the user had set that comes back with it,
// and the on/off choice kept in the application INI file. No window here.

#include <set>
#include <string>
#include <vector>

#include "qmx/discovery.h"

namespace qmx {

// The INI section and key of the choice (a section of its own; on when missing).
inline constexpr const char* kReconnectSection = "AutoReconnect";
inline constexpr const char* kReconnectKey = "Enabled";
bool loadAutoReconnect(const std::string& iniPath);
// Writes the choice at once, leaving the rest of the file as it is. False when it could not be written.
bool saveAutoReconnect(const std::string& iniPath, bool on);

// The events a reconnected window lists.
inline constexpr const char* kEventUnitLeft = "接続が切断されました";
inline constexpr const char* kEventUnitBack = "再接続しました";
inline constexpr const char* kEventOtherModel = "別の機種が接続されたため、再接続しません";
inline constexpr const char* kEventReconnectFailed = "再接続できませんでした";
inline constexpr const char* kEventLogNotResumed = "データ保存を再開できませんでした";

// A monitor window whose unit is gone: its port and the type number it had.
struct LostUnit {
    int port = 0;
    int type = -1;
};

// What the list shows on a lost unit's port.
enum class Relisted {
    No,         // not there
    SameModel,  // the same model (or a relay unit, behind which it may be): connect by itself
    OtherModel, // another model: never connected by itself
};
Relisted relistedAs(const LostUnit& lost, const std::vector<ListedUnit>& listed);

struct ReconnectPlan {
    std::vector<ListedUnit> shown; // the list the user sees: without the lost units' ports
    std::vector<ListedUnit> tries; // lost units listed again, to connect now
    std::set<int> refused;         // ports left alone until their unit leaves the list again
    std::vector<int> otherModel;   // ports newly found with another model (for their event list)
};
// One refresh: @p listed is what discovery found with the lost units' ports counted as free;
// @p refused the ports refused before (another model, a failed attempt). A refused port is
// tried again only after its unit has left the list. With @p enabled false nothing is tried
// and the lost units' ports are not shown, as while they are connected.
ReconnectPlan planReconnects(bool enabled, const std::vector<LostUnit>& lost, const std::vector<ListedUnit>& listed,
                             const std::set<int>& refused);

// What the user had set on a monitor window, brought back after an automatic reconnect.
struct UserSetup {
    int interval = 0;    // the last accepted interval
    int range = -1;      // the last range the user asked for; -1: none since the set-up
    bool hold = false;   // the display held
    std::string logPath; // the data file to go on with; empty: no logging to resume
};

// Whether logging goes on after the unit comes back: it was running when the unit was lost, or
// ended by itself at most @p graceMs before the loss was seen (the library ends a log as the unit
// goes, a moment before the window hears of the loss). A log the user stopped never resumes.
inline constexpr long long kLogEndGraceMs = 2000;
bool resumesLog(bool savingAtLoss, bool endedBySelf, long long endedMs, long long lostMs);

} // namespace qmx
