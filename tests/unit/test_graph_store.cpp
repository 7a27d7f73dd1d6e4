// The graph library's data side: sources, the sample rings, decimation, channel assignment, the state file.
#include <gtest/gtest.h>

#include <algorithm>

#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include <thread>

#include <unistd.h>

#include "GraphExport.h"
#include "GraphSettings.h"
#include "GraphStore.h"
#include "TempDir.h"
#include "qmx/graph_state.h"

using namespace graphlib;

namespace {

// Builds a SourceInfo from a source number, handle, unit name and channel count, with names from
// channelNames; the default interval of 10 shows up as 0.01 s between sample times in the ring
// test.
SourceInfo info(int source, int handle, const std::string& name, int channels, int interval = 10)
{
    return {source, handle, channelNames(name, channels), interval, channels};
}

} // namespace

// Each column keeps the smallest and largest finite value whose time falls in its slice of the
// span, so single spikes survive the reduction.
TEST(GraphDecimate, KeepsMinAndMaxOfEveryColumn)
{
    // 1000 samples over 10 s onto 10 columns: each column holds 100 samples.
    std::vector<double> t, v;
    // Each block of 100 samples has one 50 at index 37 and one -50 at index 71, with 0 to 6 from i
    // % 7 elsewhere, so every column's extremes are exactly 50 and -50.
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
    // A NaN value is left out, so the column stays empty.
    EXPECT_FALSE(decimate({1}, {NAN}, 0, 10, 5)[0].any);
    // A width of zero columns returns an empty vector, not a vector of empty columns.
    EXPECT_TRUE(decimate(t, v, 0, 10, 0).empty());
    // A time equal to the span's end lands in column 3 of 4 instead of falling off the edge.
    EXPECT_TRUE(decimate({10.0}, {3}, 0, 10, 4)[3].any) << "the right edge belongs to the last column";
}

TEST(GraphStore, RingKeepsTheNewestAndCopiesTheSpan)
{
    Store store;
    // put on a source that setParameter never made returns false and stores nothing.
    EXPECT_FALSE(store.put(1, nullptr, 0, 1)) << "unknown source";
    store.setParameter(info(1, 7, "QMX-106", 4));
    // Samples are interleaved by channel: sample i keeps channel c at i*4+c with the value i*10+c,
    // so the last sample's channel 3 holds 993.
    std::vector<double> block(4 * 100);
    for (int i = 0; i < 100; ++i)
        for (int c = 0; c < 4; ++c)
            block[static_cast<std::size_t>(i * 4 + c)] = i * 10 + c;
    ASSERT_TRUE(store.put(1, block.data(), 400, 4));
    const auto s = store.source(1);
    EXPECT_EQ(s->total(), 100u);
    std::vector<double> t, v;
    const double newest = s->newest();
    // A window of 0.095 s before the newest time takes about the last ten samples at 0.01 s
    // spacing.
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
    // A put of seven channels per sample is refused for this one-channel source.
    EXPECT_FALSE(store.put(2, many.data(), 5, 7)) << "seven channels";
    // Filled in small blocks past its size, the ring wraps and keeps the newest, in order.
    store.setParameter(info(3, 9, "QMX-111", 2));
    std::vector<double> pair;
    double next = 0;
    // Puts of 1000 samples continue until more than kRingSamples+1500 have gone in, so the write
    // position passes the end of the ring; channel 0 counts up and channel 1 down, which makes the
    // order checkable.
    for (std::size_t put = 0; put < kRingSamples + 1500; put += 1000) {
        pair.clear();
        for (int i = 0; i < 1000; ++i, ++next)
            pair.insert(pair.end(), {next, -next});
        ASSERT_TRUE(store.put(3, pair.data(), static_cast<int>(pair.size()), 2));
    }
    store.source(3)->copy(1, -1e9, 1e9, t, v);
    ASSERT_EQ(v.size(), kRingSamples);
    // After next samples, the oldest one kept is number next-kRingSamples, and its channel 1 value
    // is that number negated.
    EXPECT_EQ(v.front(), -(next - static_cast<double>(kRingSamples)));
    EXPECT_EQ(v.back(), -(next - 1));
    // adjacent_find stops at the first pair that does not fall by exactly 1, so reaching end means
    // every kept sample is in arrival order.
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end(), [](double a, double b) { return b != a - 1; }), v.end())
        << "in the order they came";
}

