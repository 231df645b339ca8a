// The whole frame path on real threads: a 1280 × 720 YUYV camera at 30 frames per second through
// the capture engine, the sink sender and the extension's relay loop to a reader, for a few
// seconds. Reports the CPU time of each side per relayed frame and as a share of one core, read
// from the CPU clock of every queue's thread.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/framepath/camera_capture.h"
#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "extension/extension_entry.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace {

using namespace lumivane;
using namespace std::chrono_literals;

// Real queues that remember themselves, so that each one's thread can be found afterwards.
class RememberingQueueFactory final : public platform::QueueFactory {
public:
    // The list keeps a strong reference, so a queue lives at least as long as this factory. The
    // lock covers only the list, not the creation of the queue.
    std::shared_ptr<platform::SerialQueue> makeSerialQueue(const std::string& label, platform::QueueQoS qos) override {
        auto queue = real_.makeSerialQueue(label, qos);
        std::lock_guard guard(lock_);
        made_.push_back(queue);
        return queue;
    }
    // Hands out a copy, so the caller can walk the list and wait on each queue without holding the
    // lock.
    std::vector<std::shared_ptr<platform::SerialQueue>> made() const {
        std::lock_guard guard(lock_);
        return made_;
    }

private:
    threads::ThreadQueueFactory real_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<platform::SerialQueue>> made_;
};

// The CPU clock of the thread that runs a queue.
clockid_t threadClockOf(platform::SerialQueue& queue) {
    std::promise<clockid_t> clock;
    // The id has to be taken on the queue's own thread, since pthread_self names the caller. The
    // captured promise is a local, which is sound because this function blocks until the job has
    // set it. Calling it from a job on the same serial queue would wait for ever.
    queue.async([&] {
        clockid_t id{};
        pthread_getcpuclockid(pthread_self(), &id);
        clock.set_value(id);
    });
    return clock.get_future().get();
}

