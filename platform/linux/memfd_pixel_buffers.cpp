/*
 * Makes and maps shared memory for pictures that cross between processes. create makes a sealed,
 * writable file for the allocator's pixel buffers, and mapReceived checks a descriptor from
 * another process before mapping it for reading. Either way the resulting object owns both
 * descriptor and mapping until its destructor releases them.
 */
#include "platform/linux/memfd_pixel_buffers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane::linux_os {

namespace {

constexpr unsigned sizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

std::shared_ptr<MemfdPixelMemory> MemfdPixelMemory::create(size_t size) {
    if (size == 0) return nullptr;
    const int fd = memfd_create("lumivane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    // The size is set before the seals, because F_SEAL_GROW would refuse it afterwards.
    // F_SEAL_SEAL then fixes the set of seals; writing the contents stays allowed.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, sizeSeals | F_SEAL_SEAL) != 0) {
        close(fd);
        return nullptr;
    }
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<MemfdPixelMemory>(new MemfdPixelMemory(fd, static_cast<uint8_t*>(bytes), size, true));
}

MemfdPixelMemory::Mapped MemfdPixelMemory::mapReceived(int fd, size_t size) {
    auto fail = [fd](std::string reason) {
        if (fd >= 0) close(fd);
        return Mapped{nullptr, std::move(reason)};
    };
    if (fd < 0) return fail("no descriptor");
    if (size == 0) return fail("empty buffer");
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0) return fail("not a sealable memory file");
    // Touching mapped pages past the end of a shrunken file raises SIGBUS, so the sender must have
    // given up shrinking.
    if ((static_cast<unsigned>(seals) & F_SEAL_SHRINK) == 0) return fail("size not sealed");
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fail("not a memory file");
    // A negative size is ruled out before the cast, which would turn it into a huge one. A larger
    // file is fine: only the first `size` bytes are mapped.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) < size) return fail("smaller than its pictures");
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) return fail("cannot be mapped");
    return Mapped{std::shared_ptr<MemfdPixelMemory>(new MemfdPixelMemory(fd, static_cast<uint8_t*>(bytes), size, false)),
                  {}};
}

MemfdPixelMemory::~MemfdPixelMemory() {
    munmap(bytes_, size_);
    close(fd_);
}

std::shared_ptr<platform::PixelBuffer> MemfdPixelBufferAllocator::create(const platform::PixelBufferSpec& spec) {
    auto size = platform::PixelBuffer::requiredBytes(spec);
    // A spec that yields no byte count gives no buffer.
    if (!size) return nullptr;
    auto memory = MemfdPixelMemory::create(*size);
    if (!memory) return nullptr;
    return platform::PixelBuffer::createWithMemory(spec, std::move(memory));
}

}  // namespace lumivane::linux_os