// Resident memory of this process, in KiB.
long residentKb()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // The second field of statm is resident pages, multiplied by the page size in KiB: 1000 pages
    // of 4096 bytes give 4000 KiB; an unreadable file gives 0.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A source's rings are resident from its start, do not grow as samples come (a long run's memory
// is flat), and go back whole when the source goes (a unit unplugged and plugged in again).
// Resident memory says what the store holds only without a sanitizer, whose shadow memory grows
// with every page the rings touch.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeasurable = false;
#else
constexpr bool kResidentMeasurable = true;
#endif

TEST(GraphStore, ASourcesRingsAreTakenWholeAtItsStart)
{
    // One ring of times plus kMaxChannels rings of values, each kRingSamples doubles long,
    // converted to KiB.
    constexpr long kRingKb = static_cast<long>(kRingSamples * sizeof(double) * (1 + kMaxChannels) / 1024);
    std::vector<double> block(static_cast<std::size_t>(kMaxChannels) * 1000, 1.0);
    Store store;
    const long before = residentKb();
    store.setParameter(info(1, 7, "QMX-131", kMaxChannels));
    const long started = residentKb();
    if (kResidentMeasurable)
        EXPECT_GE(started - before, kRingKb * 9 / 10) << "the rings are resident once the source is made";
    auto source = store.source(1);
    std::size_t put = 0;
    // Each put adds 1000 samples; the loop stops at the first multiple of 1000 at or past twice
    // the ring, and total() must equal that count.
    for (; put < 2 * kRingSamples; put += 1000)
        ASSERT_TRUE(store.put(1, block.data(), static_cast<int>(block.size()), kMaxChannels));
    ASSERT_EQ(source->total(), put) << "the rings went round twice";
    if (kResidentMeasurable)
        EXPECT_LT(residentKb() - started, 256) << "filling the rings took more memory";
    // The store's entry and the test's own handle are both dropped before measuring, since either
    // would keep the rings alive.
    store.remove(1);
    source.reset();
    if (kResidentMeasurable)
        EXPECT_LT(residentKb() - before, kRingKb / 10) << "the rings of a source that went are still held";
}

// A source on the same handle as an existing one (201) removes the old source, and setParameter
// again for an existing source number updates its info and raises generation().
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