double cpuSeconds(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Which side of the product a queue's work belongs to.
enum class Side { app, extension, system };

// Sorts by exact label. A label that matches neither name falls through to system, "main" and
// "camera system" included, so renaming a queue moves its cost to another counter without any
// error.
Side sideOf(const std::string& label) {
    if (label == framepath::CameraCapture::queueLabel) return Side::app;
    if (label == "lumivane.frames") return Side::extension;
    return Side::system;  // the simulated camera, capture session and camera system
}

void pipeline(benchmark::State& state) {
    constexpr auto measured = 4s;
    // One factory goes to the extension, the capture system and the engine, because only queues
    // made through it can be found and timed later.
    auto queues = std::make_shared<RememberingQueueFactory>();
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto wallClock = std::make_shared<threads::SystemWallClock>();
    auto mainQueue = queues->makeSerialQueue("main", platform::QueueQoS::unspecified);
    auto host = sim::CameraExtensionHost::create(queues->makeSerialQueue("camera system", platform::QueueQoS::unspecified),
                                                 clock);
    host->setRecording(false);
    auto cameraSystem = sim::SimCameraSystem::create(host);
    auto captureSystem = sim::SimCaptureSystem::create(queues, clock);

    const extension::ExtensionEnvironment environment{host, queues, clock, std::make_shared<sim::RecordingLog>(),
                                                      std::make_shared<platform::DefaultPixelBufferAllocator>()};
    auto extensionProcess = extension::startExtension(environment);

    // Atomic because the count rises while the benchmark thread sleeps and is read from that
    // thread.
    std::atomic<uint64_t> relayed = 0;
    host->setSampleObserver([&, placeholder = extensionProcess->deviceSource()->placeholder()](const auto& sent) {
        // Compared by buffer identity, not by content: samples that carry the extension's
        // placeholder picture are left out of the frame count.
        if (sent.sample->imageBuffer() != placeholder) ++relayed;
    });
    if (!host->startOutputStream({"reader", 777, std::string("com.example.Meetings")}).authorized) {
        state.SkipWithError("the reader was refused");
        return;
    }

    // Both lambdas below share this one opener, so the failure asked for belongs to the same
    // object that made the attempt.
    auto opener = std::make_shared<framepath::CMIOSinkOpener>(
        cameraSystem->deviceInterface({4242, std::string(extension::appBundleIdentifier())}));
    auto allocator = std::make_shared<platform::DefaultPixelBufferAllocator>();
    auto sender = std::make_shared<framepath::SinkSender>([opener] { return opener->open(); },
                                                          [opener] { return opener->failureOfLastOpen(); },
                                                          [allocator] { return framepath::makeIdleFrame(*allocator); },
                                                          clock, wallClock);
    auto engine = framepath::CameraCapture::create({captureSystem, queues, mainQueue, clock});
    engine->setOnFrame([sender](const auto& frame) { sender->send(frame); });
    auto camera = captureSystem->addCamera({sim::SyntheticCamera::usbUniqueID(0x14100000, 0x046d, 0x085b),
                                            "Bench Camera",
                                            {sim::SyntheticCamera::format(platform::pixel_format::yuyv, 1280, 720, 30)}});
    std::this_thread::sleep_for(200ms);  // the extension's streams settle
    // The sink is opened before the camera starts, so the engine's first frames already find a
    // connected sender.
    if (!sender->connect()) {
        state.SkipWithError("the sink did not open");
        return;
    }
    // The sense is the reverse of connect above: a result that tests true means failure.
    if (engine->run(camera)) {
        state.SkipWithError("the camera did not run");
        return;
    }
    std::this_thread::sleep_for(1s);  // warm-up: pools, tables, first frames

    std::map<Side, std::vector<clockid_t>> clocks;
    // Collected after the warm-up, when the queues of the running path exist; one made later would
    // be missing from the sums.
    for (const auto& queue : queues->made()) clocks[sideOf(queue->label())].push_back(threadClockOf(*queue));
    auto cpu = [&](Side side) {
        double total = 0;
        for (clockid_t c : clocks[side]) total += cpuSeconds(c);
        return total;
    };

    for (auto _ : state) {
        // Thread clocks count from the thread's start, so only the difference between two readings
        // leaves out setup and warm-up.
        const double app0 = cpu(Side::app);
        const double extension0 = cpu(Side::extension);
        const double system0 = cpu(Side::system);
        const uint64_t frames0 = relayed;
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(measured);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double frames = static_cast<double>(relayed - frames0);
        const double app = cpu(Side::app) - app0;
        const double ext = cpu(Side::extension) - extension0;
        const double system = cpu(Side::system) - system0;
        // Manual timing takes the iteration's time from this call alone.
        state.SetIterationTime(wall);
        state.counters["fps"] = frames / wall;
        // With 0.24 s of CPU over 120 frames this gives 0.24 × 1000 / 120 = 2 ms. No frames gives
        // 0 instead of a division by zero.
        state.counters["app_ms_per_frame"] = frames > 0 ? app * 1e3 / frames : 0;
        state.counters["ext_ms_per_frame"] = frames > 0 ? ext * 1e3 / frames : 0;
        // CPU seconds over wall seconds: 0.32 s in a 4 s window is 8 percent. Several threads add
        // up here, so the figure can pass 100.
        state.counters["app_ext_core_pct"] = (app + ext) / wall * 100;
        state.counters["sim_camera_core_pct"] = system / wall * 100;
    }
    // Stopped from the source onwards, the camera before the sink, then a short pause for work
    // still queued.
    engine->stop();
    sender->disconnect();
    std::this_thread::sleep_for(100ms);
}

}  // namespace

// One iteration, because each pass overwrites the counters and only the last window would be
// reported. The name repeats the camera format set above by hand, so change both together.
BENCHMARK(pipeline)->Name("pipeline/yuyv/1280x720/30fps")->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
