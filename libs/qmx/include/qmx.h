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
 * Each started unit has one I/O thread of the library that owns its serial
 * port; the calls below never wait on the wire for longer than a bounded time
 * (QmxStart at most 2 s for the port to open, QmxStop at most 1 s). The data
 * calls of an acquisition thread and the change calls of the user interface
 * thread may run concurrently for the same handle. The I/O thread sleeps until
 * the unit sends; while nobody has asked for readings for 2 s (QmxGetDataRange,
 * QmxGetDataBuffer, QmxWaitData) a unit that sends every 50 ms or faster is read
 * in batches every 200 ms (a caller that only logs is not woken for every
 * reading). A unit that sends every 25 ms or faster, whose samples are taken
 * (QmxGetDataBuffer) and whose newest reading is asked for no more often than
 * every 50 ms (QmxGetDataRange, as a display polls), is read in batches every
 * 100 ms. A caller that waits for news (QmxWaitData) or asks for the newest
 * reading more often gets each reading as it comes. In batches, each logged row
 * keeps the time its reading came, from the unit's sequence numbers, QmxLogOut
 * first stores what has come, and an unplug is still seen within a batch period.
 *
 * Sample entries (QmxGetDataBuffer): one entry per value, samples one after
 * another, the channels of a sample side by side: v[0] = sample 0 channel 0,
 * v[1] = sample 0 channel 1, ..., v[c] = sample 1 channel 0 for c channels.
 * The second buffer holds the status code of each entry (1 valid, 2 no value,
 * 3 over range, 4 blank). A call returns whole samples only.
 *
 * The wire protocol is described in docs/protocol.md.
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

/** Results below 0. */
#define QMX_ERR_HANDLE (-1)   /**< no unit is started under that handle */
#define QMX_ERR_OPEN (-2)     /**< the port does not exist or cannot be opened */
#define QMX_ERR_BUSY (-3)     /**< the handle is started already, or the port is held by another program */
#define QMX_ERR_ARGUMENT (-4) /**< a value out of range, a missing buffer */
#define QMX_ERR_LOST (-5)     /**< the unit's port has gone (unplugged) */
#define QMX_ERR_FILE (-6)     /**< the data file cannot be written */

#define QMX_EVENT_COUNT 10
#define QMX_EVENT_TIME_SIZE 32
#define QMX_EVENT_TEXT_SIZE 128
#define QMX_MESSAGE_SIZE 256

/**
 * Error-message block of one monitor window. The library writes the unit's
 * events into it (a ring of QMX_EVENT_COUNT entries, @c newest the index of
 * the newest, -1 none), its battery state and one message for the user. The
 * library writes it from its own threads: read it only through
 * QmxErrMesRead(), which gives a consistent copy. Texts are UTF-8 and
 * NUL-terminated.
 */
struct QmxErrMesBlock {
    char time[QMX_EVENT_COUNT][QMX_EVENT_TIME_SIZE];    /**< "12/12 14:05:09": month/day and local time */
    char content[QMX_EVENT_COUNT][QMX_EVENT_TEXT_SIZE]; /**< what happened */
    int32_t newest;                                     /**< index of the newest entry, -1 none */
    int32_t alarm[QMX_EVENT_COUNT];                     /**< non-zero: show in red */
    int32_t batteryLow;                                 /**< non-zero while the battery is low */
    char message[QMX_MESSAGE_SIZE];                     /**< a message to show once; empty: none */
};

/** Call once before the first QmxStart(); the library needs no preparation of its own. */
QMX_EXPORT void QmxInitialize(void);
/**
 * Stops every unit still started (as QmxStop() does) and switches debug announcing off (the
 * window of QmxDebMesSet() and the callback of QmxDebMesSetCallback()). Call once after the
 * last QmxStop().
 */
QMX_EXPORT void QmxTerminate(void);

/**
 * Writes the library's version text ("1.0.0" style) into @p text.
 * @param text buffer of @p size bytes; always NUL-terminated when size > 0
 * @return 0 on success, QMX_ERR_ARGUMENT when the buffer is missing or too small
 *         (a buffer of size > 0 is left empty then)
 */
QMX_EXPORT int QmxGetDllVersion(char* text, int size);

/**
 * For a Qt program: asks the library to announce every protocol-level debug
 * message by posting window message @p message to @p window, which must be a
 * QObject* (the library casts it; a C caller uses QmxDebMesSetCallback()
 * instead). The posted event carries the message's two parameters; its text is
 * fetched with QmxDebMesDataGet(). Passing a null window switches announcing
 * off; once this returns, nothing more is posted to the previous window.
 * @return 0
 */
QMX_EXPORT int QmxDebMesSet(void* window, unsigned int message);

/**
 * A receiver of debug messages: @p text is the message (UTF-8, NUL-terminated,
 * valid during the call only), @p user the value given to QmxDebMesSetCallback().
 */
