/*
 * Tests the datalog's two parts. TickTable gathers each unit's readings between ticks and emits
 * one CSV row per tick, or per N ticks averaged with min and max, under a header naming every
 * unit's columns. RotatingFile writes that header and the rows to a file, and starts further files
 * by a byte or time limit. The helpers build readings, cut a row down to the fields after its wall
 * time, and read files back as lines, so every written row can be traced into the files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qmx/RotatingFile.h"
#include "qmx/TickTable.h"

using qmx::datalog::RotatingFile;
using qmx::datalog::TickTable;
using qmx::datalog::UnitColumns;

namespace {

// Every channel gets the same status, and the channel count is the vector's length, so
// reading({1.5}, 3) is one channel holding 1.5 with status 1 on range 3.
qmx::proto::Reading reading(std::vector<double> values, int range, int status = 1)
{
    qmx::proto::Reading r;
    r.channels = static_cast<int>(values.size());
    r.range = static_cast<uint16_t>(range);
    for (std::size_t c = 0; c < values.size(); ++c) {
        r.values[c] = values[c];
        r.status[c] = status;
    }
    return r;
}

// The row's fields after its time.
std::string afterTime(const std::string& row)
{
    EXPECT_GE(row.size(), 2u);
    EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
    // Keeps the leading comma and drops the final CRLF: "T,0.100,1.5\r\n" gives ",0.100,1.5",
    // which is why every expected field list below starts with a comma.
    return row.substr(row.find(','), row.size() - 2 - row.find(','));
}

std::string readAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream s(text);
    // getline splits on '\n' only, so each line keeps its '\r'.
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST(TickTable, HeaderNamesEveryChannelOfEveryUnit)
{
    // Each unit is model, port, firmware and channel count, followed by the interval in ms and the
    // number of ticks per row. With several units, every column is prefixed by model and port, and
    // the QMX-131 adds a quantity column after its range.
    TickTable table({{qmx::modelByCode(106), "COM205", "Ver1.06", 4}, {qmx::modelByCode(131), "COM212", "V9", 1}}, 100,
                    1);
    EXPECT_EQ(table.header(), "model,QMX-106,QMX-131\r\nport,COM205,COM212\r\nfirmware,Ver1.06,V9\r\n"
                              "interval_ms,100\r\n\r\n"
                              "time,elapsed_s,QMX-106 COM205 CH1 [mA],QMX-106 COM205 status1,"
                              "QMX-106 COM205 CH2 [mA],QMX-106 COM205 status2,QMX-106 COM205 CH3 [mA],"
                              "QMX-106 COM205 status3,QMX-106 COM205 CH4 [mA],QMX-106 COM205 status4,"
                              "QMX-106 COM205 range,QMX-131 COM212 CH1,QMX-131 COM212 status1,"
                              "QMX-131 COM212 range,QMX-131 COM212 quantity\r\n");
    // One unit: the names of its own log.
    EXPECT_NE(TickTable({{qmx::modelByCode(101), "COM1", "V", 1}}, 500, 1)
                  .header()
                  .find("\r\ntime,elapsed_s,CH1 [V],status1,range\r\n"),
              std::string::npos);
}

TEST(TickTable, ARowPerTickWithEmptyCellsForNoReadingAndStatusZeroForAGap)
{
    // Fields per row are elapsed, the QMX-101's CH1, status1 and range, then the QMX-107's CH1,
    // status1, CH2, status2, range and quantity: ten after the time in all.
    TickTable table({{qmx::modelByCode(101), "COM1", "", 1}, {qmx::modelByCode(107), "COM2", "", 2}}, 100, 1);
    struct Step {
        bool first;      // the QMX-101 sent a reading
        bool secondGone; // the QMX-107 was gone
        const char* fields;
    } steps[] = {
        {true, false, ",0.000,1.5,1,3,,,,,,"},
        {false, false, ",0.100,,,,,,,,,"},
        {false, true, ",0.200,,,,,0,,0,,"},
        {true, true, ",0.300,1.5,1,3,,0,,0,,"},
    };
    long long elapsed = 0;
    for (const Step& s : steps) {
        if (s.first)
            table.add(0, reading({1.5}, 3));
        if (s.secondGone)
            table.gone(1);
        std::string row;
        // tick returns whether a row is ready, and elapsed ms print as seconds with three decimals
        // (100 gives 0.100). A reading fills only the tick it came in, so the second step's row is
        // empty again.
        ASSERT_TRUE(table.tick(1765000000000LL + elapsed, elapsed, row));
        EXPECT_EQ(afterTime(row), s.fields);
        elapsed += 100;
    }
    // A reading of the LC meter says C or L.
    table.add(1, reading({2.5, 0}, 1));
    std::string row;
    ASSERT_TRUE(table.tick(1765000000400LL, 400, row));
    // The QMX-107 on range 1 fills both channels with status 1, and its quantity cell is set from
    // that reading.
    EXPECT_EQ(afterTime(row), ",0.400,,,,2.5,1,0,1,1,C [uF]");
    // Of two readings in one tick, the newest is the row's.
    table.add(0, reading({1.0}, 2));
    table.add(0, reading({2.0}, 2));
    ASSERT_TRUE(table.tick(1765000000500LL, 500, row));
    // Only the second add counts, and 2.0 prints as "2", without trailing zeros.
    EXPECT_EQ(afterTime(row), ",0.500,2,1,2,,,,,,");
}

TEST(TickTable, AveragesOfNTicksWithMinAndMax)
{
    // Three ticks per row: the first two ticks return false, and the third's row carries its own
    // elapsed 0.200. Each channel gets mean, min and max, then its status.
    TickTable table({{qmx::modelByCode(121), "COM1", "", 2}, {qmx::modelByCode(131), "COM2", "", 1}}, 100, 3);
    std::string row;
    table.add(0, reading({50.0, 20.0}, 0));
    table.add(1, reading({10}, 201)); // frequency, then counts: only the counts are averaged
    EXPECT_FALSE(table.tick(0, 0, row));
    table.add(0, reading({52.0, 22.0}, 0));
    table.add(1, reading({4}, 1));
    EXPECT_FALSE(table.tick(100, 100, row));
    table.add(0, reading({0, 0}, 0, 2)); // no value: not in the mean
    table.add(1, reading({8}, 2));
    ASSERT_TRUE(table.tick(200, 200, row));
    // QMX-121 CH1 averages 50 and 52 to 51, leaving out the status-2 reading. The QMX-131 averages
    // 4 and 8 to 6, skipping the range-201 reading, and shows the last range 2 with quantity
    // count.
    EXPECT_EQ(afterTime(row), ",0.200,51,50,52,1,21,20,22,1,0,6,4,8,1,2,count");
    // No valid value at all: empty values and the last status; then nothing: all empty.
    table.add(0, reading({0, 0}, 0, 3));
    // These two ticks are the first two of the next three-tick group, so they yield no row.
    table.tick(300, 300, row);
    table.tick(400, 400, row);
    ASSERT_TRUE(table.tick(500, 500, row));
    // The status-3 reading leaves mean, min and max empty, but its status and range 0 still show.
    // The QMX-131, with no reading in the group, has all six cells empty.
    EXPECT_EQ(afterTime(row), ",0.500,,,,3,,,,3,0,,,,,,");
    EXPECT_NE(table.header().find("CH1 [%],QMX-121 COM1 CH1 min [%],QMX-121 COM1 CH1 max [%],QMX-121 COM1 status1"),
              std::string::npos);
}

TEST(TickTable, AlarmsColumnAtTheEndHoldsTheRaisedRules)
{
    TickTable table({{qmx::modelByCode(101), "COM1", "", 1}}, 100, 1);
    // Called before header(), which then ends with an alarms column after the range.
    table.withAlarms();
    const std::string header = table.header();
    EXPECT_TRUE(header.ends_with(",range,alarms\r\n")) << header;
    std::string row;
    table.add(0, reading({3.5}, 0));
    table.setAlarms("CH1 above 3.3; CH1 nodata 5");
    // The alarms text set before the tick becomes the row's last cell as given.
    ASSERT_TRUE(table.tick(0, 100, row));
    EXPECT_EQ(afterTime(row), ",0.100,3.5,1,0,CH1 above 3.3; CH1 nodata 5");
    table.setAlarms("");
    ASSERT_TRUE(table.tick(0, 200, row));
    // An empty alarms text leaves the cell empty, and the earlier reading is not repeated in this
    // row.
    EXPECT_EQ(afterTime(row), ",0.200,,,,");
}

TEST(RotatingFile, SizeAndTimeLimitsStartFilesNamedByTheirStartWithoutLosingARow)
{
    // Limit by bytes, by seconds.
    const struct {
        long long bytes;
        long long seconds;
        long long stepMs;
    } cases[] = {{200, 0, 10}, {0, 1, 150}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("data.csv");
        // Each case sets one limit and leaves the other at 0.
        RotatingFile file(path, "model,QMX-101\r\n\r\ntime,elapsed_s\r\n", {c.bytes, c.seconds});
        std::string reason;
        const long long epoch = 1765000000000LL; // a fixed time: files of one second are told apart by _002, _003 ...
        ASSERT_TRUE(file.open(epoch, 0, reason)) << reason;
        std::vector<std::string> written;
        for (int i = 0; i < 60; ++i) {
            const std::string row = "row," + std::to_string(i) + "\r\n";
            // Every row gets the same wall time and only the elapsed ms grow, so the seconds limit
            // can only be reached through elapsed time.
            ASSERT_TRUE(file.write(row, epoch, i * c.stepMs, reason)) << reason;
            written.push_back(row);
        }
        ASSERT_TRUE(file.close(reason)) << reason;
        // The first file is the one named, the later ones in the order of their names: a user's
        // file list shows them in the order they began.
        std::vector<std::string> order{"data.csv"};
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "data.csv")
                order.push_back(e.path().filename().string());
        ASSERT_GE(order.size(), 3u) << c.bytes;
        // The named file stays first, and the rest sort by name, which the test takes as their
        // start order.
        std::sort(order.begin() + 1, order.end());
        std::vector<std::string> read;
        for (const std::string& n : order) {
            EXPECT_TRUE(n == "data.csv" || n.rfind("data_", 0) == 0) << n;
            const std::string text = readAll(dir.file(n));
            EXPECT_EQ(text.rfind("model,QMX-101\r\n\r\ntime,elapsed_s\r\n", 0), 0u) << n;
            if (c.bytes) {
                // A file's size includes its header and never passes the byte limit.
                EXPECT_TRUE(text.size() <= static_cast<std::size_t>(c.bytes)) << n;
            }
            const auto l = lines(text);
            ASSERT_GE(l.size(), 4u) << n << ": at least one row";
            for (std::size_t i = 3; i < l.size(); ++i)
                read.push_back(l[i] + "\n");
        }
        EXPECT_EQ(read, written) << "every row once, in order";
    }
}

TEST(RotatingFile, ReopenGoesOnAtThePathAfterLogrotate)
{
    // What logrotate left at the path: nothing (moved), an empty file ("create"), the file itself
    // (not moved), a file with rows of its own (then a file named by the time).
    enum class Left { Nothing, Empty, Same, Foreign };
    for (Left left : {Left::Nothing, Left::Empty, Left::Same, Left::Foreign}) {
        TempDir dir;
        const std::string path = dir.file("data.csv");
        // No limits are set, so only reopen can start another file here.
        RotatingFile file(path, "h\r\n", {});
        std::string reason;
        ASSERT_TRUE(file.open(0, 0, reason));
        ASSERT_TRUE(file.write("a\r\n", 0, 0, reason));
        // Same leaves the original file at the path; the other cases move it aside.
        if (left != Left::Same)
            std::filesystem::rename(path, dir.file("data.csv.1"));
        if (left == Left::Empty)
            std::ofstream(path).flush();
        if (left == Left::Foreign)
            std::ofstream(path) << "theirs\n";
        // After reopen, a missing or empty path gets a fresh header, and the file still being
        // written goes on without one. A file with other rows is left alone, and a new time-named
        // file is used instead.
        ASSERT_TRUE(file.reopen(1765000000000LL, 10, reason)) << reason;
        ASSERT_TRUE(file.write("b\r\n", 0, 20, reason));
        ASSERT_TRUE(file.close(reason));
        switch (left) {
        case Left::Same:
            EXPECT_EQ(readAll(path), "h\r\na\r\nb\r\n");
            break;
        case Left::Foreign:
            EXPECT_EQ(readAll(path), "theirs\n");
            // current() names the file now being written, which here is not the path.
            EXPECT_EQ(readAll(file.current()), "h\r\nb\r\n");
            EXPECT_NE(file.current(), path);
            EXPECT_EQ(readAll(dir.file("data.csv.1")), "h\r\na\r\n");
            break;
        default:
            EXPECT_EQ(readAll(dir.file("data.csv.1")), "h\r\na\r\n");
            EXPECT_EQ(readAll(path), "h\r\nb\r\n");
        }
    }
}

TEST(RotatingFile, NeverOverAnExistingFile)
{
    TempDir dir;
    std::ofstream(dir.file("data.csv")) << "keep\n";
    RotatingFile file(dir.file("data.csv"), "h\r\n", {});
    std::string reason;
    // open refuses an existing file, says why in reason, and leaves its content as it was.
    EXPECT_FALSE(file.open(0, 0, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(readAll(dir.file("data.csv")), "keep\n");
}
