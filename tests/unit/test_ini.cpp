/*
 * Checks the INI layer at two levels: ini::Document with the free functions getString,
 * parseProfileInt and writeString, and the iniacs class used through SetFile, GetText, GetInt,
 * WriteText and WriteInt. Each case writes its input into a TempDir, loads or opens it, then
 * compares the value read, the document's lines or the exact bytes saved. The iniacs tests call
 * SetFile before any access and read the file back only after the object's scope ends, because
 * written values reach the disk at destruction, as WritesReachTheFileWhenDestroyed shows.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"
#include "app/iniacs.h"
#include "qmx/ini.h"

using namespace qmx;

namespace {

// Writes content to t.ini inside dir and returns the document loaded from that file.
ini::Document docOf(const TempDir& dir, const std::string& content)
{
    dir.write("t.ini", content);
    ini::Document doc;
    // EXPECT_TRUE, not ASSERT_TRUE, because gtest's fatal assertions need a void function; a
    // failed load is recorded and the document is still returned, so the caller's own check names
    // the failing case.
    EXPECT_TRUE(doc.load(dir.file("t.ini")));
    return doc;
}

} // namespace

// expected tells three outcomes apart: std::nullopt means the key is not found, an empty string
// means it is found with nothing after it (as "k" without '='), and any other text is the trimmed
// value.
struct ReadCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsValueAsProfileFunctionsDo)
{
    const auto& c = GetParam();
    TempDir dir;
    EXPECT_EQ(ini::getString(docOf(dir, c.content), c.section, c.key), c.expected) << c.name;
}

// The rows fix the lookup rules: section and key names match regardless of case, the first of
// duplicate sections or keys wins, a line starting with ";" is no key while a ";" inside a value
// stays, a missing closing bracket still opens section A, and a BOM or stray bytes before the
// section do not hide it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(ReadCase{"plain", "[A]\nk=v\n", "A", "k", "v"},
                      ReadCase{"case-insensitive section and key", "[System]\nLeft=5\n", "SYSTEM", "left", "5"},
                      ReadCase{"blanks around key and value", "[A]\n  k  =  v w  \n", "A", "k", "v w"},
                      ReadCase{"crlf line ends", "[A]\r\nk=v\r\n", "A", "k", "v"},
                      ReadCase{"quotes removed", "[A]\nk=\"q v\"\n", "A", "k", "q v"},
                      ReadCase{"first section wins", "[A]\nk=1\n[A]\nk=2\n", "A", "k", "1"},
                      ReadCase{"first key wins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
                      ReadCase{"key of other section not found", "[A]\nk=1\n[B]\nj=2\n", "B", "k", std::nullopt},
                      ReadCase{"missing section", "[A]\nk=1\n", "B", "k", std::nullopt},
                      ReadCase{"comment line is no key", "[A]\n;k=1\n", "A", ";k", std::nullopt},
                      ReadCase{"key without equals is empty", "[A]\nk\n", "A", "k", ""},
                      ReadCase{"value keeps semicolon", "[A]\nk=a ;b\n", "A", "k", "a ;b"},
                      ReadCase{"utf-8 value", "[Option]\nSaveFolder=/home/ユーザ/データ/\n", "Option", "SaveFolder",
                               "/home/ユーザ/データ/"},
                      ReadCase{"bom before first section", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
                      ReadCase{"section without closing bracket", "[A\nk=v\n", "A", "k", "v"},
                      ReadCase{"garbage bytes around", "\x01\x02\xff\n[A]\n\x80\x81=\n k=v\n\xfe", "A", "k", "v"}),
    [](const auto& info) {
        // gtest accepts only letters, digits and '_' in parameter names, so every other byte
        // becomes '_': "crlf line ends" gives "crlf_line_ends". The cast keeps a byte above 127
        // from reaching isalnum as a negative value.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(ProfileInt, ParsesLeadingDecimalNumber)
{
    // An optional sign and the digits after leading blanks are read up to the first other
    // character, so "3.7" gives 3 and "0x10" gives 0. Text with no digits gives 0, and only the
    // empty string gives the default, -1 here. Out-of-range numbers clamp to 2147483647 and
    // -2147483648.
    struct {
        const char* value;
        int expected;
    } cases[] = {{"12", 12},
                 {"12abc", 12},
                 {"abc", 0},
                 {"-5", -5},
                 {"+7", 7},
                 {"", -1},
                 {"  42 ", 42},
                 {"-", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1},
                 {"0x10", 0},
                 {"3.7", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(ini::parseProfileInt(c.value, -1), c.expected) << c.value;
}

TEST(ProfileWrite, ReplacesAddsAndAppends)
{
    TempDir dir;
    // The input ends with "j=2" and no blank line, so the "" before "[C]" in the expected lines is
    // added by writeString. Matching "a"/"K" to [A] k=1 also replaces the key's spelling, giving
    // K=10.
    ini::Document doc = docOf(dir, "; settings\n[A]\nk=1\nother=x\n\n[B]\nj=2\n");
    ini::writeString(doc, "a", "K", "10");  // replace, case-insensitive
    ini::writeString(doc, "A", "new", "n"); // add after the section's last line, before the blank
    ini::writeString(doc, "C", "c", "3");   // new section at the end
    const std::vector<std::string> expected = {"; settings", "[A]", "K=10", "other=x", "new=n", "",
                                               "[B]",        "j=2", "",     "[C]",     "c=3"};
    // lines() holds each line without its line end, and the leading "; settings" line stays in
    // place.
    EXPECT_EQ(doc.lines(), expected);
}

TEST(Document, MissingFileIsEmptyAndSaveKeepsLineEnds)
{
    TempDir dir;
    ini::Document doc;
    // A file that does not exist loads as success with no lines, so a first run starts from an
    // empty document.
    EXPECT_TRUE(doc.load(dir.file("none.ini")));
    EXPECT_TRUE(doc.lines().empty());

    dir.write("crlf.ini", "[A]\r\nk=1\r\n");
    ASSERT_TRUE(doc.load(dir.file("crlf.ini")));
    ini::writeString(doc, "A", "j", "2");
    ASSERT_TRUE(doc.save(dir.file("crlf.ini")));
    // The added line j=2 takes the CRLF ending that the loaded file used.
    EXPECT_EQ(dir.read("crlf.ini"), "[A]\r\nk=1\r\nj=2\r\n");
    // The count is 1 because loading none.ini created nothing and the save left only crlf.ini.
    EXPECT_EQ(dir.entryCount(), 1u) << "no temporary file is left behind";
}

TEST(Document, OversizedFileIsNeitherReadNorRewritten)
{
    TempDir dir;
    // Ten bytes over kMaxFileBytes, so any rewrite would show in the comparison at the end.
    const std::string big(ini::kMaxFileBytes + 10, 'x');
    dir.write("big.ini", big);
    {
        iniacs ini;
        ini.SetFile(dir.file("big.ini"), 0);
        // The oversized file reads as if the key were absent, giving -1, and the write is refused.
        EXPECT_EQ(ini.GetInt("A", "k"), -1);
        EXPECT_FALSE(ini.WriteText("A", "k", "1"));
    }
    // Read after the block, once iniacs is destroyed, so a write made at destruction would show
    // here.
    EXPECT_EQ(dir.read("big.ini"), big);
}

TEST(Document, FailedSaveKeepsTheOldFile)
{
    TempDir dir;
    dir.write("keep.ini", "[A]\nk=1\n");
    ini::Document doc;
    ASSERT_TRUE(doc.load(dir.file("keep.ini")));
    ini::writeString(doc, "A", "k", "2");
    // The target's folder is gone: nothing can be written, nothing is lost elsewhere.
    EXPECT_FALSE(doc.save(dir.file("missing/keep.ini")));
    // The loaded file is untouched; the changed value k=2 went nowhere.
    EXPECT_EQ(dir.read("keep.ini"), "[A]\nk=1\n");
}

TEST(Document, TheUsersFileIsNeverLostSilently)
{
    TempDir dir;
    ini::Document doc;
    // A read-only file is left as it is, mode and all, even for root.
    dir.write("ro.ini", "[A]\nk=1\n");
    ::chmod(dir.file("ro.ini").c_str(), 0444);
    ASSERT_TRUE(doc.load(dir.file("ro.ini")));
    ini::writeString(doc, "A", "k", "2");
    EXPECT_FALSE(doc.save(dir.file("ro.ini")));
    EXPECT_EQ(dir.read("ro.ini"), "[A]\nk=1\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("ro.ini").c_str(), &st), 0);
    // Masking with 0777 keeps the permission bits and drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // A link is written through: the link stays, its target changes, and keeps its mode.
    dir.write("real.ini", "[A]\nk=1\n");
    ::chmod(dir.file("real.ini").c_str(), 0600);
    // lstat does not follow links, so it checks that link.ini is still a link after the save, not
    // a regular file in its place.
    ASSERT_EQ(::symlink(dir.file("real.ini").c_str(), dir.file("link.ini").c_str()), 0);
    ASSERT_TRUE(doc.load(dir.file("link.ini")));
    ini::writeString(doc, "A", "k", "3");
    ASSERT_TRUE(doc.save(dir.file("link.ini")));
    struct stat ls {};
    ASSERT_EQ(::lstat(dir.file("link.ini").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_EQ(dir.read("real.ini"), "[A]\nk=3\n");
    ASSERT_EQ(::stat(dir.file("real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file with binary bytes or bad UTF-8 is kept beside the new one before it is rewritten.
    // So is one cut short (no final line end). A second save never replaces the first backup.
    for (const std::string bytes :
         {std::string("[A]\nk=1\n\x01\x02\x00x\n", 13), std::string("[A]\nk=\xff\xfe\n"), std::string("[A]\nk=1")}) {
        // Both backup names are removed first, so each byte string starts without a backup from
        // the previous pass. The first string is built with an explicit length of 13 because it
        // holds a NUL byte that would otherwise end it.
        dir.write("odd.ini", bytes);
        ::unlink(dir.file("odd.ini.bak").c_str());
        ::unlink(dir.file("odd.ini.bak.1").c_str());
        ASSERT_TRUE(doc.load(dir.file("odd.ini")));
        // clean() is false for all three: binary bytes, invalid UTF-8, or no line end after the
        // last line.
        EXPECT_FALSE(doc.clean());
        ini::writeString(doc, "A", "j", "2");
        ASSERT_TRUE(doc.save(dir.file("odd.ini")));
        EXPECT_EQ(dir.read("odd.ini.bak"), bytes);
        // Reloading and saving again must not refresh the backup; it still holds the bytes first
        // loaded, not those of the first rewrite.
        ASSERT_TRUE(doc.load(dir.file("odd.ini")));
        ini::writeString(doc, "A", "j", "3");
        ASSERT_TRUE(doc.save(dir.file("odd.ini")));
        EXPECT_EQ(dir.read("odd.ini.bak"), bytes) << "the first backup stays";
    }
    // Plain text, Japanese included, needs no backup.
    dir.write("plain.ini", "[Option]\nSaveFolder=/home/ユーザー/データ/\n");
    ASSERT_TRUE(doc.load(dir.file("plain.ini")));
    // Valid UTF-8 ending in a line end gives clean() true, and the save then writes no .bak.
    EXPECT_TRUE(doc.clean());
    ASSERT_TRUE(doc.save(dir.file("plain.ini")));
    EXPECT_FALSE(dir.exists("plain.ini.bak"));
}

TEST(IniAccess, GetTextCutsCommentsAndTrailingBlanks)
{
    // GetText cuts at the first ";" after the value's first character, then trims trailing ASCII
    // and full-width blanks: "/data/ ;comment" loses " ;comment"; ";lead;cut" keeps the leading
    // ";" and cuts at the second; a value left empty reads as std::nullopt.
    struct {
        const char* value;
        std::optional<std::string> expected;
    } cases[] = {
        {"/data/ ;comment", "/data/"},
        {"/data/;x;y", "/data/"},
        {";lead", ";lead"},
        {";lead;cut", ";lead"},
        {"abc\xE3\x80\x80\xE3\x80\x80", "abc"},     // full-width blanks
        {"abc \xE3\x80\x80 ", "abc"},               // mixed
        {"\xE3\x80\x80\xE3\x80\x80", std::nullopt}, // only full-width blanks
        {"", std::nullopt},
        {" ;x", ";x"}, // the read trims the blank; a leading ";" stays
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.write("t.ini", std::string("[Option]\nSaveFolder=") + c.value + "\n");
        iniacs ini;
        ini.SetFile(dir.file("t.ini"), 0);
        const auto got = ini.GetText("Option", "SaveFolder", 260);
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

TEST(IniAccess, GetTextCutsAtBufferSizeOnCharacterBoundary)
{
    TempDir dir;
    dir.write("t.ini", "[A]\nk=ab\xE3\x81\x82z\n"); // "abあz"
    iniacs ini;
    ini.SetFile(dir.file("t.ini"), 0);
    // The size counts the terminator. With 6, five bytes fit: "ab" and all three bytes of あ, while
    // z is dropped. With 5, the text falls back to the last whole character.
    EXPECT_EQ(ini.GetText("A", "k", 5), std::optional<std::string>("ab")) << "4 bytes fit; あ would be cut";
    EXPECT_EQ(ini.GetText("A", "k", 6), std::optional<std::string>("ab\xE3\x81\x82"));
}

TEST(IniAccess, StoredMinusOneReadsAsMissing)
{
    TempDir dir;
    dir.write("t.ini", "[A]\nk=-1\n");
    iniacs ini;
    ini.SetFile(dir.file("t.ini"), 0);
    // A stored -1 and a missing key both give -1, so GetInt cannot tell them apart.
    EXPECT_EQ(ini.GetInt("A", "k"), -1);
    EXPECT_EQ(ini.GetInt("A", "missing"), -1);
}

TEST(IniAccess, WritesReachTheFileWhenDestroyed)
{
    TempDir dir;
    {
        iniacs ini;
        ini.SetFile(dir.file("n.ini"), 0);
        EXPECT_TRUE(ini.WriteInt("Monitor0", "Type", 3));
        EXPECT_TRUE(ini.WriteText("Option", "SaveFolder", "/x/"));
        // Nothing is on disk before destruction; afterwards the sections appear in the order first
        // written, with a blank line between them.
        EXPECT_FALSE(dir.exists("n.ini"));
    }
    EXPECT_EQ(dir.read("n.ini"), "[Monitor0]\nType=3\n\n[Option]\nSaveFolder=/x/\n");
}

TEST(IniAccess, RefusesValuesWithLineBreaks)
{
    TempDir dir;
    iniacs ini;
    ini.SetFile(dir.file("n.ini"), 0);
    EXPECT_FALSE(ini.WriteText("A", "k", "a\nb"));
}

TEST(LineEditor, ReplacesOnlyTheExactKey)
{
    // A longer key that begins with "Left" stands first: it must survive.
    TempDir dir;
    // Left=1 under [Other] must stay 1: only the key in the named section changes.
    dir.write("m.ini", "[System]\nLeftMargin=5\nLeft=10\nTop=20\n[Other]\nLeft=1\n");
    {
        iniacs ini;
        // These tests pass 1 as SetFile's second argument; their expected files keep the existing
        // lines as they were and add no blank line before an appended section.
        ini.SetFile(dir.file("m.ini"), 1);
        ini.WriteInt("System", "Left", 300);
        ini.WriteInt("System", "Top", 400);
    }
    EXPECT_EQ(dir.read("m.ini"), "[System]\nLeftMargin=5\nLeft=300\nTop=400\n[Other]\nLeft=1\n");
}

TEST(LineEditor, InsertsAtSectionEndOrAppendsSection)
{
    TempDir dir;
    dir.write("m.ini", "[System]\nX=1\n[Option]\nSaveFolder=/d/\n");
    {
        iniacs ini;
        ini.SetFile(dir.file("m.ini"), 1);
        // Left goes right after X=1, the last line of [System], before [Option]; [Fresh] is new,
        // so it and Top=8 go at the end.
        ini.WriteInt("System", "Left", 7);
        ini.WriteInt("Fresh", "Top", 8);
    }
    EXPECT_EQ(dir.read("m.ini"), "[System]\nX=1\nLeft=7\n[Option]\nSaveFolder=/d/\n[Fresh]\nTop=8\n");
}

TEST(LineEditor, CreatesAMissingFile)
{
    TempDir dir;
    {
        iniacs ini;
        ini.SetFile(dir.file("new.ini"), 1);
        ini.WriteInt("System", "Left", 1);
    }
    // The missing file is created holding only the written section and key.
    EXPECT_EQ(dir.read("new.ini"), "[System]\nLeft=1\n");
}
