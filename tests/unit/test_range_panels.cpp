// The range-button panels as logic: what a reading shows, what a button does,
// and which buttons a settled change enables, for every model of the family.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/RangePanels.h"
#include "qmx/catalog.h"
#include "res/Icons.h"

using namespace qmx;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kSame = nullptr; // the text is left as it is

// "@N" stands for range text N of the model, "AUTO @N" for it with the prefix.
std::optional<QString> expected(const RangePanelSpec& spec, const char* text)
{
    if (!text)
        return std::nullopt;
    QString t = QString::fromUtf8(text);
    const int at = t.indexOf('@');
    if (at >= 0)
        t = t.left(at) + QString::fromUtf8(spec.rows[static_cast<std::size_t>(t.mid(at + 1).toInt())].text);
    return t;
}

std::string show(const std::optional<QString>& t) { return t ? t->toStdString() : "(unchanged)"; }

} // namespace

TEST(RangePanels, EveryRangeModelHasItsRow)
{
    for (const ModelInfo& m : models()) {
        EXPECT_EQ(rangePanelSpec(m.type) != nullptr, m.panel == PanelKind::Range) << m.name;
        EXPECT_TRUE(res::hasModelIcon(m.icon)) << m.name << " icon " << m.icon;
    }
    for (const RangePanelSpec& s : rangePanelSpecs()) {
        ASSERT_NE(modelByType(s.type), nullptr);
        // The table reaches the top range of "▲", and the thread's start range is one the unit takes.
        EXPECT_GT(static_cast<int>(s.rows.size()), s.topRange) << s.type;
        const ModelInfo& m = *modelByType(s.type);
        EXPECT_LE(s.startRange, m.rangeNumberMax) << m.name;
        EXPECT_TRUE(s.startRange != 0 || m.rangeZeroAccepted) << m.name;
    }
}

