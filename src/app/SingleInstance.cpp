#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/Folders.h"

namespace qmx {

std::string runtimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/qmxcontrol";
    return "/tmp/qmxcontrol-" + std::to_string(::getuid());
}

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& folder)
{
    const std::string dir = folder.empty() ? runtimeFolder() : folder;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    const std::string path = dir + "/" + name + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        otherInstance_ = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string executablePath(const char* argv0)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        return std::string(buffer, static_cast<std::size_t>(n));
    if (argv0) {
        char resolved[PATH_MAX];
        if (::realpath(argv0, resolved))
            return resolved;
        return argv0;
    }
    return "QmxControl";
}

std::string executableName(const char* argv0)
{
    std::string folder, base;
    splitExePath(executablePath(argv0), folder, base);
    return base;
}

} // namespace qmx
