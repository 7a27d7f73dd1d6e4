/*
 * Checks how each piece of a logged row is turned into text: numbers as printf's %.9g writes them,
 * local ISO times with milliseconds and UTC offset, elapsed seconds to three decimals, column
 * names built from a model's channel units, and the range and quantity fields. Each test runs a
 * fixed table of cases and compares the output exactly. The time test sets TZ through a guard, so
 * its results do not depend on the machine's zone and the zone is restored afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "Format.h"

using qmxlib::appendNumber;
using qmxlib::IsoTimeText;

// Signed zero, denormals, the largest double, both infinities and NaN must all match snprintf with
// %.9g, so appendNumber is held to printf's rounding and its spelling of special values.
TEST(RowText, NumbersAsPrintfWritesThem)
{
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.5,
                             3.29959488,
                             120.20512345678,
                             1e-300,
                             -4.9e-324,
                             123456789.0,
                             1234567890123.0,
                             0.000123456789012,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("")};
    for (double v : values) {
        char expected[64];
        // %.9g keeps nine significant digits, so 120.20512345678 becomes 120.205123, and very
        // small or large values such as 1e-300 switch to exponent form.
        std::snprintf(expected, sizeof expected, "%.9g", v);
        // Starting from "x" shows that the number is appended after existing text and does not
        // replace it.
        std::string text = "x";
        appendNumber(text, v);
        EXPECT_EQ(text, std::string("x") + expected) << v;
    }
}

namespace {

// Runs with TZ set to @p zone, restored afterwards.
struct ZoneGuard {
    // Any existing TZ is remembered before it is overwritten, so the destructor can put it back,
    // and tzset makes the C library read the new zone at once.
    explicit ZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved = old, had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    // A TZ that was absent before is removed again, not restored as some value, so the process
    // returns to its default zone.
    ~ZoneGuard()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // saved holds the old TZ text and had says whether there was one.
    std::string saved;
    bool had = false;
};

} // namespace

// Each case goes through one long-lived IsoTimeText and through a new one, so any state the writer
// keeps between calls must give a fresh writer's text, even when times cross the change or go
// backwards.
TEST(RowText, TimesAcrossSecondsAndADaylightSavingChange)
{
    // A POSIX rule, so that no time zone database is needed: Central European time.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2026-03-29 00:59:59 UTC is 01:59:59 +01:00; one second later it is 03:00:00 +02:00.
    const long long change = 1774745999000LL;
    struct {
        long long ms;
        const char* text;
    } cases[] = {
        {change + 998, "2026-03-29T01:59:59.998+01:00"},  {change + 999, "2026-03-29T01:59:59.999+01:00"},
        {change + 1000, "2026-03-29T03:00:00.000+02:00"}, {change + 1007, "2026-03-29T03:00:00.007+02:00"},
        {change + 1070, "2026-03-29T03:00:00.070+02:00"}, {change - 86400000LL * 100, "2025-12-19T01:59:59.000+01:00"},
    };
    IsoTimeText cached; // one writer, rows in order and out of it
    for (const auto& c : cases) {
        std::string text;
        // change + 1007 gives 03:00:00.007, so milliseconds are zero-padded to three digits; the
        // last case, 100 days earlier in winter time, comes after the cache has seen summer times.
        cached.append(text, c.ms);
        EXPECT_EQ(text, c.text) << c.ms;
        std::string fresh;
        IsoTimeText().append(fresh, c.ms);
        EXPECT_EQ(fresh, c.text) << c.ms;
    }
}

// Milliseconds split into whole seconds and a three-digit fraction: 70 gives 0.070 and 86400123
// gives 86400.123, so the fraction keeps its leading zeros and the seconds do not wrap at a day.
TEST(RowText, ElapsedSecondsToTheMillisecond)
{
    const struct {
        long long ms;
        const char* text;
    } cases[] = {{0, "0.000"}, {7, "0.007"}, {70, "0.070"}, {999, "0.999"}, {1000, "1.000"}, {86400123, "86400.123"}};
    for (const auto& c : cases) {
        std::string text;
        qmxlib::appendElapsed(text, c.ms);
        EXPECT_EQ(text, c.text) << c.ms;
    }
}

// Every case expects a name with the unit in brackets and a statusN column for each channel, then
// a range column; the 107 and 131 cases add quantity. The prefix goes before every column name,
// and minMax adds min and max columns after each channel's value.
TEST(RowText, ColumnsNameTheChannelUnitAndQuantity)
{
    // Model, channels, prefix, min/max columns, the names expected.
    const struct {
        int code;
        int channels;
        const char* prefix;
        bool minMax;
        const char* names;
    } cases[] = {
        {101, 1, "", false, ",CH1 [V],status1,range"},
        {106, 4, "", false, ",CH1 [mA],status1,CH2 [mA],status2,CH3 [mA],status3,CH4 [mA],status4,range"},
        {121, 2, "", false, ",CH1 [%],status1,CH2 [℃],status2,range"},
        {107, 2, "", false, ",CH1 [uF],status1,CH2 [uH],status2,range,quantity"},
        {131, 1, "", false, ",CH1,status1,range,quantity"},
        {106, 1, "QMX-106 COM205 ", false, ",QMX-106 COM205 CH1 [mA],QMX-106 COM205 status1,QMX-106 COM205 range"},
        {102, 1, "", true, ",CH1 [A],CH1 min [A],CH1 max [A],status1,range"},
    };
    for (const auto& c : cases) {
        std::string names;
        qmxlib::appendColumnNames(names, qmx::modelByCode(c.code), c.channels, c.prefix, c.minMax);
        EXPECT_EQ(names, c.names) << c.code;
    }
    // columnLine puts the time and elapsed_s columns first, drops the leading comma and ends the
    // line with CRLF.
    EXPECT_EQ(qmxlib::columnLine(qmx::modelByCode(103), 1), "time,elapsed_s,CH1 [Ω],status1,range\r\n");
}

// Only the range number changes between cases; for model 131 it picks the quantity text, e.g. 201
// gives frequency [0.1 Hz] and 423 period [100 ns], an unlisted 999 leaves the field empty, and
// model 101 has no quantity field.
TEST(RowText, TheRowSaysWhatAModeMeasures)
{
    // Model, range number, the row's fields.
    const struct {
        int code;
        int range;
        const char* fields;
    } cases[] = {
        {101, 2, ",1.5,1,2"},
        {107, 1, ",1.5,1,1,C [uF]"},
        {107, 2, ",1.5,1,2,L [uH]"},
        {131, 0, ",1.5,1,0,count"},
        {131, 101, ",1.5,1,101,encoder count"},
        {131, 102, ",1.5,1,102,up/down count"},
        {131, 201, ",1.5,1,201,frequency [0.1 Hz]"},
        {131, 301, ",1.5,1,301,period [ns]"},
        {131, 302, ",1.5,1,302,period [100 ns]"},
        {131, 423, ",1.5,1,423,period [100 ns]"},
        {131, 422, ",1.5,1,422,period [ns]"},
        {131, 999, ",1.5,1,999,"},
    };
    for (const auto& c : cases) {
        // Only channel 0, its status and the range are set, so the fields are value, status, range
        // and any quantity.
        qmx::proto::Reading r;
        r.channels = 1;
        r.values[0] = 1.5;
        r.status[0] = 1;
        r.range = static_cast<uint16_t>(c.range);
        std::string fields;
        qmxlib::appendRowFields(fields, r, qmx::modelByCode(c.code));
        EXPECT_EQ(fields, c.fields) << c.code << " " << c.range;
    }
}
