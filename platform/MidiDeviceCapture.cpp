// The capture device: appends one line per message to a file, "MICROSECONDS HEX BYTES",
// where MICROSECONDS counts from the moment the device was opened. Tests and benchmarks
// read it to see exactly what the program sent and when.

#include "platform/FileDescriptor.h"
#include "platform/MidiDeviceBackends.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace MidiDevice::Backend {

namespace {

class CapturePort : public Port {
public:
    CapturePort(int fd, QObject* callback) : Port(callback), fd_(fd), opened_(std::chrono::steady_clock::now()) {}
    ~CapturePort() override { ::close(fd_); }

protected:
    uint32_t sendShort(const uint8_t* bytes, int length) override { return writeLine(bytes, length); }
    uint32_t sendLong(const uint8_t* bytes, int length) override { return writeLine(bytes, length); }
    // Silencing has no bytes of its own to show.
    uint32_t resetDevice() override { return NoError; }

private:
    // One write per line: with O_APPEND, lines of several devices on one file never mix.
    uint32_t writeLine(const uint8_t* bytes, int length)
    {
        using namespace std::chrono;
        const auto us = duration_cast<microseconds>(steady_clock::now() - opened_).count();
        std::string line = std::to_string(us);
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < length; ++i) {
            line += ' ';
            line += hex[bytes[i] >> 4];
            line += hex[bytes[i] & 0x0F];
        }
        line += '\n';
        // A full disk or a device like /dev/full fails the write.
        return FileDescriptor::WriteAll(fd_, line.data(), line.size()) ? NoError : CaptureWriteFailed;
    }

    const int fd_;
    const std::chrono::steady_clock::time_point opened_;
};

}  // namespace

uint32_t openCapture(std::unique_ptr<Port>& port, const QString& argument, QObject* callback)
{
    if (argument.isEmpty())
        return CaptureFailed;
    const int fd = ::open(QFile::encodeName(argument).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return CaptureFailed;
    port = std::make_unique<CapturePort>(fd, callback);
    return NoError;
}

}  // namespace MidiDevice::Backend
