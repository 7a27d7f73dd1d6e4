// The graph library's data side: sources, the sample rings, decimation, channel assignment, the state file.
#include <gtest/gtest.h>

#include <algorithm>

#include <limits>

#include <thread>

#include "GraphSettings.h"
#include "GraphStore.h"
#include "TempDir.h"
#include "qmx/graph_state.h"

using namespace graphlib;

namespace {

SourceInfo info(int source, int handle, const std::string& name, int channels, int interval = 10)
{
    return {source, handle, channelNames(name, channels), interval, channels};
}

} // namespace

TEST(GraphDecimate, KeepsMinAndMaxOfEveryColumn)
{
    // 1000 samples over 10 s onto 10 columns: each column holds 100 samples.
    std::vector<double> t, v;
    for (int i = 0; i < 1000; ++i) {
        t.push_back(i * 0.01);
        v.push_back((i % 100 == 37) ? 50.0 : (i % 100 == 71 ? -50.0 : i % 7));
    }
    const auto cols = decimate(t, v, 0.0, 10.0, 10);
    ASSERT_EQ(cols.size(), 10u);
    for (const Column& c : cols) {
        EXPECT_TRUE(c.any);
        EXPECT_EQ(c.max, 50.0);
        EXPECT_EQ(c.min, -50.0);
    }
    // Outside the span, not finite, or a zero width: nothing.
    EXPECT_FALSE(decimate({-1, 11}, {1, 2}, 0, 10, 5)[0].any);
    EXPECT_FALSE(decimate({1}, {NAN}, 0, 10, 5)[0].any);
    EXPECT_TRUE(decimate(t, v, 0, 10, 0).empty());
    EXPECT_TRUE(decimate({10.0}, {3}, 0, 10, 4)[3].any) << "the right edge belongs to the last column";
}

TEST(GraphStore, RingKeepsTheNewestAndCopiesTheSpan)
{
    Store store;
    EXPECT_FALSE(store.put(1, nullptr, 0, 1)) << "unknown source";
    store.setParameter(info(1, 7, "QMX-106", 4));
    std::vector<double> block(4 * 100);
    for (int i = 0; i < 100; ++i)
        for (int c = 0; c < 4; ++c)
            block[static_cast<std::size_t>(i * 4 + c)] = i * 10 + c;
    ASSERT_TRUE(store.put(1, block.data(), 400, 4));
    const auto s = store.source(1);
    EXPECT_EQ(s->total(), 100u);
    std::vector<double> t, v;
    const double newest = s->newest();
    s->copy(3, newest - 0.095, newest, t, v);
    ASSERT_GE(v.size(), 10u);
    EXPECT_EQ(v.back(), 993) << "channel 4 of the last sample";
    EXPECT_NEAR(t.back() - t[t.size() - 2], 0.01, 1e-9) << "spaced by the interval";
    // More than a ring: the oldest go.
    std::vector<double> many(kRingSamples + 10, 1.0);
    store.setParameter(info(2, 8, "QMX-101", 1));
    ASSERT_TRUE(store.put(2, many.data(), static_cast<int>(many.size()), 1));
    store.source(2)->copy(0, -1e9, 1e9, t, v);
    EXPECT_EQ(v.size(), kRingSamples);
    EXPECT_FALSE(store.put(2, many.data(), 5, 7)) << "seven channels";
    // Filled in small blocks past its size, the ring wraps and keeps the newest, in order.
    store.setParameter(info(3, 9, "QMX-111", 2));
    std::vector<double> pair;
    double next = 0;
    for (std::size_t put = 0; put < kRingSamples + 1500; put += 1000) {
        pair.clear();
        for (int i = 0; i < 1000; ++i, ++next)
            pair.insert(pair.end(), {next, -next});
        ASSERT_TRUE(store.put(3, pair.data(), static_cast<int>(pair.size()), 2));
    }
    store.source(3)->copy(1, -1e9, 1e9, t, v);
    ASSERT_EQ(v.size(), kRingSamples);
    EXPECT_EQ(v.front(), -(next - static_cast<double>(kRingSamples)));
    EXPECT_EQ(v.back(), -(next - 1));
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end(), [](double a, double b) { return b != a - 1; }), v.end())
        << "in the order they came";
}

