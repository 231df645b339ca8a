#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/four_cc.h"
#include "platform/base/media_time.h"
#include "platform/base/observation.h"
#include "platform/media/sample_buffer.h"
#include "platform/base/serial_queue.h"
#include "platform/media/attachments.h"

// The capture framework as the app sees it: the cameras the system lists, and a session that
// carries a camera's pictures through a device input to a video data output. The system (or the
// simulated one) implements every class here.
namespace lumivane::platform::capture {

// One range of frame rates a format supports, in frames per second.
struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;

    friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

// One picture format a camera offers: the pixel format it delivers natively, its size and its
// frame-rate ranges. Value type.
struct DeviceFormat {
    FourCC mediaSubtype = 0;
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> videoSupportedFrameRateRanges;

    friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

// A camera the system lists. Its identity is fixed; its active format may change while it is in
// use. Any thread.
class Device {
public:
    virtual ~Device() = default;
    virtual const std::string& uniqueID() const = 0;
    virtual const std::string& localizedName() const = 0;
    // In the order the camera lists them; may be empty.
    virtual std::vector<DeviceFormat> formats() const = 0;
    virtual DeviceFormat activeFormat() const = 0;
    // The shortest time between two pictures at the active settings; may be invalid.
    virtual MediaTime activeVideoMinFrameDuration() const = 0;

    // What the system reports of the camera for the camera info. A camera that reports nothing
    // more answers with the defaults: no model, transport 0, no longest frame time, unknown modes.
    virtual std::string modelID() const { return {}; }
    // How the camera is connected, as a four-character code ('usb ' for a USB camera).
    virtual FourCC transportType() const { return 0; }
    // The longest time between two pictures at the active settings; may be invalid.
    virtual MediaTime activeVideoMaxFrameDuration() const { return MediaTime::invalidTime(); }
    // 0 locked, 1 auto once, 2 continuous auto, 3 custom (exposure only); other values unknown.
    virtual int64_t exposureMode() const { return -1; }
    virtual int64_t focusMode() const { return -1; }
    virtual int64_t whiteBalanceMode() const { return -1; }
};

// The system-wide video effects the user can turn on for every camera.
struct SystemEffects {
    bool centerStageEnabled = false;
    bool portraitEffectEnabled = false;
    bool studioLightEnabled = false;

    friend bool operator==(const SystemEffects&, const SystemEffects&) = default;
};

// A camera opened as a session's source. Any thread.
class DeviceInput {
public:
    virtual ~DeviceInput() = default;
    virtual std::shared_ptr<Device> device() const = 0;
};

// Where a session sends what it captures. Any thread.
class Output {
public:
    virtual ~Output() = default;
};

// Receives the pictures of a video data output, on the queue given with it, each with the camera
// that took it (the input its connection came from when the picture was captured; none when the
// system cannot tell), so that a picture still on its way from a camera the session no longer
// reads is recognised as such.
class SampleBufferDelegate {
public:
    virtual ~SampleBufferDelegate() = default;
    virtual void captureOutput(const std::shared_ptr<SampleBuffer>& sample, const std::shared_ptr<Device>& camera) = 0;
};

// What the receiver of a video data output's pictures reads of a camera picture of a given size:
// a part of it (in the picture's pixels, x to the right and y down from its top-left corner) and
// how many canvas pixels each picture pixel becomes. Value type.
struct PictureNeed {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1;
    // Set on a picture made for this need, so that its receiver knows what it was made for.
    std::vector<std::pair<std::string, AttachmentValue>> attachments;
};
// Asked for each picture before it is made, on the output's own thread; none: the whole picture.
using PictureNeedSource = std::function<std::optional<PictureNeed>(int width, int height)>;

// Hands each picture of the session's camera to its delegate, as a sample buffer in the pixel
// format its settings ask for (the system converts the camera's native format). With late frames
// discarded, a picture that comes while the delegate's queue is still busy with the previous one
// is dropped rather than queued. Any thread.
class VideoDataOutput : public Output {
public:
    struct VideoSettings {
        FourCC pixelFormat = pixel_format::bgra;
    };

    // An output that decodes compressed frames may make only the part of a picture that is
    // needed, smaller when it is read at a scale below 1 (the picture then carries the need's
    // attachments and the camera's own size, `attachment_key::cameraPictureWidth` and `…Height`;
    // what lies outside the part is left as it was). Others deliver whole pictures and ignore it.
    virtual void setPictureNeed(PictureNeedSource source) { (void)source; }

    virtual void setVideoSettings(const VideoSettings& settings) = 0;
    virtual void setAlwaysDiscardsLateVideoFrames(bool discards) = 0;
    // The delegate is held weakly; pictures reach it on `queue`.
    virtual void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate,
                                         std::shared_ptr<SerialQueue> queue) = 0;
};

using Observation = platform::Observation;

// Connects inputs to outputs and runs the capture. Configuration changes between
// `beginConfiguration` and `commitConfiguration` take effect together at the commit. Starting and
// stopping may take a while; callers keep them off the main thread. Any thread.
class Session {
public:
    virtual ~Session() = default;
    virtual void beginConfiguration() = 0;
    virtual void commitConfiguration() = 0;
    virtual std::vector<std::shared_ptr<DeviceInput>> inputs() const = 0;
    virtual std::vector<std::shared_ptr<Output>> outputs() const = 0;
    virtual void removeInput(const std::shared_ptr<DeviceInput>& input) = 0;
    virtual void removeOutput(const std::shared_ptr<Output>& output) = 0;
    virtual bool canAddInput(const std::shared_ptr<DeviceInput>& input) const = 0;
    virtual bool canAddOutput(const std::shared_ptr<Output>& output) const = 0;
    virtual void addInput(std::shared_ptr<DeviceInput> input) = 0;
    virtual void addOutput(std::shared_ptr<Output> output) = 0;
    virtual bool isRunning() const = 0;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    // The session's runtime errors, each handed to `handler` on `queue` with the camera the session
    // was capturing from when it failed (none when it had none), until the observation is destroyed.
    virtual std::unique_ptr<Observation> observeRuntimeErrors(
        std::shared_ptr<SerialQueue> queue, std::function<void(const Error&, const std::shared_ptr<Device>& camera)> handler) = 0;
};

// The capture framework's entry: device discovery and the objects a capture is built from.
// Any thread.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    // The connected video cameras, in the system's order.
    virtual std::vector<std::shared_ptr<Device>> devices() const = 0;
    // None when no connected camera has the ID.
    virtual std::shared_ptr<Device> deviceWithUniqueID(const std::string& uniqueID) const = 0;
    // The system-wide effects as they stand; a system without them reports all off.
    virtual SystemEffects systemEffects() const { return {}; }

    enum class DeviceEvent { connected, disconnected };
    // Every camera that connects or disconnects from now on, handed to `handler` on `queue` until
    // the observation is destroyed.
    virtual std::unique_ptr<Observation> observeDevices(
        std::shared_ptr<SerialQueue> queue,
        std::function<void(DeviceEvent event, const std::shared_ptr<Device>& device)> handler) = 0;

    virtual std::shared_ptr<Session> makeSession() = 0;
    virtual std::shared_ptr<VideoDataOutput> makeVideoDataOutput() = 0;
    // Opens a camera as an input; fails with the system's error (its localized description is
    // meant for the user), for example when another app holds the camera exclusively.
    virtual std::variant<std::shared_ptr<DeviceInput>, Error> makeDeviceInput(const std::shared_ptr<Device>& device) = 0;
};

}  // namespace lumivane::platform::capture
