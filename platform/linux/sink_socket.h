#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The private link between the app and the extension: a Unix sequenced-packet socket in the
// user's runtime directory. Every message is one packet of a fixed layout, its first field the
// message type; pictures never travel through the socket: the app hands each memfd buffer over
// once, by descriptor, and from then on names it by number.
//
//   app → extension:  hello, startSink, stopSink, registerBuffer (+ descriptor), forgetBuffer, frame
//   extension → app:  welcome, startAnswer, consume, release
//
// `consume` asks the app for the next buffer of its sink queue; `frame` answers one consume, with
// or without a picture; `release` tells the app that the extension let go of a picture it was
// given, so that its memory may be written again.
namespace lumivane::linux_os::sink_protocol {

inline constexpr uint32_t version = 1;

enum class MessageType : uint32_t {
    hello = 0x4c4d0001,
    welcome,
    startSink,
    startAnswer,
    stopSink,
    registerBuffer,
    forgetBuffer,
    consume,
    frame,
    release,
};

// A media time as it travels.
struct WireTime {
    int64_t value;
    int32_t timescale;
    uint32_t flags;
};

struct Hello {
    MessageType type = MessageType::hello;
    uint32_t version = sink_protocol::version;
};

struct Welcome {
    MessageType type = MessageType::welcome;
    uint32_t version = sink_protocol::version;
    char deviceID[36] = {};  // canonical upper-case UUID, not terminated
    int32_t sinkQueueCapacity = 0;
};

struct StartSink {
    MessageType type = MessageType::startSink;
};

struct StartAnswer {
    MessageType type = MessageType::startAnswer;
    int32_t status = 0;  // 0, or the status the device interface reports
};

struct StopSink {
    MessageType type = MessageType::stopSink;
};

struct RegisterBuffer {
    MessageType type = MessageType::registerBuffer;
    uint32_t bufferID = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelFormat = 0;
    uint32_t extraBytesPerRow = 0;
    uint64_t size = 0;  // bytes of the memory file that the pictures use
};

struct ForgetBuffer {
    MessageType type = MessageType::forgetBuffer;
    uint32_t bufferID = 0;
};

struct Consume {
    MessageType type = MessageType::consume;
    uint32_t reserved = 0;
    uint64_t requestID = 0;
};

struct Frame {
    static constexpr uint32_t hasImage = 1u << 0;
    static constexpr uint32_t hasMore = 1u << 1;

    MessageType type = MessageType::frame;
    uint32_t flags = 0;
    uint64_t requestID = 0;
    uint64_t token = 0;  // names this picture in the extension's `release`
    uint32_t bufferID = 0;
    uint32_t reserved = 0;
    WireTime presentationTime{};
    WireTime duration{};
};

struct Release {
    MessageType type = MessageType::release;
    uint32_t reserved = 0;
    uint64_t token = 0;
};

using Message = std::variant<Hello, Welcome, StartSink, StartAnswer, StopSink, RegisterBuffer, ForgetBuffer, Consume,
                             Frame, Release>;

// The largest packet: anything longer is not a message of this protocol.
inline constexpr size_t maximumMessageSize = 64;

// A message read from its packet: none when the size does not match its type exactly, or the type
// is unknown.
std::optional<Message> decode(const uint8_t* bytes, size_t size);

}  // namespace lumivane::linux_os::sink_protocol

namespace lumivane::linux_os {

// A file descriptor with one owner; closed with it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// One packet as it came: its bytes (at most `maximumMessageSize`), the descriptors that came with
// it (at most a few; more are closed by the kernel's truncation flag and counted as damage), and
// whether anything was cut off.
struct Packet {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    bool truncated = false;
};

enum class ReceiveStatus { packet, wouldBlock, closed };

struct Received {
    ReceiveStatus status = ReceiveStatus::closed;
    Packet packet;
};

// Reads one packet; descriptors arrive close-on-exec.
Received receivePacket(int socket, bool wait);

// Sends one message, with a descriptor when `fd` is not negative. Never raises SIGPIPE. With
// `wait` false a full socket fails at once rather than blocking.
bool sendPacket(int socket, const void* bytes, size_t size, int fd, bool wait);

// Sets a socket's receive or send time-out (SO_RCVTIMEO, SO_SNDTIMEO); zero waits for good.
void setTimeout(int fd, int option, std::chrono::milliseconds timeout);

template <typename Message>
bool sendMessage(int socket, const Message& message, bool wait, int fd = -1) {
    return sendPacket(socket, &message, sizeof message, fd, wait);
}

// Which file a path names: its device and inode, so that a file stays itself whatever it is
// called and a name planted for it is not taken for it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file at `path`, following links; none when it cannot be read.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Who is at the other end of a connected Unix socket, as the kernel says: the credentials the peer
// had when it connected, and the executable its process runs at the time of asking — the file
// itself (through a pidfd, so that a pid reused in between cannot stand in for it), and for the
// log what /proc calls it.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    std::optional<FileIdentity> executableFile;    // none when the process is gone or /proc does not tell
    std::optional<std::filesystem::path> executable;  // the name, for messages only

    // Whether the peer runs the file at `path` now.
    bool runs(const std::filesystem::path& path) const;
    // The executable's name for a message.
    std::string executableName() const;
};

std::optional<PeerIdentity> peerIdentity(int socket);

// The directory of the link's socket: "lumivane" in the user's runtime directory (XDG_RUNTIME_DIR),
// made with mode 0700 when missing. Fails with a reason when there is no runtime directory, or the
// directory exists but is not a directory owned by this user (a mode wider than 0700 on one owned
// by the user is narrowed).
std::variant<std::filesystem::path, std::string> sinkSocketDirectory();

// The socket's path in that directory.
std::variant<std::filesystem::path, std::string> sinkSocketPath();

// How long a connect may wait for a listener that does not take it (a stopped extension whose
// backlog is full).
inline constexpr std::chrono::milliseconds connectTimeout{1000};

// Connects to the socket at `path`; none when nobody listens there or the listener does not take
// the connection within `timeout`.
UniqueFd connectSinkSocket(const std::filesystem::path& path, std::chrono::milliseconds timeout = connectTimeout);

}  // namespace lumivane::linux_os
