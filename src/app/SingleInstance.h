#pragma once
// One running instance per user and executable name: an exclusive lock on a
// file named after the executable. The kernel releases it when the process
// ends, however it ends, so a crash never blocks the next start.

#include <string>

namespace qmx {

// The per-user runtime folder of the program: $XDG_RUNTIME_DIR/qmxcontrol, or /tmp/qmxcontrol-<uid>.
std::string runtimeFolder();

class SingleInstanceLock {
public:
    // Takes the lock "<folder>/<name>.lock" (folder: runtimeFolder() when empty).
    explicit SingleInstanceLock(const std::string& name, const std::string& folder = {});
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when another process holds the lock of this name. A lock that
    // cannot be made at all does not stop the program.
    bool otherInstance() const { return otherInstance_; }
    bool acquired() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool otherInstance_ = false;
};

// The executable's file name without extension.
std::string executableName(const char* argv0);
// The executable's full path.
std::string executablePath(const char* argv0);

} // namespace qmx
