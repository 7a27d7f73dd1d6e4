// Reading saved logs for viewing: every form the program writes, bad files, and the pyramid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "DataFile.h"
#include "LogFollow.h"
#include "LogImport.h"
#include "TempDir.h"

using namespace graphlib;

namespace {

// Returns the importer after feeding text in slices of piece bytes and calling finish(); substr
// shortens the last slice, so 20 bytes with piece 7 go in as 7, 7 and 6.
LogImporter importText(const std::string& text, std::size_t piece = 7)
{
    // Fed in small pieces, as a file that is read in blocks: lines split across them.
    LogImporter importer;
    for (std::size_t i = 0; i < text.size(); i += piece)
        importer.feed(std::string_view(text).substr(i, piece));
    // finish() handles what is left after the last line end, such as a last row without one, which
    // the truncated-row case reports.
    importer.finish();
    return importer;
}

// Compares the pyramid's extent of many spans with a plain scan of the rows; returns the
// spans checked.
int checkExtents(const LogData& d)
{
    // Spans start every 733 rows and end every 1291 rows after their start, up to rows. For 10000
    // rows that gives 64 spans, 8 starting at row 0 down to 1 starting at 9529. The first span of
    // each start is empty and must report any as false.
    const std::size_t rows = d.rows();
    int checked = 0;
    for (std::size_t begin = 0; begin < rows; begin += 733)
        for (std::size_t end = begin; end <= rows; end += 1291) {
            Extent want;
            for (std::size_t i = begin; i < end; ++i) {
                const double v = d.values(0)[i];
                // Empty cells read as NaN and are skipped, so a span holding only them has no
                // extent.
                if (std::isnan(v))
                    continue;
                // The first non-NaN value sets both min and max; later ones widen them.
                want.min = want.any ? std::min(want.min, v) : v;
                want.max = want.any ? std::max(want.max, v) : v;
                want.any = true;
            }
            const Extent got = d.extent(0, begin, end);
            EXPECT_EQ(got.any, want.any) << begin << ".." << end;
            if (want.any) {
                EXPECT_EQ(got.min, want.min) << begin << ".." << end;
                EXPECT_EQ(got.max, want.max) << begin << ".." << end;
            }
            ++checked;
        }
    return checked;
}

// 10000 rows of a known shape; some values empty.
std::string knownShape()
{
    // Row i has elapsed time i*0.01 s and value (i*7919) % 1000 - 500, between -500 and 499. Every
    // 977th row from i = 5 has an empty value, 11 rows in all. The time column is the same in
    // every row.
    std::string text = "time,elapsed_s,CH1 [V]\n";
    for (int i = 0; i < 10000; ++i)
        text += "2026-12-12T14:05:09Z," + std::to_string(i * 0.01) + "," +
                (i % 977 == 5 ? std::string() : std::to_string((i * 7919) % 1000 - 500)) + "\n";
    return text;
}

} // namespace

