#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane::sim {

// One v4l2loopback device's output side as the fake kernel serves it, written from the module's
// behaviour (0.12): the producer sets an output format (a pixel format the module does not know
// becomes BGR32 without an error; once streaming, the format stays), asks for memory-mapped
// buffers (two at most), and queues each filled buffer, which the module takes as the newest frame
// and hands back at once. STREAMON makes a device made with exclusive_caps=1 announce itself as a
// capture device. Readers are not told apart from anyone else who opens the node.
//
// Not thread-safe: the fake kernel calls it under its lock.
class SimLoopbackDevice final {
public:
    explicit SimLoopbackDevice(std::string cardLabel) : cardLabel_(std::move(cardLabel)) {}

    const std::string& cardLabel() const { return cardLabel_; }
    // Whether a producer streams, so that the node shows as a capture device.
    bool isStreaming() const { return streaming_; }

    int ioctl(int fd, unsigned long request, void* argument);
    uint8_t* mmap(size_t length, off_t offset);
    // The producer's descriptor closing ends its stream and frees its buffers.
    void close(int fd);

    const v4l2_pix_format& format() const { return format_; }
    uint64_t framesWritten() const { return framesWritten_; }
    // The bytes of the newest frame, `bytesused` of them.
    const std::vector<uint8_t>& lastFrame() const { return lastFrame_; }

private:
    const std::string cardLabel_;
    v4l2_pix_format format_{};
    v4l2_fract interval_{1, 30};
    int producer_ = -1;
    bool streaming_ = false;
    std::vector<std::vector<uint8_t>> buffers_;
    std::deque<uint32_t> done_;
    uint64_t framesWritten_ = 0;
    std::vector<uint8_t> lastFrame_;
};

}  // namespace lumivane::sim
