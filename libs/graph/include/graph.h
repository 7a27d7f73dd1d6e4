/**
 * @file graph.h
 * @brief C interface of the graph library (libqmxgraph).
 *
 * The graph library owns the one real-time graph window that plots the sample
 * streams of all connected units. Each monitor window is one data source,
 * named by its graph source number. All arguments are plain 32-bit values, C
 * texts or a buffer of samples. The data calls return nothing (what they cannot
 * use is ignored); the other calls return 0, or -1 for a bad argument or a call
 * that cannot act (not initialised, off the user interface thread).
 *
 * GraphOpen() and GraphClose() act only on the thread that runs the Qt
 * application (the user interface thread); GraphTerminate() closes the window
 * only there. The data calls may come from any thread.
 */
#ifndef GRAPH_H
#define GRAPH_H

#include "graph_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Prepares the library.
 * @param channels number of display channels (10: sections [Ch1] to [Ch10])
 * @param minInterval shortest acquisition interval in ms
 * @param maxInterval longest acquisition interval in ms
 * @param appIniPath path of the application settings file; the graph state
 *        file lies beside it, its base name followed by "g.ini"
 * @param graphIniPath path of the graph settings file "GraDataIni.ini" (must be
 *        given; the window's settings come from the graph state file)
 * @return 0 on success, -1 for bad arguments (channels <= 0, minInterval <= 0,
 *         maxInterval < minInterval, a missing path)
 */
GRAPH_EXPORT int GraphInitialize(int channels, int minInterval, int maxInterval, const char* appIniPath,
                                 const char* graphIniPath);
/** Forgets every data source and the settings of GraphInitialize(); closes the window as GraphClose() does. */
GRAPH_EXPORT void GraphTerminate(void);
/**
 * Shows the graph window, or raises it when it is shown already.
 * @return 0; -1 when not initialised, or when called off the user interface thread
 */
GRAPH_EXPORT int GraphOpen(void);
/** Closes the graph window if it is open; does nothing off the user interface thread. */
GRAPH_EXPORT void GraphClose(void);
/**
 * Names the folder where the export dialogs of the graph window start until the user has
 * chosen another one (the program's data folder). May be called before GraphOpen(); a call on
 * the user interface thread also reaches a window that is open.
 * @param folder UTF-8 path; an empty text forgets it
 * @return 0, -1 for a null @p folder
 */
GRAPH_EXPORT int GraphSetSaveFolder(const char* folder);
/**
 * Writes the library's version text ("1.0.0" style) into @p text (NUL-terminated).
 * @return 0; -1 when the buffer is missing or too small (a buffer of size > 0 is left empty then)
 */
GRAPH_EXPORT int GraphGetDllVersion(char* text, int size);

/** @name Data calls */
/** @{ */
/**
 * Describes graph source @p source: unit handle, channel name text ("QMX-101", or
 * "QMX-107C,QMX-107L" for one name a channel), interval ms, channel count (1 ... 6;
 * other counts are ignored). A source of the same handle (>= 0) under another number is
 * forgotten.
 */
GRAPH_EXPORT void GraphSetParameter(int source, int handle, const char* name, int interval, int channels);
/**
 * Hands graph source @p source its next @p count entries, @p channels side by side per
 * sample as QmxGetDataBuffer() places them (count / channels whole samples). Ignored for a
 * source not described by GraphSetParameter(), a missing buffer or a channel count outside
 * 1 ... 6.
 */
GRAPH_EXPORT void GraphPutData(int source, const double* samples, int count, int channels);
/**
 * Sets a marker on graph source @p source at this moment: a red line across the chart at
 * that time with @p text (UTF-8) at its top, such as an alarm raised. The newest 256 markers
 * are kept. May be called from any thread.
 * @return 0, -1 for a null @p text
 */
GRAPH_EXPORT int GraphAddMarker(int source, const char* text);
/** The markers of graph source @p source now kept. */
GRAPH_EXPORT int GraphMarkerCount(int source);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
