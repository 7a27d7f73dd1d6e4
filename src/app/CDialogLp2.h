#pragma once
// Dialog whose position lives in an INI file: restored when the dialog starts,
// stored (with the line editor) when it is destroyed.

#include <string>

#include "platform/TemplateDialog.h"

namespace qmx {

// The INI path rule: empty -> executable folder + base name + ".ini"; a path
// with "/" unchanged; a bare name -> executable folder + name (+ ".ini" when
// it has no ".").
std::string settleIniPath(const std::string& iniPath, const std::string& exePath);

// The place to store for a window: the top left of its frame, which move() restores. A
// minimised or maximised window keeps its normal place, which Qt gives for the client
// area: it is moved out by the frame's border and title, or the window would come back
// lower by its title bar on every start.
QPoint placeToStore(bool minimizedOrMaximized, const QRect& normal, const QRect& geometry, const QRect& frame);
QPoint placeToStore(const QWidget& window);

class CDialogLp2 : public CDialogLp {
    Q_OBJECT
public:
    using CDialogLp::CDialogLp;
    ~CDialogLp2() override;

    const std::string& iniPath() const { return iniPath_; }
    const std::string& section() const { return section_; }

protected:
    // Settles the INI path and moves the window to the stored place, kept in the work area.
    void restorePosition(const std::string& iniPath, const std::string& exePath);
    void storePosition();

private:
    std::string iniPath_;
    std::string section_ = "System";
    bool restored_ = false;
};

} // namespace qmx
