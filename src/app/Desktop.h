#pragma once
// The program on a Linux desktop: Qt's own texts (standard buttons, file and
// folder choosers, edit menus) in Japanese, and the window system it runs on.

#include <optional>
#include <string>

class QCoreApplication;
class QString;

namespace qmx {

// Loads Qt's Japanese translations (qtbase_ja.qm) from Qt's translations folder and installs
// them, whatever the locale: the program's own texts are Japanese in every locale.
// False when the file is not there; Qt's texts then stay English.
bool installQtJapanese(QCoreApplication& app);

// Where both Wayland and X (XWayland) are there, the program runs on X: windows keep their
// saved places there, which Wayland leaves to the compositor. Returns the platform to ask Qt
// for, or nothing when the user chose one (QT_QPA_PLATFORM or -platform) or only one is there.
// Arguments: QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY (null when unset), and whether the
// command line has -platform.
std::optional<std::string> preferredPlatform(const char* qpaPlatform, const char* display, const char* waylandDisplay,
                                             bool platformArgument);

// Whether the window system tells and applies window places (not so on Wayland): of the
// platform named, and of the one the program runs on.
bool windowPlacesKept(const QString& platformName);
bool windowPlacesKept();

} // namespace qmx
