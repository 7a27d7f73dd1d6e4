#pragma once
// Asks a QMX-801 wireless relay unit which mode it is in before the device
// library opens its port: normal mode goes on, set mode opens the wireless unit
// settings dialog, and the error replies stop the connection with a message.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "qmx/relay.h"

class QWidget;

namespace qmx {

// What the identification shows; the program's own, or a test's.
struct RelayUi {
    std::function<void(const QString& text)> message;
    // The settings dialog over the open port: 0 when the settings were written.
    std::function<int(relay::RelayLink& link, const std::string& reply, bool inHouse)> settingsDialog;
    // The wait after a successful setting (2000 ms), while the pair restarts.
    std::function<void()> waitAfterSetting;
};

// The decision on an identification reply, with nothing shown.
enum class RelayStep { GoOn, Settings, Stop };
RelayStep relayStepFor(const std::string& reply, QString& message);

// True to go on with the connection; false once the program is to end (closingRequested()).
// Nothing is sent when the entry is not a relay unit's;
// the port is always closed again before this returns.
bool relayIdentification(const QString& entryText, int port, uint32_t baud, bool inHouse, const RelayUi& ui);
// The same over a link that is open already (the port's owner closes it).
bool relayIdentification(relay::RelayLink& link, bool inHouse, const RelayUi& ui);

// The program's own: message boxes over @p owner, CDlgRf, CDlgWait.
RelayUi programRelayUi(QWidget* owner);

} // namespace qmx
