/*
 * Builds the data behind a simulated USB webcam: the raw bytes of its configuration descriptor and
 * a table of control values. The descriptor is assembled from the inside out, with small builders
 * for the units and frames, and a total length is filled in only once the bytes it covers are in
 * place. The table and an identity are then joined with the default descriptor into a camera
 * object. The functions keep no state, so each call builds fresh vectors.
 */
#include "platform/sim/webcam_descriptor_fixture.h"

#include <initializer_list>

namespace lumivane::sim::webcam {

namespace {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC 12 at -O3 misreads a range insert into a small vector as out of bounds.
void append(Bytes& bytes, std::initializer_list<uint8_t> more) {
    for (uint8_t byte : more) bytes.push_back(byte);
}
void append(Bytes& bytes, const Bytes& more) {
    for (uint8_t byte : more) bytes.push_back(byte);
}

// Overwrites two bytes already present, low byte first as USB wants; both must lie inside the
// vector, and a value above 0xFFFF loses its upper bits.
void putLength16(Bytes& bytes, size_t offset, size_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The length byte counts the 15 fixed bytes plus the bitmap, so three control bytes give 18. It is
// a single byte, so a bitmap over 240 bytes would wrap it.
Bytes cameraTerminal(const Bytes& controls) {
    Bytes d{static_cast<uint8_t>(15 + controls.size()), 0x24, 0x02, cameraTerminalID,
            0x01, 0x02,              // wTerminalType ITT_CAMERA
            0x00, 0x00,              // bAssocTerminal, iTerminal
            0x00, 0x00, 0x00, 0x00,  // wObjectiveFocalLengthMin, Max
            0x00, 0x00,              // wOcularFocalLength
            static_cast<uint8_t>(controls.size())};
    append(d, controls);
    return d;
}

// Eight bytes precede the bitmap and two follow it, hence 10 plus its size. The source stays the
// camera terminal's ID even when the layout leaves that terminal out.
Bytes processingUnit(const Bytes& controls) {
    Bytes d{static_cast<uint8_t>(10 + controls.size()), 0x24, 0x05, processingUnitID, cameraTerminalID,
            0x00, 0x40,  // wMaxMultiplier
            static_cast<uint8_t>(controls.size())};
    append(d, controls);
    append(d, {0x00, 0x00});  // iProcessing, bmVideoStandards
    return d;
}

// The length 0x1B is fixed: 4 header bytes, a 16-byte GUID and 7 more make 27, so it must change
// with the bytes below.
Bytes extensionUnit() {
    Bytes d{0x1B, 0x24, 0x06, extensionUnitID};
    append(d, {0x4C, 0x56, 0x41, 0x4E, 0xE5, 0x17, 0x4B, 0x2D, 0x9A, 0x63, 0x05, 0xC1, 0x7E, 0x88, 0x21, 0x3B});
    append(d, {0x04, 0x01, processingUnitID, 0x02, 0x0F, 0x00, 0x00});
    return d;
}

// Gives 30 bytes (0x1E) with a single discrete frame interval, written once as the default and
// once as the list's only entry. Intervals count 100 ns units: 333'333 is 30 frames a second,
// 1'000'000 is 10.
Bytes frame(uint8_t subtype, uint32_t bitRate, uint32_t interval) {
    const auto le32 = [](Bytes& d, uint32_t v) {
        append(d, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 24)});
    };
    Bytes d{0x1E, 0x24, subtype, 0x01, 0x00, 0x00, 0x05, 0xD0, 0x02};  // 1280 × 720
    le32(d, bitRate);
    le32(d, bitRate);
    le32(d, 1280 * 720 * 2);
    le32(d, interval);
    d.push_back(0x01);
    le32(d, interval);
    return d;
}

}  // namespace

