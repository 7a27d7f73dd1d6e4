// The device, graph and folder libraries through their public headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Emulator.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "c_api.h"
#include "graph.h"
#include "qmx.h"
#include "wcf.h"

using namespace std::chrono_literals;

TEST(Libraries, VersionTexts)
{
    char buffer[260];
    // Each library writes its version text into the 260-byte buffer and returns 0.
    ASSERT_EQ(QmxGetDllVersion(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1.0.0");
    ASSERT_EQ(GraphGetDllVersion(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1.0.0");
    ASSERT_EQ(wcf_VerNumGet(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1.0.0");
}

TEST(Libraries, SmallOrMissingBuffersFailCleanly)
{
    // Three bytes cannot hold "1.0.0" and its terminator, six bytes in all, so each call must
    // fail. The bytes start as 'x', so a '\0' in small[0] afterwards proves that the failing call
    // emptied the buffer.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(QmxGetDllVersion(small, sizeof small), QMX_ERR_ARGUMENT);
    EXPECT_EQ(small[0], '\0');
    // Reset before each call, so the next check sees only what that call wrote.
    small[0] = 'x';
    EXPECT_EQ(GraphGetDllVersion(small, sizeof small), -1);
    EXPECT_EQ(small[0], '\0');
    small[0] = 'x';
    EXPECT_EQ(wcf_VerNumGet(small, sizeof small), -1);
    EXPECT_EQ(small[0], '\0');
    // A null buffer fails even with a size that would fit; QMX reports QMX_ERR_ARGUMENT, while the
    // graph and folder libraries report -1.
    EXPECT_EQ(QmxGetDllVersion(nullptr, 10), QMX_ERR_ARGUMENT);
    EXPECT_EQ(GraphGetDllVersion(nullptr, 10), -1);
    EXPECT_EQ(wcf_VerNumGet(nullptr, 10), -1);
    // wcf_FolderMake refuses both a null and an empty path with -1.
    EXPECT_EQ(wcf_FolderMake(nullptr), -1);
    EXPECT_EQ(wcf_FolderMake(""), -1);
}

TEST(Libraries, LifecycleCalls)
{
    QmxInitialize();
    int receiver = 0;
    // Debug messages are switched on toward a local int while no unit runs; asking for sequence 1
    // then succeeds, but it overwrites "stale" with an empty text.
    EXPECT_EQ(QmxDebMesSet(&receiver, QMX_DEBUG_MESSAGE), 0);
    char text[16] = "stale";
    EXPECT_EQ(QmxDebMesDataGet(text, sizeof text, 1, 2), 0);
    EXPECT_STREQ(text, "") << "no message is held";
    QmxTerminate();

    // Each refused call changes one argument of the accepted call below: the first to 0, the third
    // to 50, the second to 0, then each path to null. Only the full set returns 0.
    EXPECT_EQ(GraphInitialize(0, 100, 60000, "/a.ini", "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 50, "/a.ini", "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 0, 60000, "/a.ini", "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 60000, "/a.ini", nullptr), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 60000, nullptr, "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 60000, "/a.ini", "/b.ini"), 0);
    EXPECT_EQ(GraphOpen(), -1) << "no user interface thread here";
    // GraphClose and GraphTerminate are called without a check, after a failed GraphOpen too.
    GraphClose();
    GraphTerminate();
    EXPECT_EQ(GraphOpen(), -1) << "not initialised";
}

// Every result that the headers document, each from a call in the situation that gives it.
TEST(Libraries, EveryDocumentedResult)
{
    QmxInitialize();
    // Four emulated units of type 101 on ports 215 to 218; the options after each comma select the
    // behaviour listed in the comment below. An empty error() means every port was set up.
    Emulator sim(
        {"101:COM215", "101:COM216,silent", "101:COM217,disconnect_ms=1500", "101:COM218,silent,disconnect_ms=300"});
    ASSERT_EQ(sim.error(), "");
    TempDir out;
    char text[260];
    char tiny[2];
    double values[64];
    int status[6], channels = 6, range = 0;
    QmxErrMesBlock block, copy;
    QmxErrMesClear(&block);
    // 201 bytes, a length that QmxSetCommand must refuse.
    const std::string tooLong(201, 'x');
    // Unit states: answering, never answering, lost after answering, lost before answering.
    const int ok = QmxStart(215, 57600, 100);
    const int silent = QmxStart(216, 57600, 100);
    const int lost = QmxStart(217, 57600, 100);
    // QmxStart returns the port number as the handle, so 218 is used by its number later without
    // being stored.
    ASSERT_EQ(QmxStart(218, 57600, 100), 218);
    ASSERT_EQ(ok, 215);
    ASSERT_EQ(silent, 216);
    ASSERT_EQ(lost, 217);
    // These waits put every unit in its state before any row runs: COM215 and COM217 have reported
    // a type, COM217 has then been lost, COM218 is lost without a type, and COM215 has buffered
    // readings.
    ASSERT_TRUE(waitFor([&] { return QmxGetType(ok) > 0 && QmxGetType(lost) > 0; }));
    ASSERT_TRUE(waitFor([&] { return QmxWaitData(lost, 100) == QMX_ERR_LOST; }, 5000ms));
    ASSERT_TRUE(waitFor([&] { return QmxGetType(218) == QMX_ERR_LOST; }, 5000ms));
    ASSERT_TRUE(waitFor([&] { return QmxGetDataBuffer(ok, values, nullptr, 64) > 0; }, 5000ms));

    // One expected result: a label for the failure output, the call to make, and the value to
    // compare with.
    struct Row {
        const char* call;
        std::function<int()> result;
        int want; // kPositive: any value > 0
    };
    // A marker for the loop, not a result any row expects. Rows that check two things fold the
    // second into the int: "+ 99" when text was filled, "-99" for a missing count. The interval
    // rows show that 50 is accepted for a unit that has not answered but refused for one whose
    // model is known, while 9 is refused either way.
    constexpr int kPositive = 1000000;
    // Rows run in order and many rely on earlier ones. The "why" row reads the reason left by the
    // failed start of 219 just before it. The first QmxGetDataRange on the lost unit fetches its
    // last reading, so the identical next row gets QMX_ERR_LOST. The logging rows start, stop,
    // resume and stop again on a.csv. QmxStop succeeds once and then reports QMX_ERR_HANDLE.
    const std::vector<Row> rows = {
        {"QmxGetDllVersion", [&] { return QmxGetDllVersion(text, sizeof text); }, 0},
        {"QmxGetDllVersion, small buffer", [&] { return QmxGetDllVersion(tiny, sizeof tiny); }, QMX_ERR_ARGUMENT},
        {"QmxGetDllVersion, no buffer", [&] { return QmxGetDllVersion(nullptr, 10); }, QMX_ERR_ARGUMENT},
        {"QmxDebMesSet, off", [&] { return QmxDebMesSet(nullptr, QMX_DEBUG_MESSAGE); }, 0},
        {"QmxDebMesSetCallback", [&] { return QmxDebMesSetCallback(nullptr, nullptr); }, 0},
        {"QmxDebMesDataGet, no buffer", [&] { return QmxDebMesDataGet(nullptr, 10, 1, 0); }, -1},
        {"QmxDebMesDataGet, size 0", [&] { return QmxDebMesDataGet(text, 0, 1, 0); }, -1},
        {"QmxDebMesDataGet, not held", [&] { return QmxDebMesDataGet(text, sizeof text, 0, 0); }, 0},
        {"QmxDebMesDataGet, a message",
         [&] {
             // The newest messages are held: the one that announced COM215's model among them.
             int longest = 0;
             // Sequence numbers up to 99999 are tried and the largest result is kept, so one held
             // message anywhere in that range makes the row positive.
             for (intptr_t seq = 1; seq < 100000; ++seq)
                 longest = std::max(longest, QmxDebMesDataGet(text, sizeof text, seq, 0));
             return longest;
         },
         kPositive},
        {"QmxStart, port 0", [&] { return QmxStart(0, 57600, 100); }, QMX_ERR_ARGUMENT},
        {"QmxStartError, no port number", [&] { return QmxStartError(0, text, sizeof text); }, 0},
        {"QmxStart, port 256", [&] { return QmxStart(256, 57600, 100); }, QMX_ERR_ARGUMENT},
        {"QmxStart, baud 0", [&] { return QmxStart(219, 0, 100); }, QMX_ERR_ARGUMENT},
        {"QmxStart, interval 60001", [&] { return QmxStart(219, 57600, 60001); }, QMX_ERR_ARGUMENT},
        {"QmxStartError, after a start", [&] { return QmxStartError(215, text, sizeof text); }, 0},
        {"QmxStart, started", [&] { return QmxStart(ok, 57600, 100); }, QMX_ERR_BUSY},
        {"QmxStart, no port", [&] { return QmxStart(219, 57600, 100); }, QMX_ERR_OPEN},
        {"QmxStartError, why", [&] { return QmxStartError(219, text, sizeof text); }, kPositive},
        {"QmxStartError, no buffer", [&] { return QmxStartError(219, nullptr, 0); }, QMX_ERR_ARGUMENT},
        {"QmxStartError, size 0", [&] { return QmxStartError(219, text, 0); }, QMX_ERR_ARGUMENT},
        {"QmxGetType", [&] { return QmxGetType(ok); }, 101},
        {"QmxGetType, lost after answering", [&] { return QmxGetType(lost); }, 101},
        {"QmxGetType, not answered", [&] { return QmxGetType(silent); }, QMX_TYPE_PENDING},
        {"QmxGetType, lost before answering", [&] { return QmxGetType(218); }, QMX_ERR_LOST},
        {"QmxGetType, no handle", [&] { return QmxGetType(5); }, QMX_ERR_HANDLE},
        {"QmxGetVersion", [&] { return QmxGetVersion(ok, text, sizeof text); }, 0},
        {"QmxGetVersion, not answered", [&] { return QmxGetVersion(silent, text, sizeof text) + (text[0] ? 99 : 0); },
         0},
        {"QmxGetVersion, no handle", [&] { return QmxGetVersion(5, text, sizeof text); }, QMX_ERR_HANDLE},
        {"QmxGetVersion, no buffer", [&] { return QmxGetVersion(ok, nullptr, 0); }, QMX_ERR_ARGUMENT},
        {"QmxErrMesSet, none", [&] { return QmxErrMesSet(ok, nullptr); }, 0},
        {"QmxErrMesSet", [&] { return QmxErrMesSet(ok, &block); }, 0},
        {"QmxErrMesSet, no handle", [&] { return QmxErrMesSet(5, &block); }, QMX_ERR_HANDLE},
        {"QmxErrMesRead", [&] { return QmxErrMesRead(&block, &copy, 1); }, 0},
        {"QmxErrMesRead, no copy", [&] { return QmxErrMesRead(&block, nullptr, 1); }, QMX_ERR_ARGUMENT},
        {"QmxErrMesRead, no block", [&] { return QmxErrMesRead(nullptr, &copy, 1); }, QMX_ERR_ARGUMENT},
        {"QmxErrMesAddEvent", [&] { return QmxErrMesAddEvent(&block, 1, 0, "x"); }, 0},
        {"QmxErrMesAddEvent, no block", [&] { return QmxErrMesAddEvent(nullptr, 1, 0, "x"); }, QMX_ERR_ARGUMENT},
        {"QmxErrMesAddEvent, no text", [&] { return QmxErrMesAddEvent(&block, 1, 0, nullptr); }, QMX_ERR_ARGUMENT},
        {"QmxSetInterval", [&] { return QmxSetInterval(ok, 200, 1); }, 0},
        {"QmxSetInterval, not answered", [&] { return QmxSetInterval(silent, 50, 1); }, 0},
        {"QmxSetInterval, below the model's", [&] { return QmxSetInterval(ok, 50, 1); }, QMX_ERR_ARGUMENT},
        {"QmxSetInterval, not answered, 9", [&] { return QmxSetInterval(silent, 9, 1); }, QMX_ERR_ARGUMENT},
        {"QmxSetInterval, 60001", [&] { return QmxSetInterval(ok, 60001, 1); }, QMX_ERR_ARGUMENT},
        {"QmxSetInterval, lost", [&] { return QmxSetInterval(lost, 200, 1); }, QMX_ERR_LOST},
        {"QmxSetInterval, no handle", [&] { return QmxSetInterval(5, 200, 1); }, QMX_ERR_HANDLE},
        {"QmxSetRange", [&] { return QmxSetRange(ok, 0, 1); }, 0},
        {"QmxSetRange, 65536", [&] { return QmxSetRange(ok, 65536, 1); }, QMX_ERR_ARGUMENT},
        {"QmxSetRange, -1", [&] { return QmxSetRange(ok, -1, 1); }, QMX_ERR_ARGUMENT},
        {"QmxSetRange, lost", [&] { return QmxSetRange(lost, 0, 1); }, QMX_ERR_LOST},
        {"QmxSetRange, no handle", [&] { return QmxSetRange(5, 0, 1); }, QMX_ERR_HANDLE},
        {"QmxSetCommand", [&] { return QmxSetCommand(ok, "A 1"); }, 0},
        {"QmxSetCommand, null", [&] { return QmxSetCommand(ok, nullptr); }, QMX_ERR_ARGUMENT},
        {"QmxSetCommand, 201 bytes", [&] { return QmxSetCommand(ok, tooLong.c_str()); }, QMX_ERR_ARGUMENT},
        {"QmxSetCommand, lost", [&] { return QmxSetCommand(lost, "A 1"); }, QMX_ERR_LOST},
        {"QmxSetCommand, no handle", [&] { return QmxSetCommand(5, "A 1"); }, QMX_ERR_HANDLE},
        {"QmxGetDataRange, new", [&] { return QmxGetDataRange(ok, values, status, &channels, &range); }, 0},
        {"QmxGetDataRange, none new", [&] { return QmxGetDataRange(silent, values, status, &channels, &range); }, 1},
        {"QmxGetDataRange, lost with a reading not fetched",
         [&] { return QmxGetDataRange(lost, values, status, &channels, &range); }, 0},
        {"QmxGetDataRange, lost, none new", [&] { return QmxGetDataRange(lost, values, status, &channels, &range); },
         QMX_ERR_LOST},
        {"QmxGetDataRange, lost", [&] { return QmxGetDataRange(218, values, status, &channels, &range); },
         QMX_ERR_LOST},
        {"QmxGetDataRange, no values", [&] { return QmxGetDataRange(ok, nullptr, status, &channels, &range); },
         QMX_ERR_ARGUMENT},
        {"QmxGetDataRange, no handle", [&] { return QmxGetDataRange(5, values, status, &channels, &range); },
         QMX_ERR_HANDLE},
        {"QmxWaitData, news", [&] { return QmxWaitData(ok, 3000); }, 0},
        {"QmxWaitData, none", [&] { return QmxWaitData(silent, 10); }, 1},
        {"QmxWaitData, lost", [&] { return QmxWaitData(lost, 10); }, QMX_ERR_LOST},
        {"QmxWaitData, no handle", [&] { return QmxWaitData(5, 10); }, QMX_ERR_HANDLE},
        {"QmxGetDataBuffer, entries",
         [&] { return waitFor([&] { return QmxGetDataBuffer(ok, values, nullptr, 64) > 0; }) ? kPositive : 0; },
         kPositive},
        {"QmxGetDataBuffer, none", [&] { return QmxGetDataBuffer(silent, values, nullptr, 64); }, 0},
        {"QmxGetDataBuffer, negative size", [&] { return QmxGetDataBuffer(ok, values, nullptr, -1); },
         QMX_ERR_ARGUMENT},
        {"QmxGetDataBuffer, no values", [&] { return QmxGetDataBuffer(ok, nullptr, nullptr, 64); }, QMX_ERR_ARGUMENT},
        {"QmxGetDataBuffer, no handle", [&] { return QmxGetDataBuffer(5, values, nullptr, 64); }, QMX_ERR_HANDLE},
        {"QmxLogState, not logging", [&] { return QmxLogState(ok); }, 0},
        {"QmxLogOut, start", [&] { return QmxLogOut(ok, 1, out.file("a.csv").c_str()); }, 0},
        {"QmxLogState, logging", [&] { return QmxLogState(ok); }, 1},
        {"QmxLogOut, stop", [&] { return QmxLogOut(ok, 0, ""); }, 0},
        {"QmxLogOut, an existing file", [&] { return QmxLogOut(ok, 1, out.file("a.csv").c_str()); }, QMX_ERR_FILE},
        {"QmxLogOut, no folder", [&] { return QmxLogOut(ok, 1, out.file("none/a.csv").c_str()); }, QMX_ERR_FILE},
        {"QmxLogOut, no path", [&] { return QmxLogOut(ok, 1, nullptr); }, QMX_ERR_ARGUMENT},
        {"QmxLogOut, an empty path", [&] { return QmxLogOut(ok, 1, ""); }, QMX_ERR_ARGUMENT},
        {"QmxLogOut, stop without a path", [&] { return QmxLogOut(ok, 0, nullptr); }, 0},
        {"QmxLogResume", [&] { return QmxLogResume(ok, out.file("a.csv").c_str()); }, 0},
        {"QmxLogState, resumed", [&] { return QmxLogState(ok); }, 1},
        {"QmxLogOut, stop after a resume", [&] { return QmxLogOut(ok, 0, ""); }, 0},
        {"QmxLogResume, no file", [&] { return QmxLogResume(ok, out.file("b.csv").c_str()); }, QMX_ERR_FILE},
        {"QmxLogResume, a folder", [&] { return QmxLogResume(ok, out.path().c_str()); }, QMX_ERR_FILE},
        {"QmxLogResume, no path", [&] { return QmxLogResume(ok, nullptr); }, QMX_ERR_ARGUMENT},
        {"QmxLogResume, an empty path", [&] { return QmxLogResume(ok, ""); }, QMX_ERR_ARGUMENT},
        {"QmxLogResume, no handle", [&] { return QmxLogResume(5, out.file("a.csv").c_str()); }, QMX_ERR_HANDLE},
        {"QmxLogOut, no handle", [&] { return QmxLogOut(5, 0, ""); }, QMX_ERR_HANDLE},
        {"QmxLogState, no handle", [&] { return QmxLogState(5); }, QMX_ERR_HANDLE},
        {"QmxGetBadFrames",
         [&] {
             int64_t n = -1;
             // 0 only when the call returns 0 and writes a count of zero or more; n starts at -1,
             // so an unwritten count fails.
             return QmxGetBadFrames(ok, &n) == 0 && n >= 0 ? 0 : -99;
         },
         0},
        {"QmxGetBadFrames, no count", [&] { return QmxGetBadFrames(ok, nullptr); }, QMX_ERR_ARGUMENT},
        {"QmxGetBadFrames, no handle",
         [&] {
             int64_t n = 0;
             return QmxGetBadFrames(5, &n);
         },
         QMX_ERR_HANDLE},
        {"QmxStop", [&] { return QmxStop(ok); }, 0},
        {"QmxStop, stopped", [&] { return QmxStop(ok); }, QMX_ERR_HANDLE},
        {"GraphSetSaveFolder", [&] { return GraphSetSaveFolder(out.path().c_str()); }, 0},
        {"GraphSetSaveFolder, empty", [&] { return GraphSetSaveFolder(""); }, 0},
        {"GraphSetSaveFolder, null", [&] { return GraphSetSaveFolder(nullptr); }, -1},
    };
    for (const Row& row : rows) {
        const int got = row.result();
        // kPositive rows pass with any result above 0; every other row must match exactly, and its
        // label names it in the failure output.
        if (row.want == kPositive)
            EXPECT_GT(got, 0) << row.call;
        else
            EXPECT_EQ(got, row.want) << row.call;
    }
    // The emulator is still running here. silent was never stopped by a row, so its QMX_ERR_HANDLE
    // afterwards comes from QmxTerminate alone.
    QmxTerminate();
    EXPECT_EQ(QmxGetType(silent), QMX_ERR_HANDLE) << "QmxTerminate stops every unit";
    // Before termination, the same call on 219 gave a positive result in the "why" row; now it
    // gives 0.
    EXPECT_EQ(QmxStartError(219, text, sizeof text), 0) << "and forgets why starts failed";

    // The folder library.
    EXPECT_EQ(wcf_WinChkAndAppPath(text, sizeof text), 0);
    // Both path getters fill the 260-byte buffer with a non-empty text and fail with -1 on a
    // two-byte one.
    EXPECT_NE(text[0], '\0');
    EXPECT_EQ(wcf_WinChkAndAppPath(tiny, sizeof tiny), -1);
    EXPECT_EQ(tiny[0], '\0') << "the buffer is empty after a failure";
    EXPECT_EQ(wcf_WinMyDocuPath(text, sizeof text), 0);
    EXPECT_NE(text[0], '\0');
    EXPECT_EQ(wcf_WinMyDocuPath(tiny, sizeof tiny), -1);
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(wcf_FolderMake(out.file("a/b").c_str()), 0);
    // a/b is made together with its missing parent a; a.csv is the file left by the logging rows,
    // so no folder can be made below it.
    EXPECT_EQ(wcf_FolderMake(out.file("a.csv/b").c_str()), -1) << "below a file";
}

// A C program's callback (c_api.c) gets every debug message with its user value, one at a time,
// and none once it is switched off; it may switch itself off.
TEST(Libraries, DebugCallbackFromC)
{
    QmxInitialize();
    Emulator sim({"101:COM220"});
    ASSERT_EQ(sim.error(), "");
    // The C callback is installed before QmxStart, so the messages sent while the port opens reach
    // it.
    ASSERT_EQ(capiWatchDebug("COM220: opened", 0), 0);
    ASSERT_EQ(QmxStart(220, 57600, 100), 220);
    ASSERT_TRUE(waitFor([] { return QmxGetType(220) > 0; }));
    char text[256];
    ASSERT_TRUE(waitFor([&] { return capiDebugFound(text, sizeof text) > 0; }));
    // rfind from position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_EQ(std::string(text).rfind("COM220: opened /dev/", 0), 0u) << text;
    EXPECT_EQ(capiDebugWrongUser(), 0);
    EXPECT_EQ(capiUnwatchDebug(), 0);
    // The count is taken after switching off; stopping and restarting COM220 then produces new
    // messages, which must not reach the callback.
    const int calls = capiDebugCalls();
    EXPECT_GE(calls, 2) << "opened, and the unit's model";
    EXPECT_EQ(QmxStop(220), 0);
    ASSERT_EQ(QmxStart(220, 57600, 100), 220);
    ASSERT_TRUE(waitFor([] { return QmxGetType(220) > 0; }));
    EXPECT_EQ(capiDebugCalls(), calls) << "nothing after the callback was switched off";

    // Switched off by itself at its first call.
    ASSERT_EQ(capiWatchDebug("", 1), 0);
    // QmxStop comes first because QmxStart on a started port is refused with QMX_ERR_BUSY.
    EXPECT_EQ(QmxStop(220), 0);
    ASSERT_EQ(QmxStart(220, 57600, 100), 220);
    ASSERT_TRUE(waitFor([] { return QmxGetType(220) > 0; }));
    // Watching again restarts the count: it was at least 2 before, and a full restart of COM220
    // now leaves it at exactly 1.
    EXPECT_EQ(capiDebugCalls(), 1);

    // QmxTerminate switches it off too.
    ASSERT_EQ(capiWatchDebug("", 0), 0);
    QmxTerminate();
    // Read right after QmxTerminate; a fresh QmxInitialize and start must not raise it, so the
    // registration did not outlive termination.
    const int atTerminate = capiDebugCalls();
    QmxInitialize();
    ASSERT_EQ(QmxStart(220, 57600, 100), 220);
    ASSERT_TRUE(waitFor([] { return QmxGetType(220) > 0; }));
    EXPECT_EQ(capiDebugCalls(), atTerminate);
    // The unit is started again after QmxTerminate, so the library is terminated once more before
    // the emulator goes out of scope.
    QmxTerminate();
}
