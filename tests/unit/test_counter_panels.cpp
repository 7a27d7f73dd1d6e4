// The counter panel and the channel panels as logic: value texts, range numbers,
// range texts, enabling rules and the limit command.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/ChannelPanels.h"
#include "panels/CounterPanel.h"
#include "qmx/catalog.h"

using namespace qmx;

namespace {

// Turns an optional text into a string. nullopt, which leaves the panel's field as it is, prints
// as "(unchanged)".
std::string text(const std::optional<QString>& t) { return t ? t->toStdString() : "(unchanged)"; }

} // namespace

TEST(CounterPanel, ValueTexts)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Counter values show as ten zero-padded digits. Status 2 shows dashes, 3 a fixed pattern, 4
    // blanks, and 0 leaves the field unchanged.
    struct {
        int mode;
        double value;
        // Frequency values read as tenths of a hertz. 12345 is 1234.5 Hz, shown as 1.2345 KHz, and
        // 123456789 is 12.3456789 MHz. Range 201 keeps seven decimals, 202 four.
        int status, reported;
        // On range 417 the count is in hundreds of nanoseconds: 50000000 × 100 ns = 5e9 ns. That
        // wraps in 32 bits to 5e9 − 4294967296 = 705032704 ns, shown as 705.032704 msec.
        const char* shown;
        const char* unit; // nullptr: unchanged
    } cases[] = {
        {kModeCounter, 42, 1, 0, "0000000042", nullptr},
        {kModeCounter, -1.0, 1, 0, "4294967295", nullptr}, // truncated, then modulo 2^32
        {kModeCounter, 4294967296.0 + 5, 1, 0, "0000000005", nullptr},
        {kModeCounter, 41.9, 1, 0, "0000000041", nullptr},
        {kModeCounter, kNaN, 1, 0, "0000000000", nullptr},
        {kModeCounter, 1e300, 1, 0, "4294967295", nullptr},
        {kModeCounter, 1, 2, 0, "----------", nullptr},
        {kModeCounter, 1, 3, 0, "---0.R----", nullptr},
        {kModeCounter, 1, 4, 0, "          ", nullptr},
        {kModeCounter, 1, 0, 0, "(unchanged)", nullptr},
        {kModeUpDown, 7, 1, 102, "0000000007", nullptr},
        {kModeFrequency, 123456789, 1, 201, "12.3456789", "MHz"},
        {kModeFrequency, 10000000, 1, 201, "1.0000000", "MHz"},
        {kModeFrequency, 12345, 1, 202, "1.2345", "KHz"},
        {kModeFrequency, 9999, 1, 202, "999.9", "Hz"},
        {kModeFrequency, 5, 1, 202, "0.5", "Hz"},
        {kModeTimeBase1, 1500, 1, 301, "1.500", "usec"},
        {kModeTimeBase1, 999, 1, 301, "       999", "nsec"},
        {kModeTimeBase1, 20000000, 1, 302, "2.000000000", "sec"}, // 1/64: hundreds of ns
        {kModeTimeBase1, 20000000, 1, 301, "20.000000", "msec"},
        {kModeTimeBase2, 50000000, 1, 417, "705.032704", "msec"}, // 5e9 ns wraps in 32 bits, as the unit's word does
        {kModeTimeBase2, 1000000000, 1, 400, "1.000000000", "sec"},
    };
    for (const auto& c : cases) {
        // counterReading gives a value text and a unit text, each optional.
        const CounterShown s = counterReading(c.mode, c.value, c.status, c.reported);
        EXPECT_EQ(text(s.value), c.shown) << c.mode << " " << c.value;
        EXPECT_EQ(text(s.unit), c.unit ? c.unit : "(unchanged)") << c.mode << " " << c.value;
    }
}

