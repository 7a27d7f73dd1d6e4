#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

namespace {

// A folder of this user that nobody else can write: the lock may live there.
bool privateFolder(const std::string& dir)
{
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& folder)
{
    std::string dir = folder.empty() ? runtimeFolder() : folder;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    // Somebody else made the folder first (the /tmp fallback): their lock must not keep this
    // program from starting. The lock goes to a private folder in the user's home instead.
    if (!privateFolder(dir)) {
        std::fprintf(stderr,
                     "QmxControl: %s is not a private folder of this user; the lock is kept in the home folder\n",
                     dir.c_str());
        const char* home = std::getenv("HOME");
        dir = std::string(home && *home ? home : "/nonexistent") + "/.cache/qmxcontrol";
        ::mkdir((std::string(home && *home ? home : "/nonexistent") + "/.cache").c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
        if (!privateFolder(dir))
            return; // no lock at all rather than none that works: the program starts
    }
    const std::string path = dir + "/" + name + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
