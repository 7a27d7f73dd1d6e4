// The device, graph and folder libraries through their public headers.
#include <gtest/gtest.h>

#include <cstring>

#include "graph.h"
#include "qmx.h"
#include "wcf.h"

TEST(Libraries, VersionTexts)
{
    char buffer[260];
    ASSERT_EQ(QmxGetDllVersion(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1.0.0");
    ASSERT_EQ(GraphGetDllVersion(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1.0.0");
    ASSERT_EQ(wcf_VerNumGet(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1.0.0");
}

TEST(Libraries, SmallOrMissingBuffersFailCleanly)
{
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(QmxGetDllVersion(small, sizeof small), QMX_ERR_ARGUMENT);
    EXPECT_EQ(small[0], '\0');
    small[0] = 'x';
    EXPECT_EQ(GraphGetDllVersion(small, sizeof small), -1);
    EXPECT_EQ(small[0], '\0');
    small[0] = 'x';
    EXPECT_EQ(wcf_VerNumGet(small, sizeof small), -1);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(QmxGetDllVersion(nullptr, 10), QMX_ERR_ARGUMENT);
    EXPECT_EQ(GraphGetDllVersion(nullptr, 10), -1);
    EXPECT_EQ(wcf_VerNumGet(nullptr, 10), -1);
    EXPECT_EQ(wcf_FolderMake(nullptr), -1);
    EXPECT_EQ(wcf_FolderMake(""), -1);
}

TEST(Libraries, LifecycleCalls)
{
    QmxInitialize();
    int receiver = 0;
    EXPECT_EQ(QmxDebMesSet(&receiver, QMX_DEBUG_MESSAGE), 0);
    char text[16] = "stale";
    EXPECT_EQ(QmxDebMesDataGet(text, sizeof text, 1, 2), 0);
    EXPECT_STREQ(text, "") << "no message is held";
    QmxTerminate();

    EXPECT_EQ(GraphInitialize(0, 100, 60000, "/a.ini", "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 50, "/a.ini", "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 60000, nullptr, "/b.ini"), -1);
    EXPECT_EQ(GraphInitialize(10, 100, 60000, "/a.ini", "/b.ini"), 0);
    EXPECT_EQ(GraphOpen(), -1) << "no user interface thread here";
    GraphClose();
    GraphTerminate();
    EXPECT_EQ(GraphOpen(), -1) << "not initialised";
}
