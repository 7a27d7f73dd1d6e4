/* The device library's debug callback as a C program uses it: the public headers compile as C
 * and the callback is a plain C function with a user value. */
#include "c_api.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "graph.h"
#include "qmx.h"
#include "wcf.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER; /* guards every static below */
static int calls;
static int wrongUser;
static int switchOffAtFirst;
static char needle[64];
static char found[1024];
static int userValue; /* its address is the user value */

static void onDebug(const char* text, void* user)
{
    pthread_mutex_lock(&lock);
    ++calls;
    if (user != &userValue)
        ++wrongUser;
    if (!found[0] && needle[0] && strstr(text, needle))
        snprintf(found, sizeof found, "%s", text);
    if (switchOffAtFirst)
        QmxDebMesSetCallback(NULL, NULL);
    pthread_mutex_unlock(&lock);
}

int capiWatchDebug(const char* text, int once)
{
    pthread_mutex_lock(&lock);
    calls = 0;
    wrongUser = 0;
    found[0] = '\0';
    snprintf(needle, sizeof needle, "%s", text ? text : "");
    switchOffAtFirst = once;
    pthread_mutex_unlock(&lock);
    return QmxDebMesSetCallback(onDebug, &userValue);
}

int capiUnwatchDebug(void) { return QmxDebMesSetCallback(NULL, NULL); }

int capiDebugCalls(void)
{
    pthread_mutex_lock(&lock);
    const int n = calls;
    pthread_mutex_unlock(&lock);
    return n;
}

int capiDebugWrongUser(void)
{
    pthread_mutex_lock(&lock);
    const int n = wrongUser;
    pthread_mutex_unlock(&lock);
    return n;
}

int capiDebugFound(char* text, int size)
{
    pthread_mutex_lock(&lock);
    const int n = snprintf(text, (size_t)size, "%s", found);
    pthread_mutex_unlock(&lock);
    return n;
}
