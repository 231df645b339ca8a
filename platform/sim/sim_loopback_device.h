#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane::sim {

// One v4l2loopback device as the fake kernel serves it, written from the module's behaviour
// (0.12.7) and checked against it in the kernel VM. The device has two memory-mapped buffers. A
// writer sets the output format (a pixel format the module does not know becomes BGR32 without an
// error; the image size is rounded up to whole pages), queues each filled buffer, which becomes
// the newest frame at once (a DQBUF hands back the buffer queued last), and streams. Until a writer
// streams, the capture side is closed: a device made with exclusive_caps=1 offers output only, one
// without has no capture format and refuses a reader's STREAMON with EIO. From then on the format
// stays until every descriptor closed, and an exclusive_caps device offers capture (and output
// again once the writer closed). A reader starts at the newest frame when it is more than two
// behind, and gets each frame once. At most ten descriptors are open at a time. Readers are not
// told apart from anyone else who opens the node.
//
// Not thread-safe: the fake kernel calls it under its lock.
class SimLoopbackDevice final {
public:
    static constexpr int maxOpeners = 10;

    SimLoopbackDevice(std::string cardLabel, bool exclusiveCaps) : cardLabel_(std::move(cardLabel)), exclusiveCaps_(exclusiveCaps) {}

    const std::string& cardLabel() const { return cardLabel_; }
    // Whether a writer has streamed since the device was last closed by everyone.
    bool isStreaming() const { return readyForCapture_; }
    // The capabilities QUERYCAP reports of the node.
    uint32_t deviceCaps() const;

    // 0, or −EBUSY when too many descriptors are open.
    int open(int fd);
    // Never blocks: a reader with nothing new to read gets EAGAIN.
    int ioctl(int fd, unsigned long request, void* argument);
    uint8_t* mmap(size_t length, off_t offset);
    // The poll events a descriptor has now.
    short poll(int fd) const;
    void close(int fd);

    const v4l2_pix_format& format() const { return format_; }
    uint64_t framesWritten() const { return writePosition_; }
    // The bytes of the newest frame, `bytesused` of them.
    const std::vector<uint8_t>& lastFrame() const { return lastFrame_; }

private:
    struct Opener {
        enum class Type { none, reader, writer } type = Type::none;
        uint64_t readPosition = 0;
    };

    bool canRead(const Opener& opener) const { return writePosition_ > opener.readPosition; }
    int setOutputFormat(v4l2_pix_format& wanted);

    const std::string cardLabel_;
    const bool exclusiveCaps_;
    std::map<int, Opener> openers_;
    v4l2_pix_format format_{};
    v4l2_fract interval_{1, 30};
    bool readyForCapture_ = false;
    bool readyForOutput_ = true;
    size_t bufferSize_ = 0;
    uint32_t usedBuffers_ = 2;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<uint32_t> bytesUsed_;
    uint64_t writePosition_ = 0;
    std::vector<uint32_t> positionToIndex_;  // the buffer that holds the frame at each ring position
    uint32_t lastQueued_ = 1;
    std::vector<uint8_t> lastFrame_;
};

}  // namespace lumivane::sim
