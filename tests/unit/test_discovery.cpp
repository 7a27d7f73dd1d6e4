// Port names, the virtual port registry and the unit list.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include "TempDir.h"
#include "qmx/catalog.h"
#include "qmx/discovery.h"
#include "qmx/ports.h"

using namespace qmx;

// Valid names are "COM" followed by a decimal number from 1 to 255, with no leading zero, sign,
// blank, lowercase prefix or trailing text. Anything else gives 0. USB device N is COM N+1, so
// ttyUSB0 is COM1 and ttyUSB12 is COM13. Device names outside the ttyUSB family give 0.
TEST(PortNames, Conversions)
{
    EXPECT_EQ(portNumberOf("COM7"), 7);
    EXPECT_EQ(portNumberOf("COM255"), 255);
    // Each rejected name is streamed into the failure message, so a failing case names itself.
    for (const char* bad : {"COM0", "COM256", "COM07", "com7", "COM", "COM7x", "COM-1", "", "COM+20", "COM 20",
                            "COM\t5", "COM0x1", "../../x"})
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
    // A model's graph channel name may join several names with a comma, as 107 shows.
    EXPECT_EQ(graphChannelName(*modelByCode(107)), "QMX-107C,QMX-107L");
    EXPECT_EQ(clampInterval(*modelByCode(101), 5), 100);
    EXPECT_EQ(clampInterval(*modelByCode(106), 5), 10);
    EXPECT_EQ(clampInterval(*modelByCode(101), 70000), 60000);
    EXPECT_STREQ(modelByCode(107)->intervalText, "インターバル(500～60000ms)");
    EXPECT_EQ(modelByCode(107)->intervalMin, 100);
}

namespace {

// A terminal device to register: the slave side of a pseudo-terminal.
struct Pty {
    // Members initialise in declaration order, so the master is open before the constructor grants
    // and unlocks it and reads the slave name. The master stays open for the test's life so the
    // slave path stays a live terminal, and the destructor closes it.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    std::string device;
    Pty()
    {
        grantpt(master);
        unlockpt(master);
        device = ptsname(master);
    }
    ~Pty() { ::close(master); }
};

} // namespace

// An entry file is named "COM<n>" and holds device, vendor, product and owner lines. Listing keeps
// only entries that parse, whose device is a terminal and whose owner process lives. It deletes
// failing entry files but leaves alone files not named as a port.
TEST(PortRegistry, LiveEntriesOnly)
{
    TempDir dir;
    Pty pty;
    const std::string& device = pty.device;
    const std::string pid = std::to_string(::getpid());
    // The owner is this test's own pid, so the entry counts as live.
    ASSERT_TRUE(registerPort(dir.path(), {201, device, kUsbVendor, 0x0100, ::getpid()}));
    EXPECT_EQ(dir.read("COM201"), "device=" + device + "\nvendor=1B78\nproduct=0100\nowner=" + pid + "\n");
    dir.write("COM202", "device=" + device + "\nvendor=1B78\nproduct=0101\nowner=999999999\n"); // owner gone
    dir.write("COM203", "device=/nonexistent\nvendor=1B78\nproduct=0101\nowner=" + pid + "\n");
    // Vendor "zz" is no hex number, and the product line is missing.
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
    // A registered port resolves to its recorded device. An unregistered port falls back to the
    // USB device, so COM7 gives /dev/ttyUSB6.
    EXPECT_EQ(deviceOfPort(201, dir.path()), device);
    EXPECT_EQ(deviceOfPort(7, dir.path()), "/dev/ttyUSB6");
    unregisterPort(dir.path(), 201);
    EXPECT_TRUE(registeredPorts(dir.path()).empty());
    // A folder that does not exist yields an empty list.
    EXPECT_TRUE(registeredPorts(dir.file("missing")).empty());
}

