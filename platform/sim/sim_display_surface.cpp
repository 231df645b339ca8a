#include "platform/sim/sim_display_surface.h"

namespace lumivane::sim {

platform::DisplaySurface::Status SimDisplaySurface::status() const {
    std::lock_guard guard(lock);
    return status_;
}

void SimDisplaySurface::flush() {
    std::lock_guard guard(lock);
    ++flushes_;
    if (status_ == Status::failed) status_ = Status::unknown;
}

void SimDisplaySurface::flushAndRemoveImage() {
    std::lock_guard guard(lock);
    ++removals_;
    shown_.reset();
    if (status_ == Status::failed) status_ = Status::unknown;
}

void SimDisplaySurface::enqueue(std::shared_ptr<platform::SampleBuffer> sample) {
    std::lock_guard guard(lock);
    if (status_ == Status::failed) return;
    status_ = Status::rendering;
    shown_ = sample;
    enqueued_.push_back(std::move(sample));
}

void SimDisplaySurface::setTransform(const platform::SurfaceTransform& transform) {
    std::lock_guard guard(lock);
    transform_ = transform;
}

platform::SurfaceTransform SimDisplaySurface::transform() const {
    std::lock_guard guard(lock);
    return transform_;
}

void SimDisplaySurface::fail() {
    std::lock_guard guard(lock);
    status_ = Status::failed;
}

std::vector<std::shared_ptr<platform::SampleBuffer>> SimDisplaySurface::enqueued() const {
    std::lock_guard guard(lock);
    return enqueued_;
}

int SimDisplaySurface::flushes() const {
    std::lock_guard guard(lock);
    return flushes_;
}

int SimDisplaySurface::removals() const {
    std::lock_guard guard(lock);
    return removals_;
}

std::shared_ptr<platform::SampleBuffer> SimDisplaySurface::shown() const {
    std::lock_guard guard(lock);
    return shown_;
}

}  // namespace lumivane::sim
