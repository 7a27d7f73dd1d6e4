// The wireless relay unit: its text protocol over a scripted link with a fake
// clock, the identification's decisions, and the serial port on pseudo-terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>

#include "TempDir.h"
#include <QStringList>

#include "qmx.h"
#include "qmx/catalog.h"
#include "qmx/ports.h"
#include "qmx/relay.h"
#include "relay/RelayIdentify.h"
#include "relay/SerialPort.h"
#include "res/Strings.h"

using namespace qmx;

namespace {

// A relay unit scripted per written line, on a clock that only sleeps move.
struct FakeLink : relay::RelayLink {
    std::deque<std::string> replies; // one per write; "" answers nothing
    std::string inbox;
    std::vector<std::string> writes;
    std::vector<std::string> log; // "purge", "write:<text>", "sleep:<ms>"
    int now = 0;

    void purge() override
    {
        log.push_back("purge");
        inbox.clear();
    }
    bool write(const std::string& text) override
    {
        writes.push_back(text);
        log.push_back("write:" + text);
        if (!replies.empty()) {
            inbox += replies.front();
            replies.pop_front();
        }
        return true;
    }
    int readByte() override
    {
        if (inbox.empty())
            return 0;
        const unsigned char b = static_cast<unsigned char>(inbox.front());
        inbox.erase(0, 1);
        return 0x100 | b;
    }
    void sleepMs(int ms) override
    {
        now += ms;
        log.push_back("sleep:" + std::to_string(ms));
    }
};

} // namespace

