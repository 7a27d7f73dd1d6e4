#pragma once
// The graph state file: its template, which is also the graph window's
// defaults (channel colours, background and grid, time spans and refresh
// choices), and its creation.

#include <string>

#include <unistd.h>

namespace qmx {

// The graph state file as the program creates it (1019 bytes, CR LF).
const std::string& graphStateTemplate();

// Creates the graph state file from its template unless a readable file is
// there. Returns false (and leaves nothing behind) when it cannot be created.
// @p linkFile publishes the finished temporary file under the final name (::link; tests pass
// one that fails as on a filesystem without hard links).
bool createGraphStateFile(const std::string& path, int (*linkFile)(const char*, const char*) = ::link);

} // namespace qmx
