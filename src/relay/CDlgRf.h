#pragma once
// The wireless unit settings dialog (template 140): the current settings of the
// relay unit and the measurement unit behind it, the frequency type and channel
// to write, and in the in-house mode the factory settings and a communication
// check. Its result: 0 when the settings were written, else 1.

#include "platform/TemplateDialog.h"
#include "qmx/relay.h"

class QComboBox;

namespace qmx {

class CDlgRf : public CDialogLp {
    Q_OBJECT
public:
    // @p link is lent for the dialog's life; the dialog never opens or closes the port.
    CDlgRf(relay::RelayLink& link, const std::string& reply, bool inHouse, QWidget* parent = nullptr);
    // Runs the dialog modally: 0 settings written (or factory settings restored), 1 to stop.
    int Run();
    const relay::RelaySettings& settings() const { return settings_; }

protected:
    void onCommand(int id) override;
    void closeEvent(QCloseEvent* event) override;
    void OnOK() override {}
    void OnCancel() override {}

private:
    void showSettings();
    // The listed entry that a combo box shows, typed or chosen; -1 when the typed text is none
    // of them: then the box's last listed entry is put back.
    int takeListed(QComboBox* box);
    // The program's refusal of a typed entry that is not in the list.
    void refuseUnlisted();
    // Runs commands in order; the first that fails shows its message and ends the dialog with 1.
    void sequence(const std::vector<std::pair<std::string, QString>>& steps);
    void check();

    relay::RelayLink& link_;
    relay::RelaySettings settings_;
    bool inHouse_;
};

} // namespace qmx