TEST(GraphStore, ReturningUnitReplacesItsOldSource)
{
    Store store;
    store.setParameter(info(1, 201, "QMX-101", 1));
    store.setParameter(info(2, 202, "QMX-102", 1));
    store.setParameter(info(3, 201, "QMX-101", 1)); // reconnected on COM201
    EXPECT_FALSE(store.source(1));
    EXPECT_TRUE(store.source(2));
    EXPECT_TRUE(store.source(3));
    const uint64_t g = store.generation();
    store.setParameter(info(3, 201, "QMX-101", 1, 500)); // interval changed mid-stream
    EXPECT_GT(store.generation(), g);
    EXPECT_EQ(store.source(3)->info().interval, 500);
}

TEST(GraphStore, ProducersFromManyThreads)
{
    Store store;
    constexpr int kThreads = 10, kBlocks = 2000;
    for (int i = 0; i < kThreads; ++i)
        store.setParameter(info(i + 1, 200 + i, "QMX-106", 4));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&store, i] {
            std::vector<double> block(4 * 25, static_cast<double>(i));
            for (int b = 0; b < kBlocks; ++b)
                store.put(i + 1, block.data(), static_cast<int>(block.size()), 4);
        });
    std::thread reader([&store] {
        std::vector<double> t, v;
        for (int k = 0; k < 200; ++k)
            for (int i = 1; i <= kThreads; ++i)
                if (auto s = store.source(i))
                    s->copy(0, 0, 1e12, t, v);
    });
    for (auto& t : threads)
        t.join();
    reader.join();
    for (int i = 1; i <= kThreads; ++i)
        EXPECT_EQ(store.source(i)->total(), static_cast<uint64_t>(25 * kBlocks));
}

TEST(GraphChannels, NamesAndAssignment)
{
    EXPECT_EQ(channelNames("QMX-107C,QMX-107L", 2), (std::vector<std::string>{"QMX-107C", "QMX-107L"}));
    EXPECT_EQ(channelNames("QMX-106", 3), (std::vector<std::string>{"QMX-106", "QMX-106 CH2", "QMX-106 CH3"}));
    EXPECT_EQ(channelNames("", 1), (std::vector<std::string>{"?"}));

    std::vector<DisplayChannel> displays(kDisplayChannels);
    displays[4].name = "QMX-101"; // remembered from the last run
    displays[4].com = 201;
    const std::vector<SourceInfo> sources = {info(1, 203, "QMX-107C,QMX-107L", 2), info(2, 201, "QMX-101", 1)};
    EXPECT_TRUE(assignChannels(displays, sources));
    EXPECT_EQ(displays[0].name, "QMX-107C");
    EXPECT_EQ(displays[1].name, "QMX-107L");
    EXPECT_EQ(displays[1].channel, 1);
    EXPECT_EQ(displays[4].source, 2) << "the remembered place";
    EXPECT_FALSE(assignChannels(displays, sources)) << "nothing changed";
    // Eleven channels for ten places: the last goes without.
    std::vector<SourceInfo> many;
    for (int i = 0; i < 11; ++i)
        many.push_back(info(10 + i, 100 + i, "QMX-101", 1));
    std::vector<DisplayChannel> fresh(kDisplayChannels);
    assignChannels(fresh, many);
    EXPECT_EQ(fresh[9].com, 109);
    // A unit that goes keeps its place, unbound.
    assignChannels(displays, {sources[1]});
    EXPECT_EQ(displays[0].name, "QMX-107C");
    EXPECT_EQ(displays[0].source, -1);
}

