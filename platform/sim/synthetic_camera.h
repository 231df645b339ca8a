#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/capture.h"
#include "platform/base/host_clock.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/base/serial_queue.h"
#include "platform/sim/test_card.h"

namespace lumivane::sim {

// A camera of the simulated capture system: it films the moving test card in its active format's
// native pixel format ('yuvs', '420v' or 'BGRA') at that format's highest frame rate, on its own
// serial queue (virtual time on the scheduler, or a real thread). Its picture adjustments are the
// hook through which a simulated UVC camera's controls change the picture. Another app can hold it
// exclusively, so that opening it as an input fails.
//
// Any thread: guarded by `lock`; the frame handler is called on the camera's queue, outside it.
class SyntheticCamera final : public platform::capture::Device, public std::enable_shared_from_this<SyntheticCamera> {
public:
    struct Description {
        std::string uniqueID;
        std::string localizedName;
        std::vector<platform::capture::DeviceFormat> formats;  // at least one
        size_t activeFormatIndex = 0;
        std::string modelID = {};
        platform::FourCC transportType = 0;  // 'usb ' for a USB camera
    };

    // The automatic modes the system reports (0 locked, 1 auto once, 2 continuous auto, 3 custom).
    struct Modes {
        int64_t exposure = 2;
        int64_t focus = 2;
        int64_t whiteBalance = 2;
    };

    // One picture in the camera's native format and the host time it was taken at.
    using FrameHandler = std::function<void(std::shared_ptr<platform::PixelBuffer> picture,
                                            platform::MediaTime presentationTime, platform::MediaTime duration)>;

    // None when the description has no formats or its active index is out of range.
    static std::shared_ptr<SyntheticCamera> create(Description description, std::shared_ptr<platform::SerialQueue> queue,
                                                   std::shared_ptr<platform::HostClock> clock);
    ~SyntheticCamera() override;

    // A USB camera's unique ID: "0x", the location ID in 8 hexadecimal digits, then the vendor and
    // product IDs in 4 each, lower case (0x14100000046d085b).
    static std::string usbUniqueID(uint32_t location, uint16_t vendor, uint16_t product);
    // The model ID the system reports for a USB camera: "UVC Camera VendorID_1133 ProductID_2139".
    static std::string usbModelID(uint16_t vendor, uint16_t product);
    // A format with one frame-rate range of 1 … `frameRate` frames per second.
    static platform::capture::DeviceFormat format(platform::FourCC pixelFormat, int width, int height,
                                                  double frameRate);

    // platform::capture::Device
    const std::string& uniqueID() const override { return description_.uniqueID; }
    const std::string& localizedName() const override { return description_.localizedName; }
    std::vector<platform::capture::DeviceFormat> formats() const override { return description_.formats; }
    platform::capture::DeviceFormat activeFormat() const override;
    // 1 / the active format's highest frame rate; invalid when the format lists no rates.
    platform::MediaTime activeVideoMinFrameDuration() const override;
    std::string modelID() const override { return description_.modelID; }
    platform::FourCC transportType() const override { return description_.transportType; }
    // The camera films at a fixed rate: the same as the shortest frame time.
    platform::MediaTime activeVideoMaxFrameDuration() const override { return activeVideoMinFrameDuration(); }
    int64_t exposureMode() const override;
    int64_t focusMode() const override;
    int64_t whiteBalanceMode() const override;

    // The camera changes its modes, for example its exposure from continuous to locked.
    void setModes(const Modes& modes);

    // False when the index is out of range. A running camera switches at its next frame.
    bool setActiveFormat(size_t index);

    void setPictureAdjustments(const PictureAdjustments& adjustments);
    PictureAdjustments pictureAdjustments() const;

    // Another app holds the camera exclusively (its name), or none.
    void setHeldExclusivelyBy(std::optional<std::string> appName);
    std::optional<std::string> heldExclusivelyBy() const;

    // Starts filming for one handler, replacing any other; the first frame comes at once. Used by
    // the simulated session.
    void startStreaming(FrameHandler handler);
    void stopStreaming();
    bool isStreaming() const;

private:
    SyntheticCamera(Description description, std::shared_ptr<platform::SerialQueue> queue,
                    std::shared_ptr<platform::HostClock> clock)
        : description_(std::move(description)), queue_(std::move(queue)), clock_(std::move(clock)) {}

    // Camera queue: films one picture and hands it on.
    void produceFrame(uint64_t generation);
    std::shared_ptr<platform::PixelBuffer> nativeBuffer(const platform::capture::DeviceFormat& format);

    const Description description_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<platform::HostClock> clock_;

    mutable std::mutex lock;
    size_t activeFormatIndex_ = 0;
    Modes modes_;
    PictureAdjustments adjustments_;
    std::optional<std::string> heldBy_;
    FrameHandler handler_;
    std::shared_ptr<platform::TimerSource> timer_;
    uint64_t generation_ = 0;

    // Camera queue only.
    std::shared_ptr<platform::PixelBufferPool> pool_;
    std::shared_ptr<platform::PixelBuffer> staging_;
};

}  // namespace lumivane::sim