TEST(CounterPanel, RangeNumbersAndTexts)
{
    // The range number is what gets sent. For AUTO choices it is the base number (200, 300, 303,
    // 409) whatever the unit reports, while the text takes its detail from the reported range.
    struct {
        CounterSelection s;
        int reported;
        int range;
        const char* text;
    } cases[] = {
        {{0, 0, 0}, -1, 0, "カウンタ：立上がりエッジ"},
        {{0, 2, 0}, 2, 2, "カウンタ：両エッジ"},
        {{1, 1, 0}, 101, 101, "エンコーダ：２逓倍"},
        {{2, 0, 0}, 102, 102, "UP/DOWNカウンタ"},
        {{3, 0, 0}, 202, 200, "周波数カウンタ:ゲート時間：AUTO 1sec"},
        {{3, 0, 0}, 201, 200, "周波数カウンタ:ゲート時間：AUTO 100msec"},
        {{3, 0, 0}, 200, 200, "周波数カウンタ:ゲート時間：AUTO"},
        {{3, 2, 0}, 202, 202, "周波数カウンタ:ゲート時間：1sec"},
        {{4, 1, 0}, 304, 303, "単相タイムベースカウンタ：LOWパルス：AUTO 1/1φ"},
        {{4, 0, 0}, 302, 300, "単相タイムベースカウンタ：HIGHパルス：AUTO 1/64φ"},
        {{4, 0, 1}, 301, 301, "単相タイムベースカウンタ：HIGHパルス：1/1φ"},
        {{5, 5, 2}, 417, 417, "２相タイムベースカウンタ：B-A:HIGH-HIGH：1/64φ"},
        {{5, 3, 0}, 410, 409, "２相タイムベースカウンタ：A-B:LOW_HIGH：AUTO 1/1φ"},
        {{5, 7, 1}, 422, 422, "２相タイムベースカウンタ：B-A:LOW_LOW：1/1φ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(counterRangeNumber(c.s), c.range) << c.text;
        // For selection {3,0,0}, the reported ranges 202, 201 and 200 give three texts but the one
        // range number 200.
        EXPECT_EQ(counterRangeText(c.s, c.reported).toStdString(), c.text);
    }
    // Every mode's choices sit on their own buttons, and the second row's first is 1034.
    EXPECT_EQ(counterMode(0).choices[2].button, 1034);
    // Up/down mode has no choices at all.
    EXPECT_TRUE(counterMode(kModeUpDown).choices.empty());
    EXPECT_EQ(counterMode(kModeTimeBase2).choices.size(), 8u);
}

TEST(CounterPanel, EnablingAndLimits)
{
    struct {
        int mode;
        bool on, limitFlag;
        // want lists seven flags, but the loop compares only five of them, by name.
        CounterEnables want;
    } cases[] = {
        {0, true, false, {true, true, true, true, false, true, true}},
        {0, true, true, {true, true, true, true, true, true, true}},
        {1, true, true, {true, true, true, true, true, true, false}}, // no AC for the encoder
        {3, true, false, {true, true, true, true, false, true, true}},
        {4, true, false, {true, true, true, true, false, true, false}},
        {0, false, true, {false, false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        const CounterEnables e = counterEnables(c.mode, c.on, c.limitFlag);
        EXPECT_EQ(e.choices, c.want.choices) << c.mode;
        EXPECT_EQ(e.limitFields, c.want.limitFields) << c.mode;
        EXPECT_EQ(e.dc, c.want.dc) << c.mode;
        EXPECT_EQ(e.ac, c.want.ac) << c.mode;
        EXPECT_EQ(e.useLimits, c.want.useLimits) << c.mode;
    }
    // A command goes out only when low is below high, as "L low high". Equal or reversed limits
    // give nullopt.
    EXPECT_EQ(limitCommand(true, 10, 20), "L 10 20");
    EXPECT_EQ(limitCommand(true, -5, 0), "L -5 0");
    EXPECT_EQ(limitCommand(true, 100, 50), std::nullopt);
    EXPECT_EQ(limitCommand(true, 20, 20), std::nullopt);
    // With limits off the fields are ignored, and "L 0 0" goes out even for reversed values.
    EXPECT_EQ(limitCommand(false, 100, 50), "L 0 0");
    // Fields hold unsigned words; as signed, 4294967295 is -1 and lies below 0.
    EXPECT_EQ(limitCommand(true, static_cast<int32_t>(4294967295u), 0), "L -1 0");
}

TEST(ChannelPanels, ValueTextsAndRows)
{
    struct {
        ValueFormat format;
        double value;
        // WholeNumber drops the fraction toward zero (12.9 gives 12, −12.9 gives −12), stops at
        // 2147483647 and shows NaN as 0.
        int status;
        // Status 2, 3 and 4 give fixed six-character texts. 0 and 5 leave the field unchanged.
        const char* shown;
    } cases[] = {
        {ValueFormat::OneDecimal, 23.46, 1, "23.5"},
        {ValueFormat::OneDecimal, -0.04, 1, "-0.0"},
        // Ties round as the C library's printf rounds them (to even on the exact binary value).
        {ValueFormat::OneDecimal, 0.25, 1, "0.2"},
        {ValueFormat::OneDecimal, -0.25, 1, "-0.2"},
        {ValueFormat::OneDecimal, 0.75, 1, "0.8"},
        {ValueFormat::OneDecimal, 1e300, 1,
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
         "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
         "19038967640880074652742780142494579258788820056842838115669472196386865459400540160.0"},
        {ValueFormat::OneDecimal, 0, 2, "------"},
        {ValueFormat::OneDecimal, 0, 3, "-0.R--"},
        {ValueFormat::OneDecimal, 0, 4, "      "},
        {ValueFormat::OneDecimal, 5, 0, "(unchanged)"},
        {ValueFormat::OneDecimal, 5, 5, "(unchanged)"},
        {ValueFormat::WholeNumber, 12.9, 1, "12"},
        {ValueFormat::WholeNumber, -12.9, 1, "-12"},
        {ValueFormat::WholeNumber, 1e12, 1, "2147483647"},
        {ValueFormat::WholeNumber, std::numeric_limits<double>::quiet_NaN(), 1, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(channelValueText(c.format, c.value, c.status)), c.shown) << c.value << "/" << c.status;
    // Every channel model has its row, showing as many values as the unit sends.
    for (const ModelInfo& m : models()) {
        const ChannelPanelSpec* spec = channelPanelSpec(m.type);
        EXPECT_EQ(spec != nullptr, m.panel == PanelKind::Channels) << m.name;
        if (spec)
            EXPECT_EQ(spec->values, m.channelCount()) << m.name;
    }
}
