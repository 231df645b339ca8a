/*
 * Serves the socket on which the app hands pictures to the extension, with one I/O thread that
 * accepts connections and reads their packets. `claim` has to succeed before `create`, which
 * replaces the socket file and starts the thread. A client greets, starts the sink, registers
 * buffers and then answers the requests that `consume` sends; `handle` matches a Frame to its
 * completion and wraps the mapped bytes in a picture whose destruction sends Release. The server's
 * `lock` guards the list of connections and each connection's own lock its state, and neither is
 * held while a completion or a start or stop callback runs.
 */
#include "platform/linux/sink_socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/base/overloaded.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::linux_os {

namespace sp = sink_protocol;

namespace {

using Clock = std::chrono::steady_clock;

const char* const errorDomain = "lumivane.linux.SinkSocketServer";
// 256 MiB, the most one registered buffer may claim to hold.
constexpr uint64_t maximumBufferBytes = 256ull << 20;
// Packets read from one connection before the others get their turn.
constexpr int packetsPerTurn = 64;
// `drop` compares its reason with this text, so that an ordinary close by a client that fed no
// sink is not reported.
const std::string closedReason = "the connection closed";

platform::Error serverError(int64_t code, const char* text) { return platform::Error{errorDomain, code, text}; }

platform::MediaTime fromWire(const sp::WireTime& time) { return {time.value, time.timescale, time.flags}; }

}  // namespace

// A registered buffer: its mapping and the picture layout that was checked against its size. A
// Frame carries only the ID, so the layout cannot change from one picture to the next.
struct SinkSocketServer::MappedBuffer {
    std::shared_ptr<MemfdPixelMemory> memory;
    platform::PixelBufferSpec spec;
};

// One connected process. Its fields other than the constants are guarded by `lock`.
class SinkSocketServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    // The budget starts at its full burst, so a new client can be asked several times at once.
    Connection(uint64_t id, UniqueFd fd, PeerIdentity peer, bool isApp, Clock::time_point acceptedAt, double budget)
        : id(id), fd(std::move(fd)), peer(std::move(peer)), isApp(isApp), acceptedAt(acceptedAt),
          consumeBudget(budget), budgetCheckedAt(acceptedAt) {}

    // Takes no lock, so it can be called from the I/O thread, from `consume` and from wherever a
    // picture is let go. The result tells whether the message went out; some callers end the
    // connection or the request on false.
    template <typename Message>
    bool send(const Message& message) {
        return sendMessage(fd.get(), message, false);
    }

    // Takes one request from the budget, refilled at `perSecond` up to `burst`; false when it is
    // spent. With `lock` held.
    bool spendConsumeBudget(double burst, double perSecond) {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - budgetCheckedAt).count();
        budgetCheckedAt = now;
        // With a burst of 8 and 4 per second, an empty budget holds 2 after half a second. After
        // ten idle seconds it holds 8 and not 40.
        consumeBudget = std::min(burst, consumeBudget + seconds * perSecond);
        // A fraction stays in the budget: at 0.6 the request is turned down and the 0.6 counts
        // towards the next one.
        if (consumeBudget < 1) return false;
        consumeBudget -= 1;
        return true;
    }

    const uint64_t id;
    const UniqueFd fd;
    const PeerIdentity peer;
    const bool isApp;
    const Clock::time_point acceptedAt;
    bool greeted = false;  // I/O thread only

    std::mutex lock;
    // Set once by `drop` and not taken back; from then on no request is accepted for this
    // connection.
    bool closed = false;
    // True from the client's start request until its answer, so that a second request in between
    // is noticed.
    bool startRequested = false;
    bool sinkStarted = false;
    std::map<uint32_t, std::shared_ptr<MappedBuffer>> buffers;
    // Open requests by their ID. Whoever removes an entry under `lock` is the one who calls its
    // completion, which keeps two threads from answering the same request.
    std::map<uint64_t, platform::camext::ConsumeCompletion> pending;
    uint64_t nextRequest = 1;
    double consumeBudget;
    Clock::time_point budgetCheckedAt;
};

