/*
 * Settles the dialog's INI path and moves the dialog to the place stored in its section, or back
 * onto the main screen; the destructor writes the frame's place back, at most once per restore.
 */
#include "app/CDialogLp2.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/Desktop.h"
#include "app/Folders.h"
#include "app/Settings.h"
#include "app/iniacs.h"

namespace qmx {

// e.g. with exe "/opt/q/QmxControl": "" gives "/opt/q/QmxControl.ini", "my" gives "/opt/q/my.ini",
// "my.cfg" gives "/opt/q/my.cfg", and "/etc/my" stays as it is.
std::string settleIniPath(const std::string& iniPath, const std::string& exePath)
{
    std::string folder, base;
    splitExePath(exePath, folder, base);
    if (iniPath.empty())
        return folder + base + ".ini";
    if (iniPath.find('/') != std::string::npos)
        return iniPath;
    return folder + iniPath + (iniPath.find('.') == std::string::npos ? ".ini" : "");
}

CDialogLp2::~CDialogLp2() { storePosition(); }

void CDialogLp2::restorePosition(const std::string& iniPath, const std::string& exePath)
{
    iniPath_ = settleIniPath(iniPath, exePath);
    restored_ = true;
    iniacs ini;
    ini.SetFile(iniPath_, 0);
    int left = ini.GetInt(section_, "Left");
    int top = ini.GetInt(section_, "Top");
    // adjustSize comes first so frameGeometry has the dialog's real size; a stored -1 keeps the
    // frame's current coordinate.
    adjustSize();
    const QRect frame = frameGeometry();
    if (left == -1)
        left = frame.x();
    if (top == -1)
        top = frame.y();
    // A place that lies whole on one screen stays; otherwise it comes back onto the main screen.
    const QRect wanted(left, top, frame.width(), frame.height());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(wanted)) {
            move(left, top);
            return;
        }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect wa = screen->availableGeometry();
        placeInWorkArea(left, top, frame.width(), frame.height(), {wa.x(), wa.y(), wa.width(), wa.height()});
    }
    move(left, top);
}

QPoint placeToStore(bool minimizedOrMaximized, const QRect& normal, const QRect& geometry, const QRect& frame)
{
    // Moves the client-area normal place out by the frame's border and title: frame at (100,70),
    // geometry at (108,100) and normal at (200,300) store (192,270).
    if (minimizedOrMaximized && normal.isValid())
        return normal.topLeft() - (geometry.topLeft() - frame.topLeft());
    return frame.topLeft();
}

QPoint placeToStore(const QWidget& w)
{
    return placeToStore(w.isMinimized() || w.isMaximized(), w.normalGeometry(), w.geometry(), w.frameGeometry());
}

void CDialogLp2::storePosition()
{
    // Where the window system keeps places to itself (Wayland), the stored place stays as it was.
    if (!restored_ || iniPath_.empty() || !windowPlacesKept())
        return;
    // Cleared so a second call writes nothing until the next restore.
    restored_ = false;
    const QPoint place = placeToStore(*this);
    iniacs ini;
    ini.SetFile(iniPath_, 1);
    ini.WriteInt(section_, "Left", place.x());
    ini.WriteInt(section_, "Top", place.y());
}

} // namespace qmx
