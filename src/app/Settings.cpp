#include "app/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
    return ini.flush();
}

const std::string& graphStateTemplate()
{
    static const std::string text = [] {
        static const char* const colours[10] = {"100,58,27", "255,0,0",   "233,113,23",  "255,255,0",   "0,255,0",
                                                "0,0,255",   "128,0,128", "192,192,192", "255,255,255", "0,0,0"};
        std::string t = "\r\n";
        t += "[Graph]\r\nLeft=\r\nTop=\r\nWidth=\r\nHeight=\r\n\r\n";
        t += "[SetDlg]\r\nLeft=\r\nTop=\r\n\r\n";
        for (int i = 0; i < 10; ++i) {
            t += "[Ch" + std::to_string(i + 1) + "]\r\n";
            t += std::string("Color=") + colours[i] + "\r\n";
            t += "QmxName=\r\nCom=\r\nDisp=\r\nRange=\r\nMode=\r\nSize=\r\n\r\n";
        }
        t += "[Color]\r\nBack=51,51,51\r\nGrid=128,128,128\r\n\r\n";
        t += "[XRange]\r\nValue=100,   500,   1000, 2000, 5000 ,10000 \r\n"
             "Name =100ms, 500ms, 1s,   2s,   5s,   10s \r\nDefault=0\r\n\r\n";
        t += "[XDispTime]\r\nTime =100,   200,   500,   1000\r\nName =100ms, 200ms, 500ms, 1s\r\nDefault=0\r\n";
        return t;
    }();
    return text;
}

namespace {

// Writes the whole text to a new file; nothing is left behind on failure.
// Returns 0, or the errno of the failing step (EEXIST: the file is there already).
int writeNewFile(const std::string& path, const std::string& text, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int writeError = written ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return writeError ? writeError : EIO;
    }
    return 0;
}

} // namespace

bool createGraphStateFile(const std::string& path, int (*linkFile)(const char*, const char*))
{
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    const std::string& text = graphStateTemplate();
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    if (writeNewFile(temp, text, O_TRUNC) != 0)
        return false;
    // link() never replaces a file that appeared meanwhile, and never shows half a file.
    const int linked = linkFile(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (linked == 0 || linked == EEXIST)
        return true;
    // A filesystem without hard links (FAT, some network and FUSE mounts): an exclusive
    // create still never replaces a file that appeared meanwhile.
    if (linked == EPERM || linked == EOPNOTSUPP || linked == ENOSYS || linked == EMLINK || linked == EXDEV) {
        const int created = writeNewFile(path, text, O_EXCL);
        return created == 0 || created == EEXIST;
    }
    return false;
}

void placeInWorkArea(int& left, int& top, int w, int h, const Rect& workArea)
{
    if (left < workArea.x || left + w > workArea.x + workArea.w)
        left = workArea.x + (workArea.w - w) / 2;
    if (top < workArea.y || top + h > workArea.y + workArea.h)
        top = workArea.y + (workArea.h - h) / 2;
}

} // namespace qmx
