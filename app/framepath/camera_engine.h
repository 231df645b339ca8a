#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/framepath/camera_runner.h"
#include "app/framepath/picture_settings.h"
#include "platform/media/sample_buffer.h"

namespace lumivane::framepath {

// The capture engine as the model sees it: the runner plus its callbacks and settings. The
// setters are called on the main thread; the callbacks run where each one says, and their
// receivers must not block the capture queue.
class CameraEngine : public CameraRunner {
public:
    using FrameCallback = std::function<void(const std::shared_ptr<platform::SampleBuffer>& frame)>;
    // Each report names the camera it belongs to by its unique ID, so that one that arrives after
    // the camera was switched can be told apart.
    using RuntimeErrorCallback = std::function<void(const std::string& cameraID)>;
    using FormatReportCallback = std::function<void(const std::string& report, const std::string& cameraID)>;

    // Receives every canvas frame, on the capture queue.
    virtual void setOnFrame(FrameCallback callback) = 0;
    // Called on the main queue when the capture session reports a runtime error, with the camera
    // that failed (empty when the session had none).
    virtual void setOnRuntimeError(RuntimeErrorCallback callback) = 0;
    // Receives the format report once per run, on the capture queue, with the camera it describes.
    virtual void setOnFormatReport(FormatReportCallback callback) = 0;

    // The zoom and pan; a change takes effect from the next frame.
    virtual PictureSettings picture() const = 0;
    virtual void setPicture(const PictureSettings& picture) = 0;
    // True while no app reads the virtual camera and only the preview needs frames.
    virtual bool previewOnly() const = 0;
    virtual void setPreviewOnly(bool previewOnly) = 0;
};

}  // namespace lumivane::framepath
