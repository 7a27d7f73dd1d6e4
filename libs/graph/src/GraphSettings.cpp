/*
 * Loads and stores the graph window's settings in an ini state file, and binds live source
 * channels to the display channels. loadSettings falls back key by key to a template document
 * parsed once from qmx::graphStateTemplate(), and for most per-channel fields to fixed defaults
 * instead. saveSettings updates only a file that already loads. assignChannels, moveChannel and
 * pickAxisChannel work on the channel list at run time, and haloFor uses contrastRatio to decide
 * whether a curve needs a rim.
 */
#include "GraphSettings.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "qmx/graph_state.h"
#include "qmx/ini.h"

namespace graphlib {

namespace {

QString text(const qmx::ini::Document& doc, const std::string& section, const std::string& key)
{
    const auto v = qmx::ini::getString(doc, section, key);
    return v ? QString::fromStdString(*v) : QString();
}

// Accepts only "r,g,b" with integers from 0 to 255. out is assigned only on success, so a failed
// parse leaves the caller's colour as it was.
bool parseColour(const QString& value, QColor& out)
{
    const QStringList parts = value.split(',');
    if (parts.size() != 3)
        return false;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > 255)
            return false;
    }
    out = QColor(rgb[0], rgb[1], rgb[2]);
    return true;
}

// Names pair with values by position over all values, rejected ones included: values "100,x,500"
// with names "a,b" give {100, "a"} and {500, "500ms"}. Values must be whole milliseconds from 1 to
// 3600000; when none pass, fallback is returned.
std::vector<Choice> choices(const QString& values, const QString& names, const std::vector<Choice>& fallback)
{
    const QStringList v = values.split(',', Qt::SkipEmptyParts);
    const QStringList n = names.split(',', Qt::SkipEmptyParts);
    std::vector<Choice> out;
    for (int i = 0; i < v.size(); ++i) {
        bool ok = false;
        const int ms = v[i].trimmed().toInt(&ok);
        if (!ok || ms <= 0 || ms > 3600000)
            continue;
        out.push_back({ms, i < n.size() ? n[i].trimmed() : QString::number(ms) + "ms"});
    }
    return out.empty() ? fallback : out;
}

int intOr(const QString& s, int def)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : def;
}

// The template the program writes is also every default.
const qmx::ini::Document& templateDocument()
{
    static const qmx::ini::Document doc = [] {
        qmx::ini::Document d;
        d.parse(qmx::graphStateTemplate());
        return d;
    }();
    return doc;
}

// The value in the file; failing that, the template's.
QString textOr(const qmx::ini::Document& doc, const std::string& section, const std::string& key)
{
    const QString v = text(doc, section, key);
    return v.trimmed().isEmpty() ? text(templateDocument(), section, key) : v;
}

QColor colourOf(const qmx::ini::Document& doc, const std::string& section, const std::string& key)
{
    QColor c;
    // When the file and the template both fail, c stays a default-constructed, invalid QColor.
    if (!parseColour(text(doc, section, key), c))
        parseColour(text(templateDocument(), section, key), c);
    return c;
}

// Without withSize the rect is 1 by 1 at the saved place. A missing or non-numeric key, or a size
// outside 1 to 20000, gives a default QRect, which saveSettings does not write back.
QRect rectOf(const qmx::ini::Document& doc, const std::string& section, bool withSize)
{
    bool okX, okY, okW = true, okH = true;
    const int x = text(doc, section, "Left").toInt(&okX);
    const int y = text(doc, section, "Top").toInt(&okY);
    int w = 1, h = 1;
    if (withSize) {
        w = text(doc, section, "Width").toInt(&okW);
        h = text(doc, section, "Height").toInt(&okH);
    }
    if (!okX || !okY || !okW || !okH || w <= 0 || h <= 0 || w > 20000 || h > 20000)
        return {};
    return {x, y, w, h};
}

} // namespace

