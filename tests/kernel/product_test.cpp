// The whole product as a user's machine runs it, inside the kernel VM: the installed `lumivane`
// (offscreen, launched at login so that no window keeps the camera on, a temporary home) with its
// software webcam selected, the `lumivane-extension` it starts on a private PipeWire with
// WirePlumber, and two readers at once: GStreamer through PipeWire and through the v4l2loopback
// node. Both get the camera's picture; when the last one leaves, the camera stops.

#include <QTemporaryDir>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/linux/pipewire_session.h"
#include "platform/linux/sink_socket.h"
#include "tests/kernel/camera_picture.h"
#include "tests/kernel/real_kernel_fixture.h"

namespace lumivane::kernel_test {
namespace {

using namespace std::chrono_literals;
using linux_os::ChildProcess;
namespace fs = std::filesystem;

class RealKernelProduct : public RealKernelTest {
protected:
    void SetUp() override {
        RealKernelTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(directory.isValid());
        auto started = linux_os::PipewireSession::start(root(), true);
        if (auto* failure = std::get_if<std::string>(&started)) FAIL() << *failure;
        session = std::move(std::get<std::unique_ptr<linux_os::PipewireSession>>(started));
    }
    void TearDown() override {
        readers.clear();
        app.reset();
        session.reset();
    }

    fs::path root() const { return directory.path().toStdString(); }

