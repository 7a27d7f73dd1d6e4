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
};

// Reads the state file; what is missing or unusable takes the value the template gives it.
GraphSettings loadSettings(const std::string& path);
// Writes window place, dialog place and the display channels into the state file, keeping all else.
bool saveSettings(const std::string& path, const GraphSettings& settings);

// Binds the sources' channels to display channels: a channel whose name and
// port a display channel was given before goes there; others take the first
// free display channel in order of arrival. Returns true when a binding changed.
bool assignChannels(std::vector<DisplayChannel>& displays, const std::vector<SourceInfo>& sources);

} // namespace graphlib
