/**
 * @file qmx.h
 * @brief C interface of the QMX device library (libqmx).
 *
 * Every measurement unit is addressed by the handle that QmxStart() returns:
 * the number n of the port COMn it was started on. All functions take and
 * return plain 32-bit values or C buffers, so the library can be loaded by
 * any caller and built as a Windows DLL as well.
 *
 * Call order per unit: QmxStart(), QmxGetType() until it answers a model code,
 * QmxGetVersion(), QmxErrMesSet(), then the data calls mixed with changes and
 * QmxLogOut(), last QmxStop(). QmxInitialize() precedes the first start and
 * QmxTerminate() follows the last stop.
 *
 * This release provides the life-cycle, version and debug-message calls. The
 * unit calls below are declared for the callers' benefit and are provided by
 * the library together with the unit protocol.
 */
#ifndef QMX_H
#define QMX_H

#include <stdint.h>

#include "qmx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Window message number (WM_USER + 20) that the main window registers with QmxDebMesSet(). */
#define QMX_DEBUG_MESSAGE 1044
/** QmxGetType() result while the unit has not identified itself yet: ask again. */
#define QMX_TYPE_PENDING (-8)

/** Error-message block filled by the library for one monitor window (see QmxErrMesSet()). */
struct QmxErrMesBlock;

/** Prepares the library. Call once before the first QmxStart(). */
QMX_EXPORT void QmxInitialize(void);
/** Releases everything the library holds. Call once after the last QmxStop(). */
QMX_EXPORT void QmxTerminate(void);

/**
 * Writes the library's version text ("1.0.0" style) into @p text.
 * @param text buffer of @p size bytes; always NUL-terminated when size > 0
 * @return 0 on success, -1 when the buffer is missing or too small
 */
QMX_EXPORT int QmxGetDllVersion(char* text, int size);

/**
 * Asks the library to announce every protocol-level debug message by posting
 * window message @p message to @p window (a QObject* on this platform).
 * Passing a null window switches announcing off. The text of an announced
 * message is fetched with QmxDebMesDataGet().
 * @return 0
 */
QMX_EXPORT int QmxDebMesSet(void* window, unsigned int message);

/**
 * Copies the text of the debug message announced with parameters
 * (@p wparam, @p lparam) into @p text (UTF-8, NUL-terminated, cut at a
 * character boundary when longer than size - 1 bytes). A message whose text
 * is no longer held gives an empty text.
 * @return the length copied, or -1 for a bad buffer
 */
QMX_EXPORT int QmxDebMesDataGet(char* text, int size, intptr_t wparam, intptr_t lparam);

/** @name Unit calls (provided with the unit protocol) */
/** @{ */
/** Opens port COM@p port and starts talking to the unit. @return handle >= 0 (the port number), < 0 failure */
QMX_EXPORT int QmxStart(int port, int baud, int interval);
/** Model code of the unit (101 ... 131); QMX_TYPE_PENDING: ask again; 0 or other negative: failure. */
QMX_EXPORT int QmxGetType(int handle);
/** Firmware version text of the unit. @return 0 on success */
QMX_EXPORT int QmxGetVersion(int handle, char* text, int size);
/** Stops the unit and releases its port. @return 0 */
QMX_EXPORT int QmxStop(int handle);
/** Hands the library the caller's error-message block for the unit's events. @return 0 */
QMX_EXPORT int QmxErrMesSet(int handle, struct QmxErrMesBlock* block);
/** Sets the acquisition interval in ms; @p fromUser 1 for a user change. @return 0 when accepted */
QMX_EXPORT int QmxSetInterval(int handle, int interval, int fromUser);
/** Selects a range; @p fromUser 1 for a user change. @return 0 */
QMX_EXPORT int QmxSetRange(int handle, int range, int fromUser);
/** Sends a unit-specific command text. @return 0 */
QMX_EXPORT int QmxSetCommand(int handle, const char* command);
/** Newest reading: 6 values, 6 status codes, channel count (in: 6), range number. @return 0 for a new reading */
QMX_EXPORT int QmxGetDataRange(int handle, double* values, int* status, int* channels, int* range);
/** Samples buffered since the last call. @return number of entries placed */
QMX_EXPORT int QmxGetDataBuffer(int handle, double* values, int* second, int size);
/** Starts (1) or stops (0) logging of the unit into the data file @p path. @return 0 on success */
QMX_EXPORT int QmxLogOut(int handle, int start, const char* path);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
