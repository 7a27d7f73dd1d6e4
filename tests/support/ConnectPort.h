#pragma once
// Drives the main window as a user does: picks the unit on @p port in the list and
// presses "接続". Returns the unit's monitor window, or nullptr when it did not connect.

#include <cstddef>

#include "device/CComboFocus.h"
#include "device/MainWindow.h"
#include "monitor/CFrmQmx.h"

inline qmx::CFrmQmx* connectPort(qmx::CQmxControlDlg& w, int port)
{
    w.refreshUnitList();
    for (int i = 0; i < w.unitList()->count(); ++i)
        if (w.portOfItem(i) == port)
            w.unitList()->setCurrentIndex(i);
    w.connectSelected();
    const auto& monitors = w.ports().monitors;
    return port > 0 && static_cast<std::size_t>(port) < monitors.size() ? monitors[static_cast<std::size_t>(port)]
                                                                        : nullptr;
}
