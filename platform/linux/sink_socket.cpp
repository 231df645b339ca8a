/*
 * Carries the packets of the sink link and establishes who sent them. Received bytes go from
 * receivePacket to decode, which accepts a message only at its exact size, while descriptors are
 * owned by UniqueFd from the moment they are read. A connecting side gets its path from
 * sinkSocketPath, which first makes or checks the private directory, and passes it to
 * connectSinkSocket. For a connected socket, peerIdentity ties the kernel's credentials to an
 * executable file, which `runs` compares by device and inode.
 */
#include "platform/linux/sink_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace lumivane::linux_os::sink_protocol {

namespace {

// Copies rather than casts, since the packet's bytes need not be aligned for T.
template <typename T>
std::optional<Message> as(const uint8_t* bytes, size_t size) {
    static_assert(sizeof(T) <= maximumMessageSize);
    if (size != sizeof(T)) return std::nullopt;
    T message;
    std::memcpy(&message, bytes, sizeof(T));
    return message;
}

}  // namespace

// The structs are sent as they lie in memory, so a changed size breaks the link with a peer built
// otherwise. Frame is the largest: 8 + 8 + 8 + 4 + 4 and two times of 16 make 64, exactly
// maximumMessageSize.
static_assert(sizeof(Hello) == 8 && sizeof(Welcome) == 48 && sizeof(StartAnswer) == 8 &&
              sizeof(RegisterBuffer) == 32 && sizeof(Consume) == 16 && sizeof(Frame) == 64 && sizeof(Release) == 16);

std::optional<Message> decode(const uint8_t* bytes, size_t size) {
    if (size < sizeof(MessageType)) return std::nullopt;
    // May hold a number that is no enumerator; it then matches no case and falls through to the
    // final nullopt.
    MessageType type;
    std::memcpy(&type, bytes, sizeof type);
    switch (type) {
        case MessageType::hello: return as<Hello>(bytes, size);
        case MessageType::welcome: return as<Welcome>(bytes, size);
        case MessageType::startSink: return as<StartSink>(bytes, size);
        case MessageType::startAnswer: return as<StartAnswer>(bytes, size);
        case MessageType::stopSink: return as<StopSink>(bytes, size);
        case MessageType::registerBuffer: return as<RegisterBuffer>(bytes, size);
        case MessageType::forgetBuffer: return as<ForgetBuffer>(bytes, size);
        case MessageType::consume: return as<Consume>(bytes, size);
        case MessageType::frame: return as<Frame>(bytes, size);
        case MessageType::release: return as<Release>(bytes, size);
    }
    return std::nullopt;
}

}  // namespace lumivane::linux_os::sink_protocol

namespace lumivane::linux_os {

namespace {

constexpr size_t maximumDescriptors = 4;
constexpr std::string_view socketName = "sink.socket";

// Linux 6.5's option for the peer's pidfd; glibc 2.36 does not name it yet.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

}  // namespace

void setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
    // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval value{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

// Must not be given the descriptor it already holds, which would be closed and then kept.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

Received receivePacket(int socket, bool wait) {
    // The extra byte makes an oversized packet visible: one of 65 bytes fits here but exceeds the
    // limit, and a longer one sets MSG_TRUNC.
    uint8_t bytes[sink_protocol::maximumMessageSize + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maximumDescriptors)];
    iovec io{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t size;
    do {
        size = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (size < 0 && errno == EINTR);
    if (size < 0) {
        // A blocking read that runs into the socket's receive time-out also ends with EAGAIN, so
        // wouldBlock can come back even with `wait`. Other errors count as closed.
        return {errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveStatus::wouldBlock : ReceiveStatus::closed, {}};
    }

    Received received{ReceiveStatus::packet, {}};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            // Owned at once, so the descriptors are closed with the packet even if the caller
            // rejects it.
            received.packet.fds.emplace_back(fd);
        }
    }
    // A packet of size 0 is an end of stream on a sequenced-packet socket.
    if (size == 0 && received.packet.fds.empty()) return {ReceiveStatus::closed, {}};
    // MSG_CTRUNC reports descriptors that did not fit the control buffer, so such a packet is
    // marked as damaged just like one with too many bytes.
    received.packet.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
                                static_cast<size_t>(size) > sink_protocol::maximumMessageSize;
    received.packet.bytes.assign(bytes, bytes + std::min(static_cast<size_t>(size), sink_protocol::maximumMessageSize));
    return received;
}

