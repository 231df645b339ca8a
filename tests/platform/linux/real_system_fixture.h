#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/child_process.h"
#include "platform/linux/pipewire_session.h"
#include "platform/linux/sink_socket.h"
#include "tests/platform/linux/known_picture.h"

namespace lumivane::linux_test {

using namespace std::chrono_literals;
using linux_os::ChildProcess;

inline const std::filesystem::path extensionExecutable = LUMIVANE_EXTENSION_EXECUTABLE;
inline const std::filesystem::path sinkClientExecutable = LUMIVANE_SINK_CLIENT_EXECUTABLE;
inline constexpr size_t frameBytes = static_cast<size_t>(pictureWidth) * pictureHeight * 4;

inline std::filesystem::path thisExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

// One frame a reader received, and when. Its storage is kept for the next frame.
struct ReceivedFrame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(frameBytes);
    std::chrono::steady_clock::time_point at;
};

// A private PipeWire (with WirePlumber unless a test says otherwise) in a scratch directory, the
// real extension started in it, and readers and app clients as real processes. Every process is
// stopped by its pid when the test ends, passed or failed, and the directory is removed.
class RealSystemTest : public ::testing::Test {
protected:
    virtual bool withSessionManager() const { return true; }

    void SetUp() override {
        char pattern[] = "/tmp/lumivane-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        auto started = linux_os::PipewireSession::start(directory, withSessionManager());
        if (auto* failure = std::get_if<std::string>(&started)) FAIL() << *failure;
        session = std::move(std::get<std::unique_ptr<linux_os::PipewireSession>>(started));
    }

    void TearDown() override {
        readers.clear();
        clients.clear();
        extension.reset();
        session.reset();
        std::error_code error;
        if (!HasFailure()) std::filesystem::remove_all(directory, error);
    }

    std::filesystem::path socketPath() const { return session->runtimeDirectory() / "lumivane" / "sink.socket"; }
    std::filesystem::path extensionLogPath() const { return directory / "extension.log"; }

    // Starts the extension, which takes `app` for the app, and waits until its socket answers.
    void startExtension(const std::filesystem::path& app) {
        extension = ChildProcess::start({extensionExecutable.string(), "--app", app.string()}, ChildProcess::Output::file,
                                        extensionLogPath());
        ASSERT_TRUE(extension);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!linux_os::connectSinkSocket(socketPath())) {
            ASSERT_TRUE(extension->running()) << extensionLog();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << extensionLog();
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string extensionLog() const {
        std::ifstream in(extensionLogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool waitForLog(const std::string& line, std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (extensionLog().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // GStreamer's PipeWire source reading the camera "lumivane" as BGRx, frames on a pipe.
    ChildProcess& startReader() {
        auto reader = ChildProcess::start({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=lumivane",
                                           "stream-properties=props,media.type=Video", "!",
                                           "video/x-raw,format=BGRx,width=1920,height=1080", "!", "fdsink", "fd=1"},
                                          ChildProcess::Output::pipe);
        EXPECT_TRUE(reader);
        readers.push_back(std::move(*reader));
        return readers.back();
    }

    // Starts the app's test client feeding the known picture for `seconds`, run from `executable`,
    // with more of its options.
    ChildProcess& startClient(double seconds, const std::filesystem::path& executable = sinkClientExecutable,
                              const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments{executable.string(), std::to_string(seconds), "--extension",
                                           extensionExecutable.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto client = ChildProcess::start(arguments, ChildProcess::Output::pipe);
        EXPECT_TRUE(client);
        clients.push_back(std::move(*client));
        return clients.back();
    }

    // The next whole frame from a reader into `frame`; false when none comes in time.
    static bool readFrame(ChildProcess& reader, ReceivedFrame& frame, std::chrono::milliseconds timeout = 10s) {
        size_t filled = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (filled < frameBytes) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{reader.output(), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t count = read(reader.output(), frame.bytes.data() + filled, frameBytes - filled);
            if (count <= 0) return false;
            filled += static_cast<size_t>(count);
        }
        frame.at = std::chrono::steady_clock::now();
        return true;
    }

    static std::optional<ReceivedFrame> readFrame(ChildProcess& reader, std::chrono::milliseconds timeout = 10s) {
        ReceivedFrame frame;
        if (!readFrame(reader, frame, timeout)) return std::nullopt;
        return frame;
    }

    // Reads frames until one passes `test`; none when none does in time.
    template <typename Test>
    static std::optional<ReceivedFrame> readUntil(ChildProcess& reader, Test test, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        ReceivedFrame frame;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!readFrame(reader, frame, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now()))) {
                return std::nullopt;
            }
            if (test(frame.bytes.data())) return frame;
        }
        return std::nullopt;
    }

    // Waits until a client's output has the line, or it ended.
    static std::string waitForOutput(ChildProcess& client, const std::string& line, std::chrono::milliseconds timeout) {
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{client.output(), POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            char buffer[512];
            const ssize_t count = read(client.output(), buffer, sizeof buffer);
            if (count <= 0) break;
            output.append(buffer, static_cast<size_t>(count));
        }
        return output;
    }

    std::filesystem::path directory;
    std::unique_ptr<linux_os::PipewireSession> session;
    std::optional<ChildProcess> extension;
    std::deque<ChildProcess> clients;  // a deque: references stay valid as more come
    std::deque<ChildProcess> readers;
};

}  // namespace lumivane::linux_test
