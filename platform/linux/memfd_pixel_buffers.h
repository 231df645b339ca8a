#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/pixel_buffer.h"

namespace lumivane::linux_os {

// Pixel memory in an anonymous shared-memory file (memfd), mapped into this process. Its size is
// sealed when it is made here, so the process it is handed to can map it without the risk of it
// shrinking under the mapping. Any thread; the descriptor and the mapping go with the object.
class MemfdPixelMemory final : public platform::PixelMemory {
public:
    // New memory of `size` bytes, zero-filled, writable, its size sealed. None when the system
    // refuses.
    static std::shared_ptr<MemfdPixelMemory> create(size_t size);
    // Maps memory handed over by another process, read-only. Takes the descriptor (closes it on
    // failure too). Fails with a short reason when the descriptor is no memfd, its size is not
    // sealed against shrinking, or it is smaller than `size`.
    struct Mapped {
        std::shared_ptr<MemfdPixelMemory> memory;
        std::string failure;
    };
    static Mapped mapReceived(int fd, size_t size);

    ~MemfdPixelMemory() override;
    MemfdPixelMemory(const MemfdPixelMemory&) = delete;
    MemfdPixelMemory& operator=(const MemfdPixelMemory&) = delete;

    uint8_t* bytes() override { return bytes_; }
    size_t size() const override { return size_; }
    int fd() const { return fd_; }
    bool writable() const { return writable_; }

private:
    MemfdPixelMemory(int fd, uint8_t* bytes, size_t size, bool writable)
        : fd_(fd), bytes_(bytes), size_(size), writable_(writable) {}

    const int fd_;
    uint8_t* const bytes_;
    const size_t size_;
    const bool writable_;
};

// Makes pixel buffers over sealed memfd memory: the app's canvas buffers, which then cross to the
// extension without a copy. Any thread.
class MemfdPixelBufferAllocator final : public platform::PixelBufferAllocator {
public:
    std::shared_ptr<platform::PixelBuffer> create(const platform::PixelBufferSpec& spec) override;
};

}  // namespace lumivane::linux_os
