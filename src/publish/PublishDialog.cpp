/*
 * Edits the MQTT and metrics settings held in the INI file and its password file. The constructor
 * loads both and shows them, and Run() warns about a refused password file before the modal loop.
 * OnOK() reads the controls, checks the metrics port and then checkPublishSettings(). It writes
 * the password file before the INI file and only then updates the members and accepts, so
 * settings() and password() change only after both were written. Any refusal shows a message,
 * focuses the control at fault and leaves the dialog open.
 */
#include "publish/PublishDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/Shell.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

// Ties a field that checkPublishSettings() can refuse to its control and the head of its message.
struct FieldText {
    PublishField field;
    int control;
    const char* head;
};

const FieldText kFields[] = {
    {PublishField::Url, res::kIdMqttUrl, str::kMqttBadUrl},
    {PublishField::Prefix, res::kIdMqttPrefix, str::kMqttBadPrefix},
    {PublishField::Site, res::kIdMqttSite, str::kMqttBadSite},
    {PublishField::Qos, res::kIdMqttQos, str::kMqttBadQos},
    {PublishField::User, res::kIdMqttUser, str::kMqttBadUser},
    {PublishField::Password, res::kIdMqttPassword, str::kMqttBadPassword},
    {PublishField::MetricsAddress, res::kIdMetricsAddress, str::kMqttBadMetricsAddress},
    {PublishField::MetricsPort, res::kIdMetricsPort, str::kMqttBadMetricsPort},
};

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

CDlgMqtt::CDlgMqtt(const std::string& iniPath, QWidget* parent) : CDialogLp(res::kDlgMqtt, parent), iniPath_(iniPath)
{
    settings_ = loadPublishSettings(iniPath_);
    // Any failed load leaves the password empty; passwordRefused_ then says why when the file was
    // refused.
    if (!loadPasswordFile(passwordFilePath(iniPath_), password_, passwordRefused_))
        password_.clear();
    auto* qos = item<QComboBox>(res::kIdMqttQos);
    qos->addItem(QStringLiteral("0"));
    qos->addItem(QStringLiteral("1"));
    item<QLineEdit>(res::kIdMqttUrl)->setPlaceholderText(QStringLiteral("mqtt://HOST[:PORT]"));
    item<QLineEdit>(res::kIdMqttPassword)->setEchoMode(QLineEdit::Password);
    // The labels show their texts whole in the fonts at hand.
    for (const auto& [id, widget] : form().controls())
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
            dlg::fitText(widget);
    showSettings();
}

void CDlgMqtt::showSettings()
{
    item<QCheckBox>(res::kIdMqttEnable)->setChecked(settings_.enabled);
    item<QLineEdit>(res::kIdMqttUrl)->setText(q(settings_.url));
    item<QLineEdit>(res::kIdMqttPrefix)->setText(q(settings_.prefix));
    item<QLineEdit>(res::kIdMqttSite)->setText(q(settings_.site));
    // A stored QoS other than 1 is shown as 0.
    item<QComboBox>(res::kIdMqttQos)->setCurrentIndex(settings_.qos == 1 ? 1 : 0);
    item<QLineEdit>(res::kIdMqttUser)->setText(q(settings_.user));
    item<QLineEdit>(res::kIdMqttPassword)->setText(q(password_));
    item<QCheckBox>(res::kIdMetricsEnable)->setChecked(settings_.metrics);
    item<QLineEdit>(res::kIdMetricsAddress)->setText(q(settings_.metricsAddress));
    item<QLineEdit>(res::kIdMetricsPort)->setText(QString::number(settings_.metricsPort));
}

bool CDlgMqtt::Run()
{
    // A password file that others may read is not used: the user hears why before typing anew.
    if (!passwordRefused_.empty())
        ui::messageBox(this, QString::fromUtf8(str::kMqttPasswordFile) + q(passwordRefused_));
    return exec() == QDialog::Accepted;
}

void CDlgMqtt::refuse(int focusId, const char* head, const std::string& reason)
{
    ui::messageBox(this, QString::fromUtf8(head) + q(reason));
    // A control that cannot be found gets no focus; the message is shown all the same.
    if (QWidget* w = control(focusId))
        w->setFocus();
}

void CDlgMqtt::OnOK()
{
    auto text = [this](int id) { return item<QLineEdit>(id)->text().toStdString(); };
    PublishSettings s;
    s.enabled = item<QCheckBox>(res::kIdMqttEnable)->isChecked();
    s.url = text(res::kIdMqttUrl);
    s.prefix = text(res::kIdMqttPrefix);
    s.site = text(res::kIdMqttSite);
    s.qos = item<QComboBox>(res::kIdMqttQos)->currentIndex() == 1 ? 1 : 0;
    s.user = text(res::kIdMqttUser);
    s.metrics = item<QCheckBox>(res::kIdMetricsEnable)->isChecked();
    s.metricsAddress = text(res::kIdMetricsAddress);
    const std::string password = text(res::kIdMqttPassword);
    std::string error;
    // The port is parsed before the other checks because checkPublishSettings() needs it as a
    // number.
    if (!parsePortText(text(res::kIdMetricsPort), s.metricsPort, error))
        return refuse(res::kIdMetricsPort, str::kMqttBadMetricsPort, error);
    if (const auto refusal = checkPublishSettings(s, password)) {
        // The refused field's entry in kFields picks the control to focus and the head of the
        // message.
        for (const FieldText& f : kFields)
            if (f.field == refusal->field)
                return refuse(f.control, f.head, refusal->reason);
    }
    // A refused password file left as it was stays as it is: it is the user's to mend.
    const bool keepFile = !passwordRefused_.empty() && password.empty();
    if (!keepFile && !writePasswordFile(passwordFilePath(iniPath_), password, error))
        return refuse(res::kIdMqttPassword, str::kMqttPasswordFile, error);
    // The password file is already written when the INI save fails; the dialog stays open with the
    // INI path in the message.
    if (!savePublishSettings(iniPath_, s))
        return refuse(res::kIdMqttUrl, str::kMqttSaveFailed, iniPath_);
    // The members change only after both files were written, so a refusal leaves the last saved
    // values in place.
    settings_ = s;
    password_ = password;
    QDialog::accept();
}

} // namespace qmx
