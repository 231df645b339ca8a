/*
 * Works out how a picture's planes lie in one block of memory, and makes buffers over new or given
 * memory. Both factories and the size query go through `layout`, so they accept the same specs and
 * agree on the bytes needed. Pixels are then reached through a count of locks: `baseAddress` gives
 * a pointer only between a lock and its matching unlock.
 */
#include "platform/media/pixel_buffer.h"

#include <cassert>
#include <cstring>

namespace lumivane::platform {

namespace {

constexpr size_t rowAlignment = 64;
// Padding beyond this is no allocator's alignment but a mistake (or a hostile description).
constexpr size_t maximumExtraBytesPerRow = 4096;

// Rounds the row up to a multiple of 64, then adds the padding. A BGRA row 100 pixels wide has 400
// bytes and becomes 448; with `extra` 10 it is 458, so padding can leave rows off the 64-byte
// multiple.
size_t alignedRow(size_t bytes, size_t extra) {
    return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment + extra;
}

// The process's own memory, zero-filled.
class HeapPixelMemory final : public PixelMemory {
public:
    explicit HeapPixelMemory(size_t size) : bytes_(new uint8_t[size]()), size_(size) {}
    uint8_t* bytes() override { return bytes_.get(); }
    size_t size() const override { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};

}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::create(const PixelBufferSpec& spec) {
    auto planes = layout(spec);
    if (!planes) return nullptr;
    auto memory = std::make_shared<HeapPixelMemory>(planes->second);
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(spec, std::move(planes->first), std::move(memory)));
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithMemory(const PixelBufferSpec& spec,
                                                           std::shared_ptr<PixelMemory> memory) {
    auto planes = layout(spec);
    // Memory larger than the planes need is accepted; the planes start at its first byte.
    if (!planes || !memory || memory->size() < planes->second) return nullptr;
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(spec, std::move(planes->first), std::move(memory)));
}

std::optional<size_t> PixelBuffer::requiredBytes(const PixelBufferSpec& spec) {
    auto planes = layout(spec);
    if (!planes) return std::nullopt;
    return planes->second;
}

// Places the planes one after another and returns them with the total size in bytes. The limits on
// size and padding also keep the products below from overflowing: the longest row is 65536 + 4096
// bytes, times 16384 rows.
std::optional<std::pair<std::vector<PixelBuffer::Plane>, size_t>> PixelBuffer::layout(const PixelBufferSpec& spec) {
    if (spec.width <= 0 || spec.height <= 0 || spec.width > 16384 || spec.height > 16384) return std::nullopt;
    if (spec.extraBytesPerRow > maximumExtraBytesPerRow) return std::nullopt;
    const auto w = static_cast<size_t>(spec.width);
    const auto h = static_cast<size_t>(spec.height);
    std::vector<Plane> planes;
    switch (spec.pixelFormat) {
        case pixel_format::bgra:
        case fourCC("RGBA"):
            planes.push_back({spec.width, spec.height, alignedRow(w * 4, spec.extraBytesPerRow), 0});
            break;
        case pixel_format::yuyv:
        case fourCC("2vuy"):
            // Two pixels share four bytes, so an odd width rounds up to a whole pair: width 5
            // takes 3 pairs, 12 bytes before alignment.
            planes.push_back({spec.width, spec.height, alignedRow((w + 1) / 2 * 4, spec.extraBytesPerRow), 0});
            break;
        case pixel_format::nv12:
        case fourCC("420f"): {
            const size_t lumaRow = alignedRow(w, spec.extraBytesPerRow);
            planes.push_back({spec.width, spec.height, lumaRow, 0});
            // Chroma has half the size each way, rounded up so that odd edges are covered. A 5 × 3
            // picture has 64-byte luma rows, a 3 × 2 chroma plane at offset 192 and 320 bytes in
            // all.
            const int chromaW = (spec.width + 1) / 2;
            const int chromaH = (spec.height + 1) / 2;
            planes.push_back({chromaW, chromaH, alignedRow(static_cast<size_t>(chromaW) * 2, spec.extraBytesPerRow),
                              lumaRow * h});
            break;
        }
        default:
            return std::nullopt;
    }
    // The last plane ends the block, so its end is the total. `last` refers into `planes`, so the
    // size must be computed before the move.
    const Plane& last = planes.back();
    const size_t size = last.offset + last.bytesPerRow * static_cast<size_t>(last.height);
    return std::make_pair(std::move(planes), size);
}

PixelBuffer::PixelBuffer(const PixelBufferSpec& spec, std::vector<Plane> planes, std::shared_ptr<PixelMemory> memory)
    : spec_(spec), planes_(std::move(planes)), memory_(std::move(memory)) {}

void PixelBuffer::lockBaseAddress() { ++lockCount_; }

void PixelBuffer::unlockBaseAddress() {
    // `fetch_sub` returns the count before the decrement, which must have been positive: each
    // unlock needs an earlier lock.
    [[maybe_unused]] const int before = lockCount_.fetch_sub(1);
    assert(before > 0);
}

uint8_t* PixelBuffer::baseAddress(size_t planeIndex) {
    if (lockCount_ == 0 || !spec_.addressable || planeIndex >= planes_.size()) return nullptr;
    return memory_->bytes() + planes_[planeIndex].offset;
}

const uint8_t* PixelBuffer::baseAddress(size_t planeIndex) const {
    return const_cast<PixelBuffer*>(this)->baseAddress(planeIndex);
}

// Writes the first row pixel by pixel, then copies it to the others, stepping by the stride but
// copying only the visible bytes. The lock comes before `baseAddress`, which would otherwise give
// null.
void fillRows(PixelBuffer& buffer, const uint8_t (&pixel)[4]) {
    if (buffer.planeCount() != 1 || buffer.bytesPerRow() < static_cast<size_t>(buffer.width()) * 4) return;
    PixelBufferLock lock(buffer);
    uint8_t* base = buffer.baseAddress();
    if (base == nullptr) return;
    const size_t rowBytes = static_cast<size_t>(buffer.width()) * 4;
    const size_t stride = buffer.bytesPerRow();
    uint8_t* row = base;
    for (size_t x = 0; x < rowBytes; x += 4) std::memcpy(row + x, pixel, 4);
    for (int y = 1; y < buffer.height(); ++y) std::memcpy(base + stride * static_cast<size_t>(y), row, rowBytes);
}

}  // namespace lumivane::platform
