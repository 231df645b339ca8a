/*
 * Tests the path from raw configuration descriptor bytes to a list of control ids. The walk first
 * reduces the bytes to an interface number and up to two units with their bitmaps, and the
 * catalogue lookup then turns those bitmaps into controls. Well-formed input comes mostly from the
 * webcam fixture, while the small builders here put together odd or broken descriptors. One
 * further test feeds in cut and altered bytes and looks only for bad reads and oversized bitmaps.
 */
#include "app/controls/configuration_walk.h"

#include <gtest/gtest.h>

#include "platform/sim/webcam_descriptor_fixture.h"

namespace lumivane::controls {
namespace {

using Bytes = std::vector<uint8_t>;
namespace webcam = sim::webcam;

// The total length is taken from the bytes really present, not from the length bytes inside the
// descriptors, so a broken descriptor still sits in a configuration of correct size. The 4-byte
// one that claims 0x40 gives 9 + 9 + 18 + 4 = 40 in all.
Bytes configuration(std::initializer_list<Bytes> descriptors) {
    Bytes bytes{0x09, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA};
    for (const auto& d : descriptors) bytes.insert(bytes.end(), d.begin(), d.end());
    bytes[2] = static_cast<uint8_t>(bytes.size());
    bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
    return bytes;
}

Bytes videoControl(uint8_t number, uint8_t alternate = 0) { return {0x09, 0x04, number, alternate, 0x01, 0x0E, 0x01, 0x00, 0x00}; }
Bytes videoStreaming(uint8_t number) { return {0x09, 0x04, number, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00}; }

// The bitmap size sits at index 14 and the bitmap starts at 15; the hand-written broken terminals
// below rely on these positions.
Bytes cameraTerminal(uint8_t id, const Bytes& controls) {
    Bytes d{static_cast<uint8_t>(15 + controls.size()), 0x24, 0x02, id, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
            static_cast<uint8_t>(controls.size())};
    d.insert(d.end(), controls.begin(), controls.end());
    return d;
}

// Here the bitmap size is at index 7 and the bitmap starts at 8, with two bytes after it that the
// length byte also counts.
Bytes processingUnit(uint8_t id, const Bytes& controls) {
    Bytes d{static_cast<uint8_t>(10 + controls.size()), 0x24, 0x05, id, 0x01, 0x00, 0x40,
            static_cast<uint8_t>(controls.size())};
    d.insert(d.end(), controls.begin(), controls.end());
    d.insert(d.end(), {0x00, 0x00});
    return d;
}

// Both must equal the fixture's unit IDs and default bitmaps, as the cases built from the fixture
// expect them.
const DescribedUnit camera{1, {0x2E, 0x0A, 0x02}};
const DescribedUnit processing{2, {0x7F, 0x17}};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct WalkCase {
    const char* name;
    Bytes bytes;
    ConfigurationWalk expected;
};

class WalkConfiguration : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkConfiguration, FindsTheFirstVideoControlInterfaceAndItsUnits) {
    // An exact-size copy, so that the sanitizer sees any read past the end.
    const auto bytes = std::make_unique<uint8_t[]>(GetParam().bytes.size());
    // For the empty case the array has no elements, so even one read is out of bounds.
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), bytes.get());
    EXPECT_EQ(walkConfiguration({bytes.get(), GetParam().bytes.size()}), GetParam().expected);
}

