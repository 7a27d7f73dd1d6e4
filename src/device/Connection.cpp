/*
 * Holds the pure decisions of connecting a unit: polling for its model type with progress steps
 * and a time-out, choosing its interval and place from saved settings, and finding where a new
 * window opens. waitForUnitType works only through the TypeWait callbacks, so the caller supplies
 * time and sleeping. placeNewWindow first searches window edges for a spot that overlaps nothing,
 * falls back on cascadePlace, then clamps the result into the chosen screen area.
 */
#include "device/Connection.h"

#include "qmx.h"
#include "qmx/catalog.h"

#include <algorithm>
#include <cstdlib>

namespace qmx {

int waitForUnitType(const TypeWait& w)
{
    const uint32_t start = w.now();
    uint32_t lastStep = start;
    int step = 0;
    for (;;) {
        const int code = w.getType();
        if (code > 0) {
            const int type = typeOfCode(code);
            if (type >= 0)
                return type;
            // A positive code not in the catalogue: keep asking.
        } else if (code != QMX_TYPE_PENDING) {
            // Zero or any negative code other than pending fails at once.
            return -1;
        }
        w.sleep();
        const uint32_t now = w.now();
        // Tick differences cast to int32 stay right across wrap-around of the unsigned counter. A
        // step fires once more than 500 ticks have passed since the last one.
        if (static_cast<int32_t>(now - lastStep) > kTypeStepMs) {
            lastStep = now;
            w.step(step++);
        }
        // The time-out is checked only after a poll and a sleep, so a code arriving at the last
        // poll still counts.
        if (static_cast<int32_t>(now - start) >= kTypeWaitMs)
            return -1;
    }
}

Placement placementFor(const SavedSettingsList& saved, int type, int port)
{
    Placement p;
    const ModelInfo* model = modelByType(type);
    const int i = saved.find(type, port);
    if (i >= 0) {
        const SavedEntry& e = saved.entries()[static_cast<std::size_t>(i)];
        p.havePosition = true;
        p.left = e.left;
        p.top = e.top;
        // A saved interval is clamped to the model's limits. With no known model it is kept as
        // saved; with no entry, the default is the model's, or 500.
        p.interval = model ? clampInterval(*model, e.interval) : e.interval;
    } else {
        p.interval = model ? model->intervalDefault : 500;
    }
    return p;
}

Point cascadePlace(const std::vector<Point>& taken, const Rect& area, int width, int height, Point start)
{
    constexpr int kNear = 8;
    auto isTaken = [&taken](Point p) {
        return std::any_of(taken.begin(), taken.end(),
                           [p](Point t) { return std::abs(t.x - p.x) < kNear && std::abs(t.y - p.y) < kNear; });
    };
    auto fits = [&](Point p) {
        return p.x >= area.x && p.y >= area.y && p.x + width <= area.x + area.w && p.y + height <= area.y + area.h;
    };
    Point p = start;
    if (!fits(p))
        p = {area.x, area.y};
    int column = 0;
    // Every place a cascade can reach, at most: a free one is found long before.
    for (int tries = 0; tries < 1000; ++tries) {
        if (!isTaken(p))
            return p;
        // Example: taken {(0,0)}, start (0,0): (32,32) is free and returned.
        p = {p.x + kCascadeStep, p.y + kCascadeStep};
        if (!fits(p)) {
            ++column;
            // A new column starts at the top, 128 pixels further right. Once even that does not
            // fit, columns restart near the corner, offset 0, 8, 16 or 24 pixels.
            p = {area.x + column * kCascadeStep * 4, area.y};
            if (!fits(p)) // the whole area is taken: start over, a little apart
                p = {area.x + (column % 4) * kNear, area.y + (column % 4) * kNear};
        }
    }
    // After 1000 tries the last candidate is returned even if taken.
    return p;
}

namespace {

bool overlaps(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

long long sharedArea(const Rect& a, const Rect& b)
{
    const long long w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const long long h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// The screen that holds the anchor's centre; else the one it overlaps most; else the first.
Rect screenOf(const std::vector<Rect>& screens, const Rect& anchor)
{
    const int cx = anchor.x + anchor.w / 2, cy = anchor.y + anchor.h / 2;
    for (const Rect& s : screens)
        if (cx >= s.x && cx < s.x + s.w && cy >= s.y && cy < s.y + s.h)
            return s;
    // max_element keeps the first of equal areas, so with no overlap at all the first screen wins.
    const auto most = std::max_element(screens.begin(), screens.end(), [&anchor](const Rect& a, const Rect& b) {
        return sharedArea(a, anchor) < sharedArea(b, anchor);
    });
    return *most;
}

} // namespace

Point placeNewWindow(const std::vector<Rect>& screens, const Rect& anchor, const std::vector<Rect>& ours, int width,
                     int height)
{
    // Without screens, the anchor's own corner is returned unclamped.
    if (screens.empty())
        return {anchor.x, anchor.y};
    const Rect area = screenOf(screens, anchor);
    // The topmost free spot lies at the area's top or on a window's bottom edge, and the
    // leftmost one on that row at the area's left or on a window's right edge.
    std::vector<int> xs{area.x}, ys{area.y};
    for (const Rect& r : ours) {
        xs.push_back(r.x + r.w);
        ys.push_back(r.y + r.h);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    // Rows ascend, and x ascends within each row, so the first hit is the topmost, then leftmost,
    // spot. Example: area 0,0,1920,1080, one window 0,0,800,600, width 400: (0,0) overlaps,
    // (800,0) does not, because overlaps uses strict comparisons.
    for (int y : ys)
        for (int x : xs) {
            const Rect spot{x, y, width, height};
            if (x < area.x || y < area.y || x + width > area.x + area.w || y + height > area.y + area.h)
                continue;
            if (std::none_of(ours.begin(), ours.end(), [&spot](const Rect& r) { return overlaps(spot, r); }))
                return {x, y};
        }
    std::vector<Point> taken;
    for (const Rect& r : ours)
        taken.push_back({r.x, r.y});
    Point p = cascadePlace(taken, area, width, height, {anchor.x + anchor.w + kCascadeStep / 2, anchor.y});
    // max is applied after min, so a window larger than the area is pinned to its left and top.
    p.x = std::max(area.x, std::min(p.x, area.x + area.w - width));
    p.y = std::max(area.y, std::min(p.y, area.y + area.h - height));
    return p;
}

} // namespace qmx