typedef void (*QmxDebugCallback)(const char* text, void* user);

/**
 * For any caller, C included: calls @p callback with every protocol-level debug
 * message, with @p user, on the thread where the message arises (a unit's I/O
 * thread, or the thread of the library call), one call at a time. Passing a null
 * callback switches it off; once this returns, the previous callback is not
 * called again. Works beside QmxDebMesSet(); the messages are also kept for
 * QmxDebMesDataGet().
 *
 * The callback should return quickly: the unit's I/O waits for it. It may call
 * QmxDebMesSetCallback() (to switch itself off, for example) and the library's
 * other calls except QmxStop() and QmxTerminate(); a debug message that such a
 * call raises is not handed to the callback.
 * @return 0
 */
QMX_EXPORT int QmxDebMesSetCallback(QmxDebugCallback callback, void* user);

/**
 * Copies the text of the debug message announced with parameters
 * (@p wparam, @p lparam) into @p text (UTF-8, NUL-terminated, cut at a
 * character boundary when longer than size - 1 bytes). A message whose text
 * is no longer held gives an empty text.
 * @return the length copied (0 for an empty text), or -1 for a bad buffer
 *         (null, or @p size <= 0)
 */
QMX_EXPORT int QmxDebMesDataGet(char* text, int size, intptr_t wparam, intptr_t lparam);

/** @name Unit calls */
/** @{ */
/**
 * Opens port COM@p port (a registered virtual port, else /dev/ttyUSB(port-1))
 * at @p baud, 8N1, and starts asking the unit for its model. @p interval is
 * the acquisition interval sent once the unit has answered.
 * @return handle >= 0 (the port number); QMX_ERR_ARGUMENT (port outside 1 ... 255,
 *         baud <= 0, interval outside 1 ... 60000), QMX_ERR_BUSY, QMX_ERR_OPEN;
 *         QmxStartError() tells why a start failed
 */
QMX_EXPORT int QmxStart(int port, int baud, int interval);
/**
 * Why the last QmxStart() on COM@p port failed, as a line for the user (UTF-8,
 * NUL-terminated, cut as in QmxDebMesDataGet()): which process, user or lock
 * file holds the port, or what the system said. A start refused for a port
 * number outside 1 ... 255 leaves no text. Empty before any failed start, once a
 * start on that port succeeded, and after QmxTerminate().
 * @return the length copied (0 for an empty text), or QMX_ERR_ARGUMENT for a bad
 *         buffer (null, or @p size <= 0)
 */
QMX_EXPORT int QmxStartError(int port, char* text, int size);
/**
 * Model code of the unit (101 ... 131), also after the unit was lost;
 * QMX_TYPE_PENDING: ask again; QMX_ERR_LOST: the unit was lost before it
 * answered; QMX_ERR_HANDLE.
 */
QMX_EXPORT int QmxGetType(int handle);
/**
 * Firmware version text of the unit (empty before it answered), cut as in QmxDebMesDataGet().
 * @return 0, QMX_ERR_HANDLE, QMX_ERR_ARGUMENT for a bad buffer (null, or @p size <= 0)
 */
QMX_EXPORT int QmxGetVersion(int handle, char* text, int size);
/** Stops logging, the unit and its I/O thread and releases the port; the handle is free again. @return 0,
 * QMX_ERR_HANDLE */
QMX_EXPORT int QmxStop(int handle);
/**
 * Hands the library the caller's error-message block for the unit's events.
 * The block must stay valid until QmxStop() or another QmxErrMesSet(); a null
 * block stops the writing. @return 0, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxErrMesSet(int handle, struct QmxErrMesBlock* block);
/**
 * Asks the library to announce every write to the unit's block (an event, a message, the
 * loss of the unit) by writing the 8-byte count 1 to descriptor @p fd, as an eventfd takes it,
 * so that a caller can sleep in poll() until there is something to read with QmxErrMesRead()
 * instead of looking at the block on a timer. Readings are not announced. @p fd must not block
 * (an eventfd or a pipe opened non-blocking): a write that fails is not retried. The descriptor
 * stays the caller's; -1 switches the announcing off, and so does QmxStop().
 * @return 0, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxErrMesNotify(int handle, int fd);
/**
 * Copies @p block consistently into @p copy (never a half-written entry).
 * With @p takeMessage 1 the block's message is emptied in the same step, so a
 * message is taken exactly once. @return 0, QMX_ERR_ARGUMENT for a missing block or copy
 */
