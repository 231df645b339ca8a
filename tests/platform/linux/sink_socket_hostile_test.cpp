// Hostile input on the extension's sink socket: the real extension, a raw connection, and messages
// no app sends. Whatever comes, the extension keeps running, ends only the offending connection,
// and lets nobody but the app hand it pictures.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/camera_extension/camera_device_interface.h"
#include "platform/linux/linux_device_interface.h"
#include "platform/linux/sink_socket.h"
#include "platform/threads/monotonic_host_clock.h"
#include "tests/platform/linux/real_system_fixture.h"

namespace lumivane::linux_test {
namespace {

namespace sp = linux_os::sink_protocol;
using linux_os::UniqueFd;

// 1920 × 1080 pixels at four bytes each make 8,294,400 bytes, with no padding at the row ends. The
// ull suffix keeps the product in 64 bits.
constexpr uint64_t canvasBytes = 1920ull * 1080 * 4;

// Each test starts the extension itself and names the executable it is to take for the app. With
// thisExecutable() this test process is the app and may start the sink; with sinkClientExecutable
// it is a stranger that may greet but not start it.
class HostileSocketTest : public RealSystemTest {
protected:
    bool withSessionManager() const override { return false; }

    // Gives an empty descriptor when the connection fails, so callers check it first. The
    // time-outs, two seconds each, turn a silent extension into a failed check rather than a hung
    // test; wasDropped() needs them to tell silence from an end.
    UniqueFd connectRaw() {
        UniqueFd fd = linux_os::connectSinkSocket(socketPath());
        timeval timeout{2, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        return fd;
    }

    // Takes exactly one packet off the connection. A time-out, an end, bytes that do not decode
    // and a message of another type all give nullopt, and a message of another type is lost to
    // later reads. Callers must therefore ask for answers in the order the extension sends them.
    template <typename Answer>
    static std::optional<Answer> receive(int fd) {
        auto received = linux_os::receivePacket(fd, true);
        if (received.status != linux_os::ReceiveStatus::packet) return std::nullopt;
        auto message = sp::decode(received.packet.bytes.data(), received.packet.bytes.size());
        if (!message || !std::holds_alternative<Answer>(*message)) return std::nullopt;
        return std::get<Answer>(*message);
    }

    static bool greet(int fd) {
        return linux_os::sendMessage(fd, sp::Hello{}, true) && receive<sp::Welcome>(fd).has_value();
    }

    // An empty result means no StartAnswer came, while a refusal comes back as its status. An
    // empty optional equals no status, so comparing the result with the expected one fails in both
    // cases.
    static std::optional<int32_t> startSink(int fd) {
        if (!linux_os::sendMessage(fd, sp::StartSink{}, true)) return std::nullopt;
        auto answer = receive<sp::StartAnswer>(fd);
        return answer ? std::optional(answer->status) : std::nullopt;
    }

    // Whether the extension has ended the connection: reading what is left gives its end, not a
    // time-out.
    static bool wasDropped(int fd) {
        // Answers sent before the end are still queued and come out first, so packets are skipped
        // until the end or a time-out shows. Each packet read starts the two seconds anew.
        for (;;) {
            auto received = linux_os::receivePacket(fd, true);
            if (received.status == linux_os::ReceiveStatus::closed) return true;
            if (received.status == linux_os::ReceiveStatus::wouldBlock) return false;
        }
    }

    // A process that is alive may still have stopped serving, so a fresh connection has to be
    // greeted as well. A failed ASSERT in here leaves only this helper; the calling test goes on.
    void expectStillServing() {
        EXPECT_TRUE(extension->running()) << extensionLog();
        UniqueFd fresh = connectRaw();
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(greet(fresh.get()));
    }
};

// Memory filled with zeros, whose size can no longer change once sealed, so a mapping of it cannot
// lose pages. MFD_ALLOW_SEALING is needed even for the unsealed variant to differ only in its
// missing seals: without that flag a memfd refuses any later seal.
UniqueFd sealedMemfd(uint64_t size, bool seal = true) {
    UniqueFd fd(memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return UniqueFd{};
    // The size has to be set before this: F_SEAL_GROW would make the ftruncate above fail on the
    // still empty memfd.
    if (seal) fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

// A registration that is right in each field. The hostile cases change one thing about it or about
// the descriptor sent along, so a dropped connection points at that one thing. HostileAppTest
// sends it unchanged and refers to the buffer by the ID 1 set here.
sp::RegisterBuffer canvasBuffer(uint64_t size = canvasBytes) {
    sp::RegisterBuffer message;
    message.bufferID = 1;
    message.width = 1920;
    message.height = 1080;
    message.pixelFormat = 0x42475241;
    message.size = size;
    return message;
}

// `send` gets a connection that has been greeted and, with startSinkFirst, whose sink is running.
// It must leave that descriptor open, because the loop reads the connection's end from it
// afterwards.
struct HostileCase {
    const char* name;
    bool startSinkFirst;
    std::function<void(int fd)> send;
};

TEST_F(HostileSocketTest, HostileInputEndsOnlyThatConnectionAndNeverTheExtension) {
    // This process has to count as the app here, or the cases with startSinkFirst would fail at
    // their StartSink and never reach the message they are about.
    startExtension(thisExecutable());
    const std::vector<HostileCase> cases = {
        {"empty packet", false, [](int fd) { linux_os::sendPacket(fd, "", 0, -1, true); }},
        {"two bytes", false, [](int fd) { linux_os::sendPacket(fd, "\x01\x00", 2, -1, true); }},
        {"unknown type", false,
         [](int fd) {
             const uint32_t junk[2] = {0xdeadbeef, 1};
             linux_os::sendPacket(fd, junk, sizeof junk, -1, true);
         }},
        {"hello one byte long", false,
         [](int fd) {
             // The bytes of a valid greeting followed by one zero: nothing but the length is
             // wrong, so a decoder that accepted a longer packet by its prefix would be caught.
             uint8_t bytes[sizeof(sp::Hello) + 1] = {};
             const sp::Hello hello;
             std::memcpy(bytes, &hello, sizeof hello);
             linux_os::sendPacket(fd, bytes, sizeof bytes, -1, true);
         }},
        {"oversized packet", false,
         [](int fd) {
             std::vector<uint8_t> bytes(4096, 0x41);
             linux_os::sendPacket(fd, bytes.data(), bytes.size(), -1, true);
         }},
        {"a message only the extension sends", false,
         [](int fd) { linux_os::sendMessage(fd, sp::Consume{}, true); }},
        {"a descriptor with a hello", false,
         [](int fd) { linux_os::sendMessage(fd, sp::Hello{}, true, sealedMemfd(canvasBytes).get()); }},
        {"a buffer before the sink was started", false,
         [](int fd) { linux_os::sendMessage(fd, canvasBuffer(), true, sealedMemfd(canvasBytes).get()); }},
        {"a picture before the sink was started", false,
         [](int fd) {
             // The connection has been greeted but no StartSink was sent, so the frame comes too
             // early whatever it holds.
             sp::Frame frame;
             frame.flags = sp::Frame::hasImage;
             linux_os::sendMessage(fd, frame, true);
         }},
        {"a buffer without its descriptor", true, [](int fd) { linux_os::sendMessage(fd, canvasBuffer(), true); }},
        {"a pipe for a buffer", true,
         [](int fd) {
             // A real descriptor, but with no size to check and no seals to carry. The message
             // takes its own reference to the read end along, so both ends can be closed here
             // right after sending. Should pipe() fail, the ASSERT leaves only this lambda.
             int pipeFds[2];
             ASSERT_EQ(pipe(pipeFds), 0);
             linux_os::sendMessage(fd, canvasBuffer(), true, pipeFds[0]);
             close(pipeFds[0]);
             close(pipeFds[1]);
         }},
        {"an unsealed memfd, which could shrink under the mapping", true,
         [](int fd) { linux_os::sendMessage(fd, canvasBuffer(), true, sealedMemfd(canvasBytes, false).get()); }},
        {"a memfd smaller than it claims", true,
         [](int fd) { linux_os::sendMessage(fd, canvasBuffer(), true, sealedMemfd(4096).get()); }},
        {"a claimed size too small for the picture", true,
         [](int fd) { linux_os::sendMessage(fd, canvasBuffer(4096), true, sealedMemfd(4096).get()); }},
        {"a picture of no size", true,
         [](int fd) {
             auto message = canvasBuffer();
             message.width = 0;
             linux_os::sendMessage(fd, message, true, sealedMemfd(canvasBytes).get());
         }},
        {"a picture too large for any camera", true,
         [](int fd) {
             auto message = canvasBuffer();
             // 1 << 20 is 1,048,576 pixels a row. At 1080 rows of four bytes that makes
             // 4,529,848,320 bytes, more than 32 bits hold, while the message still claims
             // 8,294,400.
             message.width = 1 << 20;
             linux_os::sendMessage(fd, message, true, sealedMemfd(canvasBytes).get());
         }},
        {"rows padded absurdly", true,
         [](int fd) {
             auto message = canvasBuffer();
             // A row takes 1920 × 4 = 7680 bytes. Added in 32 bits, 7680 + 0xFFFFFFFF wraps round
             // to 7679, and 7679 × 1080 = 8,293,320 would seem to fit the claimed 8,294,400. The
             // check has to hold for the sum that has not wrapped.
             message.extraBytesPerRow = 0xFFFFFFFF;
             linux_os::sendMessage(fd, message, true, sealedMemfd(canvasBytes).get());
         }},
        {"an unknown pixel format", true,
         [](int fd) {
             auto message = canvasBuffer();
             message.pixelFormat = 0x12345678;
             linux_os::sendMessage(fd, message, true, sealedMemfd(canvasBytes).get());
         }},
        {"a picture nobody asked for", true,
         [](int fd) {
             // No buffer was registered on this connection either, and the ID was not taken from
             // any Consume message.
             sp::Frame frame;
             frame.requestID = 77;
             frame.flags = sp::Frame::hasImage;
             linux_os::sendMessage(fd, frame, true);
         }},
        {"a second start of a running sink", true,
         [](int fd) { linux_os::sendMessage(fd, sp::StartSink{}, true); }},
        {"a flood of greetings whose answers are never read", false,
         [](int fd) {
             // The sends do not wait, so a full socket shows as EAGAIN and is tried again after a
             // millisecond. The Welcome answers pile up unread until the extension ends the
             // connection, which shows as another errno. The deadline keeps an extension that
             // never lets go from holding the test; wasDropped() then reads through the piled-up
             // answers and reports it.
             const auto deadline = std::chrono::steady_clock::now() + 10s;
             while (std::chrono::steady_clock::now() < deadline) {
                 if (linux_os::sendMessage(fd, sp::Hello{}, false)) continue;
                 if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // the extension has let go
                 std::this_thread::sleep_for(1ms);
             }
         }},
    };
    // All cases meet the same extension process, each on a connection of its own. Damage done by
    // one case shows in its own expectStillServing(), under its own name, before the next one
    // starts.
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        UniqueFd fd = connectRaw();
        ASSERT_TRUE(fd);
        ASSERT_TRUE(greet(fd.get()));
        if (hostile.startSinkFirst) {
            ASSERT_EQ(startSink(fd.get()), platform::cmio::noError);
        }
        hostile.send(fd.get());
        EXPECT_TRUE(wasDropped(fd.get()));
        expectStillServing();
    }
}

TEST_F(HostileSocketTest, AProcessThatIsNotTheAppCannotStartTheSinkNorHandOverPictures) {
    startExtension(sinkClientExecutable);
    UniqueFd fd = connectRaw();
    ASSERT_TRUE(greet(fd.get()));
    // The refusal is an answer, not an end: the connection stays open after it. It is the buffer
    // sent next, with no sink started, that ends it.
    EXPECT_EQ(startSink(fd.get()), platform::cmio::illegalOperationError);
    linux_os::sendMessage(fd.get(), canvasBuffer(), true, sealedMemfd(canvasBytes).get());
    EXPECT_TRUE(wasDropped(fd.get()));
    // The log names the executable found behind the connection first, then the one the extension
    // was started to accept.
    EXPECT_TRUE(waitForLog("refused: " + thisExecutable().string() + " is not " + sinkClientExecutable.string()))
        << extensionLog();
    expectStillServing();
}

TEST_F(HostileSocketTest, ManyConnectionsAtOnceAreCappedAndTheExtensionServesAgainOnceTheyClose) {
    startExtension(thisExecutable());
    std::vector<UniqueFd> held;
    // Connections past the cap may still connect, or come back empty, so success is counted by the
    // greeting and not by the connect.
    for (int i = 0; i < 64; ++i) held.push_back(connectRaw());
    size_t greeted = 0;
    for (auto& fd : held) greeted += fd && greet(fd.get()) ? 1 : 0;
    EXPECT_LE(greeted, 16u);
    held.clear();
    // Closing the held descriptors does not free their places at once, since the extension first
    // has to notice each end. Until then a new connection may be refused, hence the retries.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        UniqueFd fd = connectRaw();
        served = fd && greet(fd.get());
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(extension->running());
}

TEST_F(HostileSocketTest, ConnectionsThatNeverGreetAreClosedAndCannotLockTheAppOut) {
    startExtension(sinkClientExecutable);
    std::vector<UniqueFd> silent;
    // Twenty is more than the 16 connections the test above lets through. If the silent ones could
    // use up every place, the app started next would find none.
    for (int i = 0; i < 20; ++i) silent.push_back(connectRaw());
    // The app has connections of its own.
    auto& app = startClient(10);
    EXPECT_TRUE(waitForLog("sink client pid " + std::to_string(app.pid()) + " signingID app.lumivane.Lumivane policy allows"))
        << extensionLog();
    // The silent ones are let go after the greeting's deadline.
    for (auto& fd : silent) {
        ASSERT_TRUE(fd);
        EXPECT_TRUE(wasDropped(fd.get()));
    }
}

TEST_F(HostileSocketTest, AFloodOfRefusedConnectionsWritesALineASecondWithACount) {
    startExtension(sinkClientExecutable);
    std::vector<UniqueFd> held;
    // Sixteen greeted connections fill the cap. Each greeting is asserted, since a place left free
    // would let one of the connections below in instead of having it refused.
    for (size_t i = 0; i < 16; ++i) {
        held.push_back(connectRaw());
        ASSERT_TRUE(greet(held.back().get()));
    }
    const std::string before = extensionLog();
    // Lines written while the places were filled do not belong to the flood and are taken off the
    // count below.
    const size_t linesBefore = std::count(before.begin(), before.end(), '\n');
    for (int i = 0; i < 3000; ++i) {
        // Refused at once: the connection is taken and closed.
        UniqueFd fd = linux_os::connectSinkSocket(socketPath());
    }
    EXPECT_TRUE(waitForLog("more refusals since the last one logged", 5s)) << extensionLog();
    const std::string log = extensionLog();
    const size_t lines = std::count(log.begin(), log.end(), '\n') - linesBefore;
    // One line a second, over a wait of up to five seconds, comes to about six, against 3000
    // refusals.
    EXPECT_LE(lines, 6u) << log;
    EXPECT_NE(log.find("too many connections"), std::string::npos) << log;
    EXPECT_TRUE(extension->running());
}

// A client with the app's identity that answers every request at once, always saying more wait:
// the extension asks it no faster than its budget allows, and readers still get 30 frames a
// second.
class HostileAppTest : public HostileSocketTest {
protected:
    bool withSessionManager() const override { return true; }
};

TEST_F(HostileAppTest, AClientThatAnswersEveryRequestAtOnceDoesNotRaiseTheOutputsRate) {
    startExtension(thisExecutable());
    auto& reader = startReader();
    // A frame arrives before any sink is started, so the output is known to run on its own before
    // the client joins in.
    ASSERT_TRUE(readFrame(reader));
    UniqueFd fd = connectRaw();
    ASSERT_TRUE(greet(fd.get()));
    ASSERT_EQ(startSink(fd.get()), platform::cmio::noError);
    UniqueFd memory = sealedMemfd(canvasBytes);
    ASSERT_TRUE(linux_os::sendMessage(fd.get(), canvasBuffer(), true, memory.get()));

    std::atomic<bool> stop = false;
    std::atomic<int> answered = 0;
    // From here on this thread alone reads the connection; the test thread touches it again only
    // to shut it down. `stop` and `answered` are shared between the two threads and therefore
    // atomic. A receive that times out just goes round again and looks at `stop`.
    std::thread client([&] {
        threads::MonotonicHostClock clock;
        uint64_t token = 0;
        while (!stop) {
            auto received = linux_os::receivePacket(fd.get(), true);
            if (received.status == linux_os::ReceiveStatus::closed) return;
            if (received.status != linux_os::ReceiveStatus::packet) continue;
            auto message = sp::decode(received.packet.bytes.data(), received.packet.bytes.size());
            if (!message || !std::holds_alternative<sp::Consume>(*message)) continue;
            sp::Frame frame;
            // The answer carries the ID of the request it is for; a frame that nobody asked for
            // would end the connection, as the cases above show.
            frame.requestID = std::get<sp::Consume>(*message).requestID;
            frame.flags = sp::Frame::hasImage | sp::Frame::hasMore;
            frame.token = ++token;
            frame.bufferID = 1;
            const auto now = clock.now();
            frame.presentationTime = {now.value, now.timescale, now.flags};
            // Value, timescale and flags, in the order of the line above: 1/30 of a second.
            frame.duration = {1, 30, 1};
            linux_os::sendMessage(fd.get(), frame, true);
            ++answered;
        }
    });
    // Past the first frames of the client, the reader's rate over two seconds.
    std::this_thread::sleep_for(500ms);
    ReceivedFrame frame;
    ASSERT_TRUE(readFrame(reader, frame));
    // This frame only marks the start and is not counted, so `frames` counts intervals: 60 further
    // frames over 2.0 seconds make 30 a second.
    const auto first = frame.at;
    const int answeredBefore = answered;
    int frames = 0;
    while (frame.at - first < 2s) {
        ASSERT_TRUE(readFrame(reader, frame));
        ++frames;
    }
    // The loop ends with the first frame at or past two seconds, so the rates are divided by the
    // time that really passed and not by 2.
    const double seconds = std::chrono::duration<double>(frame.at - first).count();
    const double asked = (answered - answeredBefore) / seconds;
    stop = true;
    // Wakes the client out of a blocked receive with an end of connection. Without it, join()
    // could wait for the two-second time-out.
    shutdown(fd.get(), SHUT_RDWR);
    client.join();
    // The bounds leave room around 30 frames a second for scheduling. The lower one also catches a
    // client that slows the output down.
    EXPECT_LT(frames / seconds, 32.0);
    EXPECT_GT(frames / seconds, 20.0);
    // It was asked more often than that, and still no faster than its budget.
    EXPECT_GT(asked, 40.0);
    EXPECT_LT(asked, 100.0);
    EXPECT_TRUE(extension->running());
}

// The app's side checks who listens before it says anything: a process that is not the
// extension, listening on the extension's socket, hears nothing and is no camera.
TEST_F(HostileSocketTest, TheAppSendsNothingToAListenerThatIsNotItsExtension) {
    std::error_code error;
    std::filesystem::create_directories(socketPath().parent_path(), error);
    // The type has to match the one the app connects with: a connect to a Unix socket of another
    // type fails, and the app would then find no camera without ever having checked the listener.
    UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out zeroed and one byte is held back, so the path stays terminated even
    // if it is cut.
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The backlog lets the app's connect succeed before anyone accepts, so devices() below can run
    // on this same thread.
    ASSERT_EQ(listen(listener.get(), 4), 0);

    linux_os::LinuxDeviceInterface system(extensionExecutable, socketPath());
    EXPECT_TRUE(system.devices().value.empty());
    UniqueFd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    // The app hung up without a word.
    auto received = linux_os::receivePacket(accepted.get(), true);
    EXPECT_EQ(received.status, linux_os::ReceiveStatus::closed);
}

}  // namespace
}  // namespace lumivane::linux_test
