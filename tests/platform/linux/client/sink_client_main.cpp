// The app's side of the sink link as a small program of its own, for the tests that need the app
// as a separate process (killed mid-stream, run from a place that is not the app's, or two at
// once): it opens the virtual camera's sink through the Linux device interface exactly as the app
// does (CMIOSinkOpener, SinkSender, canvas buffers in shared memory) and feeds the known picture at
// 30 frames per second for the given number of seconds.
//
//   lumivane-sink-client SECONDS --extension PATH [--inverted] [--plant-deleted-link TARGET]
//
// `--extension` names the extension's executable (only that is talked to); `--inverted` feeds the
// known picture in inverted colours; `--plant-deleted-link` first deletes this program's own file
// and puts a symbolic link to TARGET where the kernel's name for the deleted file points, as an
// impostor would to pass for TARGET.
//
// Prints "feeding" once its first frame is in the sink queue, and each open failure's text.
// Exit status: 0 when it fed frames, 3 when it never could, 2 for wrong arguments.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "platform/linux/linux_device_interface.h"
#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "tests/platform/linux/known_picture.h"

using namespace lumivane;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const double seconds = std::atof(argv[1]);
    std::filesystem::path extension;
    int variant = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--extension") == 0 && i + 1 < argc) {
            extension = argv[++i];
        } else if (std::strcmp(argv[i], "--inverted") == 0) {
            variant = 1;
        } else if (std::strcmp(argv[i], "--plant-deleted-link") == 0 && i + 1 < argc) {
            const auto self = std::filesystem::read_symlink("/proc/self/exe");
            if (unlink(self.c_str()) != 0) return 2;
            if (symlink(argv[++i], (self.string() + " (deleted)").c_str()) != 0) return 2;
        } else {
            return 2;
        }
    }
    if (extension.empty()) return 2;

    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto allocator = std::make_shared<linux_os::MemfdPixelBufferAllocator>();
    auto opener =
        std::make_shared<framepath::CMIOSinkOpener>(std::make_shared<linux_os::LinuxDeviceInterface>(extension));
    framepath::SinkSender sender([opener] { return opener->open(); }, [opener] { return opener->failureOfLastOpen(); },
                                 [allocator] { return framepath::makeIdleFrame(*allocator); }, clock,
                                 std::make_shared<threads::SystemWallClock>());
    auto pool = platform::PixelBufferPool::create(
        {.width = linux_test::pictureWidth, .height = linux_test::pictureHeight, .pixelFormat = platform::pixel_format::bgra},
        std::nullopt, allocator);
    if (!pool) return 1;

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool fed = false;
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        next += 33'333'333ns;
        if (sender.connect()) {
            auto buffer = pool->createPixelBuffer();
            if (buffer) {
                linux_test::fillKnownPicture(*buffer, variant);
                auto format = platform::FormatDescription::createForImageBuffer(*buffer);
                auto sample = platform::SampleBuffer::createReadyWithImageBuffer(
                    buffer, format, {platform::MediaTime::make(1, 30), clock->now(), platform::MediaTime::invalidTime()});
                if (sender.send(sample) && !fed) {
                    fed = true;
                    std::printf("feeding\n");
                    std::fflush(stdout);
                }
            }
        } else if (auto failure = sender.failure()) {
            std::printf("open failed: %s\n", failure->description().c_str());
            std::fflush(stdout);
            next += 67ms;
        }
        std::this_thread::sleep_until(next);
    }
    sender.disconnect();
    return fed ? 0 : 3;
}
