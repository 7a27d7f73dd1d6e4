#pragma once
// The unit type catalogue: every model the program knows, one row each. The
// type number (0-11) indexes every per-model table of the program; the model
// code is what a unit reports; the USB product id is what the port shows.
// Whatever differs between models is a field here, not a test of the model
// code somewhere else.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qmx {

struct RangeInfo {
    double fullScale; // largest magnitude of the range, in the reading's unit
    const char* unit; // unit of the reading values
};

// One value of a reading.
struct ChannelInfo {
    const char* unit;        // unit of measure of the value ("V", "℃", "uF" ...)
    const char* graphSuffix; // appended to the model name for the graph ("C" -> "QMX-107C"); nullptr: none
    int liveRange = 0;       // the value is measured only in this range (the others leave it blank); 0: always
};

// Which panel design shows a model.
enum class PanelKind { Range, Counter, Channels };

struct ModelInfo {
    int type;         // type number
    int code;         // model code (101 ... 131)
    const char* name; // "QMX-101"
    const char* kind; // "直流電圧計"
    PanelKind panel;
    int panelTemplate;
    int icon;
    int intervalMin;          // accepted interval, ms
    int intervalDefault;      // interval without a saved entry, ms
    const char* intervalText; // range text of the monitor window
    uint16_t usbProduct;
    std::span<const ChannelInfo> channels; // values per reading, in order
    std::span<const RangeInfo> ranges;     // range numbers 1..n; empty: none
    int autoRangeTop;                      // range 0 ranges automatically over 1..autoRangeTop; 0: no automatic ranging
    bool rangeZeroAccepted;                // range 0 is accepted (automatic ranging, or "not chosen yet")
    bool feedsGraph;                       // the sample stream goes to the graph window
    int rangeNumberMax;                    // highest range number the unit takes (the counter's are coded)

    int channelCount() const { return static_cast<int>(channels.size()); }
    bool autoRange() const { return autoRangeTop > 0; }
};

inline constexpr int kTypeCount = 12;
inline constexpr uint16_t kUsbVendor = 0x1B78;
inline constexpr uint16_t kRelayProduct = 0x0110;
inline constexpr int kRelayCode = 801;
inline constexpr int kIntervalMax = 60000;
// The shortest interval of most models; the graph's time axis starts from it.
inline constexpr int kIntervalMinCommon = 100;
// Every unit and the relay unit speak at this rate.
inline constexpr int kUnitBaud = 57600;
// The interval a unit is started with, before its own is set.
inline constexpr int kStartInterval = 500;
// Most values a reading carries.
inline constexpr int kMaxChannels = 6;

std::span<const ModelInfo> models();
const ModelInfo* modelByType(int type);
const ModelInfo* modelByCode(int code);
const ModelInfo* modelByProduct(uint16_t product);
// Type number of a model code, or -1.
int typeOfCode(int code);
// Model code text shown in the unit list for a USB product id: "101" ... "801", "???" for others.
std::string modelCodeText(uint16_t product);
// The graph channel name of a model: its name, or one name per channel where the
// channels carry suffixes ("QMX-107C,QMX-107L").
std::string graphChannelName(const ModelInfo& model);
// Unit of measure of a graph channel name ("QMX-101" -> "V", "QMX-121 CH2" -> "℃",
// "QMX-107L" -> "uH"); empty when the name is not one of a known model.
std::string unitOfGraphChannel(const std::string& name);
// What the value of a reading measures where the model's mode changes it (the QMX-107's C and L, the
// QMX-131's modes), by the reading's range number: "C [uF]", "frequency [0.1 Hz]" ...; empty for
// a range number the mode table does not know. nullptr for the models whose quantity never changes.
const char* quantityOf(const ModelInfo& model, int range);
// An interval raised to the model's minimum and lowered to 60000 ms.
int clampInterval(const ModelInfo& model, int interval);
// Whether "SET" takes the interval for the model.
bool intervalAccepted(const ModelInfo& model, int interval);

} // namespace qmx