QMX_EXPORT int QmxErrMesRead(struct QmxErrMesBlock* block, struct QmxErrMesBlock* copy, int takeMessage);
/** Empties a block: no events (newest -1), battery not low, no message. */
QMX_EXPORT void QmxErrMesClear(struct QmxErrMesBlock* block);
/**
 * Adds an event of the caller's to @p block, as the library adds its own: the local time
 * @p epochSeconds (0: now) in the library's event time format, @p text, and @p alarm
 * (non-zero: red). For a block handed to QmxErrMesSet() as well.
 * @return 0, QMX_ERR_ARGUMENT for a missing block or text
 */
QMX_EXPORT int QmxErrMesAddEvent(struct QmxErrMesBlock* block, int alarm, int64_t epochSeconds, const char* text);
/**
 * Adds a program event (an alarm of the program's, say) to the unit's events, as the library adds
 * its own: now, in the library's event time format, under the library's lock, into the block
 * handed to QmxErrMesSet() and into the events a later QmxErrMesSet() hands on. The program only
 * reads the block; this is how it writes to it while the library may write too.
 * @param alarm non-zero: the entry shows in red
 * @param text UTF-8; cut to QMX_EVENT_TEXT_SIZE - 1 bytes at a character boundary
 * @return 0, QMX_ERR_ARGUMENT for a null text, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxAddProgramEvent(int handle, int alarm, const char* text);
/**
 * Sets the acquisition interval in ms; @p fromUser 1 for a user change.
 * @return 0 when accepted (sent to the unit, or kept until it has answered);
 *         QMX_ERR_ARGUMENT outside the model's limits (10 ... 60000 before it
 *         answered), QMX_ERR_LOST, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxSetInterval(int handle, int interval, int fromUser);
/**
 * Selects a range (0: automatic where the model has it); @p fromUser 1 for a user change.
 * @return 0 when sent; QMX_ERR_ARGUMENT outside 0 ... 65535, QMX_ERR_LOST, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxSetRange(int handle, int range, int fromUser);
/**
 * Sends a unit-specific command text (QMX-131: "A 1", "A 0", "L %d %d").
 * @return 0 when sent; QMX_ERR_ARGUMENT for a null text or one longer than 200
 *         bytes, QMX_ERR_LOST, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxSetCommand(int handle, const char* command);
/**
 * Newest reading: up to *@p channels (in: the room, at most 6) values and
 * status codes, *@p channels (out: the unit's channel count) and *@p range.
 * @return 0 for a reading not fetched before (also after the unit was lost),
 *         1 when there is none new, QMX_ERR_LOST when there is none new and the
 *         unit was lost, QMX_ERR_ARGUMENT for a missing pointer, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxGetDataRange(int handle, double* values, int* status, int* channels, int* range);
/**
 * Waits up to @p timeoutMs for news of the unit since the previous call returned: a reading
 * that QmxGetDataRange() has not fetched, an event or a message for the error-message block,
 * or the unit's loss. Lets a caller sleep instead of polling. @return 0 news, 1 timed out,
 * QMX_ERR_LOST, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxWaitData(int handle, int timeoutMs);
/**
 * Sample entries buffered since the last call (layout above), at most @p size,
 * whole samples only; @p second receives the entries' status codes (may be null).
 * The library keeps at most 65536 entries per unit; older ones are dropped.
 * Entries buffered before the unit was lost are still handed out.
 * @return number of entries placed (0 when none); QMX_ERR_ARGUMENT for missing
 *         values or a negative size, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxGetDataBuffer(int handle, double* values, int* second, int size);
/**
 * Starts (1) or stops (0) logging of the unit's samples into the CSV data file
 * @p path (a stop may name any path). Rows are written by a writer thread of
 * the library and reach the disk at least once a second. A write failure ends
 * logging with an event and a message in the error-message block.
 * @return 0, QMX_ERR_FILE when the file cannot be created (it exists already: a
 *         file is never overwritten; its folder is missing), QMX_ERR_ARGUMENT for
 *         a start without a path or with an empty one, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxLogOut(int handle, int start, const char* path);
/**
 * Resumes logging into the existing data file @p path after the unit was away (started
 * again on the same port): a gap row first (the time, every value cell empty, every status
 * 0, the range empty), then the unit's rows, as QmxLogOut() writes them. The file is never
 * created here. @return 0, QMX_ERR_FILE when the file is missing or cannot be written,
 * QMX_ERR_ARGUMENT for a missing or empty path, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxLogResume(int handle, const char* path);
/**
 * Whether logging runs: 1 while rows go to the data file, 0 when they do not (never
 * started, stopped, or ended by the library after a write failure or the unit's loss).
 * @return 1, 0, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxLogState(int handle);
/**
 * Damaged frames received from the unit since it was started (a bad checksum or length), into
 * *@p count. They are skipped; the count only grows while the unit is started, and starts from 0
 * when it is started again.
 * @return 0, QMX_ERR_ARGUMENT for a missing @p count, QMX_ERR_HANDLE
 */
QMX_EXPORT int QmxGetBadFrames(int handle, int64_t* count);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
