#pragma once
// A serial port opened by COM number for the short request/reply exchanges
// with the wireless relay unit: 8N1, no flow control, DTR and RTS off, reads
// that return at once with what is buffered, bounded writes. The open is
// exclusive, against root too: TIOCEXCL and the advisory lock (flock) that the
// device library also takes, so neither opens a port the other holds.

#include <cstdint>
#include <string>

#include "qmx/relay.h"

namespace qmx {

class SerialPort {
public:
    // Opens COM @p port (a registered virtual port first, else /dev/ttyUSB(n-1)); a failed
    // open shows only as !isOpen(), after which every operation does nothing and returns 0.
    SerialPort(int port, uint32_t baud);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool open(int port);
    bool isOpen() const { return fd_ >= 0; }
    // Up to @p count bytes of what has arrived, NUL-terminated in @p buffer (count + 1 bytes);
    // 0 when nothing is there or the port is closed, -1 on a read error.
    int read(char* buffer, int count);
    // 0x100 | byte when one byte was read, else 0: a NUL byte is told apart from none.
    int readByte();
    // 1 when written (bounded: 1000 ms + 1000 ms per byte), else 0.
    int write(const void* bytes, int count);
    int writeString(const char* text);
    // Discards what was received; what waits to be sent stays.
    void purge();
    void close();
    // The device path the port number resolved to (empty before an open).
    const std::string& device() const { return device_; }

private:
    int fd_ = -1;
    uint32_t baud_;
    std::string device_;
};

// The relay protocol's view of a port; waits keep the program's windows painting.
class SerialRelayLink : public relay::RelayLink {
public:
    explicit SerialRelayLink(SerialPort& port) : port_(port) {}
    void purge() override { port_.purge(); }
    bool write(const std::string& text) override { return port_.writeString(text.c_str()) == 1; }
    int readByte() override { return port_.readByte(); }
    void sleepMs(int ms) override;

private:
    SerialPort& port_;
};

} // namespace qmx