// Where elapsed_s exists, row times are taken from it as they stand (5 stays 5), and a clock set
// back draws no message. Without it, times count from the first row's clock: .123 and .133 give 0
// and 0.01. A bracketed unit moves from the name to unit; status, range, alarms and quantity
// columns are not channels.
TEST(LogImport, TheFormsThatTheProgramWrites)
{
    struct {
        const char* name;
        std::string text;
        std::vector<std::string> channels, units;
        std::vector<double> times, firstValues;
    } cases[] = {
        {"today's log",
         "model,QMX-106\r\nport,COM205\r\nfirmware,1.0\r\ninterval_ms,10\r\n\r\n"
         "time,ch1,status1,ch2,status2,range\r\n"
         "2026-12-12T14:05:09.123+09:00,1.5,1,2.5,1,3\r\n"
         "2026-12-12T14:05:09.133+09:00,1.75,1,,0,3\r\n",
         {"ch1", "ch2"},
         {"", ""},
         {0, 0.01},
         {1.5, 1.75}},
        {"the self-describing log",
         "model,QMX-106\r\nport,COM205\r\nfirmware,1.0\r\ninterval_ms,10\r\n\r\n"
         "time,elapsed_s,CH1 [mA],status1,CH2 [mA],status2,range,alarms\r\n"
         "2026-12-12T14:05:09.123+09:00,0.000,1.5,1,2.5,1,3,\r\n"
         "2026-12-12T14:05:08.000+09:00,0.010,,0,,0,3,\r\n", // the clock was set back: elapsed_s holds
         {"CH1", "CH2"},
         {"mA", "mA"},
         {0, 0.01},
         {1.5, std::nan("")}},
        {"several units",
         "time,elapsed_s,QMX-106 COM205 CH1 [mA],QMX-106 COM205 status1,QMX-101 COM201 CH1 [V],"
         "QMX-101 COM201 status1,QMX-106 COM205 range\r\n"
         "2026-12-12T14:05:09Z,5,1,1,2,1,0\r\n",
         {"QMX-106 COM205 CH1", "QMX-101 COM201 CH1"},
         {"mA", "V"},
         {5},
         {1}},
        {"the LC meter's log, with what each value measures",
         "model,QMX-107\r\nport,COM224\r\nfirmware,1.0\r\ninterval_ms,100\r\n\r\n"
         "time,elapsed_s,CH1 [uF],status1,CH2 [uH],status2,range,quantity\r\n"
         "2026-12-12T14:05:09.123+09:00,0.000,2.5,1,0,1,1,C [uF]\r\n"
         "2026-12-12T14:05:09.223+09:00,0.100,0,1,7.5,1,2,L [uH]\r\n",
         {"CH1", "CH2"},
         {"uF", "uH"},
         {0, 0.1},
         {2.5, 0}},
        {"the graph's export",
         "time,elapsed_s,QMX-101 COM201 CH1 [V]\r\n2026-12-12T14:05:09.000+09:00,0.250,3.3\r\n",
         {"QMX-101 COM201 CH1"},
         {"V"},
         {0.25},
         {3.3}},
    };
    for (const auto& c : cases) {
        const LogImporter in = importText(c.text);
        ASSERT_TRUE(in.usable()) << c.name;
        // The first message is streamed only when there is one, so messages()[0] is never read
        // from an empty vector.
        EXPECT_TRUE(in.messages().empty()) << c.name << ": " << (in.messages().empty() ? "" : in.messages()[0]);
        const LogData& d = in.data();
        ASSERT_EQ(d.channels().size(), c.channels.size()) << c.name;
        for (std::size_t i = 0; i < c.channels.size(); ++i) {
            EXPECT_EQ(d.channels()[i].name, c.channels[i]) << c.name;
            EXPECT_EQ(d.channels()[i].unit, c.units[i]) << c.name;
        }
        ASSERT_EQ(d.rows(), c.times.size()) << c.name;
        for (std::size_t r = 0; r < c.times.size(); ++r) {
            EXPECT_NEAR(d.times()[r], c.times[r], 1e-6) << c.name << " row " << r;
            const double v = d.values(0)[r], want = c.firstValues[r];
            // NaN never compares equal to itself, so an expected NaN is checked with isnan instead
            // of ==.
            EXPECT_TRUE(std::isnan(want) ? std::isnan(v) : v == want) << c.name << " row " << r;
        }
    }
}

