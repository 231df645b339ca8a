#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/media/attachments.h"
#include "platform/base/four_cc.h"

namespace lumivane::platform {

// What a pixel buffer is made of. Rows may be longer than the visible row: `extraBytesPerRow`
// pads each plane's rows on purpose, as real allocators do for alignment.
struct PixelBufferSpec {
    int width = 0;
    int height = 0;
    FourCC pixelFormat = 0;
    // Backed by shareable surface memory (the IOSurface-properties key with an empty dictionary).
    bool surfaceBacked = true;
    size_t extraBytesPerRow = 0;
    // False for memory that cannot be addressed by the CPU: the base address stays absent.
    bool addressable = true;
};

// The memory a pixel buffer's planes live in. The plain kind is the process's own; a platform can
// give memory that another process maps too (shared memory handed over by descriptor). Any thread.
class PixelMemory {
public:
    virtual ~PixelMemory() = default;
    virtual uint8_t* bytes() = 0;
    virtual size_t size() const = 0;
};

// A picture in memory: one or two planes of rows. Shared ownership; the pixels are written by one
// owner at a time while the base address is locked. The attachments are thread-safe.
class PixelBuffer {
public:
    struct Plane {
        int width = 0;
        int height = 0;
        size_t bytesPerRow = 0;
        size_t offset = 0;
    };

    // A new buffer, or none for an unknown pixel format or a size that is not positive.
    // Known formats: 'BGRA', 'RGBA' (4 bytes a pixel), 'yuvs', '2vuy' (4:2:2 packed) and
    // '420v', '420f' (4:2:0 with a luma plane and an interleaved chroma plane).
    static std::shared_ptr<PixelBuffer> create(const PixelBufferSpec& spec);
    // A buffer over memory that already exists: none when `create` would give none or the memory
    // is smaller than the planes need.
    static std::shared_ptr<PixelBuffer> createWithMemory(const PixelBufferSpec& spec,
                                                         std::shared_ptr<PixelMemory> memory);
    // The bytes the planes of such a buffer take, or none when no buffer can be made of `spec`.
    static std::optional<size_t> requiredBytes(const PixelBufferSpec& spec);

    int width() const { return spec_.width; }
    int height() const { return spec_.height; }
    FourCC pixelFormat() const { return spec_.pixelFormat; }
    bool isSurfaceBacked() const { return spec_.surfaceBacked; }
    const PixelBufferSpec& spec() const { return spec_; }

    size_t planeCount() const { return planes_.size(); }
    const Plane& plane(size_t index) const { return planes_.at(index); }
    size_t bytesPerRow(size_t planeIndex = 0) const { return plane(planeIndex).bytesPerRow; }

    // Locks nest; the base address is available only while locked and addressable.
    void lockBaseAddress();
    void unlockBaseAddress();
    uint8_t* baseAddress(size_t planeIndex = 0);
    const uint8_t* baseAddress(size_t planeIndex = 0) const;

    Attachments& attachments() { return attachments_; }
    const Attachments& attachments() const { return attachments_; }

    // The memory the planes live in, shared with every buffer made over it.
    const std::shared_ptr<PixelMemory>& memory() const { return memory_; }

private:
    PixelBuffer(const PixelBufferSpec& spec, std::vector<Plane> planes, std::shared_ptr<PixelMemory> memory);
    static std::optional<std::pair<std::vector<Plane>, size_t>> layout(const PixelBufferSpec& spec);

    PixelBufferSpec spec_;
    std::vector<Plane> planes_;
    std::shared_ptr<PixelMemory> memory_;
    std::atomic<int> lockCount_ = 0;
    Attachments attachments_;
};

// Holds a buffer's base address locked for a scope.
class PixelBufferLock {
public:
    explicit PixelBufferLock(PixelBuffer& buffer) : buffer_(buffer) { buffer_.lockBaseAddress(); }
    ~PixelBufferLock() { buffer_.unlockBaseAddress(); }
    PixelBufferLock(const PixelBufferLock&) = delete;
    PixelBufferLock& operator=(const PixelBufferLock&) = delete;

private:
    PixelBuffer& buffer_;
};

// Makes pixel buffers for the code that needs new ones. The simulated system's version can pad
// rows, withhold the base address or refuse. Any thread.
class PixelBufferAllocator {
public:
    virtual ~PixelBufferAllocator() = default;
    virtual std::shared_ptr<PixelBuffer> create(const PixelBufferSpec& spec) = 0;
};

// The plain allocator: `PixelBuffer::create` with rows as asked.
class DefaultPixelBufferAllocator final : public PixelBufferAllocator {
public:
    std::shared_ptr<PixelBuffer> create(const PixelBufferSpec& spec) override { return PixelBuffer::create(spec); }
};

// Fills every row of a 4-byte-per-pixel buffer with one pixel (bytes in memory order), width × 4
// bytes from each row's start; padding bytes are left as they are. Does nothing when the buffer's
// memory cannot be addressed or its pixels are not 4 bytes each. The buffer must not be locked by another writer.
void fillRows(PixelBuffer& buffer, const uint8_t (&pixel)[4]);

}  // namespace lumivane::platform
