#pragma once
// The device library's debug callback driven from C (c_api.c): a C caller registers it, the
// tests start units and read what it was handed.

#ifdef __cplusplus
extern "C" {
#endif

// Registers the C callback; it remembers the first message holding @p needle. With @p once the
// callback switches itself off at its first call. Returns QmxDebMesSetCallback()'s result.
int capiWatchDebug(const char* needle, int once);
// Switches the callback off. Returns QmxDebMesSetCallback()'s result.
int capiUnwatchDebug(void);
// Calls so far, and calls that came with another user value than the one registered.
int capiDebugCalls(void);
int capiDebugWrongUser(void);
// The first message that held the needle into @p text; its length, 0 when none came.
int capiDebugFound(char* text, int size);

#ifdef __cplusplus
}
#endif