    // The app installed where it installs its virtual camera from, the webcam chosen before,
    // launched at login (no window keeps the camera on); returns once its virtual camera answers.
    void startApp() {
        const fs::path home = std::getenv("HOME");
        const fs::path installed = home / ".local" / "opt" / "Lumivane";
        fs::create_directories(installed.parent_path());
        fs::copy(LUMIVANE_STAGED_TREE, installed, fs::copy_options::recursive);
        const fs::path preferences = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Lumivane" / "preferences.json";
        fs::create_directories(preferences.parent_path());
        std::ofstream(preferences) << R"({"selectedCameraID": "0x011000001d6b0104", "selectedCameraSerial": ")"
                                   << camera::serial << "\"}\n";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = ChildProcess::start({(installed / "bin" / "lumivane").string(), "--launched-at-login"},
                                  ChildProcess::Output::file, root() / "lumivane.log");
        ASSERT_TRUE(app);
        const auto socket = session->runtimeDirectory() / "lumivane" / "sink.socket";
        ASSERT_TRUE(waitUntil([&] { return linux_os::connectSinkSocket(socket) || !app->running(); }, 120s)) << appLog();
        ASSERT_TRUE(app->running()) << appLog();
    }
    std::string appLog() const {
        std::ifstream in(root() / "lumivane.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Whether another program may take the webcam's stream: only when nobody streams from it.
    bool cameraIsFree() {
        return run({"v4l2-ctl", "-d", nodeOf(camera::serial), "--set-fmt-video=width=640,height=480,pixelformat=YUYV"}).status ==
               0;
    }
    ChildProcess& startReader(std::vector<std::string> arguments) {
        auto reader = ChildProcess::start(arguments, ChildProcess::Output::pipe);
        EXPECT_TRUE(reader);
        readers.push_back(std::move(*reader));
        return readers.back();
    }
    // Reads frames of the canvas's top rows until two show the camera's picture (its frame
    // counter and its colour bars, white to black) with its counter moving on; `luma` reads a
    // frame's brightness at a canvas point.
    template <typename Luma>
    bool seesTheCamerasPicture(ChildProcess& reader, size_t frameBytes, Luma luma) {
        std::vector<uint8_t> frame(frameBytes);
        std::optional<uint32_t> first;
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (std::chrono::steady_clock::now() < deadline && readFrame(reader, frame, 60s)) {
            const auto at = [&](int x, int y) { return luma(frame, x, y); };
            const auto counter = picture::frameCounter(at, 1920, 1080);
            const auto white = picture::onCanvas(1920 / 16.0, 180, 1920, 1080);
            const auto black = picture::onCanvas(1920 * 15 / 16.0, 180, 1920, 1080);
            if (!counter || *counter == 0 || at(white.x, white.y) < at(black.x, black.y) + 150) continue;
            if (first && *counter > *first) return true;
            if (!first) first = counter;
        }
        return false;
    }

    QTemporaryDir directory;
    std::unique_ptr<linux_os::PipewireSession> session;
    std::optional<ChildProcess> app;
    std::deque<ChildProcess> readers;
};

TEST_F(RealKernelProduct, TwoReadersGetTheCamerasPictureAndTheCameraStopsWhenTheyLeave) {
    startApp();
    if (HasFatalFailure()) return;
    // systemctl answers in the VM's chroot without a user manager behind it: the app runs the
    // extension itself.
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_CONFIG_HOME")) / "systemd" / "user" / "lumivane-extension.service"));
    // Nobody reads yet: the camera is off.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(cameraIsFree());

    // Each reader passes on the top 200 rows of each frame (the camera's frame counter and the
    // top of its colour bars), so that the emulated machine spends its time on the product rather
    // than on the test.
    constexpr int rows = 200;
    auto& throughPipewire = startReader({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=lumivane",
                                         "stream-properties=props,media.type=Video", "!",
                                         "video/x-raw,format=BGRx,width=1920,height=1080", "!", "videocrop",
                                         "bottom=" + std::to_string(1080 - rows), "!", "fdsink", "fd=1"});
    auto& throughLoopback = startReader({"gst-launch-1.0", "-q", "v4l2src", "device=" + loopbackNode(loopback::virtualCamera),
                                         "!", "video/x-raw,format=YUY2,width=1920,height=1080", "!", "videocrop",
                                         "bottom=" + std::to_string(1080 - rows), "!", "fdsink", "fd=1"});
    EXPECT_TRUE(seesTheCamerasPicture(throughPipewire, 1920 * rows * 4, [](const std::vector<uint8_t>& frame, int x, int y) {
        return static_cast<int>(frame[(static_cast<size_t>(y) * 1920 + x) * 4 + 1]);
    })) << appLog();
    EXPECT_TRUE(seesTheCamerasPicture(throughLoopback, 1920 * rows * 2, [](const std::vector<uint8_t>& frame, int x, int y) {
        return static_cast<int>(frame[(static_cast<size_t>(y) * 1920 + x) * 2]);
    })) << appLog();
    EXPECT_FALSE(cameraIsFree());

    readers.clear();
    EXPECT_TRUE(waitUntil([&] { return cameraIsFree(); }, 30s)) << appLog();
    EXPECT_TRUE(app->running());
}

}  // namespace
}  // namespace lumivane::kernel_test

namespace lumivane::kernel_test {
namespace {

// The client most users point at a virtual camera: headless Chromium (Debian's) lists "Lumivane"
// among its video inputs, reads it through getUserMedia (from v4l2loopback) and draws the camera's
// picture, its frame counter moving on.
class RealKernelBrowser : public RealKernelProduct {
protected:
    void TearDown() override {
        browser.reset();
        RealKernelProduct::TearDown();
    }
    std::string browserLog() const {
        std::ifstream in(root() / "chromium.log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // The reports of one kind the page wrote on the console, in order.
    std::vector<std::string> reports(const std::string& kind) const {
        std::vector<std::string> found;
        const std::regex line("LUMIVANE-" + kind + " (.*)\", source:");
        const std::string log = browserLog();
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
            found.push_back((*it)[1].str());
        }
        return found;
    }

    std::optional<ChildProcess> browser;
};

// The numbers of a JSON array in a report, in order.
std::vector<int> numbers(const std::string& report, const std::string& key) {
    std::vector<int> values;
    const auto start = report.find("\"" + key + "\":[");
    if (start == std::string::npos) return values;
    std::istringstream list(report.substr(start + key.size() + 4, report.find(']', start) - start - key.size() - 4));
    for (std::string value; std::getline(list, value, ',');) values.push_back(std::stoi(value));
    return values;
}

TEST_F(RealKernelBrowser, ChromiumListsLumivaneAndDrawsTheCamerasPicture) {
    startApp();
    if (HasFatalFailure()) return;
    auto started = ChildProcess::start({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                        "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required",
                                        "--enable-logging=stderr", "--user-data-dir=" + (root() / "chromium").string(),
                                        std::string("file://") + LUMIVANE_BROWSER_PAGE},
                                       ChildProcess::Output::file, root() / "chromium.log");
    ASSERT_TRUE(started);
    browser = std::move(*started);

    std::optional<uint32_t> first;
    bool moved = false;
    waitUntil(
        [&] {
            for (const auto& frame : reports("FRAME")) {
                const auto cells = numbers(frame, "counterCells");
                const auto steps = numbers(frame, "steps");
                if (cells.size() != 16 || steps.size() != 8) continue;
                uint32_t counter = 0;
                bool clear = true;
                for (int bit = 0; bit < 16; ++bit) {
                    clear = clear && (cells[bit] < 80 || cells[bit] > 170);
                    if (cells[bit] > 170) counter |= 1u << bit;
                }
                bool rising = true;
                for (int i = 1; i < 8; ++i) rising = rising && steps[i] > steps[i - 1] + 10;
                if (!clear || !rising) continue;
                if (!first) first = counter;
                moved = moved || counter > *first;
            }
            return moved || !reports("ERROR").empty();
        },
        480s);
    const auto inputs = reports("INPUTS");
    ASSERT_FALSE(inputs.empty()) << browserLog();
    EXPECT_NE(inputs.front().find("\"Lumivane\""), std::string::npos) << inputs.front();
    EXPECT_TRUE(reports("ERROR").empty()) << browserLog();
    EXPECT_TRUE(moved) << browserLog() << appLog();
    std::printf("  Chromium's video inputs: %s; frames drawn: %zu\n", inputs.front().c_str(), reports("FRAME").size());
}

}  // namespace
}  // namespace lumivane::kernel_test