namespace {

// The memory of one consumed picture: the mapping of its buffer, kept while the extension holds
// the picture; letting go of it tells the app.
class ConsumedPicture final : public platform::PixelMemory {
public:
    ConsumedPicture(std::shared_ptr<MemfdPixelMemory> memory, uint64_t token, std::function<void(uint64_t)> release)
        : memory_(std::move(memory)), token_(token), release_(std::move(release)) {}
    // Runs when the last holder of the picture lets go, on whatever thread that is. The app keeps
    // its sample until it hears of this.
    ~ConsumedPicture() override { release_(token_); }

    uint8_t* bytes() override { return memory_->bytes(); }
    size_t size() const override { return memory_->size(); }

private:
    // A share in the mapping of its own, so the bytes stay readable after the app forgets the
    // buffer or the connection ends.
    const std::shared_ptr<MemfdPixelMemory> memory_;
    const uint64_t token_;
    const std::function<void(uint64_t)> release_;
};

}  // namespace

// Whoever holds the lock beside the socket owns it, whether it answers or not (a stopped extension
// does not); a socket without an owner is left over and replaced.
std::variant<UniqueFd, std::string> SinkSocketServer::claim(const std::filesystem::path& socketPath) {
    // The lock lies in a file of its own because the socket file is removed and made anew by
    // `create`, and a lock on it would go with the old file.
    const std::string lockPath = socketPath.string() + ".lock";
    // Close-on-exec matters here: a program started by this process would otherwise inherit the
    // descriptor and keep the lock held.
    UniqueFd ownership(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!ownership) return "cannot open " + lockPath + ": " + std::strerror(errno);
    // Does not wait for the lock. The kernel gives it up when its holder's descriptor is closed,
    // also when that process dies, so no stale owner is left behind.
    if (flock(ownership.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return "another extension already serves " + socketPath.string();
        return "cannot lock " + lockPath + ": " + std::strerror(errno);
    }
    return ownership;
}

std::variant<std::unique_ptr<SinkSocketServer>, std::string> SinkSocketServer::create(Settings settings,
                                                                                      UniqueFd ownership,
                                                                                      StartSink startSink,
                                                                                      StopSink stopSink,
                                                                                      platform::Logger log) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = settings.socketPath.native();
    // `sun_path` has 108 bytes on Linux, so a path of up to 107 fits and leaves room for the zero
    // that `address{}` put there.
    if (path.empty() || path.size() >= sizeof address.sun_path) return "the socket path is unusable: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size());

    // Has to come before the unlink: removing the file without the claim could take the socket
    // away from a server that is running.
    if (!ownership) return "the socket " + path + " is not claimed";
    unlink(path.c_str());

    UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::string("cannot make a socket: ") + std::strerror(errno);
    // The mask applies when bind creates the file, so the socket is never open to group or others,
    // not even for a moment. It belongs to the whole process and is put back at once.
    const mode_t previous = umask(077);
    const int bound = bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(previous);
    if (bound != 0) return "cannot bind " + path + ": " + std::strerror(errno);
    if (listen(listener.get(), 8) != 0) return "cannot listen on " + path + ": " + std::strerror(errno);
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return std::string("cannot make an event descriptor: ") + std::strerror(errno);

    auto server = std::unique_ptr<SinkSocketServer>(new SinkSocketServer(
        std::move(settings), std::move(ownership), std::move(listener), std::move(wake), std::move(startSink),
        std::move(stopSink), std::move(log)));
    server->thread_ = std::thread([raw = server.get()] { raw->run(); });
    return server;
}

