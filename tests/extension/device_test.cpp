/*
 * Loads the extension into the simulated camera system and checks what it publishes: one device
 * with a source and a sink stream, constant properties, and the placeholder picture. It also
 * covers failures at startup, where a refused device, a refused stream or a missing placeholder
 * ends the process. The simulated host and allocator take their settings before load(), because
 * the device, streams and placeholder are made during that call.
 */
#include <gtest/gtest.h>

#include "extension/proxy_sink_stream.h"
#include "extension/proxy_source_stream.h"
#include "extension_fixture.h"

namespace lumivane::extension::testing {
namespace {

using platform::camext::Property;
using platform::camext::StreamDirection;

class DeviceTest : public ExtensionFixture {};

TEST_F(DeviceTest, PublishesOneDeviceWithItsFixedIdentityAndTwoStreams) {
    load();
    // Compares the pointers: the host must hold the very provider that the extension created.
    ASSERT_EQ(host->provider(), extension->provider());
    ASSERT_EQ(host->provider()->devices().size(), 1u);
    const auto device = host->device();
    EXPECT_EQ(device->localizedName(), "Lumivane");
    EXPECT_EQ(device->deviceID(), "6B1F2B7E-5C0A-4D0E-9C77-2E4F5C1A9D10");
    EXPECT_FALSE(device->legacyDeviceID().has_value());

    const auto streams = device->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]->localizedName(), "Lumivane.Video");
    EXPECT_EQ(streams[0]->streamID(), "0C3A7D52-8E1B-4F61-A3B9-7D2E5F8A4C11");
    EXPECT_EQ(streams[0]->direction(), StreamDirection::source);
    EXPECT_EQ(streams[1]->localizedName(), "Lumivane.Input");
    EXPECT_EQ(streams[1]->streamID(), "9E4D1B73-2A6C-4B08-8F15-3C7A6D9E2B12");
    EXPECT_EQ(streams[1]->direction(), StreamDirection::sink);
    // Source and sink must offer the same single format, so that frames sent in by the app can go
    // out unconverted. Equal minimum and maximum durations of 1/30 s fix the rate at 30 frames a
    // second.
    for (const auto& stream : streams) {
        EXPECT_EQ(stream->clockType(), platform::camext::StreamClockType::hostTime);
        const auto formats = stream->source()->formats();
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].formatDescription->width(), 1920);
        EXPECT_EQ(formats[0].formatDescription->height(), 1080);
        // Written as a number to pin the byte order of the code: 42 47 52 41 are the ASCII letters
        // B, G, R, A.
        EXPECT_EQ(formats[0].formatDescription->pixelFormat(), 0x42475241u);
        EXPECT_EQ(formats[0].minFrameDuration, platform::MediaTime::make(1, 30));
        EXPECT_EQ(formats[0].maxFrameDuration, platform::MediaTime::make(1, 30));
        EXPECT_FALSE(formats[0].validFrameDurations.has_value());
    }
}

TEST_F(DeviceTest, ProviderAndDevicePropertiesAreConstants) {
    load();
    const auto provider = host->provider()->source();
    EXPECT_EQ(provider->availableProperties(), platform::camext::PropertySet{Property::providerManufacturer});
    EXPECT_TRUE(provider->connectClient(reader));
    // An answer carries just the properties that are both asked for and published. The name is
    // asked for here but is not among the available properties, so it stays empty.
    auto values = provider->providerProperties({Property::providerManufacturer, Property::providerName});
    EXPECT_EQ(values.manufacturer, "Lumivane");
    EXPECT_FALSE(values.name.has_value());
    EXPECT_FALSE(provider->providerProperties({Property::providerName}).manufacturer.has_value());
    // A client's attempt to set properties reports success but changes nothing, as the next read
    // shows.
    EXPECT_TRUE(provider->setProviderProperties({std::string("Other"), std::string("Other")}));
    EXPECT_EQ(provider->providerProperties({Property::providerManufacturer}).manufacturer, "Lumivane");

    const auto device = host->device()->source();
    EXPECT_EQ(device->availableProperties(),
              (platform::camext::PropertySet{Property::deviceTransportType, Property::deviceModel}));
    const auto deviceValues = device->deviceProperties({Property::deviceTransportType, Property::deviceModel});
    EXPECT_EQ(deviceValues.transportType, platform::fourCC("virt"));
    // The same code as a number: 76 69 72 74 are the letters v, i, r, t.
    EXPECT_EQ(deviceValues.transportType, 0x76697274u);
    EXPECT_EQ(deviceValues.model, "Lumivane");
    EXPECT_FALSE(device->deviceProperties({Property::deviceModel}).transportType.has_value());
    EXPECT_FALSE(device->deviceProperties({Property::streamFrameDuration}).model.has_value());
    EXPECT_TRUE(device->setDeviceProperties({platform::fourCC("usb "), std::string("Other")}));
    EXPECT_EQ(device->deviceProperties({Property::deviceModel}).model, "Lumivane");
}