TEST(LogImport, BadFilesNameTheLine)
{
    struct {
        const char* name;
        std::string text;
        bool usable;
        std::size_t rows;
        std::string message; // the first message starts so
    } cases[] = {
        {"binary", std::string("time,ch1\n\0\x01\x02,3\n", 15), false, 0, "行 2: 文字でない"},
        {"no column line", "model,QMX-101\nfoo,bar\n", false, 0, "行 3: 列の見出しの行"},
        {"wrong column count", "time,ch1,status1\n2026-12-12T14:05:09Z,1,1\n2026-12-12T14:05:10Z,2\n", true, 1,
         "行 3: 列が 2 個あります (見出しは 3 個)"},
        {"truncated last row", "time,elapsed_s,CH1 [V]\n2026-12-12T14:05:09Z,0,1\n2026-12-12T14:05:1", true, 1,
         "行 3: 列が 1 個あります (見出しは 3 個)"},
        {"NaN", "time,ch1\n2026-12-12T14:05:09Z,nan\n2026-12-12T14:05:10Z,2\n", true, 2,
         "行 2: ch1 の値 \"nan\" は有限の数ではありません"},
        {"infinity", "time,ch1\n2026-12-12T14:05:09Z,-inf\n", true, 1, "行 2: ch1 の値 \"-inf\" は有限"},
        {"not a number", "time,ch1\n2026-12-12T14:05:09Z,1.2.3\n", true, 1,
         "行 2: ch1 の値 \"1.2.3\" は数ではありません"},
        {"bad time", "time,ch1\nyesterday,1\n2026-12-12T14:05:09Z,2\n", true, 1,
         "行 2: 時刻 \"yesterday\" を読めません"},
        {"time going back", "time,ch1\n2026-12-12T14:05:09Z,1\n2026-12-12T14:05:08Z,2\n", true, 1,
         "行 3: 時刻が前の行"},
        {"empty", "", false, 0, "行 1: 列の見出しの行"},
    };
    for (const auto& c : cases) {
        // Three-byte slices split nearly every line across feeds, yet each message must still name
        // the right line. The binary text is built with an explicit length of 15 because of its
        // NUL byte.
        const LogImporter in = importText(c.text, 3);
        EXPECT_EQ(in.usable(), c.usable) << c.name;
        // Rows that survive: a row with the wrong column count, an unreadable time or a time going
        // back is dropped, while a row with nan, -inf or a malformed number is kept and only
        // reported, giving 2 rows in the NaN case.
        EXPECT_EQ(in.data().rows(), c.rows) << c.name;
        ASSERT_FALSE(in.messages().empty()) << c.name;
        EXPECT_EQ(in.messages()[0].rfind(c.message, 0), 0u) << c.name << ": " << in.messages()[0];
    }
    // Many faults: the first hundred are kept, the rest counted.
    std::string many = "time,ch1\n";
    // Each row's time "x" cannot be read, giving 150 messages; the first 100 are kept and the
    // other 50 only counted.
    for (int i = 0; i < 150; ++i)
        many += "x,1\n";
    const LogImporter in = importText(many);
    EXPECT_EQ(in.messages().size(), 100u);
    EXPECT_EQ(in.skippedMessages(), 50u);
}

TEST(LogImport, TimesOfTheLogs)
{
    double s = 0;
    // The offset is subtracted, so 14:05:09.123+09:00 and 05:05:09.123Z give the same count of
    // seconds; a -01:30 offset adds 90 minutes, 5400 s after the epoch.
    ASSERT_TRUE(LogImporter::parseTime("2026-12-12T14:05:09.123+09:00", s));
    EXPECT_NEAR(s, 1797051909.123, 1e-6);
    ASSERT_TRUE(LogImporter::parseTime("2026-12-12T05:05:09.123Z", s));
    EXPECT_NEAR(s, 1797051909.123, 1e-6);
    ASSERT_TRUE(LogImporter::parseTime("1970-01-01T00:00:00-01:30", s));
    EXPECT_EQ(s, 5400);
    // Refused: no text, a date without a time, month 13, a one-digit offset without minutes, a dot
    // with no fraction digits, and trailing text.
    for (const char* bad : {"", "2026-12-12", "2026-13-12T00:00:00", "2026-12-12T14:05:09+9", "2026-12-12T14:05:09.",
                            "2026-12-12T14:05:09 junk"})
        EXPECT_FALSE(LogImporter::parseTime(bad, s)) << bad;
}

TEST(LogImport, PyramidGivesTheExtentOfAnySpan)
{
    // 10000 rows of a known shape, compared with a plain scan for many spans.
    const std::string text = knownShape();
    const LogImporter in = importText(text, 4096);
    ASSERT_EQ(in.data().rows(), 10000u);
    const LogData& d = in.data();
    const int checked = checkExtents(d);
    EXPECT_GT(checked, 50);
    // Row 50 because row i has time i*0.01, and 50*0.01 is 0.5.
    EXPECT_EQ(d.rowAt(0.5), 50u);
    // Rows and pyramid in well under the file's bytes a row.
    EXPECT_LT(d.bytes() / d.rows(), text.size() / d.rows());
}