SinkSocketServer::SinkSocketServer(Settings settings, UniqueFd ownership, UniqueFd listener, UniqueFd wake,
                                   StartSink startSink, StopSink stopSink, platform::Logger log)
    : settings_(std::move(settings)),
      ownership_(std::move(ownership)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      startSink_(std::move(startSink)),
      stopSink_(std::move(stopSink)),
      log_(log),
      refusals_(std::move(log)) {}

SinkSocketServer::~SinkSocketServer() { stop(); }

void SinkSocketServer::stop() {
    {
        std::lock_guard guard(lock);
        // Makes a later call return at once, such as the one from the destructor after an explicit
        // stop.
        if (stopped) return;
        stopped = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
    // After the join no other code here accepts or reads, so the remaining connections can be
    // taken over and dropped on this thread.
    if (thread_.joinable()) thread_.join();
    std::map<uint64_t, std::shared_ptr<Connection>> remaining;
    {
        std::lock_guard guard(lock);
        remaining.swap(connections);
    }
    for (auto& [id, connection] : remaining) drop(connection, "the extension stops");
    // The file is removed while the claim is still held. The other way round, a new server could
    // bind its socket in between and lose it to this unlink.
    unlink(settings_.socketPath.c_str());
    ownership_.reset();
}

void SinkSocketServer::run() {
    for (;;) {
        // A snapshot taken under `lock`, so that polling and serving run without it. The shared
        // pointers keep the descriptors open through the round, even for a connection dropped
        // meanwhile.
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard guard(lock);
            if (stopped) return;
            for (auto& [id, connection] : connections) open.push_back(connection);
        }
        const int timeout = closeSilentConnections();
        std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        // Entry i of `open` sits at i + 2, behind the wake and listener descriptors. Connections
        // accepted in this round are not in the list and get their turn in the next.
        for (auto& connection : open) fds.push_back({connection->fd.get(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            log_.log(std::string("sink socket poll failed: ") + std::strerror(errno), platform::LogLevel::error);
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) accept();
        for (size_t i = 0; i < open.size(); ++i) {
            if (fds[i + 2].revents != 0) serve(open[i]);
        }
    }
}

// Drops the connections whose greeting is overdue and returns how long poll may sleep, in
// milliseconds, until the next deadline or log flush; -1 when there is neither.
int SinkSocketServer::closeSilentConnections() {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Connection>> silent;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard guard(lock);
        for (auto& [id, connection] : connections) {
            if (connection->greeted) continue;
            const auto deadline = connection->acceptedAt + settings_.greetingTimeout;
            if (deadline <= now) {
                // Only collected here, because `drop` takes `lock` itself.
                silent.push_back(connection);
            } else if (!next || deadline < *next) {
                next = deadline;
            }
        }
    }
    for (auto& connection : silent) drop(connection, "it did not greet in time");
    refusals_.flush();
    if (const auto flush = refusals_.nextFlush(); flush && (!next || *flush < *next)) next = flush;
    if (!next) return -1;
    // Rounded up, so poll does not wake just before the deadline: 2.3 ms left becomes 3.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    // At least 1 ms, even when the flush is already due, and at most a minute, which also fits the
    // int that poll takes.
    return static_cast<int>(std::clamp<int64_t>(wait.count(), 1, 60'000));
}

// Only processes of this user stay; whether one is the app is judged now and again when it asks
// to start the sink, so that a process cannot connect first and run the app's file later.
void SinkSocketServer::accept() {
    for (;;) {
        // The listener does not block, so the loop takes whoever is queued and ends when nobody is
        // left.
        UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return;
        auto peer = peerIdentity(fd.get());
        if (!peer || peer->uid != getuid()) {
            refusals_.refused("sink socket refused a process of another user (uid " +
                              (peer ? std::to_string(peer->uid) : std::string("unknown")) + ")");
            continue;
        }
        const bool isApp = peer->runs(settings_.appExecutable);
        std::lock_guard guard(lock);
        // App connections and others are counted apart, so other programs of the same user cannot
        // use up the places meant for the app.
        const auto alike = std::count_if(connections.begin(), connections.end(),
                                         [isApp](const auto& entry) { return entry.second->isApp == isApp; });
        if (static_cast<size_t>(alike) >= (isApp ? maximumAppConnections : maximumConnections)) {
            refusals_.refused("sink socket refused pid " + std::to_string(peer->pid) + ": too many connections");
            continue;
        }
        // IDs count up and are not given out again, unlike descriptor numbers, so a `consume` with
        // the ID of a dropped connection cannot reach a newer one.
        const uint64_t id = nextConnection++;
        connections.emplace(id, std::make_shared<Connection>(id, std::move(fd), std::move(*peer), isApp, Clock::now(),
                                                            settings_.consumeBurst));
    }
}

void SinkSocketServer::serve(const std::shared_ptr<Connection>& connection) {
    // What is left after this many packets stays in the socket, and the next poll reports the
    // connection again.
    for (int i = 0; i < packetsPerTurn; ++i) {
        Received received = receivePacket(connection->fd.get(), false);
        if (received.status == ReceiveStatus::wouldBlock) return;
        if (received.status == ReceiveStatus::closed) {
            drop(connection, closedReason);
            return;
        }
        if (!handle(connection, received.packet)) return;
    }
}

// Ends a connection: takes it off the list, fails its open requests, and stops the sink if it fed
// one. It may be called twice for the same connection; the second call finds `closed` set and does
// nothing more.
void SinkSocketServer::drop(const std::shared_ptr<Connection>& connection, const std::string& reason) {
    {
        std::lock_guard guard(lock);
        connections.erase(connection->id);
    }
    std::map<uint64_t, platform::camext::ConsumeCompletion> pending;
    bool wasSink;
    {
        std::lock_guard guard(connection->lock);
        if (connection->closed) return;
        connection->closed = true;
        // Moved out so that the completions run without the lock, as a completion may call
        // `consume` again.
        pending.swap(connection->pending);
        wasSink = connection->sinkStarted;
        connection->sinkStarted = false;
        // Lets go of the table's share in the mappings only; pictures the extension still holds
        // keep theirs.
        connection->buffers.clear();
    }
    // Shut down and not closed, because the poll list of the current round may still contain this
    // descriptor. It is closed with the last reference to the connection.
    shutdown(connection->fd.get(), SHUT_RDWR);
    for (auto& [request, completion] : pending) {
        completion(nullptr, 0, platform::camext::discontinuityNone, false,
                   serverError(1, "The sink's client went away."));
    }
    const std::string line = "sink connection of pid " + std::to_string(connection->peer.pid) + " ended: " + reason;
    if (wasSink) {
        log_.log(line);
    } else if (reason != closedReason) {
        refusals_.refused(line);
    }
    // Comes after the completions, so the open requests are settled before the owner hears that
    // the sink stopped. `wasSink` was read and cleared under the lock, so a stop is not reported
    // twice.
    if (wasSink && stopSink_) stopSink_(connection->id);
}

// False when the connection was dropped.
bool SinkSocketServer::handle(const std::shared_ptr<Connection>& connection, Packet& packet) {
    if (packet.truncated) {
        drop(connection, "a message too long");
        return false;
    }
    auto message = sp::decode(packet.bytes.data(), packet.bytes.size());
    if (!message) {
        drop(connection, "a malformed message");
        return false;
    }
    // A buffer comes with exactly one descriptor, everything else with none.
    const size_t descriptors = std::holds_alternative<sp::RegisterBuffer>(*message) ? 1 : 0;
    if (packet.fds.size() != descriptors) {
        drop(connection, descriptors == 0 ? "descriptors that were not asked for" : "a buffer without its descriptor");
        return false;
    }

    // The handlers below only note what the client did wrong. The drop comes after the visit,
    // since some of them hold the connection's lock, which `drop` takes too.
    std::string violation;
    std::visit(
        platform::Overloaded{
            [&](const sp::Hello&) {
                // Only this ends the greeting deadline; a client that sends other messages but no
                // Hello is still dropped when its time is up.
                connection->greeted = true;
                sp::Welcome welcome;
                // An ID longer than the field is cut to the field's size.
                std::memcpy(welcome.deviceID, settings_.deviceID.data(),
                            std::min(settings_.deviceID.size(), sizeof welcome.deviceID));
                welcome.sinkQueueCapacity = settings_.sinkQueueCapacity;
                if (!connection->send(welcome)) violation = "it does not read its answers";
            },
            [&](const sp::StartSink&) {
                {
                    std::lock_guard guard(connection->lock);
                    if (connection->startRequested || connection->sinkStarted) {
                        violation = "a second start of a sink it already started";
                        return;
                    }
                    connection->startRequested = true;
                }
                // Who it is now, or, when the kernel no longer says, a process of no known executable.
                const PeerIdentity now = peerIdentity(connection->fd.get())
                                             .value_or(PeerIdentity{connection->peer.pid, connection->peer.uid, {}, {}});
                // Both judgements must hold: the process ran the app's file when it connected and
                // still does now.
                const bool isApp = connection->isApp && now.runs(settings_.appExecutable);
                // The answer may come long after the request, so the callback does not keep the
                // connection alive and does nothing once it is gone.
                std::weak_ptr<Connection> weak = connection;
                startSink_(connection->id, now, isApp, [weak](int32_t status) {
                    auto connection = weak.lock();
                    if (!connection) return;
                    {
                        std::lock_guard guard(connection->lock);
                        // Cleared for a refusal too, so the client may ask again.
                        connection->startRequested = false;
                        if (connection->closed) return;
                        // Set before the answer is sent, because the client may register a buffer
                        // as soon as it reads the answer, and that is refused while the sink is
                        // not started.
                        if (status == 0) connection->sinkStarted = true;
                    }
                    sp::StartAnswer answer;
                    answer.status = status;
                    connection->send(answer);
                });
            },
            [&](const sp::StopSink&) {
                std::map<uint64_t, platform::camext::ConsumeCompletion> pending;
                bool wasSink;
                {
                    std::lock_guard guard(connection->lock);
                    wasSink = connection->sinkStarted;
                    connection->sinkStarted = false;
                    // Taken out together with the flag under one lock, so `consume` cannot add a
                    // request between the two steps.
                    pending.swap(connection->pending);
                }
                for (auto& [request, completion] : pending) {
                    completion(nullptr, 0, platform::camext::discontinuityNone, false,
                               serverError(2, "The sink stopped."));
                }
                if (wasSink && stopSink_) stopSink_(connection->id);
            },
            [&](const sp::RegisterBuffer& reg) {
                const platform::PixelBufferSpec spec{.width = reg.width,
                                                     .height = reg.height,
                                                     .pixelFormat = reg.pixelFormat,
                                                     .surfaceBacked = true,
                                                     .extraBytesPerRow = reg.extraBytesPerRow};
                const auto required = platform::PixelBuffer::requiredBytes(spec);
                std::lock_guard guard(connection->lock);
                if (!connection->sinkStarted) {
                    violation = "a buffer from a process that does not feed the sink";
                } else if (!required || reg.size < *required || reg.size > maximumBufferBytes) {
                    violation = "a buffer whose size does not fit its pictures";
                } else if (connection->buffers.size() >= maximumBuffersPerConnection &&
                           !connection->buffers.contains(reg.bufferID)) {
                    violation = "too many buffers";
                } else {
                    // Ownership of the descriptor passes to `mapReceived`, so the packet no longer
                    // closes it.
                    auto mapped = MemfdPixelMemory::mapReceived(packet.fds.front().release(), reg.size);
                    if (!mapped.memory) {
                        violation = "an unusable buffer (" + mapped.failure + ")";
                    } else {
                        connection->buffers[reg.bufferID] = std::make_shared<MappedBuffer>(MappedBuffer{mapped.memory, spec});
                    }
                }
            },
            [&](const sp::ForgetBuffer& forget) {
                std::lock_guard guard(connection->lock);
                // An unknown ID does nothing. Pictures in use keep the mapping by their own share.
                connection->buffers.erase(forget.bufferID);
            },
            [&](const sp::Frame& frame) {
                platform::camext::ConsumeCompletion completion;
                std::shared_ptr<MappedBuffer> buffer;
                {
                    std::lock_guard guard(connection->lock);
                    auto it = connection->pending.find(frame.requestID);
                    if (!connection->sinkStarted || it == connection->pending.end()) {
                        violation = "an answer to nothing that was asked";
                        return;
                    }
                    completion = std::move(it->second);
                    // Removed before anything else is checked, so one request cannot be answered
                    // twice; a second frame with the same ID ends the connection.
                    connection->pending.erase(it);
                    if (frame.flags & sp::Frame::hasImage) {
                        auto found = connection->buffers.find(frame.bufferID);
                        if (found == connection->buffers.end()) {
                            violation = "a picture in a buffer it never handed over";
                        } else {
                            // A share of the buffer is kept for use after the lock is released,
                            // when it may be dropped from the table.
                            buffer = found->second;
                        }
                    }
                }
                const bool hasMore = (frame.flags & sp::Frame::hasMore) != 0;
                if (!violation.empty()) {
                    // Called here because the request is already off the pending list, where the
                    // `drop` that follows would not find it.
                    completion(nullptr, 0, platform::camext::discontinuityNone, false,
                               serverError(3, "The sink's client answered with an unknown buffer."));
                    return;
                }
                if (!buffer) {
                    // No picture is a valid answer and carries no error: the client's queue was
                    // empty or a newer request took this one's place.
                    completion(nullptr, 0, platform::camext::discontinuityNone, hasMore, std::nullopt);
                    return;
                }
                std::weak_ptr<Connection> weak = connection;
                // The picture may outlive the connection, so it holds only a weak reference;
                // without a connection there is nobody left to tell.
                auto memory = std::make_shared<ConsumedPicture>(buffer->memory, frame.token, [weak](uint64_t token) {
                    auto connection = weak.lock();
                    if (!connection) return;
                    sp::Release release;
                    release.token = token;
                    connection->send(release);
                });
                auto picture = platform::PixelBuffer::createWithMemory(buffer->spec, std::move(memory));
                std::shared_ptr<platform::SampleBuffer> sample;
                if (picture) {
                    auto format = platform::FormatDescription::createForImageBuffer(*picture);
                    // The frame carries no decode time, so it is marked invalid.
                    sample = platform::SampleBuffer::createReadyWithImageBuffer(
                        std::move(picture), std::move(format),
                        {fromWire(frame.duration), fromWire(frame.presentationTime), platform::MediaTime::invalidTime()});
                }
                if (!sample) {
                    completion(nullptr, 0, platform::camext::discontinuityNone, hasMore,
                               serverError(4, "The sink's picture could not be read."));
                    return;
                }
                // The number advances only for pictures that are delivered, so empty or failed
                // answers leave no gap. Only the I/O thread comes here, and the counter needs no
                // lock.
                completion(std::move(sample), nextSequenceNumber_++, platform::camext::discontinuityNone, hasMore,
                           std::nullopt);
            },
            [&](const auto&) { violation = "a message only the extension sends"; },
        },
        *message);
    if (!violation.empty()) {
        drop(connection, violation);
        return false;
    }
    return true;
}

// Asks one client for its next picture; `completion` gets the picture or the reason there is none,
// at once for a refusal and otherwise when the Frame arrives. The two locks are taken one after
// the other and not together, so their order cannot cause a deadlock.
void SinkSocketServer::consume(uint64_t id, platform::camext::ConsumeCompletion completion) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard guard(lock);
        auto it = connections.find(id);
        if (it != connections.end()) connection = it->second;
    }
    platform::Status refusal;
    bool overBudget = false;
    sp::Consume request;
    if (!connection) {
        refusal = serverError(5, "The sink's client is not connected.");
    } else {
        std::lock_guard guard(connection->lock);
        if (connection->closed || !connection->sinkStarted) {
            refusal = serverError(6, "The sink is not running for this client.");
        } else if (connection->pending.size() >= maximumPendingConsumes) {
            refusal = serverError(7, "The sink's client has not answered earlier requests.");
        } else if (!connection->spendConsumeBudget(settings_.consumeBurst, settings_.consumesPerSecond)) {
            overBudget = true;
        } else {
            request.requestID = connection->nextRequest++;
            // Entered before the request is sent, as the I/O thread may read the answer before
            // `send` has returned here. The completion is copied, because it is still needed below
            // if sending fails.
            connection->pending.emplace(request.requestID, completion);
        }
    }
    if (overBudget) {
        // Too many requests count as an empty answer and not as an error, and the client is not
        // asked.
        if (completion) completion(nullptr, 0, platform::camext::discontinuityNone, false, std::nullopt);
        return;
    }
    if (!refusal && connection->send(request)) return;
    if (!refusal) {
        std::lock_guard guard(connection->lock);
        // When the entry is gone, a drop or a stop has already called the completion, and a second
        // call from here would answer the request twice.
        if (connection->pending.erase(request.requestID) == 0) return;  // answered meanwhile by a drop
        refusal = serverError(8, "The sink's client does not read its requests.");
    }
    if (completion) completion(nullptr, 0, platform::camext::discontinuityNone, false, std::move(refusal));
}

}  // namespace lumivane::linux_os