TEST(GraphSettingsFile, TemplateReadsAndRoundTrips)
{
    TempDir dir;
    dir.write("g.ini", qmx::graphStateTemplate());
    GraphSettings s = loadSettings(dir.file("g.ini"));
    ASSERT_EQ(s.spans.size(), 6u);
    EXPECT_EQ(s.spans[5].value, 10000);
    EXPECT_EQ(s.spans[5].name, "10s");
    ASSERT_EQ(s.refreshes.size(), 4u);
    EXPECT_EQ(s.refreshes[3].value, 1000);
    EXPECT_EQ(s.back, QColor(51, 51, 51));
    EXPECT_EQ(s.channels[0].colour, QColor(100, 58, 27));
    EXPECT_EQ(s.channels[9].colour, QColor(0, 0, 0));
    EXPECT_TRUE(s.window.isEmpty());
    EXPECT_TRUE(s.channels[0].name.empty());

    s.window = QRect(10, 20, 800, 400);
    s.settingsDialog = QRect(5, 6, 1, 1);
    s.channels[2].name = "QMX-106 CH2";
    s.channels[2].com = 206;
    s.channels[2].visible = false;
    s.channels[2].autoY = false;
    s.channels[2].yMin = -5;
    s.channels[2].yMax = 5;
    ASSERT_TRUE(saveSettings(dir.file("g.ini"), s));
    const GraphSettings back = loadSettings(dir.file("g.ini"));
    EXPECT_EQ(back.window, QRect(10, 20, 800, 400));
    EXPECT_EQ(back.settingsDialog.topLeft(), QPoint(5, 6));
    EXPECT_EQ(back.channels[2].name, "QMX-106 CH2");
    EXPECT_EQ(back.channels[2].com, 206);
    EXPECT_FALSE(back.channels[2].visible);
    EXPECT_FALSE(back.channels[2].autoY);
    EXPECT_EQ(back.channels[2].yMax, 5);
    EXPECT_NE(dir.read("g.ini").find("Value=100,   500,   1000, 2000, 5000 ,10000 "), std::string::npos)
        << "the program's lines stay as they are";

    dir.write("bad.ini", "[XRange]\nValue=abc\nDefault=99\n[Graph]\nWidth=-5\n[Ch1]\nColor=300,0,0\nRange=9,1\n");
    const GraphSettings bad = loadSettings(dir.file("bad.ini"));
    EXPECT_EQ(bad.spans.size(), 6u) << "defaults for unusable values";
    EXPECT_EQ(bad.spanIndex, 5);
    EXPECT_TRUE(bad.window.isEmpty());
    EXPECT_EQ(bad.channels[0].colour, QColor(100, 58, 27));
    EXPECT_LT(bad.channels[0].yMin, bad.channels[0].yMax);
}

TEST(GraphAxes, NiceTicks)
{
    struct {
        double lo, hi;
        int max;
        std::vector<double> want;
    } cases[] = {
        {0, 1, 6, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {-0.37, 2.1, 6, {0, 0.5, 1.0, 1.5, 2.0}},
        {-10, 0, 8, {-10, -8, -6, -4, -2, 0}},
        {-0.1, 0, 8, {-0.1, -0.08, -0.06, -0.04, -0.02, 0}},
        {3.29, 3.31, 5, {3.29, 3.295, 3.3, 3.305, 3.31}},
        {-250, 250, 4, {-200, 0, 200}},
        {5, 5, 5, {}},
        {2, 1, 5, {}},
        {0, std::numeric_limits<double>::infinity(), 5, {}},
        {0, 1, 1, {}},
    };
    for (const auto& c : cases) {
        const auto got = niceTicks(c.lo, c.hi, c.max);
        ASSERT_EQ(got.size(), c.want.size()) << c.lo << ".." << c.hi;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.lo << ".." << c.hi << " #" << i;
    }
}

TEST(GraphChannels, UnitOfMeasure)
{
    struct {
        const char* name;
        const char* unit;
    } cases[] = {{"QMX-101", "V"},     {"QMX-102", "A"},      {"QMX-103", "Ω"},   {"QMX-104", "MΩ"},
                 {"QMX-105", "MΩ"},    {"QMX-106 CH3", "mA"}, {"QMX-107C", "uF"}, {"QMX-107L", "uH"},
                 {"QMX-111 CH2", "℃"}, {"QMX-113", "℃"},      {"QMX-121", "%"},   {"QMX-121 CH2", "℃"},
                 {"QMX-131", ""},      {"other", ""},         {"QMX-", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(unitOfChannel(c.name), c.unit) << c.name;
}