TEST(RelayProtocol, RepliesByTheirLeadingCharacters)
{
    using R = relay::Reply;
    struct {
        const char* reply;
        R want;
    } cases[] = {
        {"OK0,QMX-801, 1.00,0051A2B,0051A2B\r\n", R::Settings},
        {"OK0,QMX-801", R::Settings},
        {"OK0,QMX-80", R::Ok}, // 11 characters are needed for the settings reply
        {"OK0\r\n", R::Ok},
        {"OK0", R::Ok},
        {"OK", R::Other},
        {"ok0\r\n", R::Other}, // case-sensitive
        {"E10\r\n", R::RelayOnlySet},
        {"E00\r\n", R::Error},
        {"E01", R::Error},
        {"E02\r\n", R::Error},
        {"E03\r\n", R::Other},
        {"", R::Other},
        {" OK0", R::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relay::classify(c.reply), c.want) << c.reply;
}

TEST(RelayProtocol, SettingsPayloadByPosition)
{
    struct {
        const char* reply;
        const char* version;
        int relayType, relayChannel;
        unsigned relayId;
        int bodyType, bodyChannel;
        unsigned bodyId;
    } cases[] = {
        {"OK0,QMX-801, 1.02,10500AB,0820FFF\r\n", "1.02", 1, 5, 0x00AB, 0, 82, 0x0FFF},
        {"OK0,QMX-801, 2.10,066FFFF,133FFFF\r\n", "2.10", 0, 66, 0xFFFF, 1, 33, 0xFFFF},
        {"OK0,QMX-801, 1.00,00", "1.00", 0, 0, 0, 0, 0, 0},                  // cut short: missing fields are 0
        {"OK0,QMX-801, 1.", "1.", 0, 0, 0, 0, 0, 0},                         // a shorter version text
        {"OK0,QMX-801", "", 0, 0, 0, 0, 0, 0},                               // no payload at all
        {"OK0,QMX-801,xABCD,Zx9ZZZZ,Q7xGGGG\r\n", "ABCD", 0, 0, 0, 0, 7, 0}, // garbage reads leniently
    };
    for (const auto& c : cases) {
        const relay::RelaySettings s = relay::parseSettings(c.reply);
        EXPECT_STREQ(s.version, c.version) << c.reply;
        EXPECT_EQ(s.relayType, c.relayType) << c.reply;
        EXPECT_EQ(s.relayChannel, c.relayChannel) << c.reply;
        EXPECT_EQ(s.relayId, c.relayId) << c.reply;
        EXPECT_EQ(s.bodyType, c.bodyType) << c.reply;
        EXPECT_EQ(s.bodyChannel, c.bodyChannel) << c.reply;
        EXPECT_EQ(s.bodyId, c.bodyId) << c.reply;
    }
    // What the emulator formats, the program reads back.
    relay::RelaySettings s;
    std::snprintf(s.version, sizeof s.version, "1.05");
    s.relayType = 1;
    s.relayChannel = 82;
    s.relayId = 0xFFFF;
    s.bodyChannel = 1;
    s.bodyId = 0x00AB;
    const relay::RelaySettings back = relay::parseSettings(relay::formatSettings(s));
    EXPECT_STREQ(back.version, "1.05");
    EXPECT_EQ(back.relayType, 1);
    EXPECT_EQ(back.relayChannel, 82);
    EXPECT_EQ(back.relayId, 0xFFFF);
    EXPECT_EQ(back.bodyChannel, 1);
    EXPECT_EQ(back.bodyId, 0x00AB);
}

TEST(RelayProtocol, CommandsRetryWithTheirTiming)
{
    struct {
        std::vector<std::string> replies;
        bool ok;
        int writes;
        int ms; // time spent on the fake clock
    } cases[] = {
        {{"OK0\r\n"}, true, 1, 500 + 4 * 50},                                      // 50 ms after each byte but "\n"
        {{"E00\r\n", "", "OK0\r\n"}, true, 3, 3 * 500 + 4 * 50 + 2 * 20 + 4 * 50}, // the third attempt
        {{"E00\r\n", "E00\r\n", "E00\r\n"}, false, 3, 3 * (500 + 4 * 50 + 20)},
        {{"", "", ""}, false, 3, 3 * (500 + 20)},
        {{"OK", "O", "OK0"}, true, 3, 3 * 500 + 2 * 50 + 20 + 1 * 50 + 20 + 3 * 50},
    };
    for (const auto& c : cases) {
        FakeLink link;
        link.replies.assign(c.replies.begin(), c.replies.end());
        EXPECT_EQ(relay::sendCommand(link, relay::format(relay::kSetChannel, 82)), c.ok);
        ASSERT_EQ(static_cast<int>(link.writes.size()), c.writes);
        for (const auto& w : link.writes)
            EXPECT_EQ(w, "C 801 1 82\r\n");
        EXPECT_EQ(link.now, c.ms) << c.replies.front();
        // Every attempt purges the receive side before it writes.
        for (std::size_t i = 0; i < link.log.size(); ++i)
            if (link.log[i].rfind("write:", 0) == 0)
                EXPECT_EQ(link.log[i - 1], "purge");
    }
    EXPECT_EQ(relay::format(relay::kSetType, 1), "C 801 0 01\r\n");
    EXPECT_EQ(relay::format(relay::kSetChannel, 5), "C 801 1 05\r\n");
}

TEST(RelayIdentification, Outcomes)
{
    struct {
        const char* reply;
        bool goOn;
        const char* message; // nullptr: none
        bool dialog;
        int dialogResult;
    } cases[] = {
        {"OK0\r\n", true, nullptr, false, 0},
        {"", true, nullptr, false, 0}, // no answer within 20 ms
        {"XYZ\r\n", true, nullptr, false, 0},
        {"E10\r\n", false, str::kRelayOnlySet, false, 0},
        {"E00\r\n", false, str::kRelayError, false, 0},
        {"E01\r\n", false, str::kRelayError, false, 0},
        {"E02\r\n", false, str::kRelayError, false, 0},
        {"OK0,QMX-801, 1.00,0051A2B,0051A2B\r\n", true, nullptr, true, 0},
        {"OK0,QMX-801, 1.00,0051A2B,0051A2B\r\n", false, nullptr, true, 1},
        {"OK0,QMX-801, 1.0\r\n", true, nullptr, true, 0}, // a short payload still opens the dialog
    };
    for (const auto& c : cases) {
        FakeLink link;
        link.replies.push_back(c.reply);
        QStringList messages;
        bool dialog = false, waited = false;
        RelayUi ui;
        ui.message = [&](const QString& t) { messages << t; };
        ui.settingsDialog = [&](relay::RelayLink&, const std::string& reply, bool inHouse) {
            dialog = true;
            EXPECT_EQ(reply, c.reply);
            EXPECT_TRUE(inHouse);
            return c.dialogResult;
        };
        ui.waitAfterSetting = [&] { waited = true; };
        EXPECT_EQ(relayIdentification(link, true, ui), c.goOn) << c.reply;
        ASSERT_EQ(link.writes.size(), 1u);
        EXPECT_EQ(link.writes[0], "T\r\n");
        EXPECT_EQ(link.log[1], "sleep:20");
        EXPECT_EQ(messages.size(), c.message ? 1 : 0) << c.reply;
        if (c.message && !messages.empty())
            EXPECT_EQ(messages[0], QString::fromUtf8(c.message));
        EXPECT_EQ(dialog, c.dialog) << c.reply;
        EXPECT_EQ(waited, c.dialog && c.dialogResult == 0) << c.reply;
    }
    // An entry that is not a relay unit's: nothing is opened or sent.
    RelayUi none;
    EXPECT_TRUE(relayIdentification(QStringLiteral("QMX-101(COM9)\n"), 9, 57600, false, none));
}

namespace {

// A pseudo-terminal registered as COMn in a private runtime folder.
struct RegisteredPty {
    TempDir runtime;
    int master = -1;
    std::string slave;
    int port;

    explicit RegisteredPty(int n) : port(n)
    {
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        PortEntry e;
        e.port = n;
        e.device = slave;
        e.vendor = kUsbVendor;
        e.product = 0x0110;
        e.owner = getpid();
        registerPort(portsFolder(), e);
        // Keep the slave side open so that the master's reads never see a hang-up.
        keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    }
    ~RegisteredPty()
    {
        ::close(keep);
        ::close(master);
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::string readMaster(int waitMs)
    {
        std::string out;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char b[256];
            const ssize_t n = ::read(master, b, sizeof b);
            if (n <= 0)
                break;
            out.append(b, static_cast<std::size_t>(n));
            waitMs = 20;
        }
        return out;
    }
    int keep = -1;
};

} // namespace

TEST(SerialPortAccess, ReadsWritesAndPurgeOnAPseudoTerminal)
{
    RegisteredPty pty(240);
    SerialPort port(240, 57600);
    ASSERT_TRUE(port.isOpen()) << pty.slave;
    EXPECT_EQ(port.device(), pty.slave);
    char buffer[16] = "x";
    EXPECT_EQ(port.read(buffer, 15), 0) << "nothing there: at once, empty";
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(port.readByte(), 0);
    ASSERT_EQ(::write(pty.master, "A\0B", 3), 3);
    usleep(50000);
    EXPECT_EQ(port.readByte(), 0x100 | 'A');
    EXPECT_EQ(port.readByte(), 0x100) << "a NUL byte is a byte";
    EXPECT_EQ(port.readByte(), 0x100 | 'B');
    // A purge drops what came in, never what waits to go out.
    ASSERT_EQ(::write(pty.master, "old", 3), 3);
    usleep(50000);
    EXPECT_EQ(port.writeString("T\r\n"), 1);
    port.purge();
    EXPECT_EQ(port.readByte(), 0);
    EXPECT_EQ(pty.readMaster(500), "T\r\n");
    port.close();
    port.close(); // twice is harmless
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.writeString("T\r\n"), 0);
    EXPECT_EQ(port.readByte(), 0);
}

