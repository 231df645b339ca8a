#pragma once

#include <functional>
#include <memory>

#include "platform/media/sample_buffer.h"

namespace lumivane::platform {

// A 3-D scale applied to a surface's picture; (-1, 1, 1) flips it left to right.
struct SurfaceTransform {
    double scaleX = 1;
    double scaleY = 1;
    double scaleZ = 1;

    static constexpr SurfaceTransform identity() { return {}; }
    static constexpr SurfaceTransform mirror() { return {-1, 1, 1}; }
    friend bool operator==(const SurfaceTransform&, const SurfaceTransform&) = default;
};

// A surface that shows the latest sample it was given, aspect-fitted on black: the window's
// preview. `status`, `flush` and `enqueue` may be called from any thread (the preview's relay calls
// them on the capture queue for every frame); the rest only from the main queue.
class DisplaySurface {
public:
    enum class Status { unknown, rendering, failed };

    virtual ~DisplaySurface() = default;
    virtual Status status() const = 0;
    // Drops queued samples; the picture on screen stays.
    virtual void flush() = 0;
    // Drops queued samples and clears the picture.
    virtual void flushAndRemoveImage() = 0;
    virtual void enqueue(std::shared_ptr<SampleBuffer> sample) = 0;
    virtual void setTransform(const SurfaceTransform& transform) = 0;
    virtual SurfaceTransform transform() const = 0;
};

// Ends a window observation when destroyed.
class WindowObservation {
public:
    virtual ~WindowObservation() = default;
};

// The window a preview sits in, as far as the preview needs it. Main queue only.
class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual bool isVisible() const = 0;
    // Whether the window's occlusion state says some of it is visible on screen.
    virtual bool isOcclusionVisible() const = 0;
    // This window's occlusion changes, and its closing, each handed to `handler` on the main queue
    // until the observation is destroyed. Events of other windows never reach it.
    virtual std::unique_ptr<WindowObservation> observeOcclusionChanges(std::function<void()> handler) = 0;
    virtual std::unique_ptr<WindowObservation> observeWillClose(std::function<void()> handler) = 0;
};

}  // namespace lumivane::platform
