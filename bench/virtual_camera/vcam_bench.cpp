// The virtual camera on a private PipeWire, side by side with a plain libpipewire publisher of the
// same frames, read by the same reader (a libpipewire stream in this process):
//
//   lumivane_vcam_bench [--rounds N] [--seconds S]   latency and CPU, interleaved
//   lumivane_vcam_bench --soak SECONDS               the virtual camera alone, for a long run
//
// The bench starts PipeWire and WirePlumber in a scratch directory, the real lumivane-extension,
// the app's side of its link and the plain publisher (lumivane_vcam_feeder, both fed the same
// stamped frames at 30 per second). Each round reads the virtual camera for S seconds, then the
// plain publisher (the order alternating between rounds), only one of them running at a time. Of
// every frame the reader gets it records the age (from the moment its publisher handed it on) and
// checks that it is whole; the CPU time of each publisher's processes (the app side and the
// extension, or the plain publisher; PipeWire and WirePlumber for both) comes from the kernel's
// per-thread accounting. It prints p50/p95/p99 of the ages, the CPU per frame and share of a core,
// and the ratios of the virtual camera to the plain publisher.
//
// The soak reads the virtual camera alone and prints, every minute: frames expected at 30 per
// second and received, frames lost (numbers skipped), torn and without a stamp (the placeholder),
// the longest gap between two frames in that minute, and the resident memory and open descriptors
// of the app side and the extension.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/virtual_camera/bench_frame.h"
#include "bench/virtual_camera/stream_client.h"
#include "platform/linux/child_process.h"
#include "platform/linux/pipewire_session.h"
#include "platform/linux/sink_socket.h"


namespace {

using namespace lumivane;
using namespace std::chrono_literals;
using linux_os::ChildProcess;

const char* const plainNode = "lumivane-bench-plain";
const char* const cameraNode = "lumivane";

// What the reader saw while recording.
struct Record {
    std::vector<double> agesMs;
    uint64_t frames = 0;
    uint64_t lost = 0;
    uint64_t torn = 0;
    uint64_t unstamped = 0;
    double longestGapMs = 0;
};

// A libpipewire stream reading one node as BGRx 1920 × 1080. Frames are looked at on PipeWire's
// data thread as they come; `lock` guards the record.
class Reader {
public:
    explicit Reader(const std::string& target)
        : client_("lumivane-bench-reader",
                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                    "Camera", PW_KEY_TARGET_OBJECT, target.c_str(), nullptr),
                  events(), this, PW_DIRECTION_INPUT,
                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                               PW_STREAM_FLAG_RT_PROCESS)) {}

    // Frames whole or not, since the start.
    uint64_t framesSeen() const { return seen_; }

    void startRecording() {
        std::lock_guard guard(lock);
        record_ = Record{};
        recording_ = true;
        lastNumber_.reset();
        lastAt_.reset();
    }
    Record stopRecording() {
        std::lock_guard guard(lock);
        recording_ = false;
        return std::move(record_);
    }

private:
    static pw_stream_events events() {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = [](void* data) { static_cast<Reader*>(data)->process(); };
        return events;
    }

    void process() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(client_.stream());
        if (buffer == nullptr) return;
        const int64_t now = bench::monotonicNs();
        const spa_data& data = buffer->buffer->datas[0];
        std::optional<bench::Reading> reading;
        if (data.data != nullptr && data.chunk->size >= bench::frameBytes) {
            const size_t stride = data.chunk->stride > 0 ? static_cast<size_t>(data.chunk->stride) : bench::frameStride;
            reading = bench::readFrame(static_cast<const uint8_t*>(data.data) + data.chunk->offset, stride);
        }
        pw_stream_queue_buffer(client_.stream(), buffer);
        ++seen_;
        std::lock_guard guard(lock);
        if (!recording_) return;
        ++record_.frames;
        if (lastAt_) record_.longestGapMs = std::max(record_.longestGapMs, (now - *lastAt_) / 1e6);
        lastAt_ = now;
        if (!reading) {
            ++record_.unstamped;
            return;
        }
        if (!reading->whole) ++record_.torn;
        if (lastNumber_ && reading->stamp.number > *lastNumber_ + 1) record_.lost += reading->stamp.number - *lastNumber_ - 1;
        lastNumber_ = reading->stamp.number;
        record_.agesMs.push_back((now - reading->stamp.handedOnNs) / 1e6);
    }

    std::atomic<uint64_t> seen_{0};

    std::mutex lock;
    bool recording_ = false;
    Record record_;
    std::optional<uint64_t> lastNumber_;
    std::optional<int64_t> lastAt_;
    // Last: its thread stops before what `process` touches goes.
    bench::StreamClient client_;
};

