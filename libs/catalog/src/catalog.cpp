/*
 * Holds the fixed table of measuring-unit models and answers lookups on it: by table index, by
 * model code, by USB product number, and from a graph channel name back to a unit. Each model row
 * points at constexpr channel and range arrays with static lifetime, so the pointers and spans
 * handed out stay valid for the whole program. quantityOf() consults a separate table, keyed by
 * model code and range number, for the models whose mode changes what a reading measures. Interval
 * checks bound a value by the model's own minimum below and the shared kIntervalMax above.
 */
#include "qmx/catalog.h"

#include <algorithm>
#include <cstring>

namespace qmx {

namespace {

// Range tables by model code, each in ascending full scale; the rangeMax column of each range
// model matches its table's length (4 for QMX-101 to QMX-103, 2 for QMX-104, QMX-105 and QMX-107).
constexpr RangeInfo k101[] = {{1.0, "V"}, {10.0, "V"}, {100.0, "V"}, {1000.0, "V"}};
constexpr RangeInfo k102[] = {{1e-3, "A"}, {10e-3, "A"}, {200e-3, "A"}, {10.0, "A"}};
constexpr RangeInfo k103[] = {{100.0, "Ω"}, {1e3, "Ω"}, {100e3, "Ω"}, {10e6, "Ω"}};
constexpr RangeInfo k104[] = {{10.0, "MΩ"}, {20.0, "MΩ"}};
constexpr RangeInfo k105[] = {{1000.0, "MΩ"}, {2000.0, "MΩ"}};
// Capacitance in microfarads (mode 1), inductance in microhenries (mode 2).
constexpr RangeInfo k107[] = {{1e5, "uF"}, {1e6, "uH"}};

// Channel tables hold one entry per measured channel, unit first; only a non-null graphSuffix
// makes graphChannelName() list a channel under its own name.
constexpr ChannelInfo kVolt[] = {{"V", nullptr}};
constexpr ChannelInfo kAmp[] = {{"A", nullptr}};
constexpr ChannelInfo kOhm[] = {{"Ω", nullptr}};
constexpr ChannelInfo kMegOhm[] = {{"MΩ", nullptr}};
constexpr ChannelInfo kTemp2[] = {{"℃", nullptr}, {"℃", nullptr}};
constexpr ChannelInfo kTemp4[] = {{"℃", nullptr}, {"℃", nullptr}, {"℃", nullptr}, {"℃", nullptr}};
constexpr ChannelInfo kTemp6[] = {{"℃", nullptr}, {"℃", nullptr}, {"℃", nullptr},
                                  {"℃", nullptr}, {"℃", nullptr}, {"℃", nullptr}};
constexpr ChannelInfo kHumTemp[] = {{"%", nullptr}, {"℃", nullptr}};
// Counter readings carry no unit.
constexpr ChannelInfo kCount[] = {{"", nullptr}};
constexpr ChannelInfo kMilliAmp4[] = {{"mA", nullptr}, {"mA", nullptr}, {"mA", nullptr}, {"mA", nullptr}};
// The only table with graph suffixes, so QMX-107 is graphed as "QMX-107C" and "QMX-107L".
constexpr ChannelInfo kLc[] = {{"uF", "C", 1}, {"uH", "L", 2}};

// What a reading's value measures, by range number, for the models whose mode changes it. The
// QMX-131 reports its mode in the hundreds of the range number; in the time-base modes the
// remainder of the last two digits divided by 3 is the prescaler in use (2: 1/64, counted in 100 ns).
struct QuantityRow {
    // Matched against ModelInfo::code.
    int code;
    // rangeFirst and rangeLast are inclusive bounds on the range number.
    int rangeFirst;
    int rangeLast;
    int prescale; // remainder of (range mod 100) / 3 that the row needs; -1: any
    const char* text;
};
// Rows are tried in order and the first match wins, so the prescaler row must precede the
// catch-all period row: range 305 gives 305 % 100 % 3 == 2 and reads "period [100 ns]", while 304
// (remainder 1) falls through to "period [ns]".
constexpr QuantityRow kQuantities[] = {
    {107, 1, 1, -1, "C [uF]"},
    {107, 2, 2, -1, "L [uH]"},
    {131, 0, 99, -1, "count"},
    {131, 100, 101, -1, "encoder count"},
    {131, 102, 199, -1, "up/down count"},
    {131, 200, 299, -1, "frequency [0.1 Hz]"},
    {131, 300, 499, 2, "period [100 ns]"},
    {131, 300, 499, -1, "period [ns]"},
};

// The interval label shared by most models; rows with a different label spell theirs out.
constexpr const char* kInterval100 = "インターバル(100～60000ms)";

using P = PanelKind;

// clang-format off
const ModelInfo kModels[kTypeCount] = {
    // type code name kind panel template icon min default text product channels ranges autoTop zeroOk graph rangeMax
    {0, 101, "QMX-101", "直流電圧計", P::Range, 133, 144, 100, 500, kInterval100, 0x0100, kVolt, k101, 4, true, true, 4},
    {1, 102, "QMX-102", "直流電流計", P::Range, 133, 145, 100, 500, kInterval100, 0x0101, kAmp, k102, 3, true, true, 4},
    {2, 103, "QMX-103", "抵抗計", P::Range, 133, 146, 100, 500, kInterval100, 0x0102, kOhm, k103, 4, true, true, 4},
    {3, 104, "QMX-104", "中圧絶縁抵抗計", P::Range, 133, 147, 100, 500, kInterval100, 0x0105, kMegOhm, k104, 0, true, true, 2},
    {4, 105, "QMX-105", "高圧絶縁抵抗計", P::Range, 133, 148, 100, 500, kInterval100, 0x0106, kMegOhm, k105, 0, true, true, 2},
    {5, 111, "QMX-111", "熱電対温度計", P::Channels, 135, 149, 100, 500, kInterval100, 0x0103, kTemp2, {}, 0, true, true, 0},
    {6, 112, "QMX-112", "白金温度計", P::Channels, 136, 150, 100, 500, kInterval100, 0x0104, kTemp4, {}, 0, true, true, 0},
    {7, 121, "QMX-121", "温湿度計", P::Channels, 139, 151, 100, 500, kInterval100, 0x0107, kHumTemp, {}, 0, true, true, 0},
    {8, 131, "QMX-131", "ユニバーサルカウンタ", P::Counter, 137, 143, 100, 500, kInterval100, 0x0108, kCount, {}, 0, true, false, 523},
    {9, 106, "QMX-106", "4ch差動検出電流計", P::Channels, 162, 161, 10, 10, "インターバル(10～60000ms)", 0x0109, kMilliAmp4, {}, 0, true, true, 0},
    {10, 113, "QMX-113", "6ch熱電対温度計", P::Channels, 163, 149, 100, 500, kInterval100, 0x010A, kTemp6, {}, 0, true, true, 0},
    {11, 107, "QMX-107", "LCメーター", P::Range, 133, 162, 100, 500, "インターバル(500～60000ms)", 0x010B, kLc, k107, 0, false, true, 2},
};
// clang-format on

} // namespace

// The table in type order: type i sits at index i, which modelByType() relies on.
std::span<const ModelInfo> models() { return kModels; }

// Negative or too-large types give nullptr rather than reading past the table.
const ModelInfo* modelByType(int type) { return (type >= 0 && type < kTypeCount) ? &kModels[type] : nullptr; }

// Linear search, since codes are not in table order (106 sits at type 9); an unknown code gives
// nullptr.
const ModelInfo* modelByCode(int code)
{
    const auto it =
        std::find_if(std::begin(kModels), std::end(kModels), [code](const auto& m) { return m.code == code; });
    return it == std::end(kModels) ? nullptr : &*it;
}

// First model with this USB product number, or nullptr when none has it.
const ModelInfo* modelByProduct(uint16_t product)
{
    const auto it = std::find_if(std::begin(kModels), std::end(kModels),
                                 [product](const auto& m) { return m.usbProduct == product; });
    return it == std::end(kModels) ? nullptr : &*it;
}

// An unknown code gives -1; 106 gives 9.
int typeOfCode(int code)
{
    const ModelInfo* m = modelByCode(code);
    return m ? m->type : -1;
}

std::string modelCodeText(uint16_t product)
{
    if (product == kRelayProduct)
        return "801";
    const ModelInfo* m = modelByProduct(product);
    return m ? std::to_string(m->code) : "???";
}

// Joins name plus suffix for each channel that has a suffix, comma-separated; a model with none is
// graphed under its bare name. QMX-107 gives "QMX-107C,QMX-107L", QMX-101 gives "QMX-101".
std::string graphChannelName(const ModelInfo& model)
{
    std::string names;
    for (const ChannelInfo& c : model.channels) {
        if (!c.graphSuffix)
            continue;
        if (!names.empty())
            names += ',';
        names += std::string(model.name) + c.graphSuffix;
    }
    return names.empty() ? std::string(model.name) : names;
}

// Maps a graph channel name back to a unit by prefix-matching model names in table order; a name
// matching no model gives an empty string.
std::string unitOfGraphChannel(const std::string& name)
{
    for (const ModelInfo& m : kModels) {
        const std::size_t len = std::strlen(m.name);
        // Skipping models without channels keeps front() below well defined.
        if (name.compare(0, len, m.name) != 0 || m.channels.empty())
            continue;
        const std::string rest = name.substr(len);
        // A suffix must follow the model name directly: "QMX-107L" leaves "L", which selects the
        // "uH" channel.
        for (const ChannelInfo& c : m.channels)
            if (c.graphSuffix && rest.rfind(c.graphSuffix, 0) == 0)
                return c.unit;
        // The graph names the further channels of a unit "<name> CHn".
        if (const auto ch = rest.find(" CH"); ch != std::string::npos) {
            // The digits after " CH" are 1-based: "QMX-112 CH3" gives n = 3 and the third
            // channel's unit; atoi yields 0 when no digits follow, which the bounds reject.
            const int n = std::atoi(rest.c_str() + ch + 3);
            if (n >= 1 && n <= m.channelCount())
                return m.channels[static_cast<std::size_t>(n - 1)].unit;
        }
        // No suffix and no valid CH number: the first channel's unit, as for the plain model name.
        return m.channels.front().unit;
    }
    return {};
}

// nullptr for a model with no quantity rows, an empty string for a model with rows of which none
// covers this range, else the first matching row's text; QMX-131 at range 150 gives "up/down
// count", QMX-101 gives nullptr.
const char* quantityOf(const ModelInfo& model, int range)
{
    bool known = false;
    for (const QuantityRow& q : kQuantities) {
        if (q.code != model.code)
            continue;
        known = true;
        if (range >= q.rangeFirst && range <= q.rangeLast && (q.prescale < 0 || range % 100 % 3 == q.prescale))
            return q.text;
    }
    return known ? "" : nullptr;
}

// Raises a value below the model's minimum and caps one above kIntervalMax; QMX-106 turns 5 into
// 10.
int clampInterval(const ModelInfo& model, int interval)
{
    return std::clamp(interval, model.intervalMin, kIntervalMax);
}

// The same bounds as clampInterval(), tested only, so a caller can reject a value instead of
// correcting it.
bool intervalAccepted(const ModelInfo& model, int interval)
{
    return interval >= model.intervalMin && interval <= kIntervalMax;
}

} // namespace qmx