bool sendPacket(int socket, const void* bytes, size_t size, int fd, bool wait) {
    iovec io{const_cast<void*>(bytes), size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        // The kernel gives the receiver its own descriptor for the same open file; the caller
        // still owns `fd` and has to close it.
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Looks `path` up at each call: once a new file has been put in its place, a peer still running
// the old one no longer matches.
bool PeerIdentity::runs(const std::filesystem::path& path) const {
    if (!executableFile || path.empty()) return false;
    const auto file = fileIdentity(path);
    return file && *file == *executableFile;
}

std::string PeerIdentity::executableName() const {
    return executable ? executable->string() : std::string("an unknown executable");
}

std::optional<PeerIdentity> peerIdentity(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
        credentials.pid <= 0) {
        return std::nullopt;
    }
    // Process and user are known from here on. The later early returns hand back this much with no
    // executable, and `runs` is then false for every path.
    PeerIdentity identity{credentials.pid, credentials.uid, std::nullopt, std::nullopt};
    // The process that connected, held by a pidfd; kernels before 6.5 do not hand it out, and
    // then the process that has the pid now is taken.
    int descriptor = -1;
    length = sizeof descriptor;
    UniqueFd pidfd;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &descriptor, &length) == 0) {
        pidfd.reset(descriptor);
    } else if (errno == ENOPROTOOPT || errno == EINVAL) {
        pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, credentials.pid, 0)));
    }
    if (!pidfd) return identity;
    const std::string executable = "/proc/" + std::to_string(credentials.pid) + "/exe";
    // stat follows the exe link to the file actually being run, even if its name has since been
    // removed or reused.
    const auto file = fileIdentity(executable);
    std::error_code error;
    auto name = std::filesystem::read_symlink(executable, error);
    // What /proc said belongs to that process only if it still lives: its pid is not handed to
    // another process before it has ended.
    if (syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0) return identity;
    identity.executableFile = file;
    if (!error) identity.executable = std::move(name);
    return identity;
}

std::variant<std::filesystem::path, std::string> sinkSocketDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return std::string("XDG_RUNTIME_DIR is not set to an absolute path");
    std::filesystem::path directory = std::filesystem::path(runtime) / "lumivane";
    // An existing entry is no failure here; the checks below decide whether it can be used.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make " + directory.string() + ": " + std::strerror(errno);
    }
    struct stat info {};
    // lstat does not follow links, so a symlink in the directory's place is refused even when it
    // leads to a directory of this user.
    if (lstat(directory.c_str(), &info) != 0) return "cannot read " + directory.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        return directory.string() + " is not a directory of this user";
    }
    // Looks only at the group and other bits: 0755 & 077 is 055, so the mode is narrowed, while
    // 0700 gives 0 and is left alone.
    if ((info.st_mode & 077) != 0 && chmod(directory.c_str(), 0700) != 0) {
        return "cannot narrow the mode of " + directory.string() + ": " + std::strerror(errno);
    }
    return directory;
}

std::variant<std::filesystem::path, std::string> sinkSocketPath() {
    auto directory = sinkSocketDirectory();
    if (auto* failure = std::get_if<std::string>(&directory)) return *failure;
    return std::get<std::filesystem::path>(directory) / socketName;
}

UniqueFd connectSinkSocket(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Keeps one byte for the terminating zero that the cleared address supplies; a longer path is
    // refused rather than cut to name another socket.
    if (path.native().size() >= sizeof address.sun_path) return UniqueFd{};
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return UniqueFd{};
    // A Unix socket's connect waits for room in the listener's backlog for as long as the send
    // time-out allows: without one, a stopped listener would hold the caller for good.
    setTimeout(fd.get(), SO_SNDTIMEO, timeout);
    int connected;
    do {
        connected = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return UniqueFd{};
    // The limit was meant for connect alone; zero lifts it again, so later sends that wait are not
    // cut short by it.
    setTimeout(fd.get(), SO_SNDTIMEO, std::chrono::milliseconds::zero());
    return fd;
}

}  // namespace lumivane::linux_os