std::vector<uint8_t> configurationDescriptor(const Layout& layout) {
    const uint8_t vc = layout.interfaceNumber;
    const auto vs = static_cast<uint8_t>(vc + 1);

    Bytes units;
    const Bytes ct = layout.cameraTerminal ? cameraTerminal(*layout.cameraTerminal) : Bytes{};
    const Bytes pu = layout.processingUnit ? processingUnit(*layout.processingUnit) : Bytes{};
    // A unit left out is an empty vector here, so appending it adds nothing.
    append(units, layout.processingUnitFirst ? pu : ct);
    append(units, layout.processingUnitFirst ? ct : pu);
    append(units, extensionUnit());
    append(units, {0x09, 0x24, 0x03, outputTerminalID, 0x01, 0x01, 0x00, extensionUnitID, 0x00});

    Bytes control{0x0D, 0x24, 0x01, 0x10, 0x01, 0x00, 0x00, 0x80, 0x8D, 0x5B, 0x00, 0x01, vs};
    append(control, units);
    // The length at offset 5 covers this header and the units after it, so it must wait for both:
    // 13 + 66 = 79 bytes in the default layout.
    putLength16(control, 5, control.size());

    Bytes streaming{0x0F, 0x24, 0x01, 0x02, 0x00, 0x00, 0x81, 0x00, outputTerminalID, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00};
    append(streaming, {0x1B, 0x24, 0x04, 0x01, 0x01, 0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00});
    append(streaming, frame(0x05, 1280 * 720 * 16 * 10, 1'000'000));
    append(streaming, {0x06, 0x24, 0x0D, 0x01, 0x01, 0x04});
    append(streaming, {0x0B, 0x24, 0x06, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    append(streaming, frame(0x07, 1280 * 720 * 16 * 30, 333'333));
    append(streaming, {0x06, 0x24, 0x0D, 0x01, 0x01, 0x04});
    putLength16(streaming, 4, streaming.size());

    Bytes bytes{0x09, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA};
    append(bytes, {0x08, 0x0B, vc, 0x02, 0x0E, 0x03, 0x00, 0x02});  // interface association
    append(bytes, {0x09, 0x04, vc, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x02});
    append(bytes, control);
    append(bytes, {0x07, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06});  // interrupt endpoint
    append(bytes, {0x05, 0x25, 0x03, 0x10, 0x00});
    // Alternate setting 0 has no endpoint and so reserves no bandwidth; the class-specific
    // streaming descriptors follow it, ahead of the other alternates.
    append(bytes, {0x09, 0x04, vs, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00});
    append(bytes, streaming);
    append(bytes, {0x09, 0x04, vs, 0x01, 0x01, 0x0E, 0x02, 0x00, 0x00});
    append(bytes, {0x07, 0x05, 0x81, 0x05, 0x00, 0x04, 0x01});
    append(bytes, {0x09, 0x04, vs, 0x02, 0x01, 0x0E, 0x02, 0x00, 0x00});
    // In 0x1400 the low bits give 1024 bytes and bits 11 and 12 add two transactions, so this
    // alternate carries 3 × 1024 bytes per microframe against 1024 for the one above.
    append(bytes, {0x07, 0x05, 0x81, 0x05, 0x00, 0x14, 0x01});
    // The default layout comes to 283 bytes, stored as 0x1B, 0x01.
    putLength16(bytes, 2, bytes.size());
    return bytes;
}

// The entries match the default bitmaps bit for bit: seven for the camera terminal and eleven for
// the processing unit. A control added here needs its bit there as well, and the reverse.
std::vector<SimUvcControl> controls() {
    using V = std::vector<int64_t>;
    constexpr uint8_t getSet = uvc::infoGet | uvc::infoSet;
    constexpr uint8_t autoUpdating = getSet | uvc::infoAutoUpdate;
    const auto number = [](uint8_t unit, uint8_t selector, uint8_t info, uint16_t size, bool isSigned, int64_t min,
                           int64_t max, int64_t res, int64_t def) {
        return SimUvcControl{.unitID = unit, .selector = selector, .info = info, .size = size, .isSigned = isSigned,
                             .minimum = V{min}, .maximum = V{max}, .resolution = V{res}, .defaultValue = V{def},
                             .current = V{def}};
    };
    const uint8_t cam = cameraTerminalID;
    const uint8_t proc = processingUnitID;
    // Manual exposure time in Manual and Shutter priority mode; manual focus and white balance with
    // their automatic modes off.
    const auto governed = [](SimUvcControl control, uint8_t unit, uint8_t selector, int64_t manualModes) {
        // For exposure the mask 5 is 0x01 (Manual) plus 0x04 (Shutter priority), so the default AE
        // mode 8 is not among the manual ones.
        control.governedBy = SimUvcGovernor{unit, selector, manualModes};
        return control;
    };
    return {
        // Manual and aperture priority, the two modes of most webcams; no MIN or MAX.
        SimUvcControl{.unitID = cam, .selector = ct::aeMode, .info = getSet, .size = 1, .modeBitmap = true,
                      .resolution = V{0x09}, .defaultValue = V{8}, .current = V{8}},
        number(cam, ct::aePriority, getSet, 1, false, 0, 1, 1, 0),
        governed(number(cam, ct::exposureTimeAbsolute, autoUpdating, 4, false, 3, 2047, 1, 250), cam, ct::aeMode, 5),
        number(cam, ct::focusAuto, getSet, 1, false, 0, 1, 1, 1),
        governed(number(cam, ct::focusAbsolute, autoUpdating, 2, false, 0, 250, 5, 0), cam, ct::focusAuto, 0),
        number(cam, ct::zoomAbsolute, getSet, 2, false, 100, 500, 1, 100),
        SimUvcControl{.unitID = cam, .selector = ct::panTiltAbsolute, .info = getSet, .size = 8, .components = 2,
                      .isSigned = true, .minimum = V{-36000, -36000}, .maximum = V{36000, 36000},
                      .resolution = V{3600, 3600}, .defaultValue = V{0, 0}, .current = V{0, 0}},
        number(proc, pu::whiteBalanceTemperatureAuto, getSet, 1, false, 0, 1, 1, 1),
        governed(number(proc, pu::whiteBalanceTemperature, autoUpdating, 2, false, 2800, 6500, 10, 4600), proc,
                 pu::whiteBalanceTemperatureAuto, 0),
        number(proc, pu::brightness, getSet, 2, true, -64, 64, 1, 0),
        number(proc, pu::contrast, getSet, 2, false, 0, 100, 1, 50),
        number(proc, pu::saturation, getSet, 2, false, 0, 128, 1, 64),
        number(proc, pu::sharpness, getSet, 2, false, 0, 7, 1, 2),
        number(proc, pu::hue, getSet, 2, true, -180, 180, 1, 0),
        number(proc, pu::gamma, getSet, 2, false, 72, 500, 1, 100),
        number(proc, pu::gain, autoUpdating, 2, false, 0, 255, 1, 0),
        number(proc, pu::backlightCompensation, getSet, 2, false, 0, 2, 1, 1),
        number(proc, pu::powerLineFrequency, getSet, 1, false, 0, 2, 1, 2),
    };
}

SimUvcCamera::Identity identity() { return {vendor, product, location, serialNumber}; }

// The descriptor is the default layout whatever table is passed, so a shorter table leaves
// controls that are declared but have no entry.
std::shared_ptr<SimUvcCamera> makeCamera(const SimUvcCamera::Identity& identity, std::vector<SimUvcControl> controlTable) {
    return SimUvcCamera::create(identity, configurationDescriptor(), videoControlInterface, std::move(controlTable));
}

}  // namespace lumivane::sim::webcam