TEST(PortRegistry, HostileEntriesAreRefusedWithoutAHang)
{
    TempDir dir;
    Pty pty;
    const std::string pid = std::to_string(::getpid());
    // A FIFO (an open for reading would wait for ever), a link to /dev/zero (endless bytes),
    // a huge file, entries naming devices that are no terminals, and a link to a good entry.
    ASSERT_EQ(::mkfifo(dir.file("COM210").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("COM211").c_str()), 0);
    dir.write("COM212", std::string(20 * 1024 * 1024, 'x'));
    // These devices exist and the owner lives, so only the terminal check rejects them.
    dir.write("COM213", "device=/dev/zero\nvendor=1B78\nproduct=0100\nowner=" + pid + "\n");
    dir.write("COM214", "device=/dev/null\nvendor=1B78\nproduct=0100\nowner=" + pid + "\n");
    dir.write("good", "device=" + pty.device + "\nvendor=1B78\nproduct=0100\nowner=" + pid + "\n");
    // COM215 is a link to a well-formed entry, and it is refused all the same.
    ASSERT_EQ(::symlink(dir.file("good").c_str(), dir.file("COM215").c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(registeredPorts(dir.path()).empty());
    // A refused entry falls back to the USB device: port 210 gives ttyUSB209.
    EXPECT_EQ(deviceOfPort(210, dir.path()), "/dev/ttyUSB209");
    EXPECT_EQ(deviceOfPort(211, dir.path()), "/dev/ttyUSB210");
    EXPECT_EQ(deviceOfPort(215, dir.path()), "/dev/ttyUSB214");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "no hang";
    // The FIFO and the link are not regular files, so they are not deleted. COM213 is a regular,
    // well-formed file naming a non-terminal, so it is deleted.
    EXPECT_TRUE(dir.exists("COM210") && dir.exists("COM211")) << "what is not an entry file of ours stays";
    EXPECT_FALSE(dir.exists("COM213")) << "an entry file of ours that names no terminal goes";
}

// The registry folder is refused when others can write to it, when its parent belongs to another
// user, or when it is a link. When refused, listing yields nothing and registering fails.
TEST(PortRegistry, AFolderSomebodyElsePreparedIsNotTrusted)
{
    TempDir dir;
    Pty pty;
    const std::string folder = dir.file("qmxcontrol-x") + "/ports";
    // makePrivateFolder creates the nested path, parent included.
    ASSERT_TRUE(makePrivateFolder(folder));
    ASSERT_TRUE(registerPort(folder, {201, pty.device, kUsbVendor, 0x0100, ::getpid()}));
    EXPECT_EQ(registeredPorts(folder).size(), 1u);
    // Writable by others: refused, and nothing is registered into it.
    ::chmod(folder.c_str(), 0777);
    EXPECT_TRUE(registeredPorts(folder).empty());
    // While the folder is refused, port 201 falls back to ttyUSB200.
    EXPECT_EQ(deviceOfPort(201, folder), "/dev/ttyUSB200");
    EXPECT_FALSE(registerPort(folder, {202, pty.device, kUsbVendor, 0x0100, ::getpid()}));
    ::chmod(folder.c_str(), 0700);
    // The folder above it belongs to another user (as when somebody made /tmp/qmxcontrol-<uid> first).
    if (::getuid() == 0) {
        // Only root can give the parent to another uid, so this block runs only as root.
        ASSERT_EQ(::chown(dir.file("qmxcontrol-x").c_str(), 65534, 65534), 0);
        EXPECT_TRUE(registeredPorts(folder).empty());
        EXPECT_FALSE(registerPort(folder, {203, pty.device, kUsbVendor, 0x0100, ::getpid()}));
    }
    // A link in place of the folder.
    const std::string linked = dir.file("linked");
    ASSERT_EQ(::symlink(folder.c_str(), linked.c_str()), 0);
    EXPECT_TRUE(registeredPorts(linked).empty());
}

// Discovery merges USB facts with registry entries. It keeps devices with our vendor id and a COM
// number, skips connected ports and sorts by port. Each unit's text is "QMX-<model>(COM<n>)\n".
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
    // Product 0x0109 lists as QMX-106, with the registered device path.
    const std::vector<PortEntry> registered = {{201, "/dev/pts/3", 0x1B78, 0x0109, 1}};
    // The array is indexed by port number, and zero means not connected.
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

TEST(Discovery, ListsEveryUnitInPortOrder)
{
    // A hub of 40 units, registered out of order: every one is listed, by port.
    std::vector<PortEntry> many;
    // Ports run from 120 down to 3, and the output must ascend 3, 6, …, 120.
    for (int p = 40; p >= 1; --p)
        many.push_back({p * 3, "/dev/pts/" + std::to_string(p), 0x1B78, 0x0100, 1});
    std::array<int, 255> connected{};
    const auto list = discoverUnits({}, many, connected);
    ASSERT_EQ(list.size(), 40u);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].port, static_cast<int>(i + 1) * 3);
}
