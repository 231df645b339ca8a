/*
 * Passes the newest sample from the thread that enqueues it to the GUI thread that paints it.
 * `enqueue` replaces the held sample and asks for a repaint through `requestRepaint`, which stays
 * quiet while an earlier request is open; `current` closes that request. The repaint callback runs
 * with `lock` held and the mutex is not recursive, so the callback must not call back into this
 * object.
 */
#include "app/shell/widgets/widget_display_surface.h"

#include <utility>

namespace lumivane::shell {

platform::DisplaySurface::Status WidgetDisplaySurface::status() const {
    std::lock_guard guard(lock);
    return status_;
}

void WidgetDisplaySurface::flush() {
    std::lock_guard guard(lock);
    if (status_ == Status::failed) status_ = Status::unknown;
}

void WidgetDisplaySurface::flushAndRemoveImage() {
    // Declared before the guard and so destroyed after the unlock: the old sample is released
    // outside `lock`.
    std::shared_ptr<platform::SampleBuffer> removed;
    std::lock_guard guard(lock);
    if (status_ == Status::failed) status_ = Status::unknown;
    removed = std::move(newest_);
    drawn_ = true;
    requestRepaint();
}

void WidgetDisplaySurface::enqueue(std::shared_ptr<platform::SampleBuffer> sample) {
    std::shared_ptr<platform::SampleBuffer> replaced;
    std::lock_guard guard(lock);
    if (status_ == Status::failed || !sample) return;
    status_ = Status::rendering;
    // Three enqueues followed by one `current` add 2 here.
    if (!drawn_) ++skipped_;
    replaced = std::exchange(newest_, std::move(sample));
    drawn_ = false;
    requestRepaint();
}

void WidgetDisplaySurface::setTransform(const platform::SurfaceTransform& transform) {
    std::lock_guard guard(lock);
    if (transform_ == transform) return;
    transform_ = transform;
    requestRepaint();
}

platform::SurfaceTransform WidgetDisplaySurface::transform() const {
    std::lock_guard guard(lock);
    return transform_;
}

void WidgetDisplaySurface::setRepaintRequest(std::function<void()> request) {
    std::function<void()> previous;
    std::lock_guard guard(lock);
    previous = std::exchange(repaintRequest_, std::move(request));
    // A request still open went to the old callback, so the new one must be free to receive the
    // next.
    repaintAsked_ = false;
}

std::shared_ptr<platform::SampleBuffer> WidgetDisplaySurface::current() {
    std::lock_guard guard(lock);
    repaintAsked_ = false;
    drawn_ = true;
    return newest_;
}

bool WidgetDisplaySurface::mirrored() const {
    std::lock_guard guard(lock);
    return transform_.scaleX < 0;
}

uint64_t WidgetDisplaySurface::skipped() const {
    std::lock_guard guard(lock);
    return skipped_;
}

void WidgetDisplaySurface::requestRepaint() {
    if (repaintAsked_ || !repaintRequest_) return;
    repaintAsked_ = true;
    repaintRequest_();
}

}  // namespace lumivane::shell
