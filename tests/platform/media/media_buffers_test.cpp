/*
 * Checks the media types that carry a picture from its maker to its consumer. A PixelBuffer is
 * made directly or taken from a pool, a SampleBuffer joins it to a matching format description and
 * a timing, and a SimpleQueue hands samples on in order; Attachments hold typed values beside
 * buffers and samples. Ownership is shared throughout, so many tests watch when the last reference
 * goes. Creation that cannot succeed gives null rather than throwing, and pixels can be reached
 * only between a lock and its unlock.
 */
#include "platform/media/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/attachments.h"
#include "platform/media/format_description.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/sample_buffer.h"
#include "platform/media/simple_queue.h"

namespace lumivane::platform {
namespace {

// Fields not set here keep the defaults of the spec. The extra bytes are added to each row as
// padding after its pixels.
PixelBufferSpec bgra(int width, int height, size_t extraBytesPerRow = 0) {
    PixelBufferSpec spec;
    spec.width = width;
    spec.height = height;
    spec.pixelFormat = pixel_format::bgra;
    spec.extraBytesPerRow = extraBytesPerRow;
    return spec;
}

// A duration of 1/30, a presentation time of 5 seconds (5,000,000,000 ns) and no valid decode
// time. The sample tests compare what they read back with these values.
const SampleTiming frameTiming{MediaTime::make(1, 30), MediaTime::fromNanoseconds(5'000'000'000),
                               MediaTime::invalidTime()};

// --- PixelBuffer ---

struct RefusedBuffer {
    const char* name;
    int width;
    int height;
    FourCC pixelFormat;
};

TEST(PixelBufferTest, CreateRefusesUnknownFormatsAndSizesThatAreNotPositive) {
    // Each case has one thing wrong and is otherwise acceptable, so a null result can only come
    // from the fault it names.
    const RefusedBuffer cases[] = {
        {"zero width", 0, 10, pixel_format::bgra},
        {"zero height", 10, 0, pixel_format::nv12},
        {"negative width", -4, 10, pixel_format::yuyv},
        {"negative height", 10, -1, pixel_format::bgra},
        {"unknown format", 10, 10, fourCC("abcd")},
        {"no format", 10, 10, 0},
    };
    for (const auto& c : cases) {
        PixelBufferSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.pixelFormat = c.pixelFormat;
        EXPECT_EQ(PixelBuffer::create(spec), nullptr) << c.name;
    }
}

struct LayoutCase {
    const char* name;
    FourCC pixelFormat;
    int width;
    int height;
    // Per plane: visible width, height and bytes of a visible row.
    std::vector<PixelBuffer::Plane> planes;
};

TEST(PixelBufferTest, PlanesHoldTheirVisibleRowsAndExtraBytesPadEveryRow) {
    // Odd sizes round up where pixels share colour. YUYV stores two pixels in four bytes, so 641
    // pixels take 642 x 2 = 1284 bytes. The second plane of NV12 has one two-byte colour pair for
    // each 2 x 2 block, so 641 x 481 gives 321 x 241 pairs and rows of 642 bytes. The last number
    // in each plane is not compared.
    const LayoutCase cases[] = {
        {"BGRA", pixel_format::bgra, 1001, 3, {{1001, 3, 4004, 0}}},
        {"RGBA", fourCC("RGBA"), 7, 2, {{7, 2, 28, 0}}},
        {"yuvs, odd width", pixel_format::yuyv, 641, 4, {{641, 4, 1284, 0}}},
        {"2vuy", fourCC("2vuy"), 640, 4, {{640, 4, 1280, 0}}},
        {"420v, odd size", pixel_format::nv12, 641, 481, {{641, 481, 641, 0}, {321, 241, 642, 0}}},
        {"420f", fourCC("420f"), 1920, 1080, {{1920, 1080, 1920, 0}, {960, 540, 1920, 0}}},
    };
    constexpr size_t extra = 24;
    for (const auto& c : cases) {
        PixelBufferSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.pixelFormat = c.pixelFormat;
        // The same spec is used twice, without and then with the extra bytes, so that the padding
        // can be measured as a difference.
        const auto plain = PixelBuffer::create(spec);
        spec.extraBytesPerRow = extra;
        const auto padded = PixelBuffer::create(spec);
        ASSERT_NE(plain, nullptr) << c.name;
        ASSERT_NE(padded, nullptr) << c.name;
        EXPECT_EQ(padded->width(), c.width) << c.name;
        EXPECT_EQ(padded->height(), c.height) << c.name;
        EXPECT_EQ(padded->pixelFormat(), c.pixelFormat) << c.name;
        ASSERT_EQ(padded->planeCount(), c.planes.size()) << c.name;

        PixelBufferLock lock(*padded);
        for (size_t i = 0; i < c.planes.size(); ++i) {
            const auto& plane = padded->plane(i);
            EXPECT_EQ(plane.width, c.planes[i].width) << c.name << " plane " << i;
            EXPECT_EQ(plane.height, c.planes[i].height) << c.name << " plane " << i;
            // A row may be longer than its visible bytes, so this is only a lower bound; the extra
            // bytes then come on top of whatever length the plain buffer chose, in each plane.
            EXPECT_GE(plain->bytesPerRow(i), c.planes[i].bytesPerRow) << c.name << " plane " << i;
            EXPECT_EQ(padded->bytesPerRow(i), plain->bytesPerRow(i) + extra) << c.name << " plane " << i;
            if (i > 0) {
                // A plane starts after every row of the one before it.
                const auto& previous = padded->plane(i - 1);
                // The stride counts here, not the visible width: with 24 extra bytes a 420f luma
                // row is at least 1944 bytes, so its colour plane starts at least 1944 x 1080 =
                // 2,099,520 bytes after the first.
                EXPECT_GE(padded->baseAddress(i) - padded->baseAddress(i - 1),
                          static_cast<std::ptrdiff_t>(previous.bytesPerRow * static_cast<size_t>(previous.height)))
                    << c.name << " plane " << i;
            }
        }
    }
}

TEST(PixelBufferTest, BaseAddressIsPresentOnlyWhileLockedAndAddressable) {
    auto buffer = PixelBuffer::create(bgra(16, 16));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->baseAddress(), nullptr);

    // Locked twice so that the first unlock leaves one lock standing: the address has to survive
    // that unlock and vanish only at the second.
    buffer->lockBaseAddress();
    buffer->lockBaseAddress();
    EXPECT_NE(buffer->baseAddress(), nullptr);
    EXPECT_EQ(buffer->baseAddress(1), nullptr);  // BGRA has one plane
    buffer->unlockBaseAddress();
    EXPECT_NE(buffer->baseAddress(), nullptr);  // locks nest
    buffer->unlockBaseAddress();
    EXPECT_EQ(buffer->baseAddress(), nullptr);

    auto spec = bgra(16, 16);
    // Such a buffer can still be created and locked, so code that has locked a buffer must still
    // check the address for null.
    spec.addressable = false;
    auto hidden = PixelBuffer::create(spec);
    ASSERT_NE(hidden, nullptr);
    PixelBufferLock lock(*hidden);
    EXPECT_EQ(hidden->baseAddress(), nullptr);
    // The const overload is a separate function and has to hide the address as well.
    EXPECT_EQ(std::as_const(*hidden).baseAddress(), nullptr);
}

TEST(PixelBufferTest, FillRowsWritesEveryVisiblePixelAndLeavesPaddingAsItWas) {
    constexpr int width = 3;
    constexpr int height = 4;
    auto buffer = PixelBuffer::create(bgra(width, height, 8));
    ASSERT_NE(buffer, nullptr);
    const size_t stride = buffer->bytesPerRow();
    // Three pixels take 12 bytes; without a longer stride there would be no padding for the last
    // loop to look at.
    ASSERT_GT(stride, size_t{width} * 4);
    {
        PixelBufferLock lock(*buffer);
        // Marks pixels and padding alike, so that a byte fillRows misses, or one it should not
        // touch, shows up below. The lock ends with this block, which leaves fillRows to take its
        // own.
        std::memset(buffer->baseAddress(), 0xAB, stride * height);
    }

    const uint8_t grey[4] = {0x20, 0x20, 0x20, 0xFF};
    fillRows(*buffer, grey);

    EXPECT_EQ(buffer->baseAddress(), nullptr);  // fillRows unlocks what it locked
    PixelBufferLock lock(*buffer);
    const uint8_t* base = buffer->baseAddress();
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = base + y * stride;
        // The four-byte pixel repeats along the row, so byte x must equal byte x % 4 of the
        // pattern.
        for (size_t x = 0; x < width * 4; ++x) EXPECT_EQ(row[x], grey[x % 4]) << "row " << y << " byte " << x;
        for (size_t x = width * 4; x < stride; ++x) EXPECT_EQ(row[x], 0xAB) << "padding of row " << y << " byte " << x;
    }
}

// --- PixelBufferPool ---

TEST(PixelBufferPoolTest, ReleasedBufferComesBackWithoutAttachmentsAndWithItsPixels) {
    auto pool = PixelBufferPool::create(bgra(8, 8));
    ASSERT_NE(pool, nullptr);
    auto first = pool->createPixelBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 8);
    EXPECT_EQ(first->pixelFormat(), pixel_format::bgra);
    // Only the address is kept, for comparison later; a second shared pointer would keep the
    // buffer from going back to the pool.
    PixelBuffer* const recycled = first.get();
    first->attachments().set(attachment_key::cleanAperture, CleanAperture{4, 4, 0, 0});
    {
        PixelBufferLock lock(*first);
        first->baseAddress()[0] = 0x5A;
    }
    EXPECT_EQ(pool->outstandingCount(), 1u);

