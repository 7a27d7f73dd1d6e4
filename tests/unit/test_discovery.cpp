// Port names, the virtual port registry and the unit list.
#include <gtest/gtest.h>

#include <unistd.h>

#include "TempDir.h"
#include "device/Discovery.h"
#include "qmx/catalog.h"
#include "qmx/ports.h"

using namespace qmx;

TEST(PortNames, Conversions)
{
    EXPECT_EQ(portNumberOf("COM7"), 7);
    EXPECT_EQ(portNumberOf("COM255"), 255);
    for (const char* bad : {"COM0", "COM256", "COM07", "com7", "COM", "COM7x", "COM-1", ""})
        EXPECT_EQ(portNumberOf(bad), 0) << bad;
    EXPECT_EQ(usbDeviceOf(1), "/dev/ttyUSB0");
    EXPECT_EQ(portOfUsbDevice("/dev/ttyUSB0"), 1);
    EXPECT_EQ(portOfUsbDevice("/dev/ttyUSB12"), 13);
    EXPECT_EQ(portOfUsbDevice("/dev/ttyACM0"), 0);
    EXPECT_EQ(portOfUsbDevice("/dev/ttyUSBx"), 0);
}

TEST(Catalog, Lookups)
{
    EXPECT_EQ(typeOfCode(106), 9);
    EXPECT_EQ(typeOfCode(107), 11);
    EXPECT_EQ(typeOfCode(801), -1);
    EXPECT_EQ(modelByType(5)->icon, modelByType(10)->icon) << "111 and 113 share their icon";
    EXPECT_EQ(modelCodeText(0x0103), "111");
    EXPECT_EQ(modelCodeText(0x0105), "104");
    EXPECT_EQ(modelCodeText(0x0110), "801");
    EXPECT_EQ(modelCodeText(0x0200), "???");
    EXPECT_EQ(graphChannelName(*modelByCode(107)), "QMX-107C,QMX-107L");
    EXPECT_EQ(clampInterval(*modelByCode(101), 5), 100);
    EXPECT_EQ(clampInterval(*modelByCode(106), 5), 10);
    EXPECT_EQ(clampInterval(*modelByCode(101), 70000), 60000);
    EXPECT_STREQ(modelByCode(107)->intervalText, "インターバル(500～60000ms)");
    EXPECT_EQ(modelByCode(107)->intervalMin, 100);
}

TEST(PortRegistry, LiveEntriesOnly)
{
    TempDir dir;
    dir.write("tty", "");
    const std::string device = dir.file("tty");
    ASSERT_TRUE(registerPort(dir.path(), {201, device, kUsbVendor, 0x0100, ::getpid()}));
    EXPECT_EQ(dir.read("COM201"),
              "device=" + device + "\nvendor=1B78\nproduct=0100\nowner=" + std::to_string(::getpid()) + "\n");
    dir.write("COM202", "device=" + device + "\nvendor=1B78\nproduct=0101\nowner=999999999\n"); // owner gone
    dir.write("COM203", "device=/nonexistent\nvendor=1B78\nproduct=0101\nowner=" + std::to_string(::getpid()) + "\n");
    dir.write("COM204", "device=" + device + "\nvendor=zz\nowner=1\n"); // malformed
    dir.write("notaport", "device=" + device + "\n");
    const auto entries = registeredPorts(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].port, 201);
    EXPECT_EQ(entries[0].product, 0x0100);
    EXPECT_FALSE(dir.exists("COM202")) << "stale entries are removed";
    EXPECT_FALSE(dir.exists("COM203"));
    EXPECT_FALSE(dir.exists("COM204"));
    EXPECT_TRUE(dir.exists("notaport")) << "foreign files are left alone";
    EXPECT_EQ(deviceOfPort(201, dir.path()), device);
    EXPECT_EQ(deviceOfPort(7, dir.path()), "/dev/ttyUSB6");
    unregisterPort(dir.path(), 201);
    EXPECT_TRUE(registeredPorts(dir.path()).empty());
    EXPECT_TRUE(registeredPorts(dir.file("missing")).empty());
}

TEST(Discovery, ListsOurUnitsByPort)
{
    const std::vector<SerialPortFact> system = {
        {"/dev/ttyUSB6", true, 0x1B78, 0x0100}, // COM7, QMX-101
        {"/dev/ttyUSB2", true, 0x1B78, 0x0110}, // COM3, relay unit
        {"/dev/ttyUSB3", true, 0x10C4, 0xEA60}, // another maker's bridge
        {"/dev/ttyUSB4", true, 0x1B78, 0x0999}, // unknown product
        {"/dev/ttyS0", false, 0, 0},            // no USB ids
        {"/dev/ttyACM0", true, 0x1B78, 0x0100}, // no COM number
    };
    const std::vector<PortEntry> registered = {{201, "/dev/pts/3", 0x1B78, 0x0109, 1}};
    std::array<int, 255> connected{};
    auto list = discoverUnits(system, registered, connected);
    std::vector<std::string> texts;
    for (const auto& u : list)
        texts.push_back(u.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"QMX-801(COM3)\n", "QMX-\?\?\?(COM5)\n", "QMX-101(COM7)\n",
                                               "QMX-106(COM201)\n"}));
    EXPECT_EQ(list[3].device, "/dev/pts/3");
    EXPECT_EQ(list[2].port, 7);

    connected[7] = 1;
    list = discoverUnits(system, registered, connected);
    EXPECT_EQ(list.size(), 3u) << "a connected unit is not listed";

    // A registered port wins over a USB device claiming the same number.
    const std::vector<PortEntry> clash = {{7, "/dev/pts/9", 0x1B78, 0x0102, 1}};
    connected[7] = 0;
    list = discoverUnits(system, clash, connected);
    EXPECT_EQ(list[2].text, "QMX-103(COM7)\n");
}

TEST(Discovery, AtMostSixteenItems)
{
    std::vector<PortEntry> many;
    for (int p = 1; p <= 20; ++p)
        many.push_back({p, "/dev/pts/" + std::to_string(p), 0x1B78, 0x0100, 1});
    std::array<int, 255> connected{};
    const auto list = discoverUnits({}, many, connected);
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list.back().port, 16);
}
