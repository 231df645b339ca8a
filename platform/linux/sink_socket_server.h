#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/camera_extension/camera_extension.h"
#include "platform/linux/refusal_log.h"
#include "platform/linux/sink_socket.h"
#include "platform/base/log.h"

namespace lumivane::linux_os {

// The extension's end of the sink link: listens on the socket, tells who connects from the
// kernel's credentials, and turns the app's messages into the sink stream's start, stop and
// consume answers. Pictures arrive as memfd buffers mapped read-only once, by descriptor; a
// consumed picture is a pixel buffer over that mapping, and when the extension lets go of it the
// app hears `release`.
//
// The socket has one owner: whoever holds the lock file beside it (`claim`), which the server keeps
// while it lives. A second extension finds it taken before it does anything else, even while the
// first one is stopped; the owner publishes what it has to before it listens.
//
// Only a process of the same user may stay connected, and one that does not greet within
// `greetingTimeout` is closed; only a connection whose sink start the extension allowed may hand
// over buffers and answer consumes, and it is asked for buffers no faster than its budget allows.
// Processes that do not run the app's executable share a number of connections that cannot crowd
// the app out. Anything malformed ends that connection and nothing else; refusals reach the log at
// most once a second.
//
// Threads: one I/O thread reads every connection; `consume` and the start answers may come from
// any thread. `lock` guards the connection table; each connection guards its own state.
class SinkSocketServer {
public:
    struct Settings {
        std::filesystem::path socketPath;
        std::string deviceID;
        int32_t sinkQueueCapacity = 1;
        // The executable whose processes count as the app.
        std::filesystem::path appExecutable;
        std::chrono::milliseconds greetingTimeout{2000};
        // Requests for buffers a connection is sent at most: a burst, then this many a second (a
        // request beyond it is answered here with no buffer, as an empty sink queue is).
        double consumeBurst = 8;
        double consumesPerSecond = 90;
    };

    // Called on the I/O thread with who the peer is at the time of asking, and whether it runs the
    // app's executable then (and did when it connected). `answer` may be called later, from any
    // thread, exactly once.
    using StartSink = std::function<void(uint64_t connection, const PeerIdentity& peer, bool isApp,
                                         std::function<void(int32_t status)> answer)>;
    // The connection stopped the sink, or went away after starting it. I/O thread.
    using StopSink = std::function<void(uint64_t connection)>;

    // Connections of processes that do not run the app's executable, and of those that do.
    static constexpr size_t maximumConnections = 16;
    static constexpr size_t maximumAppConnections = 16;
    static constexpr size_t maximumBuffersPerConnection = 32;
    static constexpr size_t maximumPendingConsumes = 8;

    // Takes the socket's place: the lock file beside it, held while the descriptor is open. Fails
    // with a reason when another process holds it.
    static std::variant<UniqueFd, std::string> claim(const std::filesystem::path& socketPath);
    // Listens on the socket whose place `ownership` holds (from `claim`), replacing one left over.
    static std::variant<std::unique_ptr<SinkSocketServer>, std::string> create(Settings settings, UniqueFd ownership,
                                                                               StartSink startSink, StopSink stopSink,
                                                                               platform::Logger log);
    ~SinkSocketServer();
    SinkSocketServer(const SinkSocketServer&) = delete;
    SinkSocketServer& operator=(const SinkSocketServer&) = delete;

    // Asks the connection for its next buffer; the completion comes from the I/O thread, or at
    // once with an error when the connection is gone or may not feed the sink.
    void consume(uint64_t connection, platform::camext::ConsumeCompletion completion);

    // Stops listening, ends every connection (their consumes are answered with an error), removes
    // the socket and gives up owning it. Also done by the destructor.
    void stop();

    // Where the extension writes refusals, its own and the server's.
    RefusalLog& refusals() { return refusals_; }

private:
    class Connection;
    struct MappedBuffer;

    SinkSocketServer(Settings settings, UniqueFd ownership, UniqueFd listener, UniqueFd wake, StartSink startSink,
                     StopSink stopSink, platform::Logger log);
    void run();
    // Closes the connections that have not greeted in time; the poll time-out until the next check.
    int closeSilentConnections();
    void accept();
    void serve(const std::shared_ptr<Connection>& connection);
    bool handle(const std::shared_ptr<Connection>& connection, Packet& packet);
    void drop(const std::shared_ptr<Connection>& connection, const std::string& reason);

    const Settings settings_;
    UniqueFd ownership_;
    const UniqueFd listener_;
    const UniqueFd wake_;
    const StartSink startSink_;
    const StopSink stopSink_;
    const platform::Logger log_;
    RefusalLog refusals_;
    std::atomic<uint64_t> nextSequenceNumber_{1};

    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    uint64_t nextConnection = 1;
    bool stopped = false;
    std::thread thread_;
};

}  // namespace lumivane::linux_os