    // Dropping the last reference is what returns a buffer; there is no call for it.
    first.reset();
    EXPECT_EQ(pool->outstandingCount(), 0u);
    auto second = pool->createPixelBuffer();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second.get(), recycled);
    EXPECT_FALSE(second->attachments().get(attachment_key::cleanAperture).has_value());
    PixelBufferLock lock(*second);
    // Attachments are cleared on the way back but pixels are not, so whoever takes a buffer from a
    // pool must write each pixel it means to show.
    EXPECT_EQ(second->baseAddress()[0], 0x5A);
}

TEST(PixelBufferPoolTest, PoolAtItsMaximumCountGivesNoneUntilABufferIsReleased) {
    auto pool = PixelBufferPool::create(bgra(8, 8), 2);
    ASSERT_NE(pool, nullptr);
    auto a = pool->createPixelBuffer();
    auto b = pool->createPixelBuffer();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    // At the limit the pool gives null at once and the count stays at 2, so callers have to expect
    // null in normal use.
    EXPECT_EQ(pool->createPixelBuffer(), nullptr);
    EXPECT_EQ(pool->outstandingCount(), 2u);

    a.reset();
    // The buffer made here is released again at the end of the statement.
    EXPECT_NE(pool->createPixelBuffer(), nullptr);

    // A maximum of zero is accepted when the pool is made, but no buffer ever comes out of it;
    // null from the pool's creation means a bad description instead.
    auto none = PixelBufferPool::create(bgra(8, 8), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->createPixelBuffer(), nullptr);
}

