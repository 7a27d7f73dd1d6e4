#include "qmx/catalog.h"

#include <algorithm>

namespace qmx {

namespace {

constexpr RangeInfo k101[] = {{1.0, "V"}, {10.0, "V"}, {100.0, "V"}, {1000.0, "V"}};
constexpr RangeInfo k102[] = {{1e-3, "A"}, {10e-3, "A"}, {200e-3, "A"}, {10.0, "A"}};
constexpr RangeInfo k103[] = {{100.0, "Ω"}, {1e3, "Ω"}, {100e3, "Ω"}, {10e6, "Ω"}};
constexpr RangeInfo k104[] = {{10.0, "MΩ"}, {20.0, "MΩ"}};
constexpr RangeInfo k105[] = {{1000.0, "MΩ"}, {2000.0, "MΩ"}};
constexpr RangeInfo k107[] = {{1e-3, "F"}, {100.0, "H"}};

constexpr const char* kInterval100 = "インターバル(100～60000ms)";

const ModelInfo kModels[kTypeCount] = {
    {0, 101, "QMX-101", "直流電圧計", 133, 144, 100, 500, kInterval100, 0x0100, 1, k101, true},
    {1, 102, "QMX-102", "直流電流計", 133, 145, 100, 500, kInterval100, 0x0101, 1, k102, true},
    {2, 103, "QMX-103", "抵抗計", 133, 146, 100, 500, kInterval100, 0x0102, 1, k103, true},
    {3, 104, "QMX-104", "中圧絶縁抵抗計", 133, 147, 100, 500, kInterval100, 0x0105, 1, k104, false},
    {4, 105, "QMX-105", "高圧絶縁抵抗計", 133, 148, 100, 500, kInterval100, 0x0106, 1, k105, false},
    {5, 111, "QMX-111", "熱電対温度計", 135, 149, 100, 500, kInterval100, 0x0103, 2, {}, false},
    {6, 112, "QMX-112", "白金温度計", 136, 150, 100, 500, kInterval100, 0x0104, 4, {}, false},
    {7, 121, "QMX-121", "温湿度計", 139, 151, 100, 500, kInterval100, 0x0107, 2, {}, false},
    {8, 131, "QMX-131", "ユニバーサルカウンタ", 137, 143, 100, 500, kInterval100, 0x0108, 1, {}, false},
    {9, 106, "QMX-106", "4ch差動検出電流計", 162, 161, 10, 10, "インターバル(10～60000ms)", 0x0109, 4, {}, false},
    {10, 113, "QMX-113", "6ch熱電対温度計", 163, 149, 100, 500, kInterval100, 0x010A, 6, {}, false},
    {11, 107, "QMX-107", "LCメーター", 133, 162, 100, 500, "インターバル(500～60000ms)", 0x010B, 1, k107, false},
};

} // namespace

std::span<const ModelInfo> models() { return kModels; }

const ModelInfo* modelByType(int type) { return (type >= 0 && type < kTypeCount) ? &kModels[type] : nullptr; }

const ModelInfo* modelByCode(int code)
{
    const auto it =
        std::find_if(std::begin(kModels), std::end(kModels), [code](const auto& m) { return m.code == code; });
    return it == std::end(kModels) ? nullptr : &*it;
}

const ModelInfo* modelByProduct(uint16_t product)
{
    const auto it = std::find_if(std::begin(kModels), std::end(kModels),
                                 [product](const auto& m) { return m.usbProduct == product; });
    return it == std::end(kModels) ? nullptr : &*it;
}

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

std::string graphChannelName(const ModelInfo& model)
{
    if (model.code == 107)
        return std::string(model.name) + "C," + model.name + "L";
    return model.name;
}

int clampInterval(const ModelInfo& model, int interval)
{
    return std::clamp(interval, model.intervalMin, kIntervalMax);
}

} // namespace qmx