// Expected values give the interface number, camera terminal and processing unit in that order;
// empty braces mean nothing was found. In the processing unit whose bitmap runs past its
// descriptor, size 3 from index 8 needs 11 bytes but the length is 9. The truncated headers of 7
// and 14 bytes stop just before their size byte. The 5-byte interface stops before its class, so
// it does not close interface 0 and the processing unit after it still counts. The other input
// terminal differs from a camera in its type, 0x0401 instead of 0x0201.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkConfiguration,
    ::testing::Values(
        WalkCase{"TypicalWebcam", webcam::configurationDescriptor(), {0, camera, processing}},
        WalkCase{"ProcessingUnitFirst", webcam::configurationDescriptor({.processingUnitFirst = true}), {0, camera, processing}},
        WalkCase{"InterfaceNumberTwo", webcam::configurationDescriptor({.interfaceNumber = 2}), {2, camera, processing}},
        WalkCase{"NoVideoControl", configuration({videoStreaming(1), processingUnit(2, {0xFF, 0xFF})}), {}},
        WalkCase{"Empty", {}, {}},
        WalkCase{"OneByte", {0x09}, {}},
        WalkCase{"ZeroLengthEndsTheWalk",
                 configuration({videoControl(0), cameraTerminal(1, camera.controls), {0x00, 0x24, 0x05},
                                processingUnit(2, processing.controls)}),
                 {0, camera, std::nullopt}},
        WalkCase{"DescriptorPastTheEndEndsTheWalk",
                 configuration({videoControl(0), cameraTerminal(1, camera.controls), {0x40, 0x24, 0x05, 0x02}}),
                 {0, camera, std::nullopt}},
        WalkCase{"SecondVideoControlInterfaceEndsTheWalk",
                 configuration({videoControl(0), cameraTerminal(1, camera.controls), videoControl(3),
                                processingUnit(2, processing.controls)}),
                 {0, camera, std::nullopt}},
        WalkCase{"AlternateSettingEndsTheWalk",
                 configuration({videoControl(0), processingUnit(2, processing.controls), videoControl(0, 1),
                                cameraTerminal(1, camera.controls)}),
                 {0, std::nullopt, processing}},
        WalkCase{"ProcessingUnitBitmapPastItsDescriptorIsIgnored",
                 configuration({videoControl(0), {0x09, 0x24, 0x05, 0x02, 0x01, 0x00, 0x40, 0x03, 0xFF}}),
                 {0, std::nullopt, std::nullopt}},
        WalkCase{"CameraTerminalBitmapPastItsDescriptorIsIgnored",
                 configuration({videoControl(0), {0x10, 0x24, 0x02, 0x01, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x2E}}),
                 {0, std::nullopt, std::nullopt}},
        WalkCase{"TruncatedUnitHeadersAreIgnored",
                 configuration({videoControl(0), {0x07, 0x24, 0x05, 0x02, 0x01, 0x00, 0x40},
                                {0x0E, 0x24, 0x02, 0x01, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, {0x03, 0x24, 0x05}}),
                 {0, std::nullopt, std::nullopt}},
        WalkCase{"TruncatedInterfaceIsNoInterface",
                 configuration({videoControl(0), {0x05, 0x04, 0x01, 0x00, 0x00}, processingUnit(2, processing.controls)}),
                 {0, std::nullopt, processing}},
        WalkCase{"UnitsOutsideVideoControlAreNotSeen",
                 configuration({processingUnit(7, {0xFF}), videoControl(0), videoStreaming(1),
                                processingUnit(2, processing.controls)}),
                 {0, std::nullopt, std::nullopt}},
        WalkCase{"OtherInputTerminalIsNoCamera",
                 configuration({videoControl(0), {0x10, 0x24, 0x02, 0x05, 0x01, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF}}),
                 {0, std::nullopt, std::nullopt}},
        WalkCase{"CameraTerminalWithoutControls",
                 configuration({videoControl(0), cameraTerminal(1, {})}), {0, DescribedUnit{1, {}}, std::nullopt}},
        WalkCase{"LastProcessingUnitWins",
                 configuration({videoControl(0), processingUnit(2, {0x01}), processingUnit(5, {0x02, 0x10})}),
                 {0, std::nullopt, DescribedUnit{5, {0x02, 0x10}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WalkConfiguration, NeverReadsOutsideTheBytesWhateverTheyHold) {
    // Every prefix of the webcam's descriptor, and every byte of it replaced by values that matter
    // to the walk (lengths, types, subtypes, control sizes). The sanitizer watches the reads.
    const Bytes full = webcam::configurationDescriptor();
    // The bound on the bitmap size is the only expectation: a bitmap is cut from the input and
    // cannot be longer than it. What the walk finds is left unchecked.
    const auto walkExact = [](const Bytes& bytes) {
        const auto copy = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), copy.get());
        const auto walk = walkConfiguration({copy.get(), bytes.size()});
        for (const auto& unit : {walk.cameraTerminal, walk.processingUnit}) {
            if (unit) {
                EXPECT_LE(unit->controls.size(), bytes.size());
            }
        }
    };
    for (size_t n = 0; n <= full.size(); ++n) walkExact(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    // Each round starts from the intact bytes, so at most one byte differs: 283 positions times 12
    // values make 3396 walks.
    for (size_t at = 0; at < full.size(); ++at) {
        for (const uint8_t value : {0x00, 0x01, 0x02, 0x04, 0x05, 0x08, 0x09, 0x0E, 0x0F, 0x24, 0x7F, 0xFF}) {
            Bytes mutated = full;
            mutated[at] = value;
            walkExact(mutated);
        }
    }
}

// Keeps the order of the definitions, so the comparisons below check order as well as content.
std::vector<std::string> ids(const std::vector<UVCControlDef>& defs) {
    std::vector<std::string> result;
    for (const auto& def : defs) result.push_back(def.id);
    return result;
}

TEST(DeclaredControls, FollowTheCatalogueOrderWhateverTheDescriptorOrder) {
    // Processing unit first, with brightness, contrast and gain; camera terminal with zoom and AE mode.
    const auto walk = walkConfiguration(webcam::configurationDescriptor(
        {.cameraTerminal = Bytes{0x02, 0x02}, .processingUnit = Bytes{0x03, 0x02}, .processingUnitFirst = true}));
    // Bit n is in byte n / 8: the second byte 0x02 is bit 9, which means zoom in the camera
    // terminal but gain in the processing unit.
    EXPECT_EQ(ids(declaredControls(walk.cameraTerminal, walk.processingUnit)),
              (std::vector<std::string>{"ae-mode", "zoom", "brightness", "contrast", "gain"}));
}

TEST(DeclaredControls, NeedTheirBitInsideTheirUnitsBitmap) {
    const DescribedUnit shortTerminal{1, {0x0E, 0x02}};  // bit 17 (autofocus) would be in byte 2
    // Bit 12 is 0x10 in the second byte.
    const DescribedUnit autoWhiteBalanceOnly{2, {0x00, 0x10}};
    EXPECT_EQ(ids(declaredControls(shortTerminal, autoWhiteBalanceOnly)),
              (std::vector<std::string>{"ae-mode", "ae-priority", "exposure-time", "zoom", "wb-auto"}));
    // An empty bitmap declares nothing, just like a missing unit.
    EXPECT_TRUE(declaredControls(DescribedUnit{1, {}}, std::nullopt).empty());
    EXPECT_EQ(ids(declaredControls(std::nullopt, DescribedUnit{2, {0x01}})), (std::vector<std::string>{"brightness"}));
}

}  // namespace
}  // namespace lumivane::controls
