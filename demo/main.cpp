// The embedded default: boots the simulated camera system on real threads, loads the extension
// into it, plays a video app that reads the virtual camera, and runs the app's frame path into
// the extension's sink.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "demo/png_snapshot.h"
#include "demo/test_card.h"
#include "extension/extension_entry.h"
#include "platform/pixel_buffer_pool.h"
#include "platform/sim/camera_extension_host.h"
#include "platform/sim/recording_log.h"
#include "platform/sim/sim_camera_system.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace {

using namespace std::chrono_literals;
using namespace lumivane;

// What the video app reading the virtual camera saw.
class Reader {
public:
    enum class Kind { relayed, placeholder };

    Reader(uint64_t startNs, std::shared_ptr<platform::PixelBuffer> placeholder)
        : startNs_(startNs), placeholder_(std::move(placeholder)) {}

    void receive(const sim::CameraExtensionHost::SentSample& sample) {
        const Kind kind = sample.sample->imageBuffer() == placeholder_ ? Kind::placeholder : Kind::relayed;
        std::lock_guard guard(lock);
        last_[kind] = sample.sample;
        if (sample.sentAtNs >= startNs_) ++perSecond_[(sample.sentAtNs - startNs_) / 1'000'000'000][kind];
    }
    std::shared_ptr<platform::SampleBuffer> last(Kind kind) const {
        std::lock_guard guard(lock);
        auto it = last_.find(kind);
        return it == last_.end() ? nullptr : it->second;
    }
    std::map<uint64_t, std::map<Kind, int>> perSecond() const {
        std::lock_guard guard(lock);
        return perSecond_;
    }

private:
    const uint64_t startNs_;
    const std::shared_ptr<platform::PixelBuffer> placeholder_;
    mutable std::mutex lock;
    std::map<Kind, std::shared_ptr<platform::SampleBuffer>> last_;
    std::map<uint64_t, std::map<Kind, int>> perSecond_;
};

void printLine(const sim::RecordingLog::Line& line) {
    std::printf("%s [%s] %s\n", line.subsystem.c_str(), line.category.c_str(), line.text.c_str());
    std::fflush(stdout);
}

void step(const char* title) {
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

bool snapshot(const std::shared_ptr<platform::SampleBuffer>& sample, const std::filesystem::path& path) {
    if (!sample || !sample->imageBuffer() || !demo::writePng(*sample->imageBuffer(), path.string())) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return false;
    }
    std::printf("snapshot %s\n", path.c_str());
    return true;
}

void printPerSecond(const Reader& reader, uint64_t seconds) {
    for (const auto& [second, kinds] : reader.perSecond()) {
        if (second >= seconds) continue;
        auto count = [&](Reader::Kind kind) {
            auto it = kinds.find(kind);
            return it == kinds.end() ? 0 : it->second;
        };
        std::printf("second %llu: %d frames (%d relayed, %d placeholder)\n", static_cast<unsigned long long>(second),
                    count(Reader::Kind::relayed) + count(Reader::Kind::placeholder), count(Reader::Kind::relayed),
                    count(Reader::Kind::placeholder));
    }
}

// The app's side: a sender fed with canvas frames of a moving test card at 30 per second from the
// capture queue.
class TestCardFeed {
public:
    TestCardFeed(std::shared_ptr<platform::SerialQueue> captureQueue, std::shared_ptr<framepath::SinkSender> sender,
                 std::shared_ptr<platform::HostClock> clock)
        : queue_(std::move(captureQueue)),
          sender_(std::move(sender)),
          clock_(std::move(clock)),
          pool_(platform::PixelBufferPool::create({.width = 1920, .height = 1080, .pixelFormat = platform::pixel_format::bgra})),
          format_(platform::FormatDescription::createVideo(platform::pixel_format::bgra, 1920, 1080)) {}

