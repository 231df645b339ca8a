/*
 * Checks the conversion between a control's bytes and its integer values in both directions, as
 * directed by the size and kind of its catalogue entry. Input of the wrong length is expected to
 * give a result of the normal shape, not an error.
 */
#include "app/controls/control_values.h"

#include <gtest/gtest.h>

#include "controls_fixture.h"

namespace lumivane::controls {
namespace {

using testing::def;
using Bytes = std::vector<uint8_t>;

struct DecodeCase {
    const char* id;
    Bytes bytes;
    ControlValues expected;
};

TEST(DecodeValues, ReadsLittleEndianComponentsSignedOnlyWhereTheKindSaysSo) {
    // The bytes C0 FF read as 0xFFC0: -64 for the signed brightness, 65472 for the unsigned
    // contrast.
    const DecodeCase cases[] = {
        {"pan-tilt", {0x10, 0x0E, 0x00, 0x00, 0xF0, 0xF1, 0xFF, 0xFF}, {3600, -3600}},
        {"brightness", {0xC0, 0xFF}, {-64}},
        {"contrast", {0xC0, 0xFF}, {65472}},
        {"hue", {0x00, 0x80}, {-32768}},
        {"exposure-time", {0xFF, 0xFF, 0xFF, 0xFF}, {4294967295}},
        {"power-line", {0xFF}, {255}},
        {"ae-mode", {0x08}, {8}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeValues(c.bytes, def(c.id)), c.expected) << c.id;
}

TEST(DecodeValues, ReadsMissingBytesAsZero) {
    // Two bytes fill only the lower half of the first 4-byte component, giving 0x0E10 = 3600.
    EXPECT_EQ(decodeValues(Bytes{0x10, 0x0E}, def("pan-tilt")), (ControlValues{3600, 0}));
    EXPECT_EQ(decodeValues({}, def("brightness")), (ControlValues{0}));
}

struct EncodeCase {
    const char* id;
    ControlValues values;
    Bytes expected;
};

TEST(EncodeValues, WritesLowBytesInTwosComplementAndZeroForMissingComponents) {
    // 300 is 0x12C, so a one-byte control keeps 0x2C. The third value given to pan-tilt is
    // dropped.
    const EncodeCase cases[] = {
        {"brightness", {-1}, {0xFF, 0xFF}},
        {"pan-tilt", {3600}, {0x10, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"pan-tilt", {-3600, 3600, 99}, {0xF0, 0xF1, 0xFF, 0xFF, 0x10, 0x0E, 0x00, 0x00}},
        {"power-line", {300}, {0x2C}},
        {"contrast", {}, {0x00, 0x00}},
        {"exposure-time", {156}, {0x9C, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeValues(c.values, def(c.id)), c.expected) << c.id;
}

TEST(ControlValues, PairWithoutNamesHasNoComponents) {
    // Eight bytes cannot be divided among zero names, so both directions have to handle this case
    // separately.
    const UVCControlDef nameless{"x", "X", UVCUnit::cameraTerminal, 0x0D, 11, 8, UVCControlKind::pair({})};
    EXPECT_TRUE(decodeValues(Bytes(8, 0xFF), nameless).empty());
    EXPECT_TRUE(encodeValues({1, 2}, nameless).empty());
}

}  // namespace
}  // namespace lumivane::controls
