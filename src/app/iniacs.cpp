/*
 * Binds an ini::Document to one path and reads it only on the first get, write or removal. Writes
 * edit the document in memory and mark it dirty; flush saves the whole document, and SetFile and
 * the destructor both call it. A failed load is remembered, so every later call on that path fails
 * at once without reading the file again.
 */
#include "app/iniacs.h"

namespace qmx {

namespace {

constexpr std::string_view kFullWidthBlank = "\xE3\x80\x80"; // U+3000

} // namespace

std::optional<std::string> cleanProfileText(std::string value)
{
    // The search starts at index 1, so a leading ";" stays text: "a;b" becomes "a", but ";x" stays
    // ";x".
    const auto semicolon = value.find(';', 1);
    if (!value.empty() && semicolon != std::string::npos)
        value.resize(semicolon);
    if (value.empty())
        return std::nullopt;
    // Strips ASCII spaces and full-width blanks from the end in any mix; for example "abc ; note"
    // is cut to "abc " and ends as "abc".
    for (;;) {
        if (!value.empty() && value.back() == ' ')
            value.pop_back();
        else if (value.size() >= kFullWidthBlank.size() &&
                 value.compare(value.size() - kFullWidthBlank.size(), kFullWidthBlank.size(), kFullWidthBlank) == 0)
            value.resize(value.size() - kFullWidthBlank.size());
        else
            break;
    }
    if (value.empty())
        return std::nullopt;
    return value;
}

iniacs::~iniacs() { flush(); }

void iniacs::SetFile(const std::string& path, int mode)
{
    // Saves the previous path's pending changes first, because dirty_ is cleared below.
    flush();
    path_ = path;
    mode_ = mode;
    loaded_ = false;
    loadFailed_ = false;
    dirty_ = false;
}

bool iniacs::ensureLoaded()
{
    // A failed load is not tried again until SetFile is called.
    if (!loaded_ && !loadFailed_) {
        if (doc_.load(path_))
            loaded_ = true;
        else
            loadFailed_ = true;
    }
    return loaded_;
}

int iniacs::GetInt(const std::string& section, const std::string& key)
{
    if (!ensureLoaded())
        return -1;
    return ini::getInt(doc_, section, key, -1);
}

std::optional<std::string> iniacs::GetText(const std::string& section, const std::string& key, std::size_t size)
{
    if (size == 0 || !ensureLoaded())
        return std::nullopt;
    auto value = ini::getString(doc_, section, key);
    if (!value)
        return std::nullopt;
    // The value is cut to size - 1 bytes, as a buffer of size bytes would hold with its
    // terminating zero (259 for 260), before the text rules apply.
    return cleanProfileText(ini::cutUtf8(std::move(*value), size - 1));
}

bool iniacs::WriteInt(const std::string& section, const std::string& key, int value)
{
    return WriteText(section, key, std::to_string(value));
}

bool iniacs::WriteText(const std::string& section, const std::string& key, const std::string& value)
{
    // Writes need a loaded document; when the load failed, nothing is written and false comes
    // back.
    if (path_.empty() || !ensureLoaded())
        return false;
    // Line breaks in a value would make new lines of their own.
    if (value.find_first_of("\r\n") != std::string::npos)
        return false;
    if (mode_ == 1) {
        // Line editor: replace the key's line in place, or insert it where the section ends.
        auto& lines = doc_.lines();
        const std::string keyLine = key + "=" + value;
        const int s = ini::findSection(lines, section);
        if (s < 0) {
            lines.push_back("[" + section + "]");
            lines.push_back(keyLine);
        } else if (const int k = ini::findKey(lines, s, key); k >= 0) {
            lines[static_cast<std::size_t>(k)] = keyLine;
        } else {
            lines.insert(lines.begin() + ini::sectionEnd(lines, s), keyLine);
        }
    } else {
        ini::writeString(doc_, section, key, value);
    }
    dirty_ = true;
    return true;
}

bool iniacs::RemoveSection(const std::string& section)
{
    if (path_.empty() || !ensureLoaded())
        return false;
    auto& lines = doc_.lines();
    // Searches again after each erase, because the indexes shift and more than one section may
    // have the name.
    for (int s = ini::findSection(lines, section); s >= 0; s = ini::findSection(lines, section)) {
        lines.erase(lines.begin() + s, lines.begin() + ini::sectionEnd(lines, s));
        dirty_ = true;
    }
    return true;
}

bool iniacs::flush()
{
    if (!dirty_)
        return true;
    // Cleared before saving, so a failed save is reported only once and the destructor does not
    // try it again.
    dirty_ = false;
    return doc_.save(path_);
}

} // namespace qmx