    void start() {
        timer_ = queue_->makeTimer();
        timer_->setEventHandler([this] { sendOne(); });
        timer_->schedule(platform::Nanoseconds::zero(), platform::Nanoseconds(33'333'333), platform::Nanoseconds::zero());
        timer_->resume();
    }
    void stop() {
        std::promise<void> stopped;
        queue_->async([&] {
            timer_->cancel();
            stopped.set_value();
        });
        stopped.get_future().wait();
    }
    int sent() const { return sent_; }
    int dropped() const { return dropped_; }

private:
    void sendOne() {
        auto picture = pool_->createPixelBuffer();
        if (!picture) return;
        demo::drawTestCard(*picture, frame_++);
        auto sample = platform::SampleBuffer::createReadyWithImageBuffer(
            picture, format_, {platform::MediaTime::make(1, 30), clock_->now(), platform::MediaTime::invalidTime()});
        (sender_->send(std::move(sample)) ? sent_ : dropped_)++;
    }

    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<framepath::SinkSender> sender_;
    const std::shared_ptr<platform::HostClock> clock_;
    const std::shared_ptr<platform::PixelBufferPool> pool_;
    const std::shared_ptr<const platform::FormatDescription> format_;
    std::shared_ptr<platform::TimerSource> timer_;
    uint64_t frame_ = 0;
    std::atomic<int> sent_ = 0;
    std::atomic<int> dropped_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outputDir = argc > 1 ? argv[1] : "demo-output";
    std::filesystem::create_directories(outputDir);
    bool ok = true;

    auto queues = std::make_shared<threads::ThreadQueueFactory>();
    auto clock = std::make_shared<threads::MonotonicHostClock>();
    auto wallClock = std::make_shared<threads::SystemWallClock>();
    auto log = std::make_shared<sim::RecordingLog>();
    log->setObserver(printLine);
    auto host = sim::CameraExtensionHost::create(queues->makeSerialQueue("camera system"), clock);
    host->setRecording(false);
    auto cameraSystem = sim::SimCameraSystem::create(host);

    step("The camera system loads the extension");
    extension::ExtensionEnvironment environment{host, queues, clock, log,
                                                std::make_shared<platform::DefaultPixelBufferAllocator>()};
    auto extensionProcess = extension::startExtension(environment);
    const auto device = host->device();
    std::printf("device \"%s\" (%s) with %zu streams\n", device->localizedName().c_str(), device->deviceID().c_str(),
                device->streams().size());

    step("A video app reads the virtual camera for three seconds; no sink runs");
    auto reader = std::make_shared<Reader>(platform::hostNowNs(*clock), extensionProcess->deviceSource()->placeholder());
    host->setSampleObserver([reader](const auto& sample) { reader->receive(sample); });
    host->startOutputStream({"demo-reader", 501, std::string("com.example.Meetings")});
    std::this_thread::sleep_for(3s);
    printPerSecond(*reader, 3);
    ok &= snapshot(reader->last(Reader::Kind::placeholder), outputDir / "last-frame.png");

    step("The app opens the sink and sends a moving test card at 30 frames per second for three seconds");
    auto opener = std::make_shared<framepath::CMIOSinkOpener>(
        cameraSystem->deviceInterface({static_cast<int32_t>(getpid()), std::string(extension::appBundleIdentifier())}));
    auto allocator = std::make_shared<platform::DefaultPixelBufferAllocator>();
    auto sender = std::make_shared<framepath::SinkSender>(
        [opener] { return opener->open(); }, [opener] { return opener->failureOfLastOpen(); },
        [allocator] { return framepath::makeIdleFrame(*allocator); }, clock, wallClock);
    const bool connected = sender->connect();
    std::printf("connect: %s\n", connected ? "linked" : sender->failure()->description().c_str());
    ok &= connected;

    auto sendingReader = std::make_shared<Reader>(platform::hostNowNs(*clock), extensionProcess->deviceSource()->placeholder());
    host->setSampleObserver([sendingReader](const auto& sample) { sendingReader->receive(sample); });
    TestCardFeed feed(queues->makeSerialQueue("lumivane.capture", platform::QueueQoS::userInteractive), sender, clock);
    feed.start();
    std::this_thread::sleep_for(3s);
    feed.stop();
    const auto lastRelayed = sendingReader->last(Reader::Kind::relayed);
    std::printf("sender: %d frames enqueued, %d dropped\n", feed.sent(), feed.dropped());
    ok &= snapshot(lastRelayed, outputDir / "relayed-frame.png");

    step("The app stops sending; the placeholder returns half a second later");
    std::this_thread::sleep_for(2s);
    printPerSecond(*sendingReader, 5);
    ok &= snapshot(sendingReader->last(Reader::Kind::placeholder), outputDir / "placeholder-frame.png");

    step("The app lets go of the sink; the video app stops reading");
    sender->disconnect();
    host->stopOutputStream();
    std::this_thread::sleep_for(100ms);
    host->setSampleObserver(nullptr);
    log->setObserver(nullptr);
    return ok ? 0 : 1;
}
