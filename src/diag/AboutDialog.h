#pragma once
// The version dialog: the application's and the three libraries' versions,
// with links to the maker's web site and support mail.

#include "platform/TemplateDialog.h"

class QFontMetrics;

namespace qmx {

// The width a window needs to show @p caption whole in its title bar: the caption, drawn
// bold as most window managers draw it, and the window icon and close button beside it.
int captionFitWidth(const QFontMetrics& titleFont, const QString& caption);

class CDlgAbout : public TemplateDialog {
    Q_OBJECT
public:
    explicit CDlgAbout(QWidget* owner = nullptr);
    // Sets the title line "<name> V<version>" and runs the dialog modally.
    int ShowVersion(const QString& appName, const QString& version);
    // Fills the lines; called when the dialog opens (public for tests).
    void initLines();
    const QString& title() const { return title_; }

protected:
    void onCommand(int id) override;
    void showEvent(QShowEvent* event) override;

private:
    QString title_;
    bool initialised_ = false;
};

} // namespace qmx
