#pragma once
// Inside the device library: debug messages and the error-message blocks.

#include <ctime>
#include <string>

#include "Format.h"
#include "qmx.h"

namespace qmxlib {

// Keeps one protocol-level debug message and announces it to the registered window.
// Also hands it to the registered callback.
void debugMessage(const std::string& text);
// Registers the debug callback (null: none); from inside the callback too.
void setDebugCallback(QmxDebugCallback callback, void* user);
// Switches announcing off: no window, no callback.
void resetDebug();

// Writes into error-message blocks under the library's block lock.
void blockAddEvent(QmxErrMesBlock* block, bool alarm, const std::string& time, const std::string& text);
void blockSetBattery(QmxErrMesBlock* block, bool low);
void blockSetMessage(QmxErrMesBlock* block, const std::string& text);
void blockCopy(QmxErrMesBlock* to, const QmxErrMesBlock& from);

// Copies a UTF-8 text into a C buffer, cutting at a character boundary; -1 for a bad buffer.
int copyText(const std::string& src, char* dst, int size);
// Local time "MM/DD hh:mm:ss" (the time of an event; of @p when, or now) and ISO 8601 "YYYY-MM-DDThh:mm:ss.mmm".
std::string eventTime(std::time_t when = 0); // 0: now
std::string isoTime(long long epochMs);

} // namespace qmxlib
