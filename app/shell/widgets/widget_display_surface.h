#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/media/display_surface.h"

namespace lumivane::shell {

// The preview's display surface on the Qt desktop. `enqueue` runs on the capture queue and never
// waits for the GUI: it keeps only the newest sample and asks once for a repaint, which the GUI
// thread answers by taking the newest sample when it paints. Any thread: guarded by `lock`.
class WidgetDisplaySurface final : public platform::DisplaySurface {
public:
    Status status() const override;
    void flush() override;
    void flushAndRemoveImage() override;
    void enqueue(std::shared_ptr<platform::SampleBuffer> sample) override;
    void setTransform(const platform::SurfaceTransform& transform) override;
    platform::SurfaceTransform transform() const override;

    // What asks the GUI thread to repaint; called at most once between two `current` calls, under
    // `lock`, so that clearing it (none) waits for a call in progress.
    void setRepaintRequest(std::function<void()> request);
    // The picture to draw (none: black), and whether it shows mirrored. Marks the repaint asked
    // for as done.
    std::shared_ptr<platform::SampleBuffer> current();
    bool mirrored() const;
    // How many samples were replaced before they were drawn.
    uint64_t skipped() const;

private:
    void requestRepaint();

    mutable std::mutex lock;
    Status status_ = Status::unknown;
    std::shared_ptr<platform::SampleBuffer> newest_;
    bool drawn_ = true;
    bool repaintAsked_ = false;
    uint64_t skipped_ = 0;
    platform::SurfaceTransform transform_;
    std::function<void()> repaintRequest_;
};

}  // namespace lumivane::shell
