#include "relay/RelayIdentify.h"

#include "monitor/WaitWindows.h"
#include "platform/Shell.h"
#include "platform/Termination.h"
#include "relay/CDlgRf.h"
#include "relay/SerialPort.h"
#include "res/Strings.h"

namespace qmx {

namespace {

constexpr int kAnswerWaitMs = 20;
constexpr int kSettleAfterSettingMs = 2000;

} // namespace

RelayStep relayStepFor(const std::string& reply, QString& message)
{
    switch (relay::classify(reply)) {
    case relay::Reply::Settings:
        return RelayStep::Settings;
    case relay::Reply::RelayOnlySet:
        message = QString::fromUtf8(str::kRelayOnlySet);
        return RelayStep::Stop;
    case relay::Reply::Error:
        message = QString::fromUtf8(str::kRelayError);
        return RelayStep::Stop;
    case relay::Reply::Ok:
    case relay::Reply::Other:
        // Normal mode, or no answer at all: the connection goes on.
        return RelayStep::GoOn;
    }
    return RelayStep::GoOn;
}

bool relayIdentification(relay::RelayLink& link, bool inHouse, const RelayUi& ui)
{
    const std::string reply = relay::statusRequest(link, kAnswerWaitMs, false);
    QString message;
    switch (relayStepFor(reply, message)) {
    case RelayStep::GoOn:
        return true;
    case RelayStep::Stop:
        if (ui.message)
            ui.message(message);
        return false;
    case RelayStep::Settings:
        // A dialog or wait ended by a termination request stops the connection, whatever it returned.
        if (!ui.settingsDialog || ui.settingsDialog(link, reply, inHouse) != 0 || closingRequested())
            return false;
        if (ui.waitAfterSetting)
            ui.waitAfterSetting();
        return !closingRequested();
    }
    return true;
}

bool relayIdentification(const QString& entryText, int port, uint32_t baud, bool inHouse, const RelayUi& ui)
{
    if (!entryText.contains(QStringLiteral("QMX-801")))
        return true;
    // A port that does not open gives an empty reply: the connection goes on, and the
    // device library reports what it finds.
    SerialPort serial(port, baud);
    SerialRelayLink link(serial);
    const bool goOn = relayIdentification(link, inHouse, ui);
    serial.close();
    return goOn;
}

RelayUi programRelayUi(QWidget* owner)
{
    RelayUi ui;
    ui.message = [owner](const QString& text) { ui::messageBox(owner, text); };
    ui.settingsDialog = [owner](relay::RelayLink& link, const std::string& reply, bool inHouse) {
        CDlgRf dialog(link, reply, inHouse, owner);
        return dialog.Run();
    };
    ui.waitAfterSetting = [] {
        CDlgWait wait(kSettleAfterSettingMs, nullptr);
        wait.ShowFor(kSettleAfterSettingMs);
    };
    return ui;
}

} // namespace qmx
