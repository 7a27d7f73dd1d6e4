/*
 * Keeps an INI file as its raw lines and answers every lookup by scanning them again, so edits
 * made through writeString are seen by the next getString without any index to rebuild.
 * findSection, findKey and sectionEnd give line indices that getString, getInt and writeString
 * build on; sectionName and keyValue decide what a line is. load reads the bytes and hands them to
 * parse, which also sets the line end and the clean flag; save joins the lines with that line end,
 * writes a temporary file and renames it over the target.
 */
#include "qmx/ini.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qmx::ini {

namespace {

// ASCII only: bytes from 0x80 up pass through unchanged, so names with UTF-8 letters compare byte
// for byte.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Section name of a line "[name]", or nullopt.
std::optional<std::string_view> sectionName(std::string_view line)
{
    // Without a closing ']' the rest of the line is the name, so "[abc" is section "abc".
    line = trimBlanks(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    line.remove_prefix(1);
    const auto close = line.find(']');
    if (close != std::string_view::npos)
        line = line.substr(0, close);
    return trimBlanks(line);
}

// Key and value of a line "key=value" (a line without "=" is a key with an empty value).
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value)
{
    // Comment lines (';') and section lines are not keys; a bare "flag" line gives key "flag" with
    // an empty value.
    line = trimBlanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '[')
        return false;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        key = line;
        value = {};
    } else {
        key = trimBlanks(line.substr(0, eq));
        value = trimBlanks(line.substr(eq + 1));
    }
    return true;
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view trimBlanks(std::string_view s)
{
    // CR is trimmed too, so a line that kept its CR compares like one that did not.
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Steps back from the byte at maxBytes while it is a continuation byte (10xxxxxx), so the cut
// lands before a lead byte: "aé" (61 C3 A9) with maxBytes 2 sees A9, steps to 1 and gives "a".
std::string cutUtf8(std::string text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

bool Document::load(const std::string& path)
{
    lines_.clear();
    eol_ = "\n";
    std::ifstream in(path, std::ios::binary);
    // Only a file that stat reports as absent (ENOENT) counts as an empty document; any other open
    // failure is false.
    if (!in) {
        struct stat st {};
        return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    // tellg gives -1 when the size cannot be found, which fails here like an oversized file.
    if (size < 0 || static_cast<std::size_t>(size) > kMaxFileBytes)
        return false;
    in.seekg(0);
    std::string data(static_cast<std::size_t>(size), '\0');
    in.read(data.data(), size);
    // A short read leaves the stream failed, so a file shrinking under us is not parsed half-read.
    if (!in)
        return false;
    return parse(data);
}

bool Document::parse(std::string_view data)
{
    lines_.clear();
    eol_ = "\n";
    // Plain text that ends with its line end; a file cut short (no final line end) is damaged.
    clean_ = plainText(data) && (data.empty() || data.back() == '\n');
    // A UTF-8 byte order mark is not part of the first line.
    std::size_t start = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const auto firstLf = data.find('\n', start);
    // The line end is taken from the first line only: a file whose first line ends in CR LF is
    // saved with CR LF on every line. The firstLf > start test keeps an empty first line from
    // reading the byte before the data.
    if (firstLf != std::string::npos && firstLf > start && data[firstLf - 1] == '\r')
        eol_ = "\r\n";
    // A final line without LF is still taken; a trailing LF adds no empty line, since start then
    // equals the size and the loop ends.
    while (start < data.size()) {
        auto lf = data.find('\n', start);
        if (lf == std::string::npos)
            lf = data.size();
        std::string line(data.substr(start, lf - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        start = lf + 1;
    }
    return true;
}

bool Document::save(const std::string& given) const
{
    // Through a link to the file it names, which stays a link.
    std::string path = given;
    char resolved[PATH_MAX];
    struct stat link {};
    // Only a link is resolved, so the rename below replaces the file it names and the link itself
    // stays in place.
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::realpath(given.c_str(), resolved))
        path = resolved;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // said holds just the last path, so the note is printed again when saves alternate between two
    // read-only files.
    if (exists && (st.st_mode & S_IWUSR) == 0) {
        // Read-only on purpose: not ours to change, even for root.
        static std::string said;
        if (said != path) {
            said = path;
            std::fprintf(stderr, "QmxControl: %s is read-only; the settings are not saved to it\n", path.c_str());
        }
        return false;
    }
    // What we could not read cleanly is kept as it was, beside the new file.
    if (exists && !clean_ && !keepBackup(path))
        return false;
    std::string data;
    for (const auto& line : lines_) {
        data += line;
        data += eol_;
    }
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // The temporary name is per process; a stale one is removed first, and O_EXCL with O_NOFOLLOW
    // refuses a link that appears at that name meanwhile.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A new file keeps the 0644 given to open, less the umask.
    if (exists)
        ::fchmod(fd, st.st_mode & 07777); // the file keeps its mode
    std::size_t done = 0;
    // Partial writes continue where they stopped and EINTR retries; a write of zero bytes counts
    // as failure.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename, so the name never points at a file that is not
    // fully written.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool keepBackup(const std::string& path)
{
    std::ifstream from(path, std::ios::binary);
    if (!from)
        return false;
    std::ostringstream original;
    original << from.rdbuf();
    // Never over an earlier backup: "<name>.bak", else "<name>.bak.1" ... ".bak.9".
    for (int n = 0; n < 10; ++n) {
        const std::string backup = path + ".bak" + (n ? "." + std::to_string(n) : std::string());
        std::ifstream old(backup, std::ios::binary);
        if (old) {
            std::ostringstream kept;
            kept << old.rdbuf();
            if (kept.str() == original.str())
                return true; // kept already
            continue;
        }
        std::ofstream to(backup, std::ios::binary | std::ios::trunc);
        return to && (to << original.str()) && to.flush();
    }
    return false;
}

bool plainText(std::string_view data)
{
    // Valid UTF-8 without control characters other than tab, CR and LF.
    std::size_t i = 0;
    while (i < data.size()) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
                return false;
            ++i;
            continue;
        }
        // Lead bytes 110xxxxx, 1110xxxx and 11110xxx take one, two or three continuation bytes; a
        // stray continuation byte or 11111xxx gives more == 0 and fails, as does a sequence that
        // runs past the end.
        const std::size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        if (more == 0 || i + more >= data.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(data[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

int findSection(const std::vector<std::string>& lines, std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        // The first matching section wins; later sections of the same name are never searched.
        if (name && equalsNoCase(*name, trimBlanks(section)))
            return static_cast<int>(i);
    }
    return -1;
}

int sectionEnd(const std::vector<std::string>& lines, int sectionLine)
{
    for (std::size_t i = static_cast<std::size_t>(sectionLine) + 1; i < lines.size(); ++i)
        if (sectionName(lines[i]))
            return static_cast<int>(i);
    return static_cast<int>(lines.size());
}

int findKey(const std::vector<std::string>& lines, int sectionLine, std::string_view key)
{
    const int end = sectionEnd(lines, sectionLine);
    // Only lines up to the next section header are searched, and the first matching key wins.
    for (int i = sectionLine + 1; i < end; ++i) {
        std::string_view k, v;
        if (keyValue(lines[static_cast<std::size_t>(i)], k, v) && equalsNoCase(k, trimBlanks(key)))
            return i;
    }
    return -1;
}

std::optional<std::string> getString(const Document& doc, std::string_view section, std::string_view key)
{
    const int s = findSection(doc.lines(), section);
    if (s < 0)
        return std::nullopt;
    const int k = findKey(doc.lines(), s, key);
    if (k < 0)
        return std::nullopt;
    std::string_view name, value;
    keyValue(doc.lines()[static_cast<std::size_t>(k)], name, value);
    // Exactly one pair of enclosing quotes is removed; a lone '"' stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

int parseProfileInt(std::string_view value, int def)
{
    // "  -12abc" gives -12, "abc" and "-" give 0; only a value that is empty after trimming gives
    // def.
    value = trimBlanks(value);
    if (value.empty())
        return def;
    bool negative = false;
    std::size_t i = 0;
    if (value[0] == '-' || value[0] == '+') {
        negative = value[0] == '-';
        ++i;
    }
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // n is capped at INT_MAX + 1 so that its negation is exactly INT_MIN; a positive result
        // that large is clamped to INT_MAX below.
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

int getInt(const Document& doc, std::string_view section, std::string_view key, int def)
{
    const auto value = getString(doc, section, key);
    return value ? parseProfileInt(*value, def) : def;
}

void writeString(Document& doc, std::string_view section, std::string_view key, std::string_view value)
{
    auto& lines = doc.lines();
    // The value is written as given, without quotes or trimming.
    std::string keyLine = std::string(trimBlanks(key)) + "=" + std::string(value);
    const int s = findSection(lines, section);
    if (s < 0) {
        // A blank line separates an appended section from a non-blank last line.
        if (!lines.empty() && !trimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + std::string(trimBlanks(section)) + "]");
        lines.push_back(std::move(keyLine));
        return;
    }
    const int k = findKey(lines, s, key);
    if (k >= 0) {
        lines[static_cast<std::size_t>(k)] = std::move(keyLine);
        return;
    }
    // After the section's last non-empty line, before the blank lines that separate it from the next.
    int at = sectionEnd(lines, s);
    // With lines "[A]", "x=1", "", "[B]", sectionEnd is 3, the blank line steps it back to 2, and
    // the new key lands after "x=1".
    while (at - 1 > s && trimBlanks(lines[static_cast<std::size_t>(at - 1)]).empty())
        --at;
    lines.insert(lines.begin() + at, std::move(keyLine));
}

} // namespace qmx::ini