GraphSettings loadSettings(const std::string& path)
{
    GraphSettings s;
    qmx::ini::Document doc;
    doc.load(path);
    const qmx::ini::Document& defaults = templateDocument();
    s.spans = choices(text(doc, "XRange", "Value"), text(doc, "XRange", "Name"),
                      choices(text(defaults, "XRange", "Value"), text(defaults, "XRange", "Name"), {}));
    s.refreshes = choices(text(doc, "XDispTime", "Time"), text(doc, "XDispTime", "Name"),
                          choices(text(defaults, "XDispTime", "Time"), text(defaults, "XDispTime", "Name"), {}));
    // A default index outside the list is pulled to the nearest end of it.
    s.spanIndex = std::clamp(intOr(textOr(doc, "XRange", "Default"), 0), 0, static_cast<int>(s.spans.size()) - 1);
    s.refreshIndex =
        std::clamp(intOr(textOr(doc, "XDispTime", "Default"), 0), 0, static_cast<int>(s.refreshes.size()) - 1);
    s.back = colourOf(doc, "Color", "Back");
    s.grid = colourOf(doc, "Color", "Grid");
    s.window = rectOf(doc, "Graph", true);
    s.settingsDialog = rectOf(doc, "SetDlg", false);
    // Apart from the colour, a channel field that is missing or unparsable in the file takes a
    // fixed default, not the template's value.
    for (int i = 0; i < kDisplayChannels; ++i) {
        DisplayChannel& c = s.channels[static_cast<std::size_t>(i)];
        const std::string section = "Ch" + std::to_string(i + 1);
        c.colour = colourOf(doc, section, "Color");
        c.name = text(doc, section, "QmxName").trimmed().left(64).toStdString();
        c.com = std::clamp(intOr(text(doc, section, "Com"), 0), 0, 255);
        c.visible = intOr(text(doc, section, "Disp"), 1) != 0;
        c.autoY = intOr(text(doc, section, "Mode"), 0) == 0;
        // A manual range is taken only as two numbers with lo below hi; otherwise the 0..1 of
        // DisplayChannel stays.
        const QStringList range = text(doc, section, "Range").split(',');
        bool okMin = false, okMax = false;
        if (range.size() == 2) {
            const double lo = range[0].toDouble(&okMin), hi = range[1].toDouble(&okMax);
            if (okMin && okMax && lo < hi) {
                c.yMin = lo;
                c.yMax = hi;
            }
        }
        c.width = std::clamp(intOr(text(doc, section, "Size"), 1), 1, 8);
    }
    const std::string options = "GraphOptions";
    // Stored one-based with 0 for none: 0 becomes -1, 3 becomes display channel 2, and larger
    // values clamp to the last channel.
    s.axisChannel = std::clamp(intOr(text(doc, options, "AxisChannel"), 0), 0, kDisplayChannels) - 1;
    s.wallClock = intOr(text(doc, options, "TimeAxis"), 0) == 1;
    s.statistics = intOr(text(doc, options, "Statistics"), 0) == 1;
    s.exportFolder = text(doc, options, "ExportFolder").trimmed();
    return s;
}

bool saveSettings(const std::string& path, const GraphSettings& s)
{
    qmx::ini::Document doc;
    // Only a file that loads is updated, so keys this function never writes (colours, span and
    // refresh choices) stay as the file had them.
    if (!doc.load(path))
        return false;
    auto put = [&doc](const std::string& section, const std::string& key, const QString& value) {
        qmx::ini::writeString(doc, section, key, value.toStdString());
    };
    if (!s.window.isEmpty()) {
        put("Graph", "Left", QString::number(s.window.x()));
        put("Graph", "Top", QString::number(s.window.y()));
        put("Graph", "Width", QString::number(s.window.width()));
        put("Graph", "Height", QString::number(s.window.height()));
    }
    if (!s.settingsDialog.isNull()) {
        put("SetDlg", "Left", QString::number(s.settingsDialog.x()));
        put("SetDlg", "Top", QString::number(s.settingsDialog.y()));
    }
    for (int i = 0; i < kDisplayChannels; ++i) {
        const DisplayChannel& c = s.channels[static_cast<std::size_t>(i)];
        const std::string section = "Ch" + std::to_string(i + 1);
        put(section, "QmxName", QString::fromStdString(c.name));
        put(section, "Com", c.name.empty() ? QString() : QString::number(c.com));
        put(section, "Disp", c.visible ? "1" : "0");
        put(section, "Range", QString::number(c.yMin, 'g', 10) + "," + QString::number(c.yMax, 'g', 10));
        put(section, "Mode", c.autoY ? "0" : "1");
        put(section, "Size", QString::number(c.width));
    }
    // The window's own options: a section that the template does not have.
    put("GraphOptions", "AxisChannel", QString::number(s.axisChannel + 1));
    put("GraphOptions", "TimeAxis", s.wallClock ? "1" : "0");
    put("GraphOptions", "Statistics", s.statistics ? "1" : "0");
    put("GraphOptions", "ExportFolder", s.exportFolder);
    return doc.save(path);
}