TEST(PixelBufferPoolTest, BuffersOutliveTheirPool) {
    auto pool = PixelBufferPool::create(bgra(4, 4));
    ASSERT_NE(pool, nullptr);
    auto buffer = pool->createPixelBuffer();
    ASSERT_NE(buffer, nullptr);
    const uint8_t red[4] = {0, 0, 0xFF, 0xFF};
    fillRows(*buffer, red);

    // The buffer is still held, so its memory and the red written above must survive the pool.
    pool.reset();
    {
        PixelBufferLock lock(*buffer);
        ASSERT_NE(buffer->baseAddress(), nullptr);
        // Bytes run blue, green, red, alpha, so index 2 is the red one.
        EXPECT_EQ(buffer->baseAddress()[2], 0xFF);
    }
    buffer.reset();  // with the pool gone, the buffer is freed rather than recycled
}

// The description is checked when the pool is made, so a bad size or format shows there and not at
// the first request for a buffer.
TEST(PixelBufferPoolTest, PoolForADescriptionThatMakesNoBufferIsRefused) {
    EXPECT_EQ(PixelBufferPool::create(bgra(0, 8)), nullptr);
    PixelBufferSpec unknown = bgra(8, 8);
    unknown.pixelFormat = fourCC("none");
    EXPECT_EQ(PixelBufferPool::create(unknown), nullptr);
}

// --- SimpleQueue ---

TEST(SimpleQueueTest, CapacityMustBePositive) {
    // Zero is refused along with negative numbers.
    for (const int32_t capacity : {0, -1, -30}) EXPECT_EQ(SimpleQueue::create(capacity), nullptr) << capacity;
    auto queue = SimpleQueue::create(3);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->capacity(), 3);
    EXPECT_EQ(queue->count(), 0);
}

