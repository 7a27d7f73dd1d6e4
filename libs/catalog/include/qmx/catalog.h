#pragma once
// The unit type catalogue: every model the program knows, one row each. The
// type number (0-11) indexes every per-model table of the program; the model
// code is what a unit reports; the USB product id is what the port shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qmx {

struct RangeInfo {
    double fullScale; // largest magnitude of the range, in the reading's unit
    const char* unit; // unit of the reading values
};

struct ModelInfo {
    int type;         // type number
    int code;         // model code (101 ... 131)
    const char* name; // "QMX-101"
    const char* kind; // "直流電圧計"
    int panelTemplate;
    int icon;
    int intervalMin;          // accepted interval, ms
    int intervalDefault;      // interval without a saved entry, ms
    const char* intervalText; // range text of the monitor window
    uint16_t usbProduct;
    int channels;                      // values per reading
    std::span<const RangeInfo> ranges; // range numbers 1..n; empty: none
    bool autoRange;                    // range 0 selects automatic ranging
};

inline constexpr int kTypeCount = 12;
inline constexpr uint16_t kUsbVendor = 0x1B78;
inline constexpr uint16_t kRelayProduct = 0x0110;
inline constexpr int kRelayCode = 801;
inline constexpr int kIntervalMax = 60000;

std::span<const ModelInfo> models();
const ModelInfo* modelByType(int type);
const ModelInfo* modelByCode(int code);
const ModelInfo* modelByProduct(uint16_t product);
// Type number of a model code, or -1.
int typeOfCode(int code);
// Model code text shown in the unit list for a USB product id: "101" ... "801", "???" for others.
std::string modelCodeText(uint16_t product);
// The graph channel name of a model: its name, for the QMX-107 "QMX-107C,QMX-107L".
std::string graphChannelName(const ModelInfo& model);
// An interval raised to the model's minimum and lowered to 60000 ms.
int clampInterval(const ModelInfo& model, int interval);

} // namespace qmx
