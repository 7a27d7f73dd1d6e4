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
