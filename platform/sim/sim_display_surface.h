#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/display_surface.h"

namespace lumivane::sim {

// A preview surface that records what it is told; its status can be set to failed, which a
// flush resets as the system's display layers do. Any thread: guarded by `lock`.
class SimDisplaySurface final : public platform::DisplaySurface {
public:
    Status status() const override;
    void flush() override;
    void flushAndRemoveImage() override;
    void enqueue(std::shared_ptr<platform::SampleBuffer> sample) override;
    void setTransform(const platform::SurfaceTransform& transform) override;
    platform::SurfaceTransform transform() const override;

    void fail();
    std::vector<std::shared_ptr<platform::SampleBuffer>> enqueued() const;
    int flushes() const;
    int removals() const;
    // The picture on screen: the last sample enqueued since the image was last removed.
    std::shared_ptr<platform::SampleBuffer> shown() const;

private:
    mutable std::mutex lock;
    Status status_ = Status::unknown;
    std::vector<std::shared_ptr<platform::SampleBuffer>> enqueued_;
    std::shared_ptr<platform::SampleBuffer> shown_;
    int flushes_ = 0;
    int removals_ = 0;
    platform::SurfaceTransform transform_;
};

// A window with the visibility and occlusion state a test sets; `changeOcclusion` and `close`
// notify its observers as the system does. Main queue only.
class SimPreviewWindow final : public platform::PreviewWindow,
                               public std::enable_shared_from_this<SimPreviewWindow> {
public:
    bool isVisible() const override { return visible; }
    bool isOcclusionVisible() const override { return occlusionVisible; }
    std::unique_ptr<platform::WindowObservation> observeOcclusionChanges(std::function<void()> handler) override;
    std::unique_ptr<platform::WindowObservation> observeWillClose(std::function<void()> handler) override;

    // Sets the occlusion state and tells the occlusion observers.
    void changeOcclusion(bool visibleOnScreen);
    // Tells the closing observers, then hides the window.
    void close();
    size_t observerCount() const { return handlers_.size(); }

    bool visible = true;
    bool occlusionVisible = true;

private:
    enum class Event { occlusion, willClose };
    class Token;
    std::unique_ptr<platform::WindowObservation> observe(Event event, std::function<void()> handler);
    void notify(Event event);

    std::map<uint64_t, std::pair<Event, std::function<void()>>> handlers_;
    uint64_t nextID_ = 1;
};

}  // namespace lumivane::sim
