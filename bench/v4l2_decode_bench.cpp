// The cost of turning a V4L2 capture buffer into the 'BGRA' picture the capture engine receives:
// MJPEG through libjpeg-turbo next to the uncompressed formats through libyuv. For MJPEG also what
// the engine needs of a frame at a zoom (the window's rows and columns, or a frame larger than the
// canvas decoded smaller), each next to the whole frame decoded whole ("whole/…", its reference).
// The summary of conversion_bench.cpp lists these cases with their ratio to the canvas-copy floor
// and to their reference.

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/framepath/camera_capture.h"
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

// A frame as the engine at `zoom` needs it, through the V4L2 output's decoder; or, with `whole`, the
// whole frame at its own size.
void decodeForCanvas(benchmark::State& state, int width, int height, int zoom, bool whole) {
    size_t bytesPerLine = 0;
    const auto bytes = cameraBuffer(V4L2_PIX_FMT_MJPEG, width, height, bytesPerLine);
    const linux_os::V4L2Frame frame{V4L2_PIX_FMT_MJPEG, width, height, 0, bytes.data(), bytes.size()};
    const auto need = framepath::CameraCapture::pictureNeed({zoom, 0, 0, 200}, width, height);
    const auto [decodedWidth, decodedHeight] =
        whole ? std::pair{width, height} : linux_os::V4L2FrameDecoder::decodedSize(frame, need.scale);
    std::optional<linux_os::V4L2FrameDecoder::Part> part;
    if (!whole) part = linux_os::V4L2FrameDecoder::Part{need.x, need.y, need.width, need.height};
    auto picture = platform::PixelBuffer::create(
        {.width = decodedWidth, .height = decodedHeight, .pixelFormat = platform::pixel_format::bgra});
    linux_os::V4L2FrameDecoder decoder;
    if (!decoder.decode(frame, *picture, part)) {
        state.SkipWithError("the frame did not decode");
        return;
    }
    for (auto _ : state) {
        decoder.decode(frame, *picture, part);
        benchmark::ClobberMemory();
    }
}

BENCHMARK_CAPTURE(decode, v4l2/mjpeg/1920x1080, V4L2_PIX_FMT_MJPEG, 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, v4l2/mjpeg/1280x720, V4L2_PIX_FMT_MJPEG, 1280, 720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, v4l2/yuyv/1280x720, V4L2_PIX_FMT_YUYV, 1280, 720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, v4l2/nv12/1920x1080, V4L2_PIX_FMT_NV12, 1920, 1080)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool decodeForCanvasRegistered = [] {
    struct Case {
        int width, height, zoom;
    };
    for (const Case c : {Case{1920, 1080, 100}, Case{1920, 1080, 150}, Case{1920, 1080, 200}, Case{3840, 2160, 100}}) {
        const std::string name = "decode/v4l2/mjpeg/" + std::to_string(c.width) + "x" + std::to_string(c.height) + "/zoom" +
                                 std::to_string(c.zoom);
        for (const bool whole : {false, true}) {
            benchmark::RegisterBenchmark((whole ? "whole/" + name : name).c_str(), decodeForCanvas, c.width, c.height,
                                         c.zoom, whole)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
