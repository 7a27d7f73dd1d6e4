#pragma once
// "MQTT 送信設定": the broker, the topics, the login and the Prometheus endpoint, read from the
// application INI file and its password file and written back there on "OK" once they pass the
// checks. Entries that do not pass are refused with a message that says why, and the dialog stays.

#include <string>

#include "platform/TemplateDialog.h"
#include "publish/PublishSettings.h"

namespace qmx {

class CDlgMqtt : public CDialogLp {
    Q_OBJECT
public:
    // @p iniPath: the application INI file; the password file lies beside it.
    explicit CDlgMqtt(const std::string& iniPath, QWidget* parent = nullptr);
    // Runs the dialog modally; true when the settings were saved.
    bool Run();
    // What was saved.
    const PublishSettings& settings() const { return settings_; }
    const std::string& password() const { return password_; }

protected:
    void OnOK() override;
    void OnCancel() override { QDialog::reject(); }

private:
    void showSettings();
    void refuse(int focusId, const char* head, const std::string& reason);

    std::string iniPath_;
    PublishSettings settings_;
    std::string password_;
    std::string passwordRefused_; // why the password file could not be used; empty: it could
};

} // namespace qmx
