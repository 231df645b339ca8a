/*
 * Runs the built extension inside a private PipeWire session, reads its camera through a GStreamer
 * process and checks the pixels: the placeholder, then a synthetic webcam's picture, then the
 * placeholder again. Frames pass from the engine to the sender, over a socket into the extension,
 * and return as raw bytes on the reader's pipe. One reader serves all three phases, so each check
 * continues in the same byte stream. Missing programs, or a session that cannot start, skip the
 * tour with true; after that, a failed start, link or picture check gives false.
 */
#include "demo/pipewire_tour.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/framepath/camera_capture.h"
#include "app/framepath/cmio_sink_opener.h"
#include "app/framepath/sink_sender.h"
#include "app/model/capture_controller.h"
#include "demo/png_snapshot.h"
#include "platform/linux/child_process.h"
#include "platform/linux/linux_device_interface.h"
#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/pipewire_session.h"
#include "platform/sim/sim_capture_system.h"
#include "platform/threads/monotonic_host_clock.h"
#include "platform/threads/system_wall_clock.h"
#include "platform/threads/thread_queue.h"

namespace lumivane::demo {

namespace {

using namespace std::chrono_literals;
using linux_os::ChildProcess;

constexpr int width = 1920;
constexpr int height = 1080;
// The cast comes first so that the whole product is computed as size_t: 1920 x 1080 x 4 =
// 8,294,400 bytes.
constexpr size_t frameBytes = static_cast<size_t>(width) * height * 4;

// The format may hold at most one %s; without one, printf ignores the extra argument. Flushing
// shows each line before the long waits that follow.
void say(const char* format, const std::string& text = {}) {
    std::printf(format, text.c_str());
    std::fflush(stdout);
}

// Reads one BGRx frame from GStreamer's output, waiting at most `timeout`.
bool readFrame(ChildProcess& reader, std::vector<uint8_t>& frame, std::chrono::milliseconds timeout) {
    // The pipe carries no frame marks, so frames are told apart only by counting bytes: a
    // successful call takes exactly one frame's worth. After a false return the vector may mix new
    // bytes with old ones.
    frame.resize(frameBytes);
    size_t filled = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (filled < frameBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is cut to whole milliseconds, so less than 1 ms counts as expired.
        if (left.count() <= 0) return false;
        pollfd fd{reader.output(), POLLIN, 0};
        // A timeout and an interrupted poll both go round again, where the deadline check decides
        // whether to stop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t count = read(reader.output(), frame.data() + filled, frameBytes - filled);
        // Zero means the writing end was closed, as when GStreamer exits, so waiting longer would
        // bring nothing.
        if (count <= 0) return false;
        // A read returns what the pipe holds, usually far less than a frame. At 64 KiB a time, one
        // frame takes at least 127 reads.
        filled += static_cast<size_t>(count);
    }
    return true;
}

// One differing pixel is enough for false. The fourth byte is skipped because BGRx leaves it
// undefined. An empty vector would pass, so callers ask only after a successful read.
bool isPlaceholder(const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i < frame.size(); i += 4) {
        if (frame[i] != 0x20 || frame[i + 1] != 0x20 || frame[i + 2] != 0x20) return false;
    }
    return true;
}

bool writeFramePng(const std::vector<uint8_t>& frame, const std::filesystem::path& path) {
    auto picture = platform::PixelBuffer::create({.width = width, .height = height, .pixelFormat = platform::pixel_format::bgra});
    if (!picture) return false;
    {
        // The lock covers only the copy and is released at the end of this block, before the
        // picture is encoded.
        platform::PixelBufferLock lock(*picture);
        for (int y = 0; y < height; ++y) {
            // Rows are copied one at a time because the picture's rows may be longer than the 1920
            // x 4 = 7,680 bytes of pixels, while the pipe's rows are packed.
            std::memcpy(picture->baseAddress() + picture->bytesPerRow() * static_cast<size_t>(y),
                        frame.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
        }
    }
    if (!writePng(*picture, path.string())) return false;
    say("snapshot %s\n", path.string());
    return true;
}

bool onPath(const std::string& program) {
    // An unset PATH is treated as empty, so no program is found.
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        if (access((directory + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

bool runPipewireTour(const std::filesystem::path& outputDir) {
    say("\n== The real system: a private PipeWire, the real extension, GStreamer reading it\n");
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Goes two levels up from this executable: /build/demo/tour gives
    // /build/extension/lumivane-extension.
    const auto extension = self.parent_path().parent_path() / "extension" / "lumivane-extension";
    for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"}) {
        if (!onPath(program)) {
            say("skipped: %s is not installed (scripts/setup installs it)\n", program);
            return true;
        }
    }
    if (error || !std::filesystem::exists(extension)) {
        say("skipped: %s was not built\n", extension.string());
        return true;
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumivane-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        say("skipped: no scratch directory\n");
        return true;
    }
    const std::filesystem::path scratch = pattern;
    bool ok = true;
    {
        // The session and both child processes live in this inner block, so they are gone before
        // the scratch directory they use is removed.
        auto started = linux_os::PipewireSession::start(scratch, true);
        if (auto* failure = std::get_if<std::string>(&started)) {
            say("skipped: PipeWire cannot start here: %s\n", *failure);
            std::filesystem::remove_all(scratch, error);
            return true;
        }
        auto session = std::move(std::get<std::unique_ptr<linux_os::PipewireSession>>(started));
        const auto socket = session->runtimeDirectory() / "lumivane" / "sink.socket";

        // The demo plays the app: the extension admits this program as its sink's client.
        auto extensionProcess = ChildProcess::start({extension.string(), "--app", self.string()},
                                                    ChildProcess::Output::file, scratch / "extension.log");
        // Waits until the sink socket accepts a connection, for at most 10 seconds, and stops
        // early if the process has exited. The loop can end for any of these reasons, so the check
        // after it tries the socket once more.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (extensionProcess && extensionProcess->running() && !linux_os::connectSinkSocket(socket) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (!extensionProcess || !linux_os::connectSinkSocket(socket)) {
            say("the extension did not start\n");
            return false;
        }
        say("lumivane-extension runs (pid %s) and publishes the PipeWire camera \"lumivane\"\n",
            std::to_string(extensionProcess->pid()));

        // The caps filter fixes format and size, so each frame is exactly frameBytes long. Quiet
        // mode matters because the frames go to standard output, where a status message would
        // shift the bytes that follow.
        auto reader = ChildProcess::start({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=lumivane",
                                           "stream-properties=props,media.type=Video", "!",
                                           "video/x-raw,format=BGRx,width=1920,height=1080", "!", "fdsink", "fd=1"},
                                          ChildProcess::Output::pipe);
        std::vector<uint8_t> frame;
        int placeholders = 0;
        const auto readingStart = std::chrono::steady_clock::now();
        // A failed read ends the loop, so the count stays under 30 and the check below fails. The
        // first wait also has to cover GStreamer's start.
        for (int i = 0; i < 30 && reader && readFrame(*reader, frame, 10s); ++i) placeholders += isPlaceholder(frame) ? 1 : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - readingStart).count();
        say("pipewiresrc read %s placeholder frames (dark grey) of 30 with no app feeding\n", std::to_string(placeholders));
        std::printf("  (%.1f s including GStreamer's start)\n", seconds);
        ok &= placeholders == 30;
        // The vector is still empty only if the reader never started.
        ok &= !frame.empty() && writeFramePng(frame, outputDir / "pipewire-placeholder.png");

        say("The app runs a synthetic webcam into the extension's sink over the Linux link\n");
        auto queues = std::make_shared<threads::ThreadQueueFactory>();
        auto clock = std::make_shared<threads::MonotonicHostClock>();
        auto wallClock = std::make_shared<threads::SystemWallClock>();
        auto mainQueue = queues->makeSerialQueue("main");
        auto captureSystem = sim::SimCaptureSystem::create(queues, clock);
        auto camera = captureSystem->addCamera(sim::SimCaptureSystem::hdWebcam());
        // The engine and the idle frame share this allocator; memfd memory can be handed to
        // another process, unlike an ordinary heap buffer.
        auto canvasBuffers = std::make_shared<linux_os::MemfdPixelBufferAllocator>();
        auto opener = std::make_shared<framepath::CMIOSinkOpener>(std::make_shared<linux_os::LinuxDeviceInterface>(extension, socket));
        // The lambdas share one opener, so the failure reported is that of the open this sender
        // attempted.
        auto sender = std::make_shared<framepath::SinkSender>(
            [opener] { return opener->open(); }, [opener] { return opener->failureOfLastOpen(); },
            [canvasBuffers] { return framepath::makeIdleFrame(*canvasBuffers); }, clock, wallClock);
        const bool connected = sender->connect();
        say("connect: %s\n", connected ? std::string("linked") : sender->failure()->description());
        ok &= connected;
        auto engine = framepath::CameraCapture::create({captureSystem, queues, mainQueue, clock, canvasBuffers});
        engine->setOnFrame([sender](const auto& sample) { sender->send(sample); });
        model::CaptureController controller(engine, [captureSystem](const std::string& id) {
            return captureSystem->deviceWithUniqueID(id);
        });
        const std::string cameraID = sim::SimCaptureSystem::hdWebcam().uniqueID;
        // Updates run on the main queue and hold the controller by reference, so they must have
        // finished before it is destroyed; the wait further down ensures that.
        mainQueue->async([&controller, cameraID, clock] { controller.update(cameraID, true, platform::hostTime(*clock)); });

        bool cardSeen = false;
        // Placeholder frames may still be in the pipe when the webcam starts, so up to 150 frames
        // are read until one differs. The loop stops at that frame, which leaves it in the vector
        // for the snapshot.
        for (int i = 0; i < 150 && !cardSeen && reader && readFrame(*reader, frame, 10s); ++i) cardSeen = !isPlaceholder(frame);
        say("pipewiresrc %s\n", cardSeen ? std::string("receives the webcam's test card") : std::string("never saw the test card"));
        ok &= cardSeen && writeFramePng(frame, outputDir / "pipewire-frame.png");

        say("The app stops; the placeholder returns\n");
        std::promise<void> stopped;
        mainQueue->async([&] {
            controller.update(std::nullopt, false, platform::hostTime(*clock));
            stopped.set_value();
        });
        // The queue is serial, so once this returns the earlier update has run as well, and the
        // controller has been told to stop before the sender disconnects.
        stopped.get_future().wait();
        sender->disconnect();
        bool placeholderBack = false;
        // Webcam frames already on their way come first, so the placeholder has up to 90 frames to
        // return.
        for (int i = 0; i < 90 && !placeholderBack && reader && readFrame(*reader, frame, 10s); ++i) {
            placeholderBack = isPlaceholder(frame);
        }
        say("%s\n", placeholderBack ? std::string("the placeholder is back") : std::string("the placeholder did not return"));
        ok &= placeholderBack;
        // Clearing the handler releases the engine's hold on the sender. The reader goes before
        // the extension it reads from, and the extension before its log is opened.
        engine->setOnFrame(nullptr);
        reader.reset();
        extensionProcess.reset();

        std::ifstream log(scratch / "extension.log");
        say("The extension's log:\n");
        std::string line;
        while (std::getline(log, line)) say("  %s\n", line);
    }
    // With an error code passed, a failed removal neither throws nor changes the result.
    std::filesystem::remove_all(scratch, error);
    return ok;
}

}  // namespace lumivane::demo
