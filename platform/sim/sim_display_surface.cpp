/*
 * Records what a preview is told to show, and stands in for the window around it. A surface moves
 * from unknown to rendering with its first sample, and `fail` sticks until one of the two flushes.
 * The window keeps handlers in a map by number, and each observation it returns removes its own
 * entry when destroyed. The surface locks every access, while the window has no lock.
 */
#include "platform/sim/sim_display_surface.h"

namespace lumivane::sim {

platform::DisplaySurface::Status SimDisplaySurface::status() const {
    std::lock_guard guard(lock);
    return status_;
}

void SimDisplaySurface::flush() {
    std::lock_guard guard(lock);
    ++flushes_;
    // Only a failure is cleared, so a flush while rendering leaves the status alone. The picture
    // in `shown_` stays too, unlike in `flushAndRemoveImage`.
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
    // Samples sent after a failure are dropped without being recorded, so `enqueued` lists only
    // those accepted.
    if (status_ == Status::failed) return;
    status_ = Status::rendering;
    // Copied here because the next line moves `sample` into the history.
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

// Ends one observation when destroyed. It holds the window weakly, so a token may outlive its
// window and then does nothing.
class SimPreviewWindow::Token final : public platform::WindowObservation {
public:
    Token(std::weak_ptr<SimPreviewWindow> window, uint64_t id) : window_(std::move(window)), id_(id) {}
    ~Token() override {
        if (auto window = window_.lock()) window->handlers_.erase(id_);
    }

private:
    std::weak_ptr<SimPreviewWindow> window_;
    uint64_t id_;
};

std::unique_ptr<platform::WindowObservation> SimPreviewWindow::observeOcclusionChanges(std::function<void()> handler) {
    return observe(Event::occlusion, std::move(handler));
}

std::unique_ptr<platform::WindowObservation> SimPreviewWindow::observeWillClose(std::function<void()> handler) {
    return observe(Event::willClose, std::move(handler));
}

std::unique_ptr<platform::WindowObservation> SimPreviewWindow::observe(Event event, std::function<void()> handler) {
    const uint64_t id = nextID_++;
    handlers_.emplace(id, std::pair{event, std::move(handler)});
    // `weak_from_this` gives a usable pointer only when a shared_ptr owns the window; otherwise
    // the token could not remove its handler.
    return std::make_unique<Token>(weak_from_this(), id);
}

void SimPreviewWindow::changeOcclusion(bool visibleOnScreen) {
    occlusionVisible = visibleOnScreen;
    notify(Event::occlusion);
}

void SimPreviewWindow::close() {
    // Observers are called before `visible` changes, so a handler that asks `isVisible` still gets
    // true.
    notify(Event::willClose);
    visible = false;
}

void SimPreviewWindow::notify(Event event) {
    // A handler may end observations: call copies of those registered now.
    std::vector<std::function<void()>> calls;
    // The map is ordered by ascending number, so handlers run in the order they were registered.
    // One removed by an earlier handler in the same round is still called, since its copy was
    // already taken.
    for (const auto& [id, entry] : handlers_) {
        if (entry.first == event) calls.push_back(entry.second);
    }
    for (const auto& call : calls) call();
}

}  // namespace lumivane::sim
