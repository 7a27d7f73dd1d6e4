#pragma once
// The INI access object of the program: one per load or save, on the stack.
// Reads go through the profile semantics of IniFile.h; writes are collected
// and reach the file, whole, when the object is destroyed (or flush() is
// called). Mode 0 writes with the profile semantics, mode 1 with the line
// editor; both leave other keys and comments as they stand.

#include <optional>
#include <string>

#include "qmx/ini.h"

namespace qmx {

class iniacs {
public:
    iniacs() = default;
    ~iniacs();
    iniacs(const iniacs&) = delete;
    iniacs& operator=(const iniacs&) = delete;

    void SetFile(const std::string& path, int mode);
    const std::string& path() const { return path_; }

    // Integer read with default -1 (so a stored -1 reads as missing).
    int GetInt(const std::string& section, const std::string& key);
    // Text read into a buffer of @p size bytes: the value cut at its first ";"
    // after at least one other character, then trailing blanks and full-width
    // blanks (U+3000) removed. nullopt when nothing is left.
    std::optional<std::string> GetText(const std::string& section, const std::string& key, std::size_t size);
    bool WriteInt(const std::string& section, const std::string& key, int value);
    bool WriteText(const std::string& section, const std::string& key, const std::string& value);
    // Removes every section of that name (compared as reads compare it), with its lines.
    // True when the file is readable (whether or not the section was there).
    bool RemoveSection(const std::string& section);

    // Writes collected changes now. False when the file could not be written.
    bool flush();

private:
    bool ensureLoaded();

    std::string path_;
    int mode_ = 0;
    bool loaded_ = false;
    bool loadFailed_ = false;
    bool dirty_ = false;
    ini::Document doc_;
};

// The text rules of iniacs::GetText applied to a value already read.
std::optional<std::string> cleanProfileText(std::string value);

} // namespace qmx