TEST(SimpleQueueTest, DequeuesInEnqueueOrderAndRefusesWhenFull) {
    auto queue = SimpleQueue::create(2);
    ASSERT_NE(queue, nullptr);
    auto first = SampleBuffer::createWithoutImage(frameTiming);
    auto second = SampleBuffer::createWithoutImage(frameTiming);
    auto third = SampleBuffer::createWithoutImage(frameTiming);

    EXPECT_TRUE(queue->enqueue(first));
    EXPECT_TRUE(queue->enqueue(second));
    EXPECT_FALSE(queue->enqueue(third));
    // One reference is the test's own; another would mean that the queue had held on to the sample
    // it turned away.
    EXPECT_EQ(third.use_count(), 1);  // a refused sample is not kept
    EXPECT_FALSE(queue->enqueue(nullptr));
    EXPECT_EQ(queue->count(), 2);

    EXPECT_EQ(queue->dequeue(), first);
    // Taking one sample frees one place. The third goes in behind the second, so order has to hold
    // across a refill and not just for a queue filled once.
    EXPECT_TRUE(queue->enqueue(third));
    EXPECT_EQ(queue->dequeue(), second);
    EXPECT_EQ(queue->dequeue(), third);
    // An empty queue answers with null, which cannot be mistaken for a sample because null is
    // refused on the way in.
    EXPECT_EQ(queue->dequeue(), nullptr);
    EXPECT_EQ(queue->count(), 0);
}

TEST(SimpleQueueTest, QueuedSampleStaysAliveUntilDequeued) {
    auto queue = SimpleQueue::create(1);
    ASSERT_NE(queue, nullptr);
    auto sample = SampleBuffer::createWithoutImage(frameTiming);
    // Watches the sample without keeping it alive. The move below hands over the test's only
    // strong reference, so from then on the queue alone owns it.
    std::weak_ptr<SampleBuffer> watched = sample;
    ASSERT_TRUE(queue->enqueue(std::move(sample)));
    EXPECT_FALSE(watched.expired());

    auto taken = queue->dequeue();
    EXPECT_EQ(taken, watched.lock());
    // Dequeuing passed ownership to the caller, so this drops the last reference; if the queue
    // still kept one, the sample would not expire.
    taken.reset();
    EXPECT_TRUE(watched.expired());
}

// --- SampleBuffer and FormatDescription ---

struct MismatchCase {
    const char* name;
    FourCC pixelFormat;
    int width;
    int height;
};

TEST(SampleBufferTest, ReadySampleNeedsADescriptionThatMatchesItsPicture) {
    auto picture = PixelBuffer::create(bgra(64, 48));
    ASSERT_NE(picture, nullptr);
    // The picture is 64 x 48 BGRA and each case departs from it in one respect, by a single pixel
    // for the sizes, so all three have to be compared.
    const MismatchCase cases[] = {
        {"other width", pixel_format::bgra, 65, 48},
        {"other height", pixel_format::bgra, 64, 47},
        {"other pixel format", pixel_format::nv12, 64, 48},
    };
    for (const auto& c : cases) {
        auto format = FormatDescription::createVideo(c.pixelFormat, c.width, c.height);
        ASSERT_NE(format, nullptr) << c.name;
        EXPECT_EQ(SampleBuffer::createReadyWithImageBuffer(picture, format, frameTiming), nullptr) << c.name;
    }
    // Derived from the picture itself, so it matches, and the two refusals that follow can only be
    // due to the null argument.
    auto matching = FormatDescription::createForImageBuffer(*picture);
    EXPECT_EQ(SampleBuffer::createReadyWithImageBuffer(nullptr, matching, frameTiming), nullptr);
    EXPECT_EQ(SampleBuffer::createReadyWithImageBuffer(picture, nullptr, frameTiming), nullptr);

    auto sample = SampleBuffer::createReadyWithImageBuffer(picture, matching, frameTiming);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->imageBuffer(), picture);  // held, not copied
    EXPECT_EQ(sample->formatDescription(), matching);
    EXPECT_EQ(sample->presentationTimeStamp(), frameTiming.presentationTimeStamp);
    EXPECT_EQ(sample->duration(), frameTiming.duration);
    // The decode time was given as invalid and stays that way; it is not filled in from the
    // presentation time.
    EXPECT_FALSE(sample->decodeTimeStamp().isValid());
}

TEST(SampleBufferTest, FormatDescriptionNeedsAPositiveSize) {
    EXPECT_EQ(FormatDescription::createVideo(pixel_format::bgra, 0, 1080), nullptr);
    EXPECT_EQ(FormatDescription::createVideo(pixel_format::bgra, 1920, -1), nullptr);
    auto canvas = FormatDescription::createVideo(pixel_format::bgra, 1920, 1080);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->width(), 1920);
    EXPECT_EQ(canvas->height(), 1080);
    EXPECT_EQ(canvas->pixelFormat(), pixel_format::bgra);
}

