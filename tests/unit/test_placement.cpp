// Where a new monitor window opens, and which window system the program asks for: no display needed.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "app/Desktop.h"
#include "device/Connection.h"

using namespace qmx;

namespace {

bool overlap(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool inside(const Rect& r, const Rect& area)
{
    return r.x >= area.x && r.y >= area.y && r.x + r.w <= area.x + area.w && r.y + r.h <= area.y + area.h;
}

} // namespace

TEST(Placement, FirstFreeSpotInReadingOrder)
{
    const Rect hd{0, 0, 1920, 1040};        // 1920 x 1080, a panel of 40 at the bottom
    const Rect topPanel{0, 32, 1920, 1048}; // a panel of 32 at the top
    const Rect mainWindow{0, 0, 300, 120};
    struct Case {
        const char* what;
        std::vector<Rect> screens;
        Rect anchor;
        std::vector<Rect> ours;
        int w, h;
        Point expected;
    } cases[] = {
        {"beside the main window", {hd}, mainWindow, {mainWindow}, 400, 300, {300, 0}},
        {"beside the last one", {hd}, mainWindow, {mainWindow, {300, 0, 400, 300}}, 400, 300, {700, 0}},
        {"a gap between two is filled", {hd}, mainWindow, {mainWindow, {1100, 0, 400, 300}}, 400, 300, {300, 0}},
        {"a row full: the next row, from the left",
         {{0, 0, 1000, 700}},
         mainWindow,
         {mainWindow, {300, 0, 400, 300}},
         400,
         300,
         {0, 300}},
        {"under a wide window, beside the main window",
         {{0, 0, 1000, 700}},
         mainWindow,
         {mainWindow, {300, 0, 700, 100}},
         300,
         200,
         {300, 100}},
        {"below a top panel", {topPanel}, {0, 32, 300, 120}, {{0, 32, 300, 120}}, 400, 300, {300, 32}},
        {"on the second screen, where the main window is",
         {hd, {1920, 0, 1280, 1000}},
         {2000, 100, 300, 120},
         {{2000, 100, 300, 120}, {0, 0, 400, 300}},
         400,
         300,
         {2300, 0}},
        {"the main window mostly on the left screen",
         {hd, {1920, 0, 1280, 1000}},
         {1700, 0, 300, 120},
         {{1700, 0, 300, 120}},
         400,
         300,
         {0, 0}},
        {"a screen to the left, at negative coordinates",
         {{-1280, 0, 1280, 1000}, hd},
         {-1280, 0, 300, 120},
         {{-1280, 0, 300, 120}},
         400,
         300,
         {-980, 0}},
    };
    for (const Case& c : cases) {
        const Point p = placeNewWindow(c.screens, c.anchor, c.ours, c.w, c.h);
        EXPECT_EQ(p.x, c.expected.x) << c.what;
        EXPECT_EQ(p.y, c.expected.y) << c.what;
    }
}

TEST(Placement, WindowsFillTheScreenWithoutOverlapThenCascadeWithin)
{
    const Rect area{0, 0, 1920, 1040};
    const Rect mainWindow{0, 0, 300, 120};
    std::vector<Rect> ours{mainWindow};
    // 4 x 3 windows of 450 x 340 fit beside and below the main window; none overlaps another.
    int placed = 0;
    for (; placed < 40; ++placed) {
        const Point p = placeNewWindow({area}, mainWindow, ours, 450, 340);
        const Rect r{p.x, p.y, 450, 340};
        ASSERT_TRUE(inside(r, area)) << placed;
        bool free = true;
        for (const Rect& o : ours)
            free = free && !overlap(r, o);
        ours.push_back(r);
        if (!free)
            break; // the screen is full: it cascaded
    }
    EXPECT_EQ(placed, 11) << "windows placed side by side before the screen was full";
    // Cascaded ones stay within the screen too, and do not lie on one another.
    for (int i = 0; i < 20; ++i) {
        const Point p = placeNewWindow({area}, mainWindow, ours, 450, 340);
        const Rect r{p.x, p.y, 450, 340};
        EXPECT_TRUE(inside(r, area));
        for (const Rect& o : ours)
            EXPECT_FALSE(o.x == r.x && o.y == r.y);
        ours.push_back(r);
    }
}

TEST(Placement, LargerThanTheScreenGoesToItsTopLeft)
{
    const Rect area{0, 24, 800, 576};
    const Point p = placeNewWindow({area}, {100, 100, 300, 120}, {{100, 100, 300, 120}}, 900, 700);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 24);
}

TEST(Placement, XPreferredWhereWaylandAndXAreBoth)
{
    struct {
        const char* qpa;
        const char* display;
        const char* wayland;
        bool argument;
        const char* expected; // nullptr: Qt's own choice
    } cases[] = {
        {nullptr, ":0", "wayland-0", false, "xcb;wayland"},
        {"", ":0", "wayland-0", false, "xcb;wayland"},
        {"wayland", ":0", "wayland-0", false, nullptr}, // the user's choice stands
        {nullptr, ":0", "wayland-0", true, nullptr},
        {nullptr, nullptr, "wayland-0", false, nullptr}, // no XWayland
        {nullptr, "", "wayland-0", false, nullptr},
        {nullptr, ":0", nullptr, false, nullptr}, // X alone
    };
    for (const auto& c : cases) {
        const auto p = preferredPlatform(c.qpa, c.display, c.wayland, c.argument);
        EXPECT_EQ(p.has_value(), c.expected != nullptr);
        if (p && c.expected)
            EXPECT_EQ(*p, c.expected);
    }
}

TEST(Placement, PlacesKeptExceptOnWayland)
{
    const std::pair<const char*, bool> cases[] = {
        {"xcb", true}, {"offscreen", true}, {"wayland", false}, {"wayland-egl", false}, {"wayland-generic", false}};
    for (const auto& [platform, kept] : cases)
        EXPECT_EQ(windowPlacesKept(QString::fromLatin1(platform)), kept) << platform;
}