// Works in two passes over the sources in ascending source number. The first pass clears every
// binding and gives each named source channel back to the display channel that holds its name and
// port; a channel with no such display is queued. The second pass hands each queued channel the
// first unbound display that is free or names a unit no source now offers, overwriting its name
// and port. When none is left, the remaining channels stay unshown.
bool assignChannels(std::vector<DisplayChannel>& displays, const std::vector<SourceInfo>& sources)
{
    std::vector<std::pair<int, int>> before;
    for (auto& d : displays) {
        before.emplace_back(d.source, d.channel);
        d.source = d.channel = -1;
    }
    auto connected = [&](const DisplayChannel& d) {
        return std::any_of(sources.begin(), sources.end(), [&](const SourceInfo& s) {
            return s.handle == d.com && std::find(s.names.begin(), s.names.end(), d.name) != s.names.end();
        });
    };
    std::vector<SourceInfo> ordered = sources;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SourceInfo& a, const SourceInfo& b) { return a.source < b.source; });
    // First the channels that have a place, so that no newcomer takes it; then the newcomers.
    std::vector<std::pair<const SourceInfo*, int>> homeless;
    for (const SourceInfo& s : ordered)
        for (int c = 0; c < s.channels && c < static_cast<int>(s.names.size()); ++c) {
            const std::string& name = s.names[static_cast<std::size_t>(c)];
            const auto it = std::find_if(displays.begin(), displays.end(), [&](const DisplayChannel& d) {
                // Requiring source < 0 keeps two displays with the same name and port from sharing
                // one channel: the first binds, the other stays unbound and is not reused later
                // either.
                return d.source < 0 && d.name == name && d.com == s.handle;
            });
            if (it == displays.end()) {
                homeless.emplace_back(&s, c);
                continue;
            }
            it->source = s.source;
            it->channel = c;
        }
    for (const auto& [s, c] : homeless) {
        const auto it = std::find_if(displays.begin(), displays.end(), [&](const DisplayChannel& d) {
            return d.source < 0 && (d.name.empty() || !connected(d));
        });
        if (it == displays.end())
            break; // all ten are taken by connected units
        it->name = s->names[static_cast<std::size_t>(c)];
        it->com = s->handle;
        it->source = s->source;
        it->channel = c;
    }
    // The result is true when any display's (source, channel) pair differs from the one it had
    // before.
    for (std::size_t i = 0; i < displays.size(); ++i)
        if (before[i] != std::make_pair(displays[i].source, displays[i].channel))
            return true;
    return false;
}

// An out-of-range display does nothing. If display 4 held ("A", 1) and display 7 held ("B", 2),
// moving ("B", 2) to 4 leaves 7 with ("A", 1). Only name and port move; source and channel stay
// until assignChannels runs again.
void moveChannel(std::vector<DisplayChannel>& displays, int display, const std::string& name, int com)
{
    if (display < 0 || display >= static_cast<int>(displays.size()))
        return;
    DisplayChannel& target = displays[static_cast<std::size_t>(display)];
    for (DisplayChannel& d : displays)
        if (&d != &target && d.name == name && d.com == com) {
            d.name = target.name;
            d.com = target.com;
        }
    target.name = name;
    target.com = com;
}

// Example: shown {(2, false), (5, true)} with pick 9 gives 5, since the first shown has no data;
// with pick 2 it gives 2. When nothing has data, the first shown one is returned.
int pickAxisChannel(int pick, const std::vector<std::pair<int, bool>>& shown)
{
    if (shown.empty())
        return -1;
    for (const auto& [index, data] : shown)
        if (index == pick)
            return index;
    if (!shown.front().second)
        for (const auto& [index, data] : shown)
            if (data)
                return index;
    return shown.front().first;
}

namespace {

double luminance(const QColor& c)
{
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // Adding 0.05 to both keeps the ratio finite for black: white on black gives 1.05 / 0.05 = 21,
    // and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor haloFor(const QColor& colour, const QColor& background)
{
    if (contrastRatio(colour, background) >= 3.0)
        return {};
    // The lighter or the darker rim, whichever stands out more on the background.
    const QColor light(225, 225, 225), dark(15, 15, 15);
    return contrastRatio(light, background) >= contrastRatio(dark, background) ? light : dark;
}

} // namespace graphlib
