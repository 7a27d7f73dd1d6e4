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
        std::snprintf(expected, sizeof expected, "%.9g", v);
        std::string text = "x";
        appendNumber(text, v);
        EXPECT_EQ(text, std::string("x") + expected) << v;
    }
}

namespace {

// Runs with TZ set to @p zone, restored afterwards.
struct ZoneGuard {
    explicit ZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved = old, had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool had = false;
};

} // namespace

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
        cached.append(text, c.ms);
        EXPECT_EQ(text, c.text) << c.ms;
        std::string fresh;
        IsoTimeText().append(fresh, c.ms);
        EXPECT_EQ(fresh, c.text) << c.ms;
    }
}