TEST(RangePanels, ReadingsByModel)
{
    struct Case {
        int type;
        int selection, cut, current;
        double v0;
        int s0;
        int range;
        const char* value; // kSame: unchanged
        const char* unit;
        const char* rangeText;
        int check = 0;
        double v1 = 0;
        int s1 = 4;
    };
    // clang-format off
    const Case cases[] = {
        // QMX-101: the status is not looked at; range numbers outside 1-4 change nothing.
        {0, 0, 0, 0, 0.5, 1, 1, "500.0", "mV", "AUTO @1"},
        {0, 0, 1, 0, 0.5, 1, 1, "500", "mV", "AUTO @1"},
        {0, 2, 3, 0, 3.14159, 1, 2, "3", "V", "@2"},
        {0, 0, 3, 0, 0.5, 1, 1, "500", "mV", "AUTO @1"},
        {0, 0, 0, 0, -12.345, 1, 3, "-12.35", "V", "AUTO @3"},
        {0, 0, 0, 0, 1.0, 1, 2, "1.000", "V", "AUTO   ±10V：レンジ番号２：±1V～±10V    ：入力インピーダンス30MΩ"},
        {0, 0, 0, 0, 12.0, 3, 2, "12.000", "V", "AUTO @2"},
        {0, 0, 0, 0, kNaN, 1, 2, "nan", "V", "AUTO @2"},
        // Ties as the C library's printf rounds them: 1.0625 and 2.5 are exact, and go to even.
        {0, 0, 0, 0, 1.0625, 1, 2, "1.062", "V", "AUTO @2"},
        {0, 0, 3, 0, 2.5, 1, 2, "2", "V", "AUTO @2"},
        {0, 0, 3, 0, 3.5, 1, 2, "4", "V", "AUTO @2"},
        {0, 0, 0, 0, 1.0, 1, 0, kSame, kSame, kSame},
        {0, 0, 0, 0, 1.0, 1, -1, kSame, kSame, kSame},
        {0, 0, 0, 0, 1.0, 1, 5, kSame, kSame, kSame},
        // QMX-102: status 2-4 replace the value and post no range text.
        {1, 0, 0, 0, 0.000123, 1, 1, "123.0", "uA", "AUTO @1"},
        {1, 1, 0, 0, 0.000123, 1, 2, "0.123", "mA", "@2"},
        {1, 0, 0, 0, 0.5, 3, 3, "----0.R-----", "mA", kSame},
        {1, 0, 0, 0, 0.5, 2, 3, "------------", "mA", kSame},
        {1, 0, 0, 0, 0.5, 4, 3, "            ", "mA", kSame},
        {1, 0, 0, 0, 0.5, 3, 0, kSame, kSame, kSame},
        {1, 0, 0, 0, 0.5, 3, 9, kSame, kSame, kSame},
        {1, 0, 0, 0, 0.5, 7, 3, kSame, kSame, kSame},
        {1, 0, 0, 0, 1.25, 1, 4, "1.250", "A", "AUTO @4"}, // AUTO follows the selection on the 10 A input too
        // QMX-103: an over-range reading still posts its range text.
        {2, 0, 0, 0, 47.5, 1, 1, "47.50", "Ω", "AUTO @1"},
        {2, 0, 0, 0, 47500, 1, 3, "47.500", "KΩ", "AUTO @3"},
        {2, 0, 0, 0, 2.2e6, 1, 4, "2.200", "MΩ", "AUTO @4"},
        {2, 0, 2, 0, 470, 1, 2, "470", "Ω", "AUTO @2"},
        {2, 0, 2, 0, 2.2e6, 1, 4, "2.2", "MΩ", "AUTO @4"},
        {2, 0, 0, 0, 2.2e7, 3, 4, "----0.R-----", "MΩ", "AUTO @4"},
        {2, 4, 0, 0, 2.2e7, 3, 4, "----0.R-----", "MΩ", "@4"},
        {2, 0, 0, 0, 1, 2, 2, "------------", "Ω", kSame},
        {2, 0, 0, 0, 1, 4, 2, "            ", "Ω", kSame},
        {2, 0, 0, 0, 1, 1, 0, kSame, kSame, kSame},
        {2, 0, 0, 0, 1, 2, 0, kSame, kSame, kSame},  // beyond the table: not unit[0]
        {2, 0, 0, 0, 1, 3, 12, kSame, kSame, kSame},
        // QMX-104/105: the radio buttons follow the unit's range.
        {3, 0, 0, 0, 5.678, 1, 1, "5.68", "MΩ", "@1", 1},
        {3, 0, 0, 1, 5.678, 1, 1, "5.68", "MΩ", kSame, 0},
        {3, 0, 0, 1, 12.4, 1, 2, "12.40", "MΩ", "@2", 2},
        {3, 0, 0, 0, 5.678, 1, 0, "5.68", "MΩ", kSame, 0},
        {3, 0, 0, 1, 30.0, 3, 2, "----0.R-----", "MΩ", "@2", 2},
        {3, 0, 0, 1, 30.0, 1, 3, kSame, kSame, kSame, 0},
        {3, 0, 0, 1, 30.0, 1, -1, kSame, kSame, kSame, 0},
        {4, 0, 0, 1, 1234.4, 1, 2, "1234", "MΩ", "@2", 2},
        {4, 0, 0, 2, 1234.6, 1, 2, "1235", "MΩ", kSame, 0},
        {4, 0, 0, 2, 1, 9, 2, kSame, kSame, kSame, 0},
        // QMX-107: the first valid of two values; pF/uF and uH/mH by size; its own over-range text.
        {11, 0, 0, -1, 0.0047, 1, 1, "4700", "pF", "", 1},
        {11, 0, 3, 1, 0.0047, 1, 1, "4700", "pF", kSame},
        {11, 0, 0, 1, 0.47, 1, 1, "0.4700", "uF", kSame},
        {11, 0, 2, 1, 0.125, 1, 1, "0.12", "uF", kSame}, // a tie, as printf rounds it
        {11, 0, 2, 1, 0.47, 1, 1, "0.47", "uF", kSame},
        {11, 0, 0, 1, 0.01, 1, 1, "0.0100", "uF", kSame},
        {11, 0, 0, 1, 0.0099999, 1, 1, "9999", "pF", kSame},
        {11, 0, 0, 1, -0.5, 1, 1, "-500000", "pF", kSame},
        {11, 0, 0, 1, kNaN, 1, 1, "nan", "uF", kSame},
        {11, 0, 0, 1, -1e300, 1, 1, "-2147483648", "pF", kSame},
        {11, 0, 0, 1, 0, 4, 1, "            ", kSame, kSame, 0, 2500, 4},
        {11, 0, 0, -1, 0, 4, 2, "2.5000", "mH", "", 2, 2500, 1},
        {11, 0, 0, 2, 0, 4, 2, "1000.0", "uH", kSame, 0, 1000, 1},
        {11, 0, 0, 2, 0, 4, 2, "33.3", "uH", kSame, 0, 33.333, 1},
        {11, 0, 4, 2, 0, 4, 2, "33", "uH", kSame, 0, 33.333, 1},
        {11, 0, 0, 2, kNaN, 4, 2, "nan", "uH", kSame, 0, kNaN, 1},
        {11, 0, 0, 2, 5, 2, 2, "33.3", "uH", kSame, 0, 33.333, 1},
        {11, 0, 0, 2, 5, 3, 2, "------------", kSame, kSame, 0, 1, 2},
        {11, 0, 0, 2, 5, 3, 2, "----O.R-----", kSame, kSame, 0, 1, 3},
        {11, 0, 0, 1, 0.47, 1, 1, "0.4700", "uF", kSame, 0, 9, 3},
        {11, 0, 0, 1, 0.47, 1, 0, kSame, kSame, kSame, 0},
        {11, 0, 0, 1, 0.47, 1, 3, "0.5", "uH", "", -1}, // beyond the table: inductance, both marks cleared
    };
    // clang-format on
    for (const Case& c : cases) {
        const RangePanelSpec& spec = *rangePanelSpec(c.type);
        RangeState state;
        state.selection = c.selection;
        state.digitCut = c.cut;
        state.current = c.current;
        state.lastPosted = c.current;
        const double values[6] = {c.v0, c.v1};
        const int status[6] = {c.s0, c.s1};
        const RangeView v = rangeReading(spec, state, values, status, c.range);
        const QString where = QStringLiteral("type %1 value %2 status %3/%4 range %5")
                                  .arg(c.type)
                                  .arg(c.v0)
                                  .arg(c.s0)
                                  .arg(c.s1)
                                  .arg(c.range);
        EXPECT_EQ(show(v.value), show(expected(spec, c.value))) << where.toStdString();
        EXPECT_EQ(show(v.unit), show(expected(spec, c.unit))) << where.toStdString();
        EXPECT_EQ(show(v.rangeText), show(expected(spec, c.rangeText))) << where.toStdString();
        EXPECT_EQ(v.check, c.check) << where.toStdString();
    }
}

