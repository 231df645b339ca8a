// The sink link's messages and its shared memory, in one process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/memfd_pixel_buffers.h"
#include "platform/linux/sink_socket.h"

namespace lumivane::linux_os {
namespace {

namespace sp = sink_protocol;

template <typename Message>
std::vector<uint8_t> bytesOf(const Message& message) {
    std::vector<uint8_t> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

TEST(SinkProtocolTest, EachMessageIsReadOnlyAtItsExactSize) {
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
        bytes.resize(bytes.size() - 2);
        EXPECT_FALSE(sp::decode(bytes.data(), bytes.size())) << i << " one byte short";
    }
    const uint32_t unknown = 0x4c4d00ff;
    EXPECT_FALSE(sp::decode(reinterpret_cast<const uint8_t*>(&unknown), sizeof unknown));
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

    auto mapped = MemfdPixelMemory::mapReceived(fcntl(memory->fd(), F_DUPFD_CLOEXEC, 0), memory->size());
    ASSERT_TRUE(mapped.memory) << mapped.failure;
    EXPECT_FALSE(mapped.memory->writable());
    auto view = platform::PixelBuffer::createWithMemory(picture->spec(), mapped.memory);
    ASSERT_TRUE(view);
    platform::PixelBufferLock lock(*view);
    EXPECT_EQ(std::memcmp(view->baseAddress() + view->bytesPerRow() * 7 + 63 * 4, pixel, 4), 0);
}

TEST(MemfdPixelBuffersTest, UnusableDescriptorsAreRefusedWithAReason) {
    auto unsealed = [] {
        const int fd = memfd_create("t", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(fd, 4096), 0);
        return fd;
    };
    auto sealedSmall = [] {
        const int fd = memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(ftruncate(fd, 1024), 0);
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

}  // namespace
}  // namespace lumivane::linux_os