// The tests' reader of the data files (tests/support/DataFile.h) finds every column by its
// header, whatever columns come before or after it, and reads a row's time as the viewer does.
TEST(LogImport, TheTestsReaderFindsColumnsByTheirHeaders)
{
    // Model, port, firmware and interval lines and then a blank line, as the program writes before
    // the column line.
    const std::string head = "model,QMX-106\r\nport,COM205\r\nfirmware,1.0\r\ninterval_ms,10\r\n\r\n";
    const struct {
        const char* name;
        std::string text;
        int channels;
        std::size_t rows, torn;
        const char* value2; // the second channel's value in the first row
        const char* status2;
        const char* range;
        bool gap; // the second row
    } cases[] = {
        {"older", head + "time,ch1,status1,ch2,status2,range\r\n2026-12-12T14:05:09.123+09:00,1.5,1,2.5,3,7\r\n", 2, 1,
         0, "2.5", "3", "7", false},
        {"self-describing, with a gap and alarms",
         head + "time,elapsed_s,CH1 [mA],status1,CH2 [mA],status2,range,alarms\r\n"
                "2026-12-12T14:05:09.123+09:00,0.000,1.5,1,-2.5,1,3,\r\n"
                "2026-12-12T14:05:09.223+09:00,0.100,,0,,0,,\r\n",
         2, 2, 0, "-2.5", "1", "3", true},
        {"one unit of several, columns in another order",
         head + "elapsed_s,QMX-106 COM205 range,QMX-106 COM205 status2,QMX-106 COM205 CH2 [mA],"
                "QMX-106 COM205 CH1 [mA],QMX-106 COM205 status1,time\r\n"
                "0.000,4,2,9,8,1,2026-12-12T05:05:09.123Z\r\n",
         2, 1, 0, "9", "2", "4", false},
        {"torn rows",
         head + "time,elapsed_s,CH1 [V],status1,CH2 [V],status2,range\r\n"
                "2026-12-12T14:05:09.123+09:00,0.000,1,1,2,1,0\n" // ended by LF alone
                "2026-12-12T14:05:09.223+09:00,0.100,1,1\r\n"     // cells missing
                "2026-12-12T14:05:09.323+09:00,0.200,1,1,2,1,0",  // no line end
         2, 3, 3, "2", "1", "0", false},
    };
    for (const auto& c : cases) {
        const DataFile f = DataFile::parse(c.text);
        ASSERT_TRUE(f.header()) << c.name;
        EXPECT_EQ(f.head("model"), "QMX-106") << c.name;
        EXPECT_EQ(f.channels(), c.channels) << c.name;
        ASSERT_EQ(f.rows().size(), c.rows) << c.name;
        // In the torn case all three rows count: one ends with LF alone among CRLF lines, one
        // lacks cells and one has no line end, yet all three are still returned.
        EXPECT_EQ(f.torn(), c.torn) << c.name;
        EXPECT_EQ(f.linesEnded(), c.torn == 0) << c.name;
        const DataFile::Row& first = f.rows()[0];
        EXPECT_EQ(f.value(first, 2), c.value2) << c.name;
        EXPECT_EQ(f.status(first, 2), c.status2) << c.name;
        EXPECT_EQ(f.range(first), c.range) << c.name;
        // Every case's first row has the same instant, 14:05:09.123 at +09:00 or 05:05:09.123Z, so
        // timeMs is 1797051909123 in each.
        EXPECT_EQ(f.timeMs(first), 1797051909123LL) << c.name;
        EXPECT_FALSE(f.gap(first)) << c.name;
        // Checked only where no row is torn; the self-describing case gives true because every
        // value cell of its second row is empty.
        if (c.rows > 1 && c.torn == 0) {
            EXPECT_EQ(f.gap(f.rows()[1]), c.gap) << c.name;
        }
    }
    EXPECT_FALSE(DataFile::parse("").header());
    EXPECT_FALSE(DataFile::parse(head + "time,elapsed_s,CH1 [V],range\r\n").header()) << "a value without its status";
}

