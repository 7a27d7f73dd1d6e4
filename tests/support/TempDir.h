/*
 * Makes a uniquely named folder under the system's temporary directory when constructed, and
 * removes it with everything in it when destroyed. file, write, read, exists and entryCount all
 * take names relative to that folder.
 */
#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmxtest-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so the pattern must sit in a writable buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // Errors are dropped here, so the destructor never throws.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    std::size_t entryCount() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::string path_;
};
