// The CPU the Linux sink link and relay cost per frame, next to the floor (a plain copy of one
// canvas): the app's side answering the extension's request with a canvas frame in shared memory,
// the extension's side mapping it into a sample and letting go of it, and the one copy into the
// readers' buffer that the PipeWire camera makes. Both sides run in this process over a real
// socket, so the process's CPU time is the two processes' together. Frames run back to back; at 30
// frames per second the share of one core is 30 × the time per frame.

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/sink_socket_client.h"
#include "platform/linux/sink_socket_server.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/sample_buffer.h"

namespace {

using namespace lumivane;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr size_t canvasBytes = static_cast<size_t>(width) * height * 4;
constexpr const char* floorName = "floor/canvasCopy";

void copyCanvas(benchmark::State& state) {
    std::vector<uint8_t> from(canvasBytes, 0x20), to(canvasBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), canvasBytes);
        benchmark::ClobberMemory();
    }
}

// The link between an app side and an extension side in this process.
class Link {
public:
    Link() {
        char pattern[] = "/tmp/lumivane-bench-XXXXXX";
        directory_ = mkdtemp(pattern);
        auto claimed = linux_os::SinkSocketServer::claim(directory_ / "sink.socket");
        auto made = linux_os::SinkSocketServer::create(
            // Frames run back to back here: no budget holds the requests back.
            {.socketPath = directory_ / "sink.socket",
             .deviceID = "6B1F2B7E-5C0A-4D0E-9C77-2E4F5C1A9D10",
             .sinkQueueCapacity = 3,
             .appExecutable = "/nonexistent",
             .consumesPerSecond = 1e9},
            std::move(std::get<linux_os::UniqueFd>(claimed)),
            [](uint64_t, const linux_os::PeerIdentity&, bool, std::function<void(int32_t)> answer) { answer(0); },
            [](uint64_t) {}, platform::Logger(std::make_shared<NullLog>(), "bench", "sink"));
        server_ = std::move(std::get<std::unique_ptr<linux_os::SinkSocketServer>>(made));
        // The extension's side runs in this process: this program is the extension the app talks to.
        client_ = linux_os::SinkSocketClient::connect(directory_ / "sink.socket", std::filesystem::read_symlink("/proc/self/exe"));
        queue_ = platform::SimpleQueue::create(3);
        client_->startSink(queue_);
        pool_ = platform::PixelBufferPool::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra},
                                                  std::nullopt, std::make_shared<linux_os::MemfdPixelBufferAllocator>());
    }
    ~Link() {
        client_.reset();
        server_.reset();
        std::error_code error;
        std::filesystem::remove_all(directory_, error);
    }

    // One frame across: the app enqueues a canvas frame, the extension consumes it.
    std::shared_ptr<platform::SampleBuffer> relayOne() {
        auto buffer = pool_->createPixelBuffer();
        auto format = platform::FormatDescription::createForImageBuffer(*buffer);
        queue_->enqueue(platform::SampleBuffer::createReadyWithImageBuffer(
            buffer, format, {platform::MediaTime::make(1, 30), platform::MediaTime::make(1, 30), platform::MediaTime::invalidTime()}));
        std::promise<std::shared_ptr<platform::SampleBuffer>> consumed;
        server_->consume(1, [&consumed](std::shared_ptr<platform::SampleBuffer> sample, uint64_t, uint32_t, bool,
                                        std::optional<platform::Error>) { consumed.set_value(std::move(sample)); });
        return consumed.get_future().get();
    }

private:
    class NullLog final : public platform::Log {
    public:
        void write(std::string_view, std::string_view, platform::LogLevel, std::string_view) override {}
    };

    std::filesystem::path directory_;
    std::unique_ptr<linux_os::SinkSocketServer> server_;
    std::unique_ptr<linux_os::SinkSocketClient> client_;
    std::shared_ptr<platform::SimpleQueue> queue_;
    std::shared_ptr<platform::PixelBufferPool> pool_;
};

void relayLink(benchmark::State& state) {
    Link link;
    for (auto _ : state) {
        auto sample = link.relayOne();
        if (!sample) state.SkipWithError("no frame came across");
        benchmark::DoNotOptimize(sample);
    }
}

void relayWithReaderCopy(benchmark::State& state) {
    Link link;
    std::vector<uint8_t> readerBuffer(canvasBytes);
    for (auto _ : state) {
        auto sample = link.relayOne();
        if (!sample) {
            state.SkipWithError("no frame came across");
            break;
        }
        auto& picture = *sample->imageBuffer();
        platform::PixelBufferLock lock(picture);
        libyuv::CopyPlane(picture.baseAddress(), static_cast<int>(picture.bytesPerRow()), readerBuffer.data(), width * 4,
                          width * 4, height);
        benchmark::ClobberMemory();
    }
}

// Prints each case's CPU time per frame and its ratio to the floor once all have run.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            std::string name = run.run_name.str();
            for (const char* suffix : {"/process_time", "/real_time"}) {
                if (const auto at = name.find(suffix); at != std::string::npos) name.erase(at);
            }
            if (!ms_.count(name)) order_.push_back(name);
            if (median || !medians_.count(name)) ms_[name] = run.GetAdjustedCPUTime() * 1e-6 * 1e3;
            if (median) medians_[name] = true;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floor = ms_.count(floorName) ? ms_[floorName] : 0;
        std::printf("\n%-36s %12s %9s %14s\n", "case", "CPU ms/frame", "× floor", "% core @30fps");
        for (const auto& name : order_) {
            std::printf("%-36s %12.3f %9.2f %14.1f\n", name.c_str(), ms_[name], floor > 0 ? ms_[name] / floor : 0.0,
                        ms_[name] * 30 / 10);
        }
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, double> ms_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark(floorName, copyCanvas)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("relay/linkOnly", relayLink)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("relay/linkAndReaderCopy", relayWithReaderCopy)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
