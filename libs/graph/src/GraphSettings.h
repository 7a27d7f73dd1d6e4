#pragma once
// What the graph window shows and how: the ten display channels with their
// source assignment, the time span and refresh choices and the colours, read
// from and kept in the graph state file.

#include <QColor>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

#include "GraphStore.h"

namespace graphlib {

inline constexpr int kDisplayChannels = 10;

struct DisplayChannel {
    std::string name; // channel name of the unit ("QMX-101"); empty: free
    int com = 0;      // the unit's port
    bool visible = true;
    bool autoY = true;
    double yMin = 0, yMax = 1;
    int width = 1;
    QColor colour;
    // Bound at run time:
    int source = -1;
    int channel = -1;
};

struct Choice {
    int value = 0; // ms
    QString name;
};

struct GraphSettings {
    std::vector<DisplayChannel> channels = std::vector<DisplayChannel>(kDisplayChannels);
    std::vector<Choice> spans; // [XRange]
    int spanIndex = 0;
    std::vector<Choice> refreshes; // [XDispTime]
    int refreshIndex = 0;
    QColor back; // [Color]
    QColor grid;
    QRect window; // [Graph]; empty: none saved
    QRect settingsDialog;
    // The window's own options, kept in a section of their own ([GraphOptions]):
    int axisChannel = -1;    // display channel the user picked for the Y axis; -1: the first bound one
    bool wallClock = false;  // time axis in local time of day rather than elapsed seconds
    bool statistics = false; // the statistics table under the plot is shown
    QString exportFolder;    // the folder of the last export; empty: none yet
};

// Reads the state file; what is missing or unusable takes the value the template gives it.
GraphSettings loadSettings(const std::string& path);
// Writes window place, dialog place and the display channels into the state file, keeping all else.
bool saveSettings(const std::string& path, const GraphSettings& settings);

// Binds the sources' channels to display channels. A channel whose name and port a display
// channel holds goes there (the user's choice, or the last session's). Every other channel, in
// the order of the sources' numbers and then of their channels, takes the first display channel
// that is free or whose unit is not connected. Returns true when a binding changed.
bool assignChannels(std::vector<DisplayChannel>& displays, const std::vector<SourceInfo>& sources);

// Gives display channel @p display the source channel (@p name, @p com). A display channel that
// held that source channel before takes the one that @p display held: the two swap.
void moveChannel(std::vector<DisplayChannel>& displays, int display, const std::string& name, int com);

// The display channel whose values label the Y axis, among the @p shown ones in order (index,
// has data in view): the user's @p pick when it is shown; else the first shown one while it has
// data, so that the axis does not wander as blocks arrive; else the first that has data.
// -1 when nothing is shown.
int pickAxisChannel(int pick, const std::vector<std::pair<int, bool>>& shown);

// WCAG contrast ratio of two colours (1 ... 21).
double contrastRatio(const QColor& a, const QColor& b);
// The colour of a light or dark rim drawn around a curve whose colour has less than 3:1 contrast
// with @p background; an invalid colour when @p colour stands out on its own.
QColor haloFor(const QColor& colour, const QColor& background);

} // namespace graphlib