TEST(SampleBufferTest, CopySharesThePictureAndTakesItsOwnAttachments) {
    auto picture = PixelBuffer::create(bgra(4, 4));
    ASSERT_NE(picture, nullptr);
    auto original = SampleBuffer::createReadyWithImageBuffer(picture, FormatDescription::createForImageBuffer(*picture),
                                                             frameTiming);
    ASSERT_NE(original, nullptr);
    // Set before copying, so that the copy has a value to take over.
    original->sampleAttachments().set(attachment_key::displayImmediately, true);

    auto copied = original->copy();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, original);
    EXPECT_EQ(copied->imageBuffer(), picture);
    EXPECT_EQ(copied->formatDescription(), original->formatDescription());
    EXPECT_EQ(copied->presentationTimeStamp(), original->presentationTimeStamp());
    // The value read is optional, so comparing with true demands both that it is present and that
    // it is true.
    EXPECT_EQ(copied->sampleAttachments().getAs<bool>(attachment_key::displayImmediately), true);

    // Changing the copy must not reach the original: picture and format description are shared,
    // the attachments are not. A consumer can therefore mark its own copy without affecting others
    // that hold the same frame.
    copied->sampleAttachments().set(attachment_key::displayImmediately, false);
    EXPECT_EQ(original->sampleAttachments().getAs<bool>(attachment_key::displayImmediately), true);
}

TEST(SampleBufferTest, SampleWithoutImageKeepsItsTiming) {
    auto sample = SampleBuffer::createWithoutImage(frameTiming);
    ASSERT_NE(sample, nullptr);
    // Both the picture and the description are null, so code that takes samples from a queue has
    // to check before it uses either.
    EXPECT_EQ(sample->imageBuffer(), nullptr);
    EXPECT_EQ(sample->formatDescription(), nullptr);
    EXPECT_EQ(sample->presentationTimeStamp(), frameTiming.presentationTimeStamp);
}

// --- Attachments ---

TEST(AttachmentsTest, PropagateCopiesEveryValueReplacingSameKeysAndKeepingOthers) {
    Attachments source;
    source.set(attachment_key::cleanAperture, CleanAperture{1280, 720, 2, -2});
    source.set("Shared", int64_t{1});
    Attachments target;
    // The same key holds text here and an integer in the source, so propagating has to replace the
    // type along with the value.
    target.set("Shared", std::string("old"));
    target.set("TargetOnly", 0.5);

    source.propagateTo(target);

    EXPECT_EQ(target.getAs<CleanAperture>(attachment_key::cleanAperture), (CleanAperture{1280, 720, 2, -2}));
    EXPECT_EQ(target.getAs<int64_t>("Shared"), 1);
    // Asking for a type other than the stored one gives nothing rather than a conversion.
    EXPECT_EQ(target.getAs<std::string>("Shared"), std::nullopt);  // the value of the wrong type is gone
    EXPECT_EQ(target.getAs<double>("TargetOnly"), 0.5);
    // Values travel one way only: the source gains nothing from the target.
    EXPECT_FALSE(source.get("TargetOnly").has_value());

    source.propagateTo(source);  // onto itself: nothing changes, nothing locks up
    EXPECT_EQ(source.getAs<int64_t>("Shared"), 1);
}

TEST(AttachmentsTest, RemovingTheCleanApertureLeavesTheRest) {
    Attachments attachments;
    attachments.set(attachment_key::cleanAperture, CleanAperture{4, 4, 0, 0});
    attachments.set(attachment_key::displayImmediately, true);

    attachments.remove(attachment_key::cleanAperture);
    EXPECT_FALSE(attachments.get(attachment_key::cleanAperture).has_value());
    EXPECT_EQ(attachments.getAs<bool>(attachment_key::displayImmediately), true);

    // Copying takes the values as they are now, so clearing the original afterwards leaves the
    // copy whole.
    Attachments copy = attachments;
    attachments.removeAll();
    EXPECT_FALSE(attachments.get(attachment_key::displayImmediately).has_value());
    EXPECT_EQ(copy.getAs<bool>(attachment_key::displayImmediately), true);
}

}  // namespace
}  // namespace lumivane::platform