// Ten producers each write 2000 blocks of 25 four-channel samples while a reader keeps copying;
// every total must be exactly 50000, so no put may be lost, and the reader also copes with a
// missing source.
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
    // A comma-separated name gives one name per channel, a single name gets CHn from the second
    // channel on, and an empty name becomes "?".
    EXPECT_EQ(channelNames("QMX-107C,QMX-107L", 2), (std::vector<std::string>{"QMX-107C", "QMX-107L"}));
    EXPECT_EQ(channelNames("QMX-106", 3), (std::vector<std::string>{"QMX-106", "QMX-106 CH2", "QMX-106 CH3"}));
    EXPECT_EQ(channelNames("", 1), (std::vector<std::string>{"?"}));

    std::vector<DisplayChannel> displays(kDisplayChannels);
    displays[4].name = "QMX-101"; // remembered from the last run
    displays[4].com = 201;
    const std::vector<SourceInfo> sources = {info(1, 203, "QMX-107C,QMX-107L", 2), info(2, 201, "QMX-101", 1)};
    // assignChannels returns true when it changed a place; a remembered name and COM draw the
    // QMX-101 back to place 4, and the other channels take the first free places.
    EXPECT_TRUE(assignChannels(displays, sources));
    EXPECT_EQ(displays[0].name, "QMX-107C");
    EXPECT_EQ(displays[1].name, "QMX-107L");
    EXPECT_EQ(displays[1].channel, 1);
    EXPECT_EQ(displays[4].source, 2) << "the remembered place";
    EXPECT_FALSE(assignChannels(displays, sources)) << "nothing changed";
    // Eleven channels for ten places: the last goes without.
    std::vector<SourceInfo> many;
    // With eleven one-channel sources, the tenth (COM109) takes the last place and the eleventh
    // gets none.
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
    // The template must give six spans ending at 10000 named 10s, four refresh rates, the
    // background and channel colours, no saved window and no remembered channel names.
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
    // Window, dialog position and the changed channel fields must survive a save and load; the
    // dialog's size is not compared.
    ASSERT_TRUE(saveSettings(dir.file("g.ini"), s));
    const GraphSettings back = loadSettings(dir.file("g.ini"));
    EXPECT_EQ(back.window, QRect(10, 20, 800, 400));
    EXPECT_EQ(back.settingsDialog.topLeft(), QPoint(5, 6));
    EXPECT_EQ(back.channels[2].name, "QMX-106 CH2");
    EXPECT_EQ(back.channels[2].com, 206);
    EXPECT_FALSE(back.channels[2].visible);
    EXPECT_FALSE(back.channels[2].autoY);
    EXPECT_EQ(back.channels[2].yMax, 5);
    // The spacing of the template's own value line must still be in the saved file, so saving
    // leaves untouched lines as they were.
    EXPECT_NE(dir.read("g.ini").find("Value=100,   500,   1000, 2000, 5000 ,10000 "), std::string::npos)
        << "the program's lines stay as they are";

    // A non-numeric span list, a negative width, a colour component over 255 and an inverted range
    // all fall back to defaults: six spans, span index 5, an empty window, the template CH1 colour
    // and yMin below yMax.
    dir.write("bad.ini", "[XRange]\nValue=abc\nDefault=99\n[Graph]\nWidth=-5\n[Ch1]\nColor=300,0,0\nRange=9,1\n");
    const GraphSettings bad = loadSettings(dir.file("bad.ini"));
    EXPECT_EQ(bad.spans.size(), 6u) << "defaults for unusable values";
    EXPECT_EQ(bad.spanIndex, 5);
    EXPECT_TRUE(bad.window.isEmpty());
    EXPECT_EQ(bad.channels[0].colour, QColor(100, 58, 27));
    EXPECT_LT(bad.channels[0].yMin, bad.channels[0].yMax);
}

// Every expected tick is a multiple of 1, 2 or 5 times a power of ten, with at most max ticks
// inside lo to hi: -250 to 250 with 4 gives steps of 200, since steps of 100 would need five
// ticks. An empty, reversed or infinite range, or a max of 1, gives no ticks.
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

// The unit comes from the model in the name, and for QMX-121 the CH2 suffix switches from % to ℃;
// unknown names, QMX-131 and a bare prefix give an empty unit.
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

// Places remembered for units that are gone today are filled by today's channels in source-number
// order, while a place whose remembered unit returned, CH4 with the QMX-102 on COM7, keeps it.
TEST(GraphChannels, NewUnitsTakeThePlacesOfUnitsThatAreGone)
{
    // The last session's units were on COM1 ... COM3; today's are elsewhere, and one of the
    // user's choices (CH4: a QMX-102 on COM7) is connected again.
    std::vector<DisplayChannel> displays(kDisplayChannels);
    for (int i = 0; i < 3; ++i) {
        displays[static_cast<std::size_t>(i)].name = "QMX-101";
        displays[static_cast<std::size_t>(i)].com = i + 1;
    }
    displays[3].name = "QMX-102";
    displays[3].com = 7;
    const std::vector<SourceInfo> today = {info(5, 6, "QMX-106", 4), info(2, 5, "QMX-101", 1), info(7, 7, "QMX-102", 1),
                                           info(9, 8, "QMX-113", 6)};
    EXPECT_TRUE(assignChannels(displays, today));
    struct Want {
        std::size_t display;
        std::string name;
        int com;
    };
    // In the order of the source numbers: the QMX-101 (source 2) first, then the QMX-106 (5).
    for (const Want& w : std::vector<Want>{{0, "QMX-101", 5},
                                           {1, "QMX-106", 6},
                                           {2, "QMX-106 CH2", 6},
                                           {3, "QMX-102", 7}, // the user's choice stays
                                           {4, "QMX-106 CH3", 6},
                                           {5, "QMX-106 CH4", 6},
                                           {6, "QMX-113", 8},
                                           {9, "QMX-113 CH4", 8}}) {
        EXPECT_EQ(displays[w.display].name, w.name) << "CH" << w.display + 1;
        EXPECT_EQ(displays[w.display].com, w.com) << "CH" << w.display + 1;
        EXPECT_GE(displays[w.display].source, 0) << "CH" << w.display + 1;
    }
    // Ten places are full: CH5 and CH6 of the QMX-113 find none, and nothing connected is taken.
    EXPECT_EQ(std::count_if(displays.begin(), displays.end(), [](const DisplayChannel& d) { return d.source >= 0; }),
              10);
    EXPECT_FALSE(assignChannels(displays, today)) << "the same units: the same places";

    // The user moves the QMX-102 to CH1: the QMX-101 takes its old place.
    moveChannel(displays, 0, "QMX-102", 7);
    assignChannels(displays, today);
    EXPECT_EQ(displays[0].name, "QMX-102");
    EXPECT_EQ(displays[3].name, "QMX-101");
    EXPECT_EQ(displays[3].com, 5);
    EXPECT_GE(displays[3].source, 0);
}