// A file read while it is written: the pyramid made a piece at a time is the one made at once.
TEST(LogImport, PyramidGrowsWithTheRows)
{
    const std::string text = knownShape();
    // commit() after each feed makes the pyramid grow with the rows read so far. No finish() is
    // needed because the text ends with a line end, so all 10000 rows are complete.
    for (std::size_t piece : {std::size_t{37}, std::size_t{4096}, std::size_t{65536}}) {
        LogImporter in;
        for (std::size_t i = 0; i < text.size(); i += piece) {
            in.feed(std::string_view(text).substr(i, piece));
            in.commit();
        }
        ASSERT_EQ(in.data().rows(), 10000u) << piece;
        EXPECT_GT(checkExtents(in.data()), 50) << piece;
    }
}

// A log that another program writes while the viewer has it open: rows appended, a line not yet
// ended, the file cut short, rotated away, gone for a moment.
TEST(LogImport, FollowsAGrowingFile)
{
    TempDir dir;
    const std::string path = dir.file("log.csv");
    // row(i) has elapsed time i.000 and value i*10, so after each step the last time is the row
    // number and the last value is ten times it.
    auto row = [](int i) {
        return "2026-12-12T14:05:09Z," + std::to_string(i) + ".000," + std::to_string(i * 10) + "\n";
    };
    const std::string head = "time,elapsed_s,CH1 [V]\n";
    auto append = [&](const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; };
    auto rewrite = [&](const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; };
    dir.write("log.csv", head + row(0) + row(1) + row(2));
    LogFollower follower(path);
    // Three rows are on disk before open(), so it reads them at once.
    ASSERT_TRUE(follower.open());
    ASSERT_EQ(follower.importer().data().rows(), 3u);

    using C = LogFollower::Change;
    struct {
        const char* name;
        std::function<void()> act;
        C change;
        std::size_t rows;
        double lastTime, lastValue;
        std::string pending; // the first pending message starts so; empty: none
    } steps[] = {
        {"nothing new", [] {}, C::None, 3, 2, 20, ""},
        {"two rows and half a line", [&] { append(row(3) + row(4) + "2026-12-12T14:05:09Z,5.0"); }, C::Grew, 5, 4, 40,
         "行 7: 行が途中で終わっています"},
        {"the rest of the line", [&] { append("00,50\n"); }, C::Grew, 6, 5, 50, ""},
        {"cut short", [&] { rewrite(head + row(7)); }, C::Restarted, 1, 7, 70, ""},
        {"rotated away",
         [&] {
             std::rename(path.c_str(), dir.file("log.csv.1").c_str());
             rewrite(head + row(8) + row(9));
         },
         C::Restarted, 2, 9, 90, ""},
        {"gone for a moment", [&] { std::remove(path.c_str()); }, C::None, 2, 9, 90, ""},
        {"back, longer", [&] { rewrite(head + row(1) + row(2) + row(3)); }, C::Restarted, 3, 3, 30, ""},
        {"a row too short", [&] { append("2026-12-12T14:05:09Z,4.0\n"); }, C::Grew, 3, 3, 30, ""},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(follower.poll(), step.change) << step.name;
        const LogData& d = follower.importer().data();
        ASSERT_EQ(d.rows(), step.rows) << step.name;
        EXPECT_EQ(d.times().back(), step.lastTime) << step.name;
        EXPECT_EQ(d.values(0).back(), step.lastValue) << step.name;
        // The pyramid has the new rows: the extent of the whole file ends at the last value.
        EXPECT_EQ(d.extent(0, d.rows() - 1, d.rows()).max, step.lastValue) << step.name;
        const std::vector<std::string> pending = follower.importer().pendingMessages();
        // The pending text is streamed only when the check fails, which happens only when pending
        // holds a message, so front() is never called on an empty vector.
        if (step.pending.empty())
            EXPECT_TRUE(pending.empty()) << step.name << ": " << pending.front();
        else
            EXPECT_TRUE(!pending.empty() && pending.front().rfind(step.pending, 0) == 0) << step.name;
    }
    // The short row is named by its line.
    ASSERT_FALSE(follower.importer().messages().empty());
    EXPECT_EQ(follower.importer().messages().back().rfind("行 5: 列が 2 個", 0), 0u)
        << follower.importer().messages().back();
    // A file that is not there.
    LogFollower missing(dir.file("none.csv"));
    // A missing file fails open() and leaves a non-empty error().
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.error().empty());
}
