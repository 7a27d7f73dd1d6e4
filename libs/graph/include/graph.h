/**
 * @file graph.h
 * @brief C interface of the graph library (libqmxgraph).
 *
 * The graph library owns the one real-time graph window that plots the sample
 * streams of all connected units. Each monitor window is one data source,
 * named by its graph source number. All arguments are plain 32-bit values or C
 * texts; no result needs to be examined by the caller.
 *
 * GraphOpen() and GraphClose() must be called on the thread that runs the Qt
 * application (the user interface thread).
 *
 * This release provides the life-cycle, window and version calls. The data
 * calls are declared for the callers' benefit and arrive with the plotting.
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
 * @param graphIniPath path of the graph settings file "GraDataIni.ini"
 * @return 0 on success, -1 for bad arguments
 */
GRAPH_EXPORT int GraphInitialize(int channels, int minInterval, int maxInterval, const char* appIniPath,
                                 const char* graphIniPath);
/** Releases everything the library holds; closes the window if it is open. */
GRAPH_EXPORT void GraphTerminate(void);
/** Shows the graph window, or raises it when it is shown already. @return 0, -1 when not initialised */
GRAPH_EXPORT int GraphOpen(void);
/** Closes the graph window if it is open. */
GRAPH_EXPORT void GraphClose(void);
/**
 * Names the folder where the export dialogs of the graph window start until the user has
 * chosen another one (the program's data folder). May be called before GraphOpen(); a call on
 * the user interface thread also reaches a window that is open.
 * @param folder UTF-8 path; an empty text forgets it
 * @return 0, -1 for a null @p folder
 */
GRAPH_EXPORT int GraphSetSaveFolder(const char* folder);
/** Writes the library's version text into @p text (NUL-terminated). @return 0, -1 for a bad buffer */
GRAPH_EXPORT int GraphGetDllVersion(char* text, int size);

/** @name Data calls (provided with the plotting) */
/** @{ */
/** Describes graph source @p source: unit handle, channel name text ("A" or "AC,AL"), interval ms, channel count. */
GRAPH_EXPORT void GraphSetParameter(int source, int handle, const char* name, int interval, int channels);
/** Hands @p count samples of graph source @p source to the window. */
GRAPH_EXPORT void GraphPutData(int source, const double* samples, int count, int channels);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
