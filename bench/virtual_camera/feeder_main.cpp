// The publishers of the virtual camera bench, one process each, fed the same frames at 30 frames
// per second while told to run:
//
//   lumivane_vcam_feeder app --extension PATH   the app's side of the link to lumivane-extension:
//                                               the app's own opener and sender over the Linux
//                                               device interface, canvas frames in shared memory
//   lumivane_vcam_feeder plain                  a plain libpipewire publisher: a driving Video/Source
//                                               node "lumivane-bench-plain" that copies each frame
//                                               into its buffer and runs the graph for it
//
// Each frame is a prepared canvas stamped with its number and the moment it is handed on, in the
// picture itself (the app side: then handed to the sender; the plain publisher: then copied into
// PipeWire's buffer). It prints "ready" once it can
// publish; then SIGUSR1 runs it, SIGUSR2 pauses it, and SIGTERM ends it, after it printed the
// frames it handed on and those it could not.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "bench/virtual_camera/bench_frame.h"
#include "bench/virtual_camera/stream_client.h"
#include "platform/linux/linux_device_interface.h"
#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"


namespace {

using namespace lumivane;
using namespace std::chrono_literals;

constexpr auto frameInterval = 33'333'333ns;

// The picture both publishers send, beneath the stamps: a grey ramp.
void drawPicture(uint8_t* frame, size_t stride) {
    for (int y = 0; y < bench::frameHeight; ++y) {
        uint8_t* row = frame + stride * y;
        for (int x = 0; x < bench::frameWidth; ++x) {
            const auto level = static_cast<uint8_t>((x + y) / 12);
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = level;
            row[x * 4 + 3] = 0xFF;
        }
    }
}

// One publisher: hands on one frame when asked.
class Publisher {
public:
    virtual ~Publisher() = default;
    // False when the frame could not be handed on.
    virtual bool publish(uint64_t number) = 0;
};

class AppSide final : public Publisher {
public:
    explicit AppSide(const std::filesystem::path& extension)
        : clock_(std::make_shared<threads::MonotonicHostClock>()),
          allocator_(std::make_shared<linux_os::MemfdPixelBufferAllocator>()),
          opener_(std::make_shared<framepath::CMIOSinkOpener>(std::make_shared<linux_os::LinuxDeviceInterface>(extension))),
          sender_(std::make_shared<framepath::SinkSender>(
              [opener = opener_] { return opener->open(); }, [opener = opener_] { return opener->failureOfLastOpen(); },
              [allocator = allocator_] { return framepath::makeIdleFrame(*allocator); }, clock_,
              std::make_shared<threads::SystemWallClock>())),
          pool_(platform::PixelBufferPool::create(
              {.width = bench::frameWidth, .height = bench::frameHeight, .pixelFormat = platform::pixel_format::bgra},
              std::nullopt, allocator_)) {}

