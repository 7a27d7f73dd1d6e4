#pragma once
// The application INI file, the saved monitor settings and the graph state file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qmx {

// Last place and interval of a monitor window, per (type number, port).
struct SavedEntry {
    int16_t type = -1;
    int16_t port = 0;
    int left = 0;
    int top = 0;
    int interval = 100;
};

class SavedSettingsList {
public:
    static constexpr std::size_t kCapacity = 100;

    // Index of (type, port), or -1.
    int find(int type, int port) const;
    // Overwrites the entry of (type, port) or appends one; false when the list is full.
    bool addOrReplace(int type, int port, int left, int top, int interval);
    const std::vector<SavedEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<SavedEntry> entries_;
};

struct AppSettings {
    std::string saveFolder;
    bool inHouse = false;
    int debugFlag = 0;
    SavedSettingsList saved;
};

// Loads the application INI file. @p defaultSaveFolder is asked when
// "SaveFolder" is missing (it may show its own messages).
void loadSettings(const std::string& iniPath, AppSettings& settings,
                  const std::function<std::string()>& defaultSaveFolder);
// Writes the save folder and the saved monitor entries as "Monitor0" ... in list order, and
// removes the "Monitor%d" sections (up to 99) beyond them, so that loading gives back what was
// written; every other section stays. False when the file could not be written.
bool saveSettings(const std::string& iniPath, const AppSettings& settings);

// Where a window of size (w, h) saved at (left, top) goes so that it lies in
// the work area: an axis that is out is centred in the work area.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
void placeInWorkArea(int& left, int& top, int w, int h, const Rect& workArea);

} // namespace qmx
