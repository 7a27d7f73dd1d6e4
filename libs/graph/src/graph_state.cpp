#include "qmx/graph_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qmx {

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

} // namespace qmx