// A pick that is shown wins, with or without data; with no usable pick, the first shown channel
// with data is labelled, else the first shown, else -1.
TEST(GraphAxes, TheLabelledChannelStaysPut)
{
    struct {
        int pick;
        std::vector<std::pair<int, bool>> shown; // (display channel, has data in view)
        int want;
    } cases[] = {
        {-1, {}, -1},
        {-1, {{0, true}, {3, true}}, 0},
        {-1, {{0, true}, {3, false}}, 0},
        {-1, {{0, false}, {3, true}, {5, true}}, 3}, // the first has nothing yet
        {-1, {{2, false}, {4, false}}, 2},
        {3, {{0, true}, {3, false}}, 3}, // the user's pick, with or without data
        {7, {{0, true}, {3, true}}, 0},  // a pick that is not shown
    };
    for (const auto& c : cases)
        EXPECT_EQ(pickAxisChannel(c.pick, c.shown), c.want) << "pick " << c.pick << ", " << c.shown.size() << " shown";
}

TEST(GraphSettingsFile, OptionsHaveASectionOfTheirOwn)
{
    TempDir dir;
    dir.write("g.ini", qmx::graphStateTemplate());
    GraphSettings s = loadSettings(dir.file("g.ini"));
    EXPECT_EQ(s.axisChannel, -1);
    EXPECT_FALSE(s.wallClock);
    EXPECT_FALSE(s.statistics);
    s.axisChannel = 4;
    s.wallClock = true;
    s.statistics = true;
    // A non-ASCII folder name must come back unchanged from the file.
    s.exportFolder = "/tmp/測定";
    ASSERT_TRUE(saveSettings(dir.file("g.ini"), s));
    const GraphSettings back = loadSettings(dir.file("g.ini"));
    EXPECT_EQ(back.axisChannel, 4);
    EXPECT_TRUE(back.wallClock);
    EXPECT_TRUE(back.statistics);
    EXPECT_EQ(back.exportFolder, QStringLiteral("/tmp/測定"));
    const std::string text = dir.read("g.ini");
    EXPECT_NE(text.find("[GraphOptions]"), std::string::npos);
    // The template's sections and keys are all still there, in their order.
    std::size_t at = 0;
    // Each marker is searched from where the previous one was found, so they must appear in this
    // order.
    for (const std::string& line : {"[Graph]", "[SetDlg]", "[Ch1]", "Color=100,58,27", "[Ch10]", "[Color]", "[XRange]",
                                    "[XDispTime]", "[GraphOptions]"}) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
}