// CPU time of a process so far, in milliseconds: the sum over its threads of the time they ran,
// as the scheduler counts it (nanoseconds, not the coarser clock ticks).
double cpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t runNs = 0;
        if (in >> runNs) total += runNs / 1e6;
    }
    return total;
}

// Resident memory (kB) and open descriptors of a process.
std::pair<long, long> residentAndDescriptors(pid_t pid) {
    long resident = -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) resident = std::stol(line.substr(6));
    }
    long descriptors = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++descriptors;
    }
    return {resident, descriptors};
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p / 100 * (values.size() - 1) + 0.5));
    return values[at];
}

// A feeder process: SIGUSR1 runs it, SIGUSR2 pauses it.
class Feeder {
public:
    explicit Feeder(const std::vector<std::string>& arguments)
        : process_(ChildProcess::start(arguments, ChildProcess::Output::pipe)) {}

    bool waitReady() {
        if (!process_) return false;
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (output.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{process_->output(), POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char bytes[256];
            const ssize_t count = read(process_->output(), bytes, sizeof bytes);
            if (count <= 0) return false;
            output.append(bytes, static_cast<size_t>(count));
        }
        return output.find("ready\n") != std::string::npos;
    }
    void run() { process_->signal(SIGUSR1); }
    void pause() { process_->signal(SIGUSR2); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }

private:
    std::optional<ChildProcess> process_;
};

// One publisher as the rounds measure it.
struct System {
    System(std::string name, std::string node, Feeder* feeder, std::vector<std::pair<std::string, pid_t>> processes)
        : name(std::move(name)), node(std::move(node)), feeder(feeder), processes(std::move(processes)),
          cpu(this->processes.size()) {}

    std::string name;
    std::string node;
    Feeder* feeder;
    // Whose CPU counts (the daemons' too), each with a name for the breakdown.
    std::vector<std::pair<std::string, pid_t>> processes;
    std::vector<double> cpu;  // ms, of each process
    std::vector<double> agesMs;
    uint64_t frames = 0, lost = 0, torn = 0;

    double cpuTotal() const {
        double total = 0;
        for (double ms : cpu) total += ms;
        return total;
    }
};

void phase(System& system, std::chrono::seconds length) {
    Reader reader(system.node);
    system.feeder->run();
    // Linking, the first frames and a sink queue of stale frames drained: not part of the figures.
    const auto started = std::chrono::steady_clock::now();
    while (reader.framesSeen() < 15 && std::chrono::steady_clock::now() - started < 10s) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    std::vector<double> before;
    for (const auto& [name, pid] : system.processes) before.push_back(cpuMs(pid));
    reader.startRecording();
    std::this_thread::sleep_for(length);
    Record record = reader.stopRecording();
    for (size_t i = 0; i < system.processes.size(); ++i) system.cpu[i] += cpuMs(system.processes[i].second) - before[i];
    system.feeder->pause();
    system.frames += record.frames;
    system.lost += record.lost;
    system.torn += record.torn;
    system.agesMs.insert(system.agesMs.end(), record.agesMs.begin(), record.agesMs.end());
}

int soak(int seconds, Feeder& app, pid_t extension) {
    Reader reader(cameraNode);
    app.run();
    while (reader.framesSeen() < 15) std::this_thread::sleep_for(10ms);
    reader.startRecording();
    std::printf("%8s %9s %9s %6s %5s %10s %9s %12s %8s %12s %8s\n", "minute", "expected", "received", "lost", "torn",
                "unstamped", "gap ms", "app RSS kB", "app fds", "ext RSS kB", "ext fds");
    Record total;
    const auto start = std::chrono::steady_clock::now();
    for (int minute = 1; minute * 60 <= seconds; ++minute) {
        std::this_thread::sleep_until(start + std::chrono::seconds(minute * 60));
        Record record = reader.stopRecording();
        reader.startRecording();
        total.frames += record.frames;
        total.lost += record.lost;
        total.torn += record.torn;
        total.unstamped += record.unstamped;
        total.longestGapMs = std::max(total.longestGapMs, record.longestGapMs);
        const auto [appResident, appDescriptors] = residentAndDescriptors(app.pid());
        const auto [extResident, extDescriptors] = residentAndDescriptors(extension);
        std::printf("%8d %9d %9llu %6llu %5llu %10llu %9.1f %12ld %8ld %12ld %8ld\n", minute, minute * 60 * 30,
                    static_cast<unsigned long long>(total.frames), static_cast<unsigned long long>(total.lost),
                    static_cast<unsigned long long>(total.torn), static_cast<unsigned long long>(total.unstamped),
                    record.longestGapMs, appResident, appDescriptors, extResident, extDescriptors);
        std::fflush(stdout);
    }
    app.pause();
    std::printf("longest gap %.1f ms over the whole run\n", total.longestGapMs);
    return total.torn == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 6;
    int seconds = 5;
    std::optional<int> soakSeconds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (option == "--seconds") seconds = std::atoi(argv[i + 1]);
        if (option == "--soak") soakSeconds = std::atoi(argv[i + 1]);
    }
    const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const auto feederPath = here / "lumivane_vcam_feeder";
    const auto extensionPath = here.parent_path() / "extension" / "lumivane-extension";

