/*
 * Gives a sink buffer exactly one verdict and words that verdict for the log. `judge` works on
 * plain facts and a clock reading passed in, so it touches neither the buffer nor a clock;
 * `nanosecondsOrNil` prepares the time it expects. The short word and the payload text are kept
 * apart because the tally compares the word alone.
 */
#include "extension/frame_verdict.h"

#include "extension/identity.h"
#include "platform/base/overloaded.h"

namespace lumivane::extension {

namespace {

std::string lowerHex(uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Each round puts the lowest four bits in front, so 0x42475241 begins with "1" and ends as
    // "42475241". Testing after the round makes 0 come out as "0" instead of an empty text.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

std::string FrameVerdict::kindText() const {
    return std::visit(platform::Overloaded{
                          [](const NotCanvas&) { return std::string("wrong format"); },
                          [](const Stale&) { return std::string("stale"); },
                          [](const Ahead&) { return std::string("ahead"); },
                          [](const Accepted&) { return std::string("accepted"); },
                          [](const NoImage&) { return std::string("no image"); },
                          [](const NoTime&) { return std::string("no time"); },
                      },
                      value);
}

std::string FrameVerdict::description() const {
    return std::visit(platform::Overloaded{
                          [](const NotCanvas& v) {
                              return std::to_string(v.width) + "x" + std::to_string(v.height) + ", format 0x" +
                                     lowerHex(v.pixelFormat);
                          },
                          [](const Stale& v) { return std::to_string(v.ageMs) + " ms old"; },
                          [](const Ahead& v) { return "ahead of now by " + std::to_string(v.aheadMs) + " ms"; },
                          [](const Accepted&) { return std::string("accepted"); },
                          [](const NoImage&) { return std::string("no picture in the frame"); },
                          [](const NoTime&) { return std::string("no usable time on the frame"); },
                      },
                      value);
}

FrameVerdict judge(std::optional<uint64_t> pts, const std::optional<PictureFacts>& picture, uint64_t now) {
    if (!picture) return FrameVerdict::noImage();
    // The size and format come before the time, so a wrong picture without a time is reported as a
    // wrong format.
    if (picture->width != canvasWidth || picture->height != canvasHeight || picture->pixelFormat != canvasPixelFormat) {
        return FrameVerdict::notCanvas(picture->width, picture->height, picture->pixelFormat);
    }
    if (!pts) return FrameVerdict::noTime();
    // Comparing first keeps the unsigned subtraction from wrapping when the frame lies ahead of
    // now. A distance of exactly 500 ms still passes; 734,900,000 ns is refused and reported as
    // 734 ms, the remainder being cut off.
    if (*pts < now && now - *pts > ageLimitNs) return FrameVerdict::stale(static_cast<int64_t>((now - *pts) / 1'000'000));
    if (*pts > now && *pts - now > ageLimitNs) return FrameVerdict::ahead(static_cast<int64_t>((*pts - now) / 1'000'000));
    return FrameVerdict::accepted();
}

std::optional<uint64_t> nanosecondsOrNil(const platform::MediaTime& time) { return platform::unsignedNanoseconds(time); }

}  // namespace lumivane::extension
