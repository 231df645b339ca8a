/*
 * Turns window events into attaching or detaching the display surface at the model's relay. Moves
 * and occlusion changes lead to a visibility check, which either schedules a delayed attach or
 * detaches immediately. A counter ties each scheduled attach to the check that made it, so a later
 * event makes it stale. The model is held weakly, and both operations do nothing once it is gone.
 */
#include "app/framepath/preview_host_view.h"

namespace lumivane::framepath {

std::shared_ptr<PreviewHostView> PreviewHostView::create(std::weak_ptr<PreviewOwner> model, bool mirrored,
                                                         std::shared_ptr<platform::DisplaySurface> displayLayer,
                                                         std::shared_ptr<platform::SerialQueue> mainQueue) {
    // The constructor is private, so make_shared cannot reach it.
    auto view = std::shared_ptr<PreviewHostView>(
        new PreviewHostView(std::move(model), std::move(displayLayer), std::move(mainQueue)));
    view->update(mirrored);
    return view;
}

void PreviewHostView::update(bool mirrored) {
    mirrored_ = mirrored;
    displayLayer_->setTransform(mirrored ? platform::SurfaceTransform::mirror() : platform::SurfaceTransform::identity());
}

void PreviewHostView::movedToWindow(std::shared_ptr<platform::PreviewWindow> window) {
    // The old window's observers go before the new window is stored, so the view does not act on
    // events from a window it has left.
    observers_.clear();
    window_ = std::move(window);
    if (window_) {
        // The weak capture keeps the observers, which the view itself owns, from keeping the view
        // alive.
        observers_.push_back(window_->observeOcclusionChanges([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->occlusionChanged();
        }));
        observers_.push_back(window_->observeWillClose([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->windowWillClose();
        }));
        evaluateVisibility();
    } else {
        ++generation_;
        detach();
    }
}

void PreviewHostView::occlusionChanged() {
    if (window_) evaluateVisibility();
}

// The window and its observers are kept, so a later occlusion change that finds the window showing
// schedules an attach again.
void PreviewHostView::windowWillClose() {
    ++generation_;
    detach();
}

void PreviewHostView::dismantle() {
    ++generation_;
    detach();
    observers_.clear();
    window_.reset();
}

bool PreviewHostView::windowShowsView() const {
    return window_ && window_->isVisible() && window_->isOcclusionVisible();
}

void PreviewHostView::evaluateVisibility() {
    // The delayed task compares this number with the current one; if two checks come within the
    // delay, only the second can attach.
    const uint64_t expected = ++generation_;
    if (windowShowsView()) {
        mainQueue_->asyncAfter(attachDelay, [weak = weak_from_this(), expected] {
            auto self = weak.lock();
            // Visibility is asked again because it may have changed during the delay without an
            // event having arrived yet.
            if (self && self->generation_ == expected && self->windowShowsView()) self->attach();
        });
    } else {
        ++generation_;
        detach();
    }
}

void PreviewHostView::attach() {
    if (auto model = model_.lock()) {
        // The relay gets its surface before the model is told the preview is visible, so the
        // surface is in place when the model refreshes.
        model->previewRelay().attach(displayLayer_);
        model->setPreviewVisible(true);
    }
}

void PreviewHostView::detach() {
    if (auto model = model_.lock()) {
        model->previewRelay().attach(nullptr);
        model->setPreviewVisible(false);
    }
}

}  // namespace lumivane::framepath