    char pattern[] = "/tmp/lumivane-vcam-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path scratch = pattern;
    auto started = linux_os::PipewireSession::start(scratch, true);
    if (auto* failure = std::get_if<std::string>(&started)) {
        std::fprintf(stderr, "lumivane_vcam_bench: %s\n", failure->c_str());
        return 1;
    }
    auto session = std::move(std::get<std::unique_ptr<linux_os::PipewireSession>>(started));
    pw_init(nullptr, nullptr);
    int status = 0;
    {
        auto extension = ChildProcess::start({extensionPath.string(), "--app", feederPath.string()},
                                             ChildProcess::Output::file, scratch / "extension.log");
        const auto socket = session->runtimeDirectory() / "lumivane" / "sink.socket";
        for (int i = 0; i < 500 && extension && !linux_os::connectSinkSocket(socket); ++i) std::this_thread::sleep_for(10ms);
        Feeder app({feederPath.string(), "app", "--extension", extensionPath.string()});
        Feeder plain({feederPath.string(), "plain"});
        if (!extension || !app.waitReady() || !plain.waitReady()) {
            std::fprintf(stderr, "lumivane_vcam_bench: the publishers did not start (see %s)\n", scratch.c_str());
            return 1;
        }
        const std::vector<pid_t> daemons = session->processes();
        const auto withDaemons = [&](std::vector<std::pair<std::string, pid_t>> processes) {
            const char* names[] = {"pipewire", "wireplumber"};
            for (size_t i = 0; i < daemons.size() && i < 2; ++i) processes.emplace_back(names[i], daemons[i]);
            return processes;
        };

        if (soakSeconds) {
            status = soak(*soakSeconds, app, extension->pid());
        } else {
            System camera("virtual camera", cameraNode, &app,
                          withDaemons({{"app side", app.pid()}, {"extension", extension->pid()}}));
            System reference("plain publisher", plainNode, &plain, withDaemons({{"publisher", plain.pid()}}));
            for (int round = 0; round < rounds; ++round) {
                System* order[2] = {&camera, &reference};
                if (round % 2 == 1) std::swap(order[0], order[1]);
                for (System* system : order) phase(*system, std::chrono::seconds(seconds));
            }
            std::printf("\n%-16s %7s %8s %8s %8s %6s %5s %12s %11s\n", "publisher", "frames", "p50 ms", "p95 ms",
                        "p99 ms", "lost", "torn", "CPU ms/frame", "% core @30");
            for (const System* system : {&camera, &reference}) {
                const double perFrame = system->frames ? system->cpuTotal() / system->frames : 0;
                std::printf("%-16s %7llu %8.2f %8.2f %8.2f %6llu %5llu %12.3f %11.1f\n", system->name.c_str(),
                            static_cast<unsigned long long>(system->frames), percentile(system->agesMs, 50),
                            percentile(system->agesMs, 95), percentile(system->agesMs, 99),
                            static_cast<unsigned long long>(system->lost), static_cast<unsigned long long>(system->torn),
                            perFrame, perFrame * 30 / 10);
            }
            for (const System* system : {&camera, &reference}) {
                std::printf("%s, CPU ms per frame:", system->name.c_str());
                for (size_t i = 0; i < system->processes.size(); ++i) {
                    std::printf(" %s %.3f", system->processes[i].first.c_str(),
                                system->frames ? system->cpu[i] / system->frames : 0);
                }
                std::printf("\n");
            }
            const double cameraPerFrame = camera.frames ? camera.cpuTotal() / camera.frames : 0;
            const double referencePerFrame = reference.frames ? reference.cpuTotal() / reference.frames : 0;
            std::printf("\nvirtual camera ÷ plain publisher: p50 %.2f×, p95 %.2f× (%+.2f ms), CPU per frame %.2f×\n",
                        percentile(camera.agesMs, 50) / std::max(1e-9, percentile(reference.agesMs, 50)),
                        percentile(camera.agesMs, 95) / std::max(1e-9, percentile(reference.agesMs, 95)),
                        percentile(camera.agesMs, 95) - percentile(reference.agesMs, 95),
                        cameraPerFrame / std::max(1e-9, referencePerFrame));
            std::printf("targets: p95 ≤ 5 ms and within 2 ms of the plain publisher's; CPU ≤ 1.15×\n");
        }
    }
    session.reset();
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
    return status;
}
