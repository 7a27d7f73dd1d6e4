// qmxctl list: the attached units, one a line.
#include <array>
#include <cstdio>

#include "Command.h"
#include "qmx/discovery.h"

namespace qmxctl {

namespace {

// list takes no arguments; any argument returns kUsage, and main turns that into the usage text on
// stderr.
int runList(int argc, char**)
{
    if (argc != 0)
        return kUsage;
    std::array<int, 255> none{};
    for (const auto& u : qmx::discoverAttachedUnits(none)) {
        std::string text = u.text;
        // A unit's text may end in a newline; it is dropped so each unit stays on one line, its
        // text and device split by a tab.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::printf("%s\t%s\n", text.c_str(), u.device.c_str());
    }
    return kOk;
}

} // namespace

const Command kList{"list", "qmxctl list\n", runList};

} // namespace qmxctl
