/*
 * Checks how a camera's unique ID string becomes a USB location, vendor and product, and how that
 * identity then finds the camera on a bus. The parser is tested alone with a table of strings; the
 * lookups run against a simulated bus that holds several cameras differing in one property, so
 * that a match on too few fields would show.
 */
#include "app/controls/usb_identity.h"

#include <gtest/gtest.h>

#include "controls_fixture.h"

namespace lumivane::controls {
namespace {

struct UniqueIDCase {
    const char* name;
    const char* uniqueID;
    std::optional<USBIdentity> expected;
};

class ParseUniqueID : public ::testing::TestWithParam<UniqueIDCase> {};

TEST_P(ParseUniqueID, ReadsLocationVendorAndProduct) {
    EXPECT_EQ(parseUniqueID(GetParam().uniqueID), GetParam().expected) << GetParam().uniqueID;
}

// The fields are vendor, product and location, while the string puts the location first:
// 0x1A2B3C4D12345678 splits into 1A2B3C4D, 1234 and 5678.
constexpr USBIdentity example{0x1234, 0x5678, 0x1A2B3C4D};

// The last eight digits are vendor and product, and one to eight digits before them are the
// location, so 0x1412345678 gives location 0x14. The limit counts digits, not value: nine digits
// are refused even with a leading zero. A location of zero is valid. The sign and space cases
// matter because the C number parsers would accept both.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUniqueID,
    ::testing::Values(UniqueIDCase{"WithPrefix", "0x1A2B3C4D12345678", example},
                      UniqueIDCase{"CapitalPrefix", "0X1A2B3C4D12345678", example},
                      UniqueIDCase{"WithoutPrefix", "1A2B3C4D12345678", example},
                      UniqueIDCase{"LowerCaseDigits", "0x1a2b3c4d12345678", example},
                      UniqueIDCase{"ShortLocation", "0x1412345678", USBIdentity{0x1234, 0x5678, 0x14}},
                      UniqueIDCase{"OnlyEightDigits", "0x12345678", std::nullopt},
                      UniqueIDCase{"Empty", "", std::nullopt},
                      UniqueIDCase{"PrefixOnly", "0x", std::nullopt},
                      UniqueIDCase{"LastCharacterNotHex", "0x1A2B3C4D1234567G", std::nullopt},
                      UniqueIDCase{"LocationNotHex", "0xZA2B3C4D12345678", std::nullopt},
                      UniqueIDCase{"LocationOver32Bits", "0x51A2B3C4D12345678", std::nullopt},
                      UniqueIDCase{"LocationOfNineDigitsWithALeadingZero", "0x01A2B3C4D12345678", std::nullopt},
                      UniqueIDCase{"LocationOfSixteenZeroPaddedDigits", "0x000000001A2B3C4D12345678", std::nullopt},
                      UniqueIDCase{"LocationOfEightZeros", "0x0000000012345678", USBIdentity{0x1234, 0x5678, 0}},
                      UniqueIDCase{"SignIsNoDigit", "+1A2B3C4D12345678", std::nullopt},
                      UniqueIDCase{"SpaceIsNoDigit", "0x 1A2B3C4D12345678", std::nullopt},
                      UniqueIDCase{"NotAUSBCamera", "EAB7A68F-EC2B-4487-AADF-D8A91C1CB782", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(USBSerialNumber, IsTheRegistrySerialOfTheCameraWithThatID) {
    testing::WebcamOnBus webcam;
    auto plain = sim::webcam::identity();
    // A different port gives this camera its own unique ID, so the two lookups below can't be
    // confused.
    plain.location = 0x14300000;
    plain.serialNumber.reset();
    const auto noSerial = sim::webcam::makeCamera(plain);
    webcam.bus->plugIn(noSerial);

    EXPECT_EQ(usbSerialNumber(*webcam.bus, webcam.camera->uniqueID()), "LV2024A0117");
    EXPECT_EQ(usbSerialNumber(*webcam.bus, noSerial->uniqueID()), std::nullopt);
    // A well-formed ID with no camera behind it and a string that doesn't parse give the same
    // empty result as a camera without a serial number.
    EXPECT_EQ(usbSerialNumber(*webcam.bus, "0x1A2B3C4D12345678"), std::nullopt);
    EXPECT_EQ(usbSerialNumber(*webcam.bus, "not a USB camera"), std::nullopt);
}

TEST(FindUSBService, MatchesVendorProductAndLocationTogether) {
    testing::WebcamOnBus webcam;
    auto otherPort = sim::webcam::identity();
    otherPort.location = 0x14300000;
    webcam.bus->plugIn(sim::webcam::makeCamera(otherPort));
    auto otherProduct = sim::webcam::identity();
    otherProduct.product = 0x0001;
    // This camera shares the first one's location and differs in product, while the one before
    // shares the product and differs in location.
    webcam.bus->plugIn(sim::webcam::makeCamera(otherProduct));

    const auto found = findUSBService(*webcam.bus, {sim::webcam::vendor, sim::webcam::product, 0x14300000});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->location, 0x14300000u);
    EXPECT_EQ(found->product, sim::webcam::product);
    // Vendor and location fit cameras on the bus, but the product fits none, so there must be no
    // match.
    EXPECT_FALSE(findUSBService(*webcam.bus, {sim::webcam::vendor, 0x0002, sim::webcam::location}));
}

}  // namespace
}  // namespace lumivane::controls
