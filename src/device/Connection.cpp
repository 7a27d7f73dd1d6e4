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
            return -1;
        }
        w.sleep();
        const uint32_t now = w.now();
        if (static_cast<int32_t>(now - lastStep) > kTypeStepMs) {
            lastStep = now;
            w.step(step++);
        }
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
        p = {p.x + kCascadeStep, p.y + kCascadeStep};
        if (!fits(p)) {
            ++column;
            p = {area.x + column * kCascadeStep * 4, area.y};
            if (!fits(p)) // the whole area is taken: start over, a little apart
                p = {area.x + (column % 4) * kNear, area.y + (column % 4) * kNear};
        }
    }
    return p;
}

} // namespace qmx