TEST(RangePanels, LcRedrawsOnlyWhatChanged)
{
    const RangePanelSpec& spec = *rangePanelSpec(11);
    RangeState state;
    state.current = -1;
    const double values[6] = {0.47, 0};
    const int status[6] = {1, 4};
    const RangeView first = rangeReading(spec, state, values, status, 1);
    EXPECT_TRUE(first.value && first.unit && first.rangeText);
    const RangeView again = rangeReading(spec, state, values, status, 1);
    EXPECT_FALSE(again.value || again.unit || again.rangeText || again.check) << "the same reading redraws nothing";
    EXPECT_EQ(state.current, 1);
}

TEST(RangePanels, FollowingTheUnitPostsEachRangeOnce)
{
    const RangePanelSpec& spec = *rangePanelSpec(3);
    RangeState state;
    const double values[6] = {5.678};
    const int status[6] = {1};
    EXPECT_TRUE(rangeReading(spec, state, values, status, 1).rangeText);
    EXPECT_FALSE(rangeReading(spec, state, values, status, 1).rangeText);
    // "100V" clicked: the text of range 2 at once; the unit still in range 1 moves the mark back.
    const Press p = pressButton(spec, state, Button::SelB);
    EXPECT_EQ(p.request, 2);
    EXPECT_FALSE(p.disableRangeButtons);
    EXPECT_EQ(show(p.rangeText), show(expected(spec, "@2")));
    const RangeView back = rangeReading(spec, state, values, status, 1);
    EXPECT_EQ(back.check, 1);
    EXPECT_EQ(show(back.rangeText), show(expected(spec, "@1")));
}

