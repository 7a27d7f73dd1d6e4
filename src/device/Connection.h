#pragma once
// The pure parts of connecting a unit: waiting for its model, and the
// interval and place it gets.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/Settings.h"

namespace qmx {

struct TypeWait {
    std::function<int()> getType;  // QmxGetType of the unit
    std::function<void(int)> step; // the notice's next step (0, 1, 2, ...)
    std::function<uint32_t()> now; // millisecond ticks
    std::function<void()> sleep;   // about 1 ms
};

inline constexpr int kTypeWaitMs = 5000;
inline constexpr int kTypeStepMs = 500;

// Waits up to 5000 ms for a model code of the catalogue: its type number, or -1 (failure or time-out).
int waitForUnitType(const TypeWait& w);

struct Placement {
    bool havePosition = false;
    int left = 0, top = 0;
    int interval = 500;
};

// The saved place and interval of (type, port), the interval kept within the model's limits;
// without a saved entry, no position and the model's default interval.
Placement placementFor(const SavedSettingsList& saved, int type, int port);

// Where a monitor window without a saved place opens, so that it never lies exactly on
// another one: from @p start, a step down and right past every place in @p taken (a place
// within a few pixels counts as taken), starting a new column at the top of @p area when
// the window of @p size would leave it. Rectangles and points in screen pixels.
struct Point {
    int x = 0, y = 0;
};
Point cascadePlace(const std::vector<Point>& taken, const Rect& area, int width, int height, Point start);
inline constexpr int kCascadeStep = 32;

// Where a window of @p width x @p height without a saved place opens: on the screen that
// holds @p anchor (the main window), at the first spot in reading order (top to bottom, then
// left to right) where it lies whole in that screen's available area and overlaps none of
// @p ours (our visible windows, frames included). Only when no such spot exists does it
// cascade from beside the anchor. It always ends within the available area (at its top left
// when it is larger). @p screens are the screens' available areas, in virtual desktop pixels.
Point placeNewWindow(const std::vector<Rect>& screens, const Rect& anchor, const std::vector<Rect>& ours, int width,
                     int height);

} // namespace qmx
