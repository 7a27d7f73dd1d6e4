#include "app/Settings.h"

#include "app/iniacs.h"

namespace qmx {

namespace {

constexpr int kMaxMonitorSections = 100;
constexpr int kTypeCount = 12;
constexpr int kPortCount = 255;
constexpr std::size_t kTextBuffer = 260;

int16_t low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(v) & 0xFFFFu)); }

int orDefault(int v, int def) { return v == -1 ? def : v; }

std::string monitorSection(int n) { return "Monitor" + std::to_string(n); }

} // namespace

int SavedSettingsList::find(int type, int port) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].type == type && entries_[i].port == port)
            return static_cast<int>(i);
    return -1;
}

bool SavedSettingsList::addOrReplace(int type, int port, int left, int top, int interval)
{
    if (const int i = find(type, port); i >= 0) {
        auto& e = entries_[static_cast<std::size_t>(i)];
        e.left = left;
        e.top = top;
        e.interval = interval;
        return true;
    }
    if (entries_.size() >= kCapacity)
        return false;
    entries_.push_back({low16(type), low16(port), left, top, interval});
    return true;
}

void loadSettings(const std::string& iniPath, AppSettings& settings,
                  const std::function<std::string()>& defaultSaveFolder)
{
    iniacs ini;
    ini.SetFile(iniPath, 0);
    if (auto folder = ini.GetText("Option", "SaveFolder", kTextBuffer))
        settings.saveFolder = *folder;
    else
        settings.saveFolder = defaultSaveFolder ? defaultSaveFolder() : std::string();
    // The in-house mode takes a value under the key; a key without one does not count.
    settings.inHouse = !ini.GetText("Option", "Nortavisk", kTextBuffer).value_or("").empty();
    bool damaged = false;
    for (int n = 0; n < kMaxMonitorSections; ++n) {
        const std::string section = monitorSection(n);
        const int stored = ini.GetInt(section, "Type");
        const int type = low16(stored);
        // A type or port the program cannot have written is damage: skip the entry, and keep
        // the file as it was beside the one the program will write.
        if (type < 0 || type >= kTypeCount) {
            damaged = damaged || stored != -1;
            continue;
        }
        const int port = low16(orDefault(ini.GetInt(section, "Com"), 0));
        if (port < 0 || port >= kPortCount) {
            damaged = true;
            continue;
        }
        const int x = orDefault(ini.GetInt(section, "X"), 0);
        const int y = orDefault(ini.GetInt(section, "Y"), 0);
        const int interval = orDefault(ini.GetInt(section, "InterVal"), 100);
        settings.saved.addOrReplace(type, port, x, y, interval);
    }
    settings.debugFlag = orDefault(ini.GetInt("Debug", "DebMesFlg"), 0);
    if (damaged)
        ini::keepBackup(iniPath);
}

bool saveSettings(const std::string& iniPath, const AppSettings& settings)
{
    iniacs ini;
    ini.SetFile(iniPath, 0);
    ini.WriteText("Option", "SaveFolder", settings.saveFolder);
    int n = 0;
    for (const auto& e : settings.saved.entries()) {
        const std::string section = monitorSection(n++);
        ini.WriteInt(section, "Type", e.type);
        ini.WriteInt(section, "Com", e.port);
        ini.WriteInt(section, "X", e.left);
        ini.WriteInt(section, "Y", e.top);
        ini.WriteInt(section, "InterVal", e.interval);
    }
    // Sections of an earlier, longer list would be read back after these, and a stale
    // place would win over the one just written: they go.
    for (; n < kMaxMonitorSections; ++n)
        ini.RemoveSection(monitorSection(n));
    return ini.flush();
}

void placeInWorkArea(int& left, int& top, int w, int h, const Rect& workArea)
{
    if (left < workArea.x || left + w > workArea.x + workArea.w)
        left = workArea.x + (workArea.w - w) / 2;
    if (top < workArea.y || top + h > workArea.y + workArea.h)
        top = workArea.y + (workArea.h - h) / 2;
}

} // namespace qmx