TEST(RangePanels, ButtonsByModel)
{
    struct Step {
        Button button;
        int selection, cut, side, current; // the state after the press
        int request;                       // -1: none
        bool disables;
    };
    struct Case {
        int type;
        int startCurrent;
        std::vector<Step> steps;
    };
    using B = Button;
    const Case cases[] = {
        {0,
         0,
         {{B::Down, 0, 0, 0, 0, -1, false}, // nothing below AUTO
          {B::Up, 1, 0, 0, 0, 1, true},     // AUTO -> the lowest fixed range
          {B::Up, 2, 0, 0, 0, 2, true},
          {B::Up, 3, 0, 0, 0, 3, true},
          {B::Up, 4, 0, 0, 0, 4, true},
          {B::Up, 4, 0, 0, 0, -1, false}, // nothing above 4
          {B::Down, 3, 0, 0, 0, 3, true},
          {B::Auto, 0, 0, 0, 0, 0, true},
          {B::Right, 0, 1, 0, 0, -1, false},
          {B::Right, 0, 2, 0, 0, -1, false},
          {B::Right, 0, 3, 0, 0, -1, false},
          {B::Right, 0, 3, 0, 0, -1, false},
          {B::Left, 0, 2, 0, 0, -1, false},
          {B::SelA, 0, 2, 0, 0, -1, false}}}, // hidden radio: nothing
        {1,
         0,
         {{B::Up, 1, 0, 0, 0, 1, true},
          {B::Up, 2, 0, 0, 0, 2, true},
          {B::Up, 3, 0, 0, 0, 3, true},
          {B::Up, 3, 0, 0, 0, -1, false},   // top of the 200 mA input
          {B::SelB, 3, 0, 1, 0, 4, true},   // 10 A input: range 4, the selection kept
          {B::Down, 2, 0, 1, 0, 4, true},   // the unit stays on the 10 A input
          {B::SelA, 2, 0, 0, 0, 2, true}}}, // back: the kept selection again
        {3, 0, {{B::SelB, 0, 0, 0, 2, 2, false}, {B::SelA, 0, 0, 0, 1, 1, false}, {B::Up, 0, 0, 0, 1, -1, false}}},
        {4, 0, {{B::SelB, 0, 0, 0, 2, 2, false}}},
        {11,
         -1,
         {{B::SelB, 0, 0, 0, -1, -1, false}, // before the first reading: only the mark moves
          {B::Auto, 0, 0, 0, -1, -1, false}}},
        {11,
         1,
         {{B::SelB, 0, 0, 0, 2, 2, false},
          {B::SelB, 0, 0, 0, 2, -1, false}, // already inductance
          {B::SelA, 0, 0, 0, 1, 1, false},
          {B::Right, 0, 1, 0, 1, -1, false},
          {B::Right, 0, 2, 0, 1, -1, false},
          {B::Right, 0, 3, 0, 1, -1, false},
          {B::Right, 0, 4, 0, 1, -1, false},
          {B::Right, 0, 4, 0, 1, -1, false}}},
    };
    for (const Case& c : cases) {
        const RangePanelSpec& spec = *rangePanelSpec(c.type);
        RangeState state;
        state.current = c.startCurrent;
        int n = 0;
        for (const Step& s : c.steps) {
            const Press p = pressButton(spec, state, s.button);
            const std::string where = "type " + std::to_string(c.type) + " step " + std::to_string(n++);
            EXPECT_EQ(state.selection, s.selection) << where;
            EXPECT_EQ(state.digitCut, s.cut) << where;
            EXPECT_EQ(state.side, s.side) << where;
            EXPECT_EQ(state.current, s.current) << where;
            EXPECT_EQ(p.request.value_or(-1), s.request) << where;
            EXPECT_EQ(p.disableRangeButtons, s.disables) << where;
        }
    }
}

TEST(RangePanels, SettledChangeEnables)
{
    struct {
        int type, selection, side;
        bool stays; // the buttons stay disabled
        bool up, down;
    } cases[] = {
        {0, 0, 0, false, true, false}, {0, 1, 0, false, true, false}, {0, 2, 0, false, true, true},
        {0, 4, 0, false, false, true}, {1, 3, 0, false, true, true}, // "▲" enabled at 3, where it does nothing
        {1, 2, 1, true, false, false}, {2, 4, 0, false, false, true}, {11, 0, 0, false, true, false},
    };
    for (const auto& c : cases) {
        RangeState state;
        state.selection = c.selection;
        state.side = c.side;
        const auto e = settledEnables(*rangePanelSpec(c.type), state);
        ASSERT_EQ(!e, c.stays) << c.type << "/" << c.selection;
        if (!e)
            continue;
        EXPECT_EQ(e->up, c.up) << c.type << "/" << c.selection;
        EXPECT_EQ(e->down, c.down) << c.type << "/" << c.selection;
        EXPECT_TRUE(e->autoButton);
    }
}

TEST(Catalogue, PerModelFacts)
{
    EXPECT_EQ(graphChannelName(*modelByCode(107)), "QMX-107C,QMX-107L");
    EXPECT_EQ(graphChannelName(*modelByCode(101)), "QMX-101");
    EXPECT_FALSE(modelByCode(131)->feedsGraph);
    EXPECT_TRUE(modelByCode(106)->feedsGraph);
    EXPECT_EQ(modelByCode(106)->type, 9);
    EXPECT_EQ(modelByCode(107)->type, 11);
    EXPECT_EQ(modelByCode(111)->icon, modelByCode(113)->icon);
    EXPECT_TRUE(intervalAccepted(*modelByCode(106), 10));
    EXPECT_FALSE(intervalAccepted(*modelByCode(101), 10));
    EXPECT_TRUE(intervalAccepted(*modelByCode(107), 100)); // shows 500 but takes 100
    EXPECT_FALSE(intervalAccepted(*modelByCode(101), 60001));
    for (const ModelInfo& m : models())
        EXPECT_EQ(m.channelCount() >= 1 && m.channelCount() <= kMaxChannels, true) << m.name;
}