TEST(GraphColours, EveryTemplateColourCanBeSeen)
{
    const GraphSettings s = [] {
        TempDir dir;
        dir.write("g.ini", qmx::graphStateTemplate());
        return loadSettings(dir.file("g.ini"));
    }();
    int haloed = 0;
    for (int i = 0; i < kDisplayChannels; ++i) {
        const QColor colour = s.channels[static_cast<std::size_t>(i)].colour;
        const QColor halo = haloFor(colour, s.back);
        // A curve stands out by its own colour or by its rim.
        const double seen = halo.isValid() ? contrastRatio(halo, s.back) : contrastRatio(colour, s.back);
        EXPECT_GE(seen, 3.0) << "CH" << i + 1 << " " << colour.name().toStdString();
        // haloFor returns a valid colour exactly when the curve's own contrast with the background
        // is below 3.
        EXPECT_EQ(halo.isValid(), contrastRatio(colour, s.back) < 3.0) << "CH" << i + 1;
        haloed += halo.isValid();
    }
    // CH1 (100,58,27), CH6 (0,0,255), CH7 (128,0,128) and CH10 (0,0,0) on (51,51,51).
    EXPECT_EQ(haloed, 4);
    for (int i : {0, 5, 6, 9})
        EXPECT_TRUE(haloFor(s.channels[static_cast<std::size_t>(i)].colour, s.back).isValid()) << "CH" << i + 1;
    // contrastRatio runs from 1 for two equal colours to 21 for black on white.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(51, 51, 51), QColor(51, 51, 51)), 1.0, 1e-9);
    // On a light background the rim is dark.
    EXPECT_LT(haloFor(QColor(255, 255, 0), Qt::white).lightness(), 64);
}

// Only samples whose time lies in t0 to t1 and whose value is finite count; first and last follow
// time order, and stddev divides by count minus one.
TEST(GraphStatistics, KnownData)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        const char* name;
        std::vector<double> times, values;
        double t0, t1;
        std::size_t count;
        double min, max, mean, stddev, first, last;
    } cases[] = {
        {"empty", {}, {}, 0, 10, 0, 0, 0, 0, 0, 0, 0},
        {"one sample", {1}, {4.5}, 0, 10, 1, 4.5, 4.5, 4.5, 0, 4.5, 4.5},
        // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, sample standard deviation sqrt(32 / 7).
        {"textbook", {0, 1, 2, 3, 4, 5, 6, 7}, {2, 4, 4, 4, 5, 5, 7, 9}, 0, 7, 8, 2, 9, 5, std::sqrt(32.0 / 7), 2, 9},
        {"span only", {0, 1, 2, 3, 4}, {100, 1, 2, 3, -100}, 0.5, 3.5, 3, 1, 3, 2, 1, 1, 3},
        {"not finite left out", {0, 1, 2, 3}, {nan, 1, inf, 3}, 0, 3, 2, 1, 3, 2, std::sqrt(2.0), 1, 3},
        {"negative", {0, 1, 2}, {-1, -2, -3}, 0, 2, 3, -3, -1, -2, 1, -1, -3},
        // Large offset, small spread: no loss to cancellation.
        {"offset", {0, 1, 2}, {1e9 + 1, 1e9 + 2, 1e9 + 3}, 0, 2, 3, 1e9 + 1, 1e9 + 3, 1e9 + 2, 1, 1e9 + 1, 1e9 + 3},
    };
    for (const auto& c : cases) {
        const ChannelStats s = channelStats(c.times, c.values, c.t0, c.t1);
        EXPECT_EQ(s.count, c.count) << c.name;
        EXPECT_DOUBLE_EQ(s.min, c.min) << c.name;
        EXPECT_DOUBLE_EQ(s.max, c.max) << c.name;
        EXPECT_NEAR(s.mean, c.mean, 1e-9) << c.name;
        EXPECT_NEAR(s.stddev, c.stddev, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(s.first, c.first) << c.name;
        EXPECT_DOUBLE_EQ(s.last, c.last) << c.name;
    }
    // tabSeparated joins cells with tabs and ends each row with a newline, keeping empty cells.
    EXPECT_EQ(tabSeparated({{"a", "b"}, {"1", ""}}), QStringLiteral("a\tb\n1\t\n"));
}

TEST(GraphExport, FileNamesGetTheFiltersExtension)
{
    struct {
        const char* typed;
        const char* want;
    } cases[] = {
        {"/d/run", "/d/run.csv"},     {"/d/run.csv", "/d/run.csv"}, {"/d/run.CSV", "/d/run.CSV"},
        {"/d/run.1", "/d/run.1.csv"}, {"/d.x/run", "/d.x/run.csv"}, {"", ""},
    };
    // .csv is added unless the name already ends with it in any case; .1 or a dot in the directory
    // does not count, and an empty name stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(withExtension(c.typed, "csv"), QString(c.want)) << c.typed;
}

