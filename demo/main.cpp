// The embedded default: boots the simulated camera system on real threads, loads the extension
// into it and plays a video app that reads the virtual camera.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "demo/png_snapshot.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/thread_queue.h"

namespace {

using namespace std::chrono_literals;
using namespace lumivane;

// What the reading app saw: the last frame and how many arrived in each second.
class Reader {
public:
    explicit Reader(uint64_t startNs) : startNs_(startNs) {}

    void receive(const sim::CameraExtensionHost::SentSample& sample) {
        std::lock_guard guard(lock);
        last_ = sample.sample;
        if (sample.sentAtNs >= startNs_) ++perSecond_[(sample.sentAtNs - startNs_) / 1'000'000'000];
    }
    std::shared_ptr<platform::SampleBuffer> last() const {
        std::lock_guard guard(lock);
        return last_;
    }
    std::map<uint64_t, int> perSecond() const {
        std::lock_guard guard(lock);
        return perSecond_;
    }

private:
    const uint64_t startNs_;
    mutable std::mutex lock;
    std::shared_ptr<platform::SampleBuffer> last_;
    std::map<uint64_t, int> perSecond_;
};

void printLine(const sim::RecordingLog::Line& line) {
    std::printf("%s [%s] %s\n", line.subsystem.c_str(), line.category.c_str(), line.text.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outputDir = argc > 1 ? argv[1] : "demo-output";
    std::filesystem::create_directories(outputDir);

    auto queues = std::make_shared<threads::ThreadQueueFactory>();
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto log = std::make_shared<sim::RecordingLog>();
    log->setObserver(printLine);
    auto host = sim::CameraExtensionHost::create(queues->makeSerialQueue("camera system"), clock);
    host->setRecording(false);

    std::printf("== The camera system loads the extension\n");
    extension::ExtensionEnvironment environment{host, queues, clock, log,
                                                std::make_shared<platform::DefaultPixelBufferAllocator>()};
    auto extensionProcess = extension::startExtension(environment);
    const auto device = host->device();
    std::printf("device \"%s\" (%s) with %zu streams\n", device->localizedName().c_str(), device->deviceID().c_str(),
                device->streams().size());

    std::printf("== A video app reads the virtual camera for three seconds; no sink runs\n");
    const uint64_t startNs = platform::hostNowNs(*clock);
    auto reader = std::make_shared<Reader>(startNs);
    host->setSampleObserver([reader](const auto& sample) { reader->receive(sample); });
    host->startOutputStream({"demo-reader", 501, std::string("com.example.Meetings")});
    std::this_thread::sleep_for(3s);
    host->stopOutputStream();
    std::this_thread::sleep_for(50ms);
    host->setSampleObserver(nullptr);

    int exitCode = 0;
    for (const auto& [second, count] : reader->perSecond()) {
        if (second < 3) std::printf("second %llu: %d frames\n", static_cast<unsigned long long>(second), count);
    }
    const auto last = reader->last();
    const auto snapshot = outputDir / "last-frame.png";
    if (last && last->imageBuffer() && demo::writePng(*last->imageBuffer(), snapshot.string())) {
        std::printf("last frame written to %s\n", snapshot.c_str());
    } else {
        std::fprintf(stderr, "no frame to write\n");
        exitCode = 1;
    }
    return exitCode;
}
