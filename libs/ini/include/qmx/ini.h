#pragma once
// INI files with the semantics of the Windows profile functions: sections and
// keys compare case-insensitively (ASCII), the first matching section and key
// win, values are trimmed of surrounding blanks and of one pair of enclosing
// double quotes. Files are UTF-8; CR LF and LF line ends are both read, and a
// file keeps the line end it has (new files get LF).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::ini {

// Files larger than this are not parsed and never rewritten, so a huge or
// foreign file is left exactly as it is.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

bool equalsNoCase(std::string_view a, std::string_view b);
std::string_view trimBlanks(std::string_view s);

// Cuts @p text to at most @p maxBytes bytes without splitting a UTF-8 character.
std::string cutUtf8(std::string text, std::size_t maxBytes);

// The lines of one INI file as they stand, without line ends.
class Document {
public:
    // Reads the file; a missing file gives an empty document and true. False
    // when the file exists but cannot be read or is too large.
    bool load(const std::string& path);
    // Takes the lines of a file's bytes (what load does once it has read them).
    bool parse(std::string_view data);
    // Writes through a temporary file beside the target and renames it over
    // the target, so the old file stays whole when writing fails. A link is
    // written through to the file it names; a read-only file is left alone
    // (false, said once on standard error); the file's mode is kept; a file
    // that did not read cleanly (binary bytes, bad UTF-8) is kept beside the
    // new one as "<name>.bak" first.
    bool save(const std::string& path) const;
    // Whether the file read was plain text.
    bool clean() const { return clean_; }

    std::vector<std::string>& lines() { return lines_; }
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& lineEnd() const { return eol_; }

private:
    std::vector<std::string> lines_;
    std::string eol_ = "\n";
    bool clean_ = true;
};

// Profile-function read: the value of [section] key, or nullopt when the
// section or key is missing.
std::optional<std::string> getString(const Document& doc, std::string_view section, std::string_view key);
// Profile-function integer read: missing or empty -> @p def; otherwise the
// decimal number at the value's start (optional sign), 0 when there is none;
// saturated to the 32-bit range.
int getInt(const Document& doc, std::string_view section, std::string_view key, int def);
// Profile-function write: replaces the key's line, adds the key at the end of
// its section, or appends the section.
void writeString(Document& doc, std::string_view section, std::string_view key, std::string_view value);

// Parses a profile integer value (see getInt).
int parseProfileInt(std::string_view value, int def);

// Keeps a copy of the file beside it, never over an earlier backup ("<name>.bak", else
// "<name>.bak.1" ...); true when a copy of the present content is there.
bool keepBackup(const std::string& path);

// Whether @p data is plain text: valid UTF-8 without control characters but tab, CR, LF.
bool plainText(std::string_view data);

// Index of the line holding section @p section, or -1.
int findSection(const std::vector<std::string>& lines, std::string_view section);
// Index of the line holding @p key in the section starting at line @p sectionLine, or -1.
int findKey(const std::vector<std::string>& lines, int sectionLine, std::string_view key);
// Index of the line that ends the section starting at @p sectionLine (the next section line, or the line count).
int sectionEnd(const std::vector<std::string>& lines, int sectionLine);

} // namespace qmx::ini