    bool connect() {
        for (int i = 0; i < 100; ++i) {
            if (sender_->connect()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    bool publish(uint64_t number) override {
        if (!sender_->connect()) return false;
        auto buffer = pool_->createPixelBuffer();
        if (!buffer) return false;
        platform::PixelBufferLock lock(*buffer);
        // The pool hands its buffers round again: each is drawn once.
        if (drawn_.insert(buffer.get()).second) drawPicture(buffer->baseAddress(), buffer->bytesPerRow());
        bench::stampFrame(buffer->baseAddress(), buffer->bytesPerRow(), number, bench::monotonicNs());
        auto format = platform::FormatDescription::createForImageBuffer(*buffer);
        return sender_->send(platform::SampleBuffer::createReadyWithImageBuffer(
            buffer, format, {platform::MediaTime::make(1, 30), clock_->now(), platform::MediaTime::invalidTime()}));
    }

private:
    std::shared_ptr<threads::MonotonicHostClock> clock_;
    std::shared_ptr<linux_os::MemfdPixelBufferAllocator> allocator_;
    std::shared_ptr<framepath::CMIOSinkOpener> opener_;
    std::shared_ptr<framepath::SinkSender> sender_;
    std::shared_ptr<platform::PixelBufferPool> pool_;
    std::set<platform::PixelBuffer*> drawn_;
};

class PlainPublisher final : public Publisher {
public:
    PlainPublisher()
        : picture_(initialPicture()),
          client_("lumivane-bench-plain",
                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                    "Camera", PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                    "lumivane-bench-plain", nullptr),
                  events(), this, PW_DIRECTION_OUTPUT,
                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS)) {}

    bool connected() const { return client_.stream() != nullptr; }

    // Stamps the picture, copies it into a free buffer, queues that and runs the graph for it.
    bool publish(uint64_t number) override {
        const int64_t now = bench::monotonicNs();
        pw_thread_loop_lock(client_.loop());
        bool sent = false;
        if (streaming_) {
            if (pw_buffer* buffer = pw_stream_dequeue_buffer(client_.stream())) {
                spa_data& data = buffer->buffer->datas[0];
                if (data.data != nullptr && data.maxsize >= bench::frameBytes) {
                    // Stamped where the picture is made, as the app side stamps its canvas, then copied.
                    bench::stampFrame(picture_.data(), bench::frameStride, number, now);
                    std::memcpy(data.data, picture_.data(), bench::frameBytes);
                    data.chunk->offset = 0;
                    data.chunk->size = bench::frameBytes;
                    data.chunk->stride = bench::frameStride;
                    sent = true;
                }
                pw_stream_queue_buffer(client_.stream(), buffer);
                pw_stream_trigger_process(client_.stream());
            }
        }
        pw_thread_loop_unlock(client_.loop());
        return sent;
    }

private:
    static std::vector<uint8_t> initialPicture() {
        std::vector<uint8_t> picture(bench::frameBytes);
        drawPicture(picture.data(), bench::frameStride);
        return picture;
    }

    static pw_stream_events events() {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
            static_cast<PlainPublisher*>(data)->streaming_ = state == PW_STREAM_STATE_STREAMING;
        };
        events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
            if (id != SPA_PARAM_Format || param == nullptr) return;
            auto* self = static_cast<PlainPublisher*>(data);
            uint8_t storage[512];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
            const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                SPA_POD_Int(static_cast<int>(bench::frameBytes)), SPA_PARAM_BUFFERS_stride,
                SPA_POD_Int(static_cast<int>(bench::frameStride))));
            pw_stream_update_params(self->client_.stream(), &buffers, 1);
        };
        return events;
    }

    std::vector<uint8_t> picture_;
    std::atomic<bool> streaming_{false};
    // Last: its thread stops before the picture goes.
    bench::StreamClient client_;
};

}  // namespace

int main(int argc, char** argv) {
    // The commands, left to `sigwaitinfo` by every thread made from here on.
    sigset_t commands;
    sigemptyset(&commands);
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM}) sigaddset(&commands, signal);
    pthread_sigmask(SIG_BLOCK, &commands, nullptr);

    std::unique_ptr<Publisher> publisher;
    if (argc == 4 && std::strcmp(argv[1], "app") == 0 && std::strcmp(argv[2], "--extension") == 0) {
        auto app = std::make_unique<AppSide>(argv[3]);
        if (!app->connect()) {
            std::fprintf(stderr, "lumivane_vcam_feeder: the virtual camera's sink does not open\n");
            return 1;
        }
        publisher = std::move(app);
    } else if (argc == 2 && std::strcmp(argv[1], "plain") == 0) {
        auto plain = std::make_unique<PlainPublisher>();
        if (!plain->connected()) {
            std::fprintf(stderr, "lumivane_vcam_feeder: cannot connect to PipeWire\n");
            return 1;
        }
        publisher = std::move(plain);
    } else {
        std::fprintf(stderr, "usage: lumivane_vcam_feeder app --extension PATH | plain\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    bool running = false;
    uint64_t number = 0, handedOn = 0, refused = 0;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        siginfo_t info{};
        int signal = -1;
        if (!running) {
            signal = sigwaitinfo(&commands, &info);
        } else if (const auto wait = next - std::chrono::steady_clock::now(); wait > 0ns) {
            const timespec timeout{static_cast<time_t>(wait / 1s), static_cast<long>((wait % 1s).count())};
            signal = sigtimedwait(&commands, &info, &timeout);
        }
        if (signal == SIGTERM) break;
        if (signal == SIGUSR1 && !running) {
            running = true;
            next = std::chrono::steady_clock::now();
        }
        if (signal == SIGUSR2) running = false;
        if (!running || std::chrono::steady_clock::now() < next) continue;
        ++(publisher->publish(++number) ? handedOn : refused);
        next += frameInterval;
        // Behind by more than a frame (the machine was busy): the rhythm starts again from now.
        if (std::chrono::steady_clock::now() > next + frameInterval) next = std::chrono::steady_clock::now();
    }
    std::printf("handed on %llu, refused %llu\n", static_cast<unsigned long long>(handedOn),
                static_cast<unsigned long long>(refused));
    return 0;
}
