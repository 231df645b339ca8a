// The cost of turning a V4L2 capture buffer into the 'BGRA' picture the capture engine receives:
// MJPEG through libjpeg-turbo next to the uncompressed formats through libyuv. The summary of
// conversion_bench.cpp lists these cases with their ratio to the canvas-copy floor.

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "platform/imaging/pixel_conversion.h"
#include "platform/linux/v4l2_frame_decoder.h"
#include "platform/sim/test_card.h"

namespace {

using namespace lumivane;

// A capture buffer holding the test card as a camera sends it.
std::vector<uint8_t> cameraBuffer(uint32_t pixelFormat, int width, int height, size_t& bytesPerLine) {
    auto card = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    sim::TestCard::draw(*card, {}, 1.5);
    platform::PixelBufferLock locked(*card);
    if (pixelFormat == V4L2_PIX_FMT_MJPEG) {
        bytesPerLine = 0;
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(encoder, card->baseAddress(), width, static_cast<int>(card->bytesPerRow()), height, TJPF_BGRA, &jpeg, &size,
                    TJSAMP_422, 85, 0);
        std::vector<uint8_t> bytes(jpeg, jpeg + size);
        tjFree(jpeg);
        tjDestroy(encoder);
        return bytes;
    }
    const bool packed = pixelFormat == V4L2_PIX_FMT_YUYV;
    auto native = platform::PixelBuffer::create(
        {.width = width, .height = height, .pixelFormat = packed ? platform::pixel_format::yuyv : platform::pixel_format::nv12});
    platform::imaging::convertPixels(*card, *native);
    platform::PixelBufferLock nativeLocked(*native);
    bytesPerLine = native->bytesPerRow(0);
    std::vector<uint8_t> bytes(native->baseAddress(0), native->baseAddress(0) + bytesPerLine * height);
    if (!packed) bytes.insert(bytes.end(), native->baseAddress(1), native->baseAddress(1) + native->bytesPerRow(1) * ((height + 1) / 2));
    return bytes;
}

void decode(benchmark::State& state, uint32_t pixelFormat, int width, int height) {
    size_t bytesPerLine = 0;
    const auto bytes = cameraBuffer(pixelFormat, width, height, bytesPerLine);
    const linux_os::V4L2Frame frame{pixelFormat, width, height, bytesPerLine, bytes.data(), bytes.size()};
    auto picture = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    linux_os::V4L2FrameDecoder decoder;
    if (!decoder.decode(frame, *picture)) {
        state.SkipWithError("the frame did not decode");
        return;
    }
    for (auto _ : state) {
        decoder.decode(frame, *picture);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK_CAPTURE(decode, v4l2/mjpeg/1920x1080, V4L2_PIX_FMT_MJPEG, 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, v4l2/mjpeg/1280x720, V4L2_PIX_FMT_MJPEG, 1280, 720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, v4l2/yuyv/1280x720, V4L2_PIX_FMT_YUYV, 1280, 720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, v4l2/nv12/1920x1080, V4L2_PIX_FMT_NV12, 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