TEST(GraphExport, WideFormWithUnitsAndOneTimeColumn)
{
    // The header puts COMn after the model, numbers the channel from the index plus one and adds
    // the unit; QMX-107L becomes QMX-107 with CH2.
    EXPECT_EQ(columnHeader("QMX-106 CH4", 206, 3, "mA"), QStringLiteral("QMX-106 COM206 CH4 [mA]"));
    EXPECT_EQ(columnHeader("QMX-107L", 203, 1, "H"), QStringLiteral("QMX-107 COM203 CH2 [H]"));
    EXPECT_EQ(columnHeader("QMX-101", 201, 0, "V"), QStringLiteral("QMX-101 COM201 CH1 [V]"));
    // Two units at different times: one row per time, empty cells where a unit has no sample.
    const std::vector<ExportColumn> columns = {
        {"QMX-101 COM201 CH1 [V]", {10.0, 10.5, 11.0}, {1.5, 2.5, 3.5}},
        {"QMX-102 COM202 CH1 [A]", {10.5, 10.75, 12.0}, {0.25, std::nan(""), 9}},
    };
    QString text;
    QTextStream out(&text);
    // The span is 10.25 to 11.0, so the rows are the times 10.5, 10.75 and 11.0 with elapsed
    // seconds from the span's start; the lambda gives each time's wall clock for the first column.
    writeWideCsv(out, columns, 10.25, 11.0, [](double t) { return 1765000000.0 + t; });
    out.flush();
    const QStringList lines = text.split("\r\n");
    ASSERT_GE(lines.size(), 4) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("time,elapsed_s,QMX-101 COM201 CH1 [V],QMX-102 COM202 CH1 [A]"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",0.250,2.5,0.25"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",0.500,,"))) << lines[2].toStdString(); // NaN: an empty cell
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(",0.750,3.5,"))) << lines[3].toStdString();
    // The fifth element is the empty text after the last CRLF, so samples at 12.0 and before 10.25
    // write no row.
    EXPECT_EQ(lines.size(), 5) << "nothing after the span";
    // The first column of the 10.5 s row is the local ISO time of 1765000000 + 10.5.
    EXPECT_EQ(lines[1].section(',', 0, 0), isoLocalTime(1765000010.5));
}

TEST(GraphClock, WallTimeFollowsEachSample)
{
    // A note of 0.2 ms drift keeps the offset from the first note, while the note at 200, after a
    // 100 s step of the wall clock, starts a new offset from that time on.
    ClockMap clock;
    clock.note(100.0, 1765000000.0);
    clock.note(101.0, 1765000001.0002); // drift: no step
    clock.note(200.0, 1765000000.0);    // the system clock was set back 100 s
    // 150 still uses the first offset, so it maps to 1765000050; 201 uses the new one and maps to
    // 1765000001.
    EXPECT_DOUBLE_EQ(clock.wallAt(150.0), 1765000050.0);
    EXPECT_DOUBLE_EQ(clock.wallAt(201.0), 1765000001.0);
    EXPECT_DOUBLE_EQ(clock.wallAt(50.0), 1764999950.0) << "before the first note: the first offset";
}

TEST(GraphClock, LocalTimeAcrossADaylightSavingChange)
{
    const QByteArray old = qgetenv("TZ");
    // A zone name needs the system's time zone database, unlike a POSIX rule; TZ is put back right
    // after formatting so later tests keep the original zone.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // In Berlin the clocks go from 02:00 CET to 03:00 CEST at 01:00 UTC on 2026-03-29.
    const double before = 1774745999.5; // 2026-03-29T00:59:59.5Z
    const double after = 1774746000.5;  // 2026-03-29T01:00:00.5Z
    const QString a = isoLocalTime(before), b = isoLocalTime(after);
    if (old.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
    EXPECT_EQ(a, QStringLiteral("2026-03-29T01:59:59.500+01:00"));
    EXPECT_EQ(b, QStringLiteral("2026-03-29T03:00:00.500+02:00"));
}
