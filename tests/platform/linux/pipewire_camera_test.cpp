// The PipeWire camera in this process on a private PipeWire, read by GStreamer: each picture
// reaches the reader in the cycle it was sent for, and the placeholder, sent again and again as the
// same picture, is copied into each of PipeWire's buffers only once.

#include "platform/linux/pipewire_camera.h"

#include <atomic>

#include "tests/platform/linux/real_system_fixture.h"

namespace lumivane::linux_test {
namespace {

using PipewireCameraTest = RealSystemTest;

std::shared_ptr<platform::SampleBuffer> sampleOf(std::shared_ptr<platform::PixelBuffer> picture) {
    auto format = platform::FormatDescription::createForImageBuffer(*picture);
    return platform::SampleBuffer::createReadyWithImageBuffer(
        std::move(picture), std::move(format),
        {platform::MediaTime::make(1, 30), platform::MediaTime::make(0, 30), platform::MediaTime::invalidTime()});
}

TEST_F(PipewireCameraTest, TheSamePlaceholderIsCopiedOncePerBufferAndANewPictureAtOnce) {
    std::atomic<int> readers = 0;
    auto made = linux_os::PipewireCamera::create({}, {[&] { ++readers; }, [&] { --readers; }, {}});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<linux_os::PipewireCamera>>(made)) << std::get<std::string>(made);
    auto camera = std::move(std::get<std::unique_ptr<linux_os::PipewireCamera>>(made));
    auto& reader = startReader();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (readers == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(readers, 1);

    auto placeholder = platform::PixelBuffer::create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra});
    static constexpr uint8_t darkGrey[4] = {0x20, 0x20, 0x20, 0xFF};
    platform::fillRows(*placeholder, darkGrey);
    // Sends the picture at 30 frames per second for a while, reading what the reader gets; the
    // frames read that passed `test`.
    const auto sendFor = [&](std::chrono::milliseconds length, const std::shared_ptr<platform::PixelBuffer>& picture,
                             bool (*test)(const uint8_t*)) {
        std::atomic<bool> done = false;
        std::thread sending([&] {
            for (auto end = std::chrono::steady_clock::now() + length; std::chrono::steady_clock::now() < end;) {
                camera->send(sampleOf(picture), 0);
                std::this_thread::sleep_for(33ms);
            }
            done = true;
        });
        int passed = 0;
        ReceivedFrame frame;
        while (!done && readFrame(reader, frame, 2s)) passed += test(frame.bytes.data()) ? 1 : 0;
        sending.join();
        return passed;
    };
    EXPECT_GT(sendFor(3s, placeholder, isPlaceholder), 30);
    EXPECT_GE(camera->framesDelivered(), 45u);
    EXPECT_LE(camera->framesCopied(), 8u);  // at most one copy into each of the stream's buffers

    // Another picture is copied, and the readers get it.
    auto known = platform::PixelBuffer::create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra});
    fillKnownPicture(*known);
    const uint64_t copiedBefore = camera->framesCopied();
    EXPECT_GT(sendFor(1s, known, isKnownPicture), 0);
    EXPECT_GE(camera->framesCopied(), copiedBefore + 1);
}

}  // namespace
}  // namespace lumivane::linux_test