TEST(SerialPortAccess, BadPortNumbersNeverOpen)
{
    for (int n : {0, -1, 256, 100000}) {
        SerialPort port(n, 57600);
        EXPECT_FALSE(port.isOpen()) << n;
        EXPECT_EQ(port.writeString("T\r\n"), 0) << n;
        char b[4];
        EXPECT_EQ(port.read(b, 3), 0) << n;
        EXPECT_EQ(port.readByte(), 0) << n;
    }
    SerialPort missing(241, 57600); // nothing registered and no /dev/ttyUSB240
    EXPECT_FALSE(missing.isOpen());
}

TEST(SerialPortAccess, AHeldPortIsRefusedBothWays)
{
    // Root ignores TIOCEXCL; the advisory lock holds for every opener of ours.
    RegisteredPty pty(242);
    QmxInitialize();
    {
        SerialPort first(242, 57600);
        ASSERT_TRUE(first.isOpen());
        SerialPort second(242, 57600);
        EXPECT_FALSE(second.isOpen());
        EXPECT_EQ(QmxStart(242, 57600, 500), QMX_ERR_BUSY) << "the device library is refused too";
    }
    const int h = QmxStart(242, 57600, 500);
    ASSERT_EQ(h, 242);
    SerialPort relayAccess(242, 57600);
    EXPECT_FALSE(relayAccess.isOpen()) << "the relay access is refused while the library holds the port";
    // The terminal's exclusive mode outlives a descriptor: once closed, the port must be free
    // again for openers that are not root (the other end of an emulated port stays open).
    const auto exclusive = [&pty] {
        const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int on = -1;
        ::ioctl(fd, TIOCGEXCL, &on);
        ::close(fd);
        return on;
    };
    EXPECT_EQ(exclusive(), 1) << "held by the device library";
    QmxStop(h);
    EXPECT_EQ(exclusive(), 0) << "left exclusive by the device library";
    {
        SerialPort after(242, 57600);
        EXPECT_TRUE(after.isOpen());
        EXPECT_EQ(exclusive(), 1);
    }
    EXPECT_EQ(exclusive(), 0) << "left exclusive by the relay access";
    QmxTerminate();
}
