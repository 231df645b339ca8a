// The sink link's messages, its shared memory and the app's end of it, in one process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/sink_socket.h"
#include "platform/linux/sink_socket_client.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::linux_os {
namespace {

namespace sp = sink_protocol;

// Copies the object's bytes as they lie in memory, so it suits only plain, trivially copyable
// messages.
template <typename Message>
std::vector<uint8_t> bytesOf(const Message& message) {
    std::vector<uint8_t> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

TEST(SinkProtocolTest, EachMessageIsReadOnlyAtItsExactSize) {
    // The order is that of the alternatives decode() returns: the index check below expects Hello
    // at 0 and Release at 9, so a new message has to go in at its own place here too.
    const std::vector<std::vector<uint8_t>> messages = {
        bytesOf(sp::Hello{}),        bytesOf(sp::Welcome{}),      bytesOf(sp::StartSink{}), bytesOf(sp::StartAnswer{}),
        bytesOf(sp::StopSink{}),     bytesOf(sp::RegisterBuffer{}), bytesOf(sp::ForgetBuffer{}), bytesOf(sp::Consume{}),
        bytesOf(sp::Frame{}),        bytesOf(sp::Release{}),
    };
    for (size_t i = 0; i < messages.size(); ++i) {
        auto bytes = messages[i];
        auto decoded = sp::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(decoded) << i;
        EXPECT_EQ(decoded->index(), i);
        bytes.push_back(0);
        EXPECT_FALSE(sp::decode(bytes.data(), bytes.size())) << i << " one byte long";
        // The vector is one byte too long at this point, so taking off two leaves it one short: n
        // + 1 - 2 = n - 1.
        bytes.resize(bytes.size() - 2);
        EXPECT_FALSE(sp::decode(bytes.data(), bytes.size())) << i << " one byte short";
    }
    const uint32_t unknown = 0x4c4d00ff;
    EXPECT_FALSE(sp::decode(reinterpret_cast<const uint8_t*>(&unknown), sizeof unknown));
    // An empty packet has to be refused before any byte is read through the null pointer.
    EXPECT_FALSE(sp::decode(nullptr, 0));
}

TEST(MemfdPixelBuffersTest, APictureWrittenHereIsReadThroughTheHandedOverDescriptor) {
    MemfdPixelBufferAllocator allocator;
    auto picture = allocator.create({.width = 64, .height = 8, .pixelFormat = platform::pixel_format::bgra});
    ASSERT_TRUE(picture);
    static constexpr uint8_t pixel[4] = {1, 2, 3, 255};
    platform::fillRows(*picture, pixel);
    auto* memory = dynamic_cast<MemfdPixelMemory*>(picture->memory().get());
    ASSERT_NE(memory, nullptr);

    // The receiving side gets a duplicate, as it would get a new descriptor over a socket; the
    // picture keeps its own.
    auto mapped = MemfdPixelMemory::mapReceived(fcntl(memory->fd(), F_DUPFD_CLOEXEC, 0), memory->size());
    ASSERT_TRUE(mapped.memory) << mapped.failure;
    EXPECT_FALSE(mapped.memory->writable());
    auto view = platform::PixelBuffer::createWithMemory(picture->spec(), mapped.memory);
    ASSERT_TRUE(view);
    platform::PixelBufferLock lock(*view);
    // Row 7, column 63 is the last of the 64 x 8 pixels; with rows of just 64 * 4 = 256 bytes it
    // lies at 7 * 256 + 252 = 2044. Finding it there shows that the mapping reaches the end of the
    // picture.
    EXPECT_EQ(std::memcmp(view->baseAddress() + view->bytesPerRow() * 7 + 63 * 4, pixel, 4), 0);
}

TEST(MemfdPixelBuffersTest, UnusableDescriptorsAreRefusedWithAReason) {
    // This file has the full 4096 bytes, so the missing seal is the only ground for refusing it.
    auto unsealed = [] {
        const int fd = memfd_create("t", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(fd, 4096), 0);
        return fd;
    };
    auto sealedSmall = [] {
        const int fd = memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(ftruncate(fd, 1024), 0);
        // F_SEAL_SHRINK keeps the sender from cutting the file under a mapping, where a read past
        // the end would raise SIGBUS. The size is sealed here, so only its 1024 bytes against the
        // 4096 claimed are left to refuse.
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        return fd;
    };
    auto pipeEnd = [] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        close(fds[1]);
        return fds[0];
    };
    const struct {
        const char* name;
        int fd;
        std::string failure;
    } cases[] = {
        {"no descriptor", -1, "no descriptor"},
        {"unsealed", unsealed(), "size not sealed"},
        {"smaller than claimed", sealedSmall(), "smaller than its pictures"},
        {"a pipe", pipeEnd(), "not a sealable memory file"},
    };
    for (const auto& c : cases) {
        auto mapped = MemfdPixelMemory::mapReceived(c.fd, 4096);
        EXPECT_FALSE(mapped.memory) << c.name;
        EXPECT_EQ(mapped.failure, c.failure) << c.name;
    }
}

// The app's end of the link against an extension played by this process: a request that finds the
// sink queue empty is answered the moment a picture is queued, and a newer request answers a
// waiting one without a picture.
class SinkClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumivane-sink-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // SOCK_SEQPACKET keeps the border of each message, which decode() needs since it accepts
        // exact sizes only.
        listener = UniqueFd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the path ends with a zero byte.
        std::strncpy(address.sun_path, (directory / "sink.socket").c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener.get(), 1), 0);
        // The client greets at once; the extension's side answers from here.
        std::thread greeting([this] {
            // connect() is called on the main thread and needs these answers while it runs, so
            // they come from a second thread.
            extension = UniqueFd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            receivePacket(extension.get(), true);
            sp::Welcome welcome;
            welcome.sinkQueueCapacity = 3;
            sendMessage(extension.get(), welcome, true);
        });
        client = SinkSocketClient::connect(directory / "sink.socket", std::filesystem::read_symlink("/proc/self/exe"));
        // Joined before the check: returning with the thread still joinable would end the program,
        // and extension is written by that thread.
        greeting.join();
        ASSERT_TRUE(client);
        // From here a read on the extension's side gives up after 200,000 microseconds, or 200 ms,
        // which is how nextFrame() can report that nothing came.
        timeval timeout{0, 200'000};
        setsockopt(extension.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The queue calls back when it is altered, and that is how the client learns of a picture
        // for a request that is waiting.
        queue = platform::SimpleQueue::create(3, [this] { client->queueAltered(); });
        std::thread starting([this] {
            receivePacket(extension.get(), true);
            sp::StartAnswer answer;
            sendMessage(extension.get(), answer, true);
        });
        // EXPECT and not ASSERT, so the thread is joined whatever startSink() returns.
        EXPECT_EQ(client->startSink(queue), 0);
        starting.join();
    }
    void TearDown() override {
        client.reset();
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }

    void ask(uint64_t requestID) {
        sp::Consume consume;
        consume.requestID = requestID;
        ASSERT_TRUE(sendMessage(extension.get(), consume, true));
    }
    // The next frame answered, skipping the buffers handed over; none within 200 ms.
    std::optional<sp::Frame> nextFrame() {
        for (;;) {
            auto received = receivePacket(extension.get(), true);
            if (received.status != ReceiveStatus::packet) return std::nullopt;
            auto message = sp::decode(received.packet.bytes.data(), received.packet.bytes.size());
            if (message && std::holds_alternative<sp::Frame>(*message)) return std::get<sp::Frame>(*message);
        }
    }
    // The picture lasts 1/30 s and is presented at 7/30 s; the test finds that 7 again in the
    // frame's answer.
    void queuePicture() {
        auto picture = allocator.create({.width = 64, .height = 8, .pixelFormat = platform::pixel_format::bgra});
        ASSERT_TRUE(queue->enqueue(platform::SampleBuffer::createReadyWithImageBuffer(
            picture, platform::FormatDescription::createForImageBuffer(*picture),
            {platform::MediaTime::make(1, 30), platform::MediaTime::make(7, 30), platform::MediaTime::invalidTime()})));
    }

    std::filesystem::path directory;
    UniqueFd listener;
    UniqueFd extension;
    std::unique_ptr<SinkSocketClient> client;
    std::shared_ptr<platform::SimpleQueue> queue;
    MemfdPixelBufferAllocator allocator;
};

TEST_F(SinkClientTest, ARequestFindingTheQueueEmptyIsAnsweredWhenAPictureIsQueued) {
    ask(1);
    EXPECT_EQ(nextFrame(), std::nullopt);  // it waits
    queuePicture();
    auto frame = nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->requestID, 1u);
    EXPECT_TRUE(frame->flags & sp::Frame::hasImage);
    EXPECT_EQ(frame->presentationTime.value, 7);

    // A newer request answers the waiting one without a picture, and waits in its place.
    ask(2);
    ask(3);
    frame = nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->requestID, 2u);
    EXPECT_FALSE(frame->flags & sp::Frame::hasImage);
    queuePicture();
    frame = nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->requestID, 3u);
    EXPECT_TRUE(frame->flags & sp::Frame::hasImage);

    // With pictures waiting, a request is answered at once and says whether more wait.
    queuePicture();
    queuePicture();
    // No request is waiting when the two pictures are queued, so both stay; request 4 takes one
    // and hasMore reports the other.
    ask(4);
    frame = nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->flags & sp::Frame::hasMore);
}

}  // namespace
}  // namespace lumivane::linux_os
