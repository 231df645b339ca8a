#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/framepath/preview_relay.h"
#include "platform/media/display_surface.h"
#include "platform/base/serial_queue.h"

namespace lumivane::framepath {

// What the preview needs of the model: its relay and the flag that keeps the camera running for
// a visible preview (setting it runs the model's refresh).
class PreviewOwner {
public:
    virtual ~PreviewOwner() = default;
    virtual PreviewRelay& previewRelay() = 0;
    virtual void setPreviewVisible(bool visible) = 0;
};

// The window's preview, apart from any UI toolkit: observing the occlusion and closing of its own
// window only (an event of a window it has left never reaches it), it attaches its surface to the
// model's relay 0.4 s after the window became visible and unoccluded, and detaches at once when the
// window is covered, closed, left or the view is dismantled. Every event bumps `generation`, which
// cancels a pending attach. Main queue only.
class PreviewHostView : public std::enable_shared_from_this<PreviewHostView> {
public:
    static constexpr platform::Nanoseconds attachDelay{400'000'000};

    static std::shared_ptr<PreviewHostView> create(std::weak_ptr<PreviewOwner> model, bool mirrored,
                                                   std::shared_ptr<platform::DisplaySurface> displayLayer,
                                                   std::shared_ptr<platform::SerialQueue> mainQueue);

    // The model's mirror setting; only the surface's transform changes.
    void update(bool mirrored);
    // The view moved into a window, or out of any (none).
    void movedToWindow(std::shared_ptr<platform::PreviewWindow> window);
    void dismantle();

    bool mirrored() const { return mirrored_; }
    uint64_t generation() const { return generation_; }
    const std::shared_ptr<platform::DisplaySurface>& displayLayer() const { return displayLayer_; }

private:
    PreviewHostView(std::weak_ptr<PreviewOwner> model, std::shared_ptr<platform::DisplaySurface> displayLayer,
                    std::shared_ptr<platform::SerialQueue> mainQueue)
        : model_(std::move(model)), displayLayer_(std::move(displayLayer)), mainQueue_(std::move(mainQueue)) {}

    // The window's events, from its observers.
    void occlusionChanged();
    void windowWillClose();
    void evaluateVisibility();
    bool windowShowsView() const;
    void attach();
    void detach();

    std::weak_ptr<PreviewOwner> model_;
    bool mirrored_ = false;
    std::shared_ptr<platform::PreviewWindow> window_;
    std::vector<std::unique_ptr<platform::WindowObservation>> observers_;
    const std::shared_ptr<platform::DisplaySurface> displayLayer_;
    const std::shared_ptr<platform::SerialQueue> mainQueue_;
    uint64_t generation_ = 0;
};

}  // namespace lumivane::framepath