TEST_F(DeviceTest, PlaceholderIsUniformDarkGreyWhateverTheRowPadding) {
    for (size_t padding : {size_t{0}, size_t{4}, size_t{100}}) {
        // Must come before the start, which allocates the placeholder. The extension is started
        // anew for each padding, so each pass examines a fresh picture.
        allocator->setExtraBytesPerRow(padding);
        auto source = startExtension(environment);
        auto& picture = *source->deviceSource()->placeholder();
        ASSERT_EQ(picture.width(), 1920);
        ASSERT_EQ(picture.height(), 1080);
        ASSERT_EQ(picture.pixelFormat(), platform::fourCC("BGRA"));
        EXPECT_TRUE(picture.isSurfaceBacked());
        // A row holds 1920 × 4 = 7680 bytes of pixels, so a padding of 100 needs at least 7780.
        // The allocator may round up further, which is why this is not an equality.
        ASSERT_GE(picture.bytesPerRow(), 1920u * 4 + padding);
        platform::PixelBufferLock lock(picture);
        const uint8_t* base = picture.baseAddress();
        ASSERT_NE(base, nullptr);
        // Counts the faults and checks the totals once. An expectation for each of the 2,073,600
        // pixels would be slow and would flood the output on failure.
        size_t wrong = 0;
        size_t paddingTouched = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const uint8_t* row = base + picture.bytesPerRow() * static_cast<size_t>(y);
            for (size_t x = 0; x < 1920u * 4; x += 4) {
                wrong += row[x] != 0x20 || row[x + 1] != 0x20 || row[x + 2] != 0x20 || row[x + 3] != 0xFF;
            }
            // Bytes past the pixels must still be zero. A fill that ran over the full row length,
            // or that took rows to be packed, would show up here or in the pixel count.
            for (size_t x = 1920u * 4; x < picture.bytesPerRow(); ++x) paddingTouched += row[x] != 0;
        }
        EXPECT_EQ(wrong, 0u) << "padding " << padding;
        EXPECT_EQ(paddingTouched, 0u) << "padding " << padding;
    }
}

TEST_F(DeviceTest, UnaddressablePlaceholderIsUsedUnfilled) {
    // The allocator hands out a buffer whose pixels cannot be reached, so the grey fill is
    // impossible. Startup must still succeed and the reader must still be sent the picture.
    allocator->setAddressable(false);
    load();
    startReader();
    ASSERT_FALSE(placeholders().empty());
}

using DeviceDeathTest = DeviceTest;

TEST_F(DeviceDeathTest, RefusedDeviceEndsTheProcess) {
    host->refuseDevices({"camera", -1, "The provider has no room."});
    // EXPECT_DEATH runs load() in a child process, so this process keeps a null extension
    // afterwards. The text is a regular expression matched against the child's error output, hence
    // the escaped full stop.
    EXPECT_DEATH(load(), "Failed to add device: The provider has no room\\.");
}

TEST_F(DeviceDeathTest, RefusedStreamEndsTheProcess) {
    host->refuseStreams({"camera", -2, "Streams are not allowed."});
    EXPECT_DEATH(load(), "Failed to add stream: Streams are not allowed\\.");
}

TEST_F(DeviceDeathTest, MissingPlaceholderEndsTheProcess) {
    // The placeholder is allocated at startup, so a failing allocator ends the process within
    // load() and not at the first frame.
    allocator->setFailing(true);
    EXPECT_DEATH(load(), "placeholder");
}

}  // namespace
}  // namespace lumivane::extension::testing
